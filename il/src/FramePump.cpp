#include <orx/il/FramePump.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace orx::il {

struct FramePump::Input {
    PortEngine* engine;
    FrameSource* source;
    std::vector<RxFrame> frames = std::vector<RxFrame>(kBatch);
    size_t pos = 0;
    size_t count = 0;
    uint64_t publications = 0;  // of the engine, when the waiting responses were last looked at
};

// Delayed responses, earliest first; equal times keep the order in which they were built. Their
// bytes wait in the arena, where they were built: an item only says where.
struct FramePump::Queue {
    struct Item {
        int64_t timeNs;
        uint64_t seq;
        int64_t rxNs;
        // In the arena; kNoChunk: in the batch being delivered, which sends it before it ends.
        AnswerArena::Place place;
        uint32_t length;
        uint32_t stops;  // of its configuration when it was built
        uint16_t port;
        // Kept alive while the response waits: its configuration may be removed meanwhile.
        std::shared_ptr<ResponderCounters> counters;

        // Whether its configuration stopped since it was built: it is not sent, and counted.
        bool Stopped() const {
            return counters && counters->stops.load(std::memory_order_acquire) != stops;
        }
        void NotSent() {
            if (counters)
                ResponderCounters::Add(counters->queuedAtStop, 1);
        }
    };
    struct Later {
        bool operator()(const Item& a, const Item& b) const {
            return a.timeNs != b.timeNs ? a.timeNs > b.timeNs : a.seq > b.seq;
        }
    };
    std::vector<Item> heap;     // a heap by Later: the earliest at the front
    std::vector<Item> sending;  // taken from the heap; their bytes and counters stay until sent
    AnswerArena arena;
    uint64_t nextSeq = 0;

    void Push(const TxBatch::Entry& e, AnswerArena::Place place) {
        heap.push_back(Item{e.timeNs, nextSeq++, e.rxNs, place, e.length,
                            e.counters ? e.counters->stops.load(std::memory_order_acquire) : 0,
                            e.port, e.counters ? e.counters->shared_from_this() : nullptr});
        std::push_heap(heap.begin(), heap.end(), Later{});
    }
    const Item& Top() const { return heap.front(); }
    // Moves the earliest to the end of `sending`.
    void PopToSending() {
        std::pop_heap(heap.begin(), heap.end(), Later{});
        sending.push_back(std::move(heap.back()));
        heap.pop_back();
    }
    void Forget(const Item& item) {
        if (item.place.chunk != AnswerArena::kNoChunk)
            arena.Free(item.place, item.length);
    }
    void FinishSending() {
        for (const Item& item : sending)
            Forget(item);
        sending.clear();
    }
    // Drops, and counts, what `drop` says; the rest keep their order.
    template <class Pred>
    void DropIf(Pred drop) {
        const size_t before = heap.size();
        std::erase_if(heap, [&](Item& item) {
            if (!drop(item))
                return false;
            item.NotSent();
            Forget(item);
            return true;
        });
        if (heap.size() != before) {
            std::make_heap(heap.begin(), heap.end(), Later{});
            CompactIfSparse();
        }
    }
    // When answers that wait long keep chunks that are otherwise empty, what waits is packed
    // into fresh chunks, earliest first (so that chunks empty in turn), and the old ones are
    // reused. Only between batches: no entry of a batch may be in the arena meanwhile.
    void CompactIfSparse() {
        if (!arena.Sparse())
            return;
        // Sorted earliest first, the heap is still a heap.
        std::sort(heap.begin(), heap.end(),
                  [](const Item& a, const Item& b) { return Later{}(b, a); });
        arena.StartFresh();
        for (Item& item : heap) {
            if (item.place.chunk != AnswerArena::kNoChunk)
                arena.Move(item.place, item.length);
        }
    }
};

FramePump::FramePump() : m_queue(std::make_unique<Queue>()) {
    m_batch.KeepDelayedIn(&m_queue->arena);
}

FramePump::~FramePump() = default;

void FramePump::AddSource(PortEngine& engine, FrameSource& source) {
    m_inputs.push_back(std::make_unique<Input>(Input{&engine, &source}));
    m_inputs.back()->publications = engine.Publications();
}

