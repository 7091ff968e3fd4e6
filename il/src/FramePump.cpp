#include <orx/il/FramePump.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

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
    // Keeps a configuration's counters alive while answers of it wait (it may be removed
    // meanwhile): one reference per configuration rather than one per answer.
    struct Holder {
        std::shared_ptr<ResponderCounters> counters;
        uint64_t waiting = 0;
    };
    struct Item {
        int64_t timeNs;
        uint64_t seq;
        int64_t rxNs;
        // In the arena; kNoChunk: in the batch being delivered, which sends it before it ends.
        AnswerArena::Place place;
        uint32_t length;
        uint32_t stops;  // of its configuration when it was built
        uint16_t port;
        ResponderCounters* counters;
        Holder* holder;  // of `counters`

        // Whether its configuration stopped since it was built: it is not sent, and counted.
        bool Stopped() const {
            return counters && counters->stops.load(std::memory_order_acquire) != stops;
        }
        void NotSent() const {
            if (counters)
                ResponderCounters::Add(counters->queuedAtStop, 1);
        }
    };
    struct Later {
        bool operator()(const Item& a, const Item& b) const {
            return a.timeNs != b.timeNs ? a.timeNs > b.timeNs : a.seq > b.seq;
        }
    };
    // Answers built in time order (every answer of one delay: the usual case) wait first in,
    // first out in a ring; one due earlier than the last in the ring (of a shorter delay) in
    // a heap by Later. The earliest is at the front of one or the other.
    std::vector<Item> ring;  // a power of two long
    size_t head = 0;
    size_t count = 0;
    // Taken from the ring's front and being sent: the slots just before `head`, left as they
    // are until FinishSending (nothing is pushed meanwhile).
    size_t ringSending = 0;
    std::vector<Item> heap;
    // Taken from the heap: their bytes and their configurations stay until they are sent.
    std::vector<Item> sending;
    AnswerArena arena;
    uint64_t nextSeq = 0;
    std::unordered_map<const ResponderCounters*, Holder> holders;
    Holder* lastHolder = nullptr;  // the one answers of a run of one configuration share

    Holder* Hold(ResponderCounters* counters) {
        if (counters == nullptr)
            return nullptr;
        if (lastHolder == nullptr || lastHolder->counters.get() != counters) {
            Holder& h = holders[counters];
            if (!h.counters)
                h.counters = counters->shared_from_this();
            lastHolder = &h;
        }
        ++lastHolder->waiting;
        return lastHolder;
    }

    bool Empty() const { return count == 0 && heap.empty(); }
    size_t Size() const { return count + heap.size(); }
    Item& RingAt(size_t i) { return ring[(head + i) & (ring.size() - 1)]; }

    void Push(const TxBatch::Entry& e, AnswerArena::Place place) {
        const uint32_t stops = e.counters ? e.counters->stops.load(std::memory_order_acquire) : 0;
        Item item{e.timeNs, nextSeq++, e.rxNs,     place,           e.length,
                  stops,    e.port,    e.counters, Hold(e.counters)};
        if (count == 0 || item.timeNs >= RingAt(count - 1).timeNs) {
            if (count == ring.size())
                GrowRing();
            RingAt(count) = std::move(item);
            ++count;
        } else {
            heap.push_back(std::move(item));
            std::push_heap(heap.begin(), heap.end(), Later{});
        }
    }
    void GrowRing() {
        std::vector<Item> bigger(std::max<size_t>(64, ring.size() * 2));
        for (size_t i = 0; i < count; ++i)
            bigger[i] = std::move(RingAt(i));
        ring = std::move(bigger);
        head = 0;
    }
    bool RingFirst() const {
        return count != 0 && (heap.empty() || !Later{}(ring[head], heap.front()));
    }
    const Item& Top() const { return RingFirst() ? ring[head] : heap.front(); }
    // Takes the earliest out of the queue; it stays valid, as being sent, until FinishSending.
    const Item& PopToSending() {
        if (RingFirst()) {
            const Item& item = ring[head];
            head = (head + 1) & (ring.size() - 1);
            --count;
            ++ringSending;
            return item;
        }
        std::pop_heap(heap.begin(), heap.end(), Later{});
        sending.push_back(std::move(heap.back()));
        heap.pop_back();
        return sending.back();
    }
    // Its bytes and its hold on its configuration are given up.
    void Forget(const Item& item) {
        if (item.place.chunk != AnswerArena::kNoChunk)
            arena.Free(item.place, item.length);
        if (item.holder != nullptr)
            Unhold(item.holder, 1);
    }
    void Unhold(Holder* holder, uint64_t answers) {
        if ((holder->waiting -= answers) == 0) {
            if (holder == lastHolder)
                lastHolder = nullptr;
            holders.erase(holder->counters.get());
        }
    }
    // Forgets what was taken out to be sent (sent, not sent as stopped, or left by a sink that
    // threw). Before anything is pushed: the ring's slots are reused.
    void FinishSending() {
        if (ringSending != 0) {
            // Usually a run of answers of one configuration: its hold is given up once.
            const size_t mask = ring.size() - 1;
            Holder* run = nullptr;
            uint64_t runAnswers = 0;
            for (size_t k = ringSending; k > 0; --k) {
                const Item& item = ring[(head - k) & mask];
                if (item.place.chunk != AnswerArena::kNoChunk)
                    arena.Free(item.place, item.length);
                if (item.holder != run) {
                    if (run != nullptr)
                        Unhold(run, runAnswers);
                    run = item.holder;
                    runAnswers = 0;
                }
                ++runAnswers;
            }
            if (run != nullptr)
                Unhold(run, runAnswers);
            ringSending = 0;
        }
        if (!sending.empty()) {
            for (const Item& item : sending)
                Forget(item);
            sending.clear();
        }
    }
    // Drops, and counts, what `drop` says; the rest keep their order.
    template <class Pred>
    void DropIf(Pred drop) {
        FinishSending();
        const size_t before = Size();
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            Item& item = RingAt(i);
            if (drop(item)) {
                item.NotSent();
                Forget(item);
                continue;
            }
            if (kept != i)
                RingAt(kept) = std::move(item);
            ++kept;
        }
        count = kept;
        std::erase_if(heap, [&](Item& item) {
            if (!drop(item))
                return false;
            item.NotSent();
            Forget(item);
            return true;
        });
        if (Size() != before) {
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
        auto move = [this](Item& item) {
            if (item.place.chunk != AnswerArena::kNoChunk)
                arena.Move(item.place, item.length);
        };
        for (size_t i = 0; i < count; ++i)
            move(RingAt(i));
        for (Item& item : heap)
            move(item);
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
    return m_queue->Size();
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
    if (changed && !m_queue->Empty())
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
    bool direct = queue.Empty() || queue.Top().timeNs > nowNs;
    for (size_t i = 0; direct && i < batch.Size(); ++i) {
        const TxBatch::Entry& e = batch.At(i);
        direct = e.timeNs <= nowNs && (i == 0 || e.timeNs >= batch.At(i - 1).timeNs);
        if (!queue.Empty() && e.timeNs > queue.Top().timeNs)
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
    queue.FinishSending();  // left by a sink that threw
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
    if (queue.Empty() || queue.Top().timeNs > nowNs)
        return;
    m_staging.clear();
    m_answers.clear();
    auto stage = [&](const Queue::Item& item) {
        if (item.Stopped()) {
            item.NotSent();
            return;
        }
        const uint8_t* data = item.place.chunk != AnswerArena::kNoChunk
                                  ? queue.arena.Data(item.place)
                                  : batch->Bytes(item.place);
        m_staging.push_back(TxFrame{data, item.length, item.port, item.timeNs, item.counters});
        m_answers.push_back(Answer{item.counters, item.rxNs});
    };
    while (!queue.heap.empty()) {
        if (queue.Top().timeNs > nowNs)
            break;
        stage(queue.PopToSending());
    }
    if (queue.heap.empty()) {
        // Only the ring (answers of one delay): what is due is a run at its front.
        const size_t mask = queue.ring.size() - 1;
        size_t n = 0;
        while (n < queue.count && queue.ring[(queue.head + n) & mask].timeNs <= nowNs)
            stage(queue.ring[(queue.head + n++) & mask]);
        queue.head = (queue.head + n) & mask;
        queue.count -= n;
        queue.ringSending += n;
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
