/*
 * Manages the chunks that hold delayed answers: opening a new chunk retires the current one and
 * reuses a kept standard-size chunk or a vacant slot before growing the chunk list; an emptied
 * chunk is either kept for reuse, up to kKeptChunks, or has its bytes released and its slot left
 * vacant.
 */
#include <orx/il/AnswerArena.h>

#include <algorithm>

namespace orx::il {

uint8_t* AnswerArena::AllocateInNewChunk(uint32_t length, Place& at) {
    StartFresh();
    uint32_t index;
    // A length over kChunkBytes never takes a kept chunk; it gets a chunk sized to fit it.
    if (length <= kChunkBytes && !m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        if (m_vacant.empty()) {
            index = static_cast<uint32_t>(m_chunks.size());
            m_chunks.emplace_back();
        } else {
            index = m_vacant.back();
            m_vacant.pop_back();
        }
        Chunk& c = m_chunks[index];
        c.capacity = std::max(length, kChunkBytes);
        c.bytes = std::make_unique_for_overwrite<uint8_t[]>(c.capacity);
    }
    Chunk& c = m_chunks[index];
    c.used = 0;
    c.answers = 0;
    m_heldBytes += c.capacity;
    m_current = index;
    return Allocate(length, at);
}

void AnswerArena::StartFresh() {
    if (m_current == kNoChunk)
        return;
    const uint32_t current = m_current;
    m_current = kNoChunk;
    // A retired chunk that holds no answers is emptied right away.
    if (m_chunks[current].answers == 0)
        Emptied(current);
}

void AnswerArena::Emptied(uint32_t chunk) {
    Chunk& c = m_chunks[chunk];
    if (chunk == m_current) {
        // Filled again from its start.
        c.used = 0;
        return;
    }
    m_heldBytes -= c.capacity;
    if (c.capacity == kChunkBytes && m_free.size() < kKeptChunks) {
        m_free.push_back(chunk);
    } else {
        c.bytes.reset();
        c.capacity = 0;
        m_vacant.push_back(chunk);
    }
}

}  // namespace orx::il
