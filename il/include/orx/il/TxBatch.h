#pragma once

// Responses built on the frame path for one batch of received frames.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <orx/il/FrameIo.h>

namespace orx::il {

struct ResponderCounters;

// Storage grows to the largest batch seen and is then reused, so a steady stream allocates
// nothing.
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