void FramePump::AddSink(uint16_t port, FrameSink& sink) {
    if (m_sinks.size() <= port)
        m_sinks.resize(port + 1u, nullptr);
    m_sinks[port] = &sink;
}

size_t FramePump::Waiting() const {
    return m_queue->heap.size();
}

void FramePump::RunToEnd() {
    for (;;) {
        Input* next = nullptr;
        bool stalled = false;
        for (auto& in : m_inputs) {
            if (in->pos == in->count && !in->source->AtEnd()) {
                in->count = in->source->Read(in->frames.data(), in->frames.size());
                in->pos = 0;
                if (in->count == 0 && !in->source->AtEnd())
                    stalled = true;
            }
            if (in->pos < in->count &&
                (next == nullptr || in->frames[in->pos].timeNs < next->frames[next->pos].timeNs)) {
                next = in.get();
            }
        }
        if (next == nullptr) {
            if (!stalled)
                break;
            std::this_thread::yield();
            continue;
        }
        // Take the frames of this source up to the next frame of any other source.
        int64_t limit = std::numeric_limits<int64_t>::max();
        for (auto& in : m_inputs) {
            if (in.get() != next && in->pos < in->count) {
                limit = std::min(limit, in->frames[in->pos].timeNs);
            }
        }
        size_t end = next->pos + 1;
        while (end < next->count && next->frames[end].timeNs <= limit)
            ++end;
        m_batch.Clear();
        next->engine->Process(next->frames.data() + next->pos, end - next->pos, m_batch);
        int64_t now = next->frames[end - 1].timeNs;
        next->pos = end;
        Deliver(m_batch, now);
    }
    Flush();
}

size_t FramePump::Poll(int64_t nowNs) {
    m_realTime = true;
    // A configuration that stopped does not send what still waits for its delay: counted now,
    // when its port's table changes, rather than when each response would have been due.
    bool changed = false;
    for (auto& in : m_inputs) {
        const uint64_t publications = in->engine->Publications();
        changed |= publications != in->publications;
        in->publications = publications;
    }
    if (changed && !m_queue->heap.empty())
        m_queue->DropIf([](const Queue::Item& item) { return item.Stopped(); });
    size_t read = 0;
    for (auto& in : m_inputs) {
        size_t n = in->source->Read(in->frames.data(), in->frames.size());
        read += n;
        if (n) {
            m_batch.Clear();
            in->engine->Process(in->frames.data(), n, m_batch);
            Deliver(m_batch, std::max(nowNs, in->frames[n - 1].timeNs));
        }
        in->engine->AdvanceClock(nowNs);
    }
    Release(nowNs);
    return read;
}

void FramePump::Flush() {
    Release(std::numeric_limits<int64_t>::max());
}

void FramePump::Discard() {
    m_queue->DropIf([](const Queue::Item&) { return true; });
}

void FramePump::Deliver(TxBatch& batch, int64_t nowNs) {
    if (batch.Size() == 0) {
        Release(nowNs);
        return;
    }
    Queue& queue = *m_queue;
    // Usual case: nothing waits and every response is due, in time order: send it as it is.
    bool direct = queue.heap.empty() || queue.Top().timeNs > nowNs;
    for (size_t i = 0; direct && i < batch.Size(); ++i) {
        const TxBatch::Entry& e = batch.At(i);
        direct = e.timeNs <= nowNs && (i == 0 || e.timeNs >= batch.At(i - 1).timeNs);
        if (!queue.heap.empty() && e.timeNs > queue.Top().timeNs)
            direct = false;
    }
    if (direct) {
        m_staging.clear();
        m_answers.clear();
        for (size_t i = 0; i < batch.Size(); ++i) {
            const TxBatch::Entry& e = batch.At(i);
            m_staging.push_back(batch.Frame(i));
            m_answers.push_back(Answer{e.counters, e.rxNs});
        }
        Send();
        if (queue.arena.WaitingBytes() != 0) {
            for (size_t i = 0; i < batch.Size(); ++i) {
                const TxBatch::Entry& e = batch.At(i);
                if (e.InArena())
                    queue.arena.Free(e.Place(), e.length);
            }
        }
        return;
    }
    for (size_t i = 0; i < batch.Size(); ++i) {
        const TxBatch::Entry& e = batch.At(i);
        AnswerArena::Place place = e.Place();
        if (!e.InArena() && e.timeNs > nowNs) {
            // Built in the batch as due at once, but not due yet (a request older than one
            // before it): it waits in the arena like a delayed one.
            uint8_t* out = queue.arena.Allocate(e.length, place);
            std::memcpy(out, batch.Bytes(e), e.length);
        }
        queue.Push(e, place);
    }
    Release(nowNs, &batch);
}

