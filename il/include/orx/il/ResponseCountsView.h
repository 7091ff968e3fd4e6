#pragma once

#include <cstdint>

namespace orx::il {

// How a configuration's responses went since its last clear: how long they took from their
// requests' reception (CounterSnapshot::turnaround), and those not sent, by reason
// (CounterSnapshot::counts).
struct ResponseCountsView {
    uint64_t turnaroundSamples = 0;
    int64_t turnaroundP50Ns = 0;
    int64_t turnaroundP99Ns = 0;
    int64_t turnaroundMaxNs = 0;
    uint64_t notSentTooShort = 0;
    uint64_t notSentRefused = 0;
    uint64_t notSentTooLarge = 0;
    uint64_t notSentQueuedAtStop = 0;
    uint64_t NotSent() const {
        return notSentTooShort + notSentRefused + notSentTooLarge + notSentQueuedAtStop;
    }
    bool operator==(const ResponseCountsView&) const = default;
};

}  // namespace orx::il
