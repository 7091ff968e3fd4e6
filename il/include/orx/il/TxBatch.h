#pragma once

// Responses built on the frame path for one batch of received frames.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <orx/il/AnswerArena.h>
#include <orx/il/FrameIo.h>

namespace orx::il {

struct ResponderCounters;

// Storage grows to the largest batch seen and is then reused, so a steady stream allocates
// nothing. Given an arena (KeepDelayedIn), the responses due later than their request are built
// there instead, where they can wait for their time without being copied again; whoever drives
// the batch then frees them or keeps them waiting.
class TxBatch {
  public:
    struct Entry {
        uint32_t offset;  // in the batch, or in the arena chunk `chunk`
        uint32_t length;
        uint16_t port;
        uint32_t chunk;  // AnswerArena::kNoChunk: the bytes are in the batch
        int64_t timeNs;
        int64_t rxNs;  // when the request it answers came
        // The configuration whose answer this is: a frame the sink refuses is taken back from
        // its transmitted count. Null for frames of no configuration.
        ResponderCounters* counters;

        bool InArena() const { return chunk != AnswerArena::kNoChunk; }
        AnswerArena::Place Place() const { return AnswerArena::Place{chunk, offset}; }
    };

    // Responses due later than their request go to `arena` (null: none does).
    void KeepDelayedIn(AnswerArena* arena) { m_arena = arena; }

    void Clear() {
        m_used = 0;
        m_entries.clear();
    }
    // Room for `length` bytes of a frame; the pointer is valid until the next Append or Clear
    // (for a response in the arena, until the arena frees it).
    uint8_t* Append(uint16_t port, int64_t timeNs, uint32_t length,
                    ResponderCounters* counters = nullptr, int64_t rxNs = 0) {
        if (m_arena != nullptr && timeNs > rxNs)
            return AppendInArena(port, timeNs, length, counters, rxNs);
        if (m_used + length > m_bytes.size())
            m_bytes.resize((m_used + length) * 2);
        m_entries.push_back(Entry{static_cast<uint32_t>(m_used), length, port,
                                  AnswerArena::kNoChunk, timeNs, rxNs, counters});
        uint8_t* out = m_bytes.data() + m_used;
        m_used += length;
        return out;
    }
    size_t Size() const { return m_entries.size(); }
    const Entry& At(size_t i) const { return m_entries[i]; }
    const uint8_t* Bytes(const Entry& e) const { return Bytes(e.Place()); }
    // The bytes at a place in the batch (kNoChunk) or in its arena.
    const uint8_t* Bytes(AnswerArena::Place at) const {
        return at.chunk != AnswerArena::kNoChunk ? m_arena->Data(at) : m_bytes.data() + at.offset;
    }
    TxFrame Frame(size_t i) const {
        const Entry& e = m_entries[i];
        return TxFrame{Bytes(e), e.length, e.port, e.timeNs, e.counters};
    }

  private:
    // Out of line: the engine's answer loop stays as small as it is without a delay.
    [[gnu::noinline]] uint8_t* AppendInArena(uint16_t port, int64_t timeNs, uint32_t length,
                                             ResponderCounters* counters, int64_t rxNs) {
        AnswerArena::Place at;
        uint8_t* out = m_arena->Allocate(length, at);
        m_entries.push_back(Entry{at.offset, length, port, at.chunk, timeNs, rxNs, counters});
        return out;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_used = 0;
    std::vector<Entry> m_entries;
    AnswerArena* m_arena = nullptr;
};

}  // namespace orx::il
