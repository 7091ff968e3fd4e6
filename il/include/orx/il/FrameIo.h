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

// Responses built on the frame path for one batch of received frames. Storage grows to the
// largest batch seen and is then reused, so a steady stream allocates nothing.
class TxBatch {
  public:
    struct Entry {
        uint32_t offset;
        uint32_t length;
        uint16_t port;
        int64_t timeNs;
        int64_t rxNs;  // when the request it answers came
        // The configuration whose answer this is: a frame the sink refuses is taken back from
        // its transmitted count. Null for frames of no configuration.
        ResponderCounters* counters;
    };

    void Clear() {
        m_used = 0;
        m_entries.clear();
    }
    // Room for `length` bytes of a frame; the pointer is valid until the next Append or Clear.
    uint8_t* Append(uint16_t port, int64_t timeNs, uint32_t length,
                    ResponderCounters* counters = nullptr, int64_t rxNs = 0) {
        if (m_used + length > m_bytes.size())
            m_bytes.resize((m_used + length) * 2);
        m_entries.push_back(
            Entry{static_cast<uint32_t>(m_used), length, port, timeNs, rxNs, counters});
        uint8_t* out = m_bytes.data() + m_used;
        m_used += length;
        return out;
    }
    size_t Size() const { return m_entries.size(); }
    const Entry& At(size_t i) const { return m_entries[i]; }
    const uint8_t* Bytes(const Entry& e) const { return m_bytes.data() + e.offset; }
    TxFrame Frame(size_t i) const {
        const Entry& e = m_entries[i];
        return TxFrame{m_bytes.data() + e.offset, e.length, e.port, e.timeNs, e.counters};
    }

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_used = 0;
    std::vector<Entry> m_entries;
};

}  // namespace orx::il
