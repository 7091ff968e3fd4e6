#pragma once

// Frame I/O of the software test port: where received frames come from and where responses go.
// Times are nanoseconds on the frame source's own clock (a pcap file's timestamps, or the time
// a live interface stamped a frame); the IL never reads a clock on the frame path.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orx::il {

struct ResponderCounters;

// One received frame. `data` stays valid until the next Read of the source that produced it.
struct RxFrame {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int64_t timeNs = 0;
    // The frame's length on the link when the capture kept less of it (a snap length); 0 when
    // `length` is the whole frame.
    uint32_t wireLength = 0;
};

// One frame to transmit: on `port`, at `timeNs` (rx time + the profile's delay).
struct TxFrame {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint16_t port = 0;
    int64_t timeNs = 0;
    // The configuration whose answer it is (valid during the Transmit call); null for none.
    const ResponderCounters* counters = nullptr;
};

// Received frames of one port, in time order. Implementations: in-memory frames, pcap files;
// a live interface implements the same interface (Read returns 0 while nothing arrived).
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Fills up to `max` frames; returns how many. 0 with AtEnd() false means "none yet".
    virtual size_t Read(RxFrame* frames, size_t max) = 0;
    // True once the source will never deliver another frame.
    virtual bool AtEnd() const = 0;
};

// Transmits the frames of one port. Called once per batch of responses, never per frame, from
// the thread that drives the frames; a sink fed by several such threads must serialise itself.
// The frame bytes are only valid during the call.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual void Transmit(const TxFrame* frames, size_t count) = 0;
    // A frame the system did not send: its index in the batch, and whether it was refused
    // for its length (longer than the interface sends) rather than anything else.
    struct Refusal {
        uint32_t index;
        bool tooLarge = false;
    };
    // As Transmit, and appends to `refused` the frames (indices ascending) the system refused
    // to send. Only a sink that can refuse frames (a live interface whose queue stays full, a
    // link that is down, a frame longer than its MTU) overrides it.
    virtual void TransmitChecked(const TxFrame* frames, size_t count,
                                 std::vector<Refusal>& refused) {
        (void)refused;
        Transmit(frames, count);
    }
};

}  // namespace orx::il
