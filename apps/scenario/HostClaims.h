#pragma once

// A declared host and a hand-written configuration answering the same requests on one port:
// each request would get two replies, one of them from a MAC or address the peer did not ask.

#include <optional>
#include <string>
#include <vector>

#include <orx/framework/Scriptable.h>
#include <orx/scenario/ScenarioReader.h>

namespace orx::scenario {

// A frame-response configuration the builder made, with its description.
struct BuiltConfiguration {
    const orx::framework::CScriptable* object = nullptr;
    const ObjectDescription* description = nullptr;
};

struct DoubleAnswer {
    std::string path;    // the hand-written configuration's FrameConfig
    std::string reason;  // which host answers it, by which of its configurations
};

// The first active hand-written configuration whose FrameConfig (the request it answers, as the
// port receives it) a declared host's configuration on the same port takes too, by that
// configuration's filter as libpcap compiles it. Hosts' own overlaps are the declarations'
// checks; a configuration without a FrameConfig, or one whose frame or filter does not build,
// is left to validation.
std::optional<DoubleAnswer> FindDoubleAnswer(const std::vector<BuiltConfiguration>& configs);

}  // namespace orx::scenario
