#pragma once

// The received frames no running responder matched, per in-process port: counted always, and
// with `frhost run --unmatched PORT=FILE.pcap` the first of them (--unmatched-limit) written to
// a capture, so that a miss can be looked at in Wireshark.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IlWiring.h"
#include "RunDisplay.h"

namespace orx::il {
class PcapFileSink;
}

namespace frhost {

class UnmatchedFrames {
  public:
    static constexpr uint64_t kDefaultLimit = 10000;

    // `ports`: the name of every port, by its IL and index; `files`: captures by port name,
    // each of a port in process. Opens the captures (raises std::runtime_error naming the port
    // or the file) and has the ports keep their unmatched frames from now on.
    UnmatchedFrames(const std::map<std::pair<const ModuleIl*, uint16_t>, std::string>& ports,
                    const std::map<std::string, std::string>& files, uint64_t limit);
    ~UnmatchedFrames();
    UnmatchedFrames(const UnmatchedFrames&) = delete;
    UnmatchedFrames& operator=(const UnmatchedFrames&) = delete;

    // Each in-process port's received frames that no running responder matched since this
    // object was made, in port order.
    std::vector<UnmatchedCount> Counts() const;
    // Once the traffic has ended: completes the captures (raises naming the file when one
    // cannot be written) and says, for each in-process port that received frames no responder
    // matched, how many and where they were written.
    std::vector<std::string> Finish();

  private:
    struct Port;
    std::vector<std::unique_ptr<Port>> m_ports;
    uint64_t m_limit;
};

}  // namespace frhost
