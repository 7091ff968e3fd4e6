#pragma once

#include <cstdint>
#include <string>

namespace orx::il {

// One port's live interface and its counters.
struct LinkView {
    uint16_t port = 0;
    std::string interface;
    uint64_t received = 0;
    uint64_t captureDropped = 0;
    uint64_t interfaceDropped = 0;
    uint64_t transmitted = 0;
    uint64_t transmitFailed = 0;
    std::string error;
    // Received frames too long to answer (PortEngine::TooLong), counted, not answered.
    uint64_t tooLong = 0;
    // How many times the interface failed (went away or down); the port answers again once
    // it is back, and `error` is then empty.
    uint64_t interfaceLosses = 0;
    // Received frames no running responder matched (PortEngine::Unmatched).
    uint64_t unmatched = 0;
    // The port's XDP hook: "" when none was asked for (off), "on" while it answers, else why
    // it does not ("off: " and the reason: the interface's driver, the kernel, a filter).
    std::string xdp{};
    bool operator==(const LinkView&) const = default;
};

}  // namespace orx::il
