#pragma once

#include <string>

#include <orx/framework/Scriptable.h>

namespace frhost {

// The filter expression a frame-response configuration sends to its test port (its Filter, or
// the expression made from its frame description when it uses that as its filter), through the
// plug-in's frame config convert command, which is called `name` in its status text. When the
// configuration's filter is invalid, returns "" with the command's status text in `status`.
std::string ConfigFilter(const orx::framework::CScriptable& config, const std::string& name,
                         std::string& status);

// `frhost filter FRAME.xml`: the filter expression a configuration using this frame description
// as its filter would send, through the plug-in's frame config convert command. Prints it and
// returns 0; with an invalid filter prints the command's status text on stderr and returns 1.
int FilterCommand(const std::string& framePath);

// `frhost frame FRAME.xml [--pcap OUT]`: the response frame's bytes (hex, one line) and the
// PDU offsets, through a response profile; optionally written as a one-frame capture.
int FrameCommand(const std::string& framePath, const std::string& pcapPath);

}  // namespace frhost