void FramePump::Release(int64_t nowNs, const TxBatch* batch) {
    Queue& queue = *m_queue;
    queue.FinishSending();  // left by a sink that threw
    if (queue.heap.empty() || queue.Top().timeNs > nowNs)
        return;
    m_staging.clear();
    m_answers.clear();
    while (!queue.heap.empty() && queue.Top().timeNs <= nowNs) {
        queue.PopToSending();
        Queue::Item& item = queue.sending.back();
        if (item.Stopped()) {
            item.NotSent();
            queue.Forget(item);
            queue.sending.pop_back();
            continue;
        }
        const uint8_t* data = item.place.chunk != AnswerArena::kNoChunk
                                  ? queue.arena.Data(item.place)
                                  : batch->Bytes(item.place);
        m_staging.push_back(
            TxFrame{data, item.length, item.port, item.timeNs, item.counters.get()});
        m_answers.push_back(Answer{item.counters.get(), item.rxNs});
    }
    Send();
    queue.FinishSending();
    queue.CompactIfSparse();
}

void FramePump::Send() {
    // One call per run of responses for the same port.
    const size_t total = m_staging.size();
    size_t i = 0;
    while (i < total) {
        const size_t first = i;
        const uint16_t port = m_staging[i].port;
        while (i < total && m_staging[i].port == port)
            ++i;
        const TxFrame* frames = m_staging.data() + first;
        const Answer* answers = m_answers.data() + first;
        const size_t count = i - first;
        m_refused.clear();
        // A port without a sink (a replay that keeps no capture of it) still answered: what
        // it sent is counted, and its turnaround is its delay as for any other.
        if (FrameSink* sink = port < m_sinks.size() ? m_sinks[port] : nullptr)
            sink->TransmitChecked(frames, count, m_refused);
        else
            m_unrouted += count;
        if (!m_measure && m_refused.empty())
            continue;
        // Live: the answers left now, by the clock of the frames' receive times. A replay's
        // answers leave at their own time: their turnaround is their delay, exactly.
        const int64_t sentNs = m_measure && m_realTime
                                   ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()
                                   : 0;
        // Answers in a row of one configuration that took the same time (every answer of a
        // replay's profile; the answers to one request) are recorded together.
        ResponderCounters* run = nullptr;
        int64_t runNs = 0;
        uint64_t runCount = 0;
        auto record = [&](size_t k) {
            const int64_t ns = (m_realTime ? sentNs : frames[k].timeNs) - answers[k].rxNs;
            if (answers[k].counters == run && ns == runNs) {
                ++runCount;
                return;
            }
            if (run)
                run->Turnaround(runNs, runCount);
            run = answers[k].counters;
            runNs = ns;
            runCount = 1;
        };
        if (m_refused.empty()) {
            for (size_t k = 0; k < count; ++k) {
                if (answers[k].counters)
                    record(k);
            }
        } else {
            size_t next = 0;  // into m_refused
            for (size_t k = 0; k < count; ++k) {
                ResponderCounters* counters = answers[k].counters;
                if (next < m_refused.size() && m_refused[next].index == k) {
                    // What the system refused is not counted as transmitted by the
                    // configuration that answered (the link counts it as a send error), and has
                    // no turnaround.
                    if (counters)
                        ResponderCounters::Add(
                            m_refused[next].tooLarge ? counters->tooLarge : counters->refused, 1);
                    ++next;
                } else if (m_measure && counters) {
                    record(k);
                }
            }
        }
        if (run)
            run->Turnaround(runNs, runCount);
    }
}

}  // namespace orx::il
