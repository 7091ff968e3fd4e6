#pragma once

// Where answers that wait for their delay keep their bytes: built there once, sent from there
// when due, never copied in between.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace orx::il {

// Chunks of kChunkBytes filled one after the other; a chunk is filled again once every answer
// in it has left. In steady state nothing is allocated: emptied chunks are kept (up to
// kKeptChunks) for the next ones.
//
// Bound: a chunk other than the one being filled holds at least one waiting answer, so a few
// answers that wait much longer than those around them could keep many chunks almost empty.
// The owner of the answers looks at Sparse() between batches and then moves what waits into
// fresh chunks (StartFresh, Move), so that the chunks in use stay under twice the waiting bytes
// plus kSlackChunks chunks. The arena is never full: like the queue of answers it serves, which
// keeps every answer until it is due, it takes another chunk from the system when none is
// free. An answer longer than a chunk gets a chunk of its own.
class AnswerArena {
  public:
    static constexpr uint32_t kChunkBytes = uint32_t{64} << 10;
    static constexpr size_t kKeptChunks = 16;
    static constexpr size_t kSlackChunks = 4;
    static constexpr uint32_t kNoChunk = UINT32_MAX;

    // Where an answer's bytes are.
    struct Place {
        uint32_t chunk = kNoChunk;
        uint32_t offset = 0;
    };

    AnswerArena() = default;
    AnswerArena(const AnswerArena&) = delete;
    AnswerArena& operator=(const AnswerArena&) = delete;

    // Room for `length` bytes at `at`, valid until Free(at, length).
    uint8_t* Allocate(uint32_t length, Place& at) {
        if (m_current != kNoChunk) {
            Chunk& c = m_chunks[m_current];
            if (c.capacity - c.used >= length) {
                at = Place{m_current, c.used};
                c.used += length;
                ++c.answers;
                m_liveBytes += length;
                return c.bytes.get() + at.offset;
            }
        }
        return AllocateInNewChunk(length, at);
    }
    void Free(Place at, uint32_t length) {
        Chunk& c = m_chunks[at.chunk];
        m_liveBytes -= length;
        if (--c.answers == 0)
            Emptied(at.chunk);
    }
    uint8_t* Data(Place at) { return m_chunks[at.chunk].bytes.get() + at.offset; }
    const uint8_t* Data(Place at) const { return m_chunks[at.chunk].bytes.get() + at.offset; }

    // Whether the chunks in use are more than twice the bytes still waiting (and some).
    bool Sparse() const {
        return m_heldBytes > 2 * m_liveBytes + kSlackChunks * size_t{kChunkBytes};
    }
    // Compaction: after StartFresh, each answer Moved is packed into fresh chunks, in the order
    // of the calls; the chunks they leave are reused or given back.
    void StartFresh();
    void Move(Place& at, uint32_t length) {
        Place to;
        uint8_t* out = Allocate(length, to);
        std::memcpy(out, Data(at), length);
        Free(at, length);
        at = to;
    }

    size_t WaitingBytes() const { return m_liveBytes; }
    // Bytes of the chunks that hold answers or are being filled.
    size_t HeldBytes() const { return m_heldBytes; }
    // Bytes of every chunk the arena has, in use or kept for reuse.
    size_t ChunkBytes() const { return m_heldBytes + m_free.size() * size_t{kChunkBytes}; }

  private:
    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;  // null: a slot whose chunk was given back
        uint32_t capacity = 0;
        uint32_t used = 0;
        uint32_t answers = 0;
    };
    uint8_t* AllocateInNewChunk(uint32_t length, Place& at);
    void Emptied(uint32_t chunk);

    std::vector<Chunk> m_chunks;
    std::vector<uint32_t> m_free;    // empty chunks of kChunkBytes, kept for reuse
    std::vector<uint32_t> m_vacant;  // slots without a chunk
    uint32_t m_current = kNoChunk;   // being filled
    size_t m_liveBytes = 0;
    size_t m_heldBytes = 0;
};

}  // namespace orx::il
