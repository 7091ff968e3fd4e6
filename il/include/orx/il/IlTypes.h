#pragma once

// The plain types the parts of the IL share (its server, responders, result store,
// subscriptions and sessions, and the programs around it): fault codes, refusals, the bounds of
// SQL and subscriptions, and what a configuration's counters read. Nothing here runs anything.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <orx/il/Turnaround.h>

namespace orx::il {

enum FaultCode : int32_t {
    FAULT_UNKNOWN_REQUEST = 1,  // no such request name
    FAULT_BAD_MESSAGE = 2,      // undecodable, or a member missing or of the wrong type
    FAULT_REFUSED = 3,          // valid but refused: port not served, bad interval, unsupported
    FAULT_SQL = 4,              // SQLite refused or failed a command
    FAULT_INTERNAL = 5,         // anything else; the IL keeps running
};

// A valid request the IL will not carry out; the text says why.
class Refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The commands of one request together stay within these bounds; anything else fails with
// FAULT_SQL naming what was refused or which bound was passed.
constexpr int64_t kSqlMaxTimeMs = 2000;
constexpr size_t kSqlMaxRows = 100000;
constexpr size_t kSqlMaxBytes = size_t{64} << 20;  // what the results take in the IL's memory
constexpr size_t kSqlMaxCommands = 1000;           // commands in one request
// Subscriptions: each host has at most kMaxSubscriptions (SQL and table-event together), each
// notifying at most every kMinIntervalMs. A subscription whose SQL passes a bound when it runs
// is ended (and logged): it would fail the same way at every interval.
constexpr uint32_t kMinIntervalMs = 10;
constexpr size_t kMaxSubscriptions = 64;

// The most bytes of a frame the IL captures from a live interface or writes to a capture file
// (libpcap's own maximum).
constexpr int kCaptureSnapLength = 262144;

// How a configuration's responses went: how long they took from their requests' reception
// (TurnaroundHistogram), and those not sent, by reason (ResponderCounters says when each is
// counted).
struct ResponseCounts {
    TurnaroundHistogram::Summary turnaround;
    uint64_t tooShort = 0;
    uint64_t refused = 0;
    uint64_t tooLarge = 0;
    uint64_t queuedAtStop = 0;
    uint64_t NotSent() const { return tooShort + refused + tooLarge + queuedAtStop; }
    bool operator==(const ResponseCounts&) const = default;
};

// What the control path reads of a configuration's counters (ResponderCounters), all of one
// moment between two answers.
struct CounterValues {
    uint64_t matched = 0;
    uint64_t transmitted = 0;  // built less those that never left
    ResponseCounts responses;
    // Modulo 2^64, counter by counter: what was counted since `base` was read. The turnaround
    // is cleared rather than counted from a base: it stays as read.
    CounterValues Since(const CounterValues& base) const {
        CounterValues d;
        d.matched = matched - base.matched;
        d.transmitted = transmitted - base.transmitted;
        d.responses.turnaround = responses.turnaround;
        d.responses.tooShort = responses.tooShort - base.responses.tooShort;
        d.responses.refused = responses.refused - base.responses.refused;
        d.responses.tooLarge = responses.tooLarge - base.responses.tooLarge;
        d.responses.queuedAtStop = responses.queuedAtStop - base.responses.queuedAtStop;
        return d;
    }
};

// Counter values of one configuration as the control path reads them (after ClearResult).
struct CounterSnapshot {
    uint32_t handle = 0;
    uint16_t port = 0;
    uint32_t vifHandle = 0;
    bool running = false;
    uint32_t rate = 0;
    // Every counter since the last clear, the responses' turnaround and those not sent among
    // them.
    CounterValues counts;
    uint64_t NotSent() const { return counts.responses.NotSent(); }
};

}  // namespace orx::il
