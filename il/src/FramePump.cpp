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

// Delayed responses, earliest first; equal times keep the order in which they were built.
struct FramePump::Queue {
    struct Item {
        int64_t timeNs;
        int64_t rxNs;
        uint64_t seq;
        uint16_t port;
        uint32_t stops;  // of its configuration when it was built
        std::vector<uint8_t> bytes;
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
    std::vector<Item> heap;                   // a heap by Later: the earliest at the front
    std::vector<std::vector<uint8_t>> spare;  // byte buffers of released items, reused
    std::vector<std::shared_ptr<ResponderCounters>> sending;  // of the items being sent
    uint64_t nextSeq = 0;

    void Push(const TxBatch::Entry& e, const uint8_t* data) {
        std::vector<uint8_t> bytes;
        if (!spare.empty()) {
            bytes = std::move(spare.back());
            spare.pop_back();
        }
        bytes.assign(data, data + e.length);
        heap.push_back(Item{e.timeNs, e.rxNs, nextSeq++, e.port,
                            e.counters ? e.counters->stops.load(std::memory_order_acquire) : 0,
                            std::move(bytes),
                            e.counters ? e.counters->shared_from_this() : nullptr});
        std::push_heap(heap.begin(), heap.end(), Later{});
    }
    const Item& Top() const { return heap.front(); }
    Item PopTop() {
        std::pop_heap(heap.begin(), heap.end(), Later{});
        Item item = std::move(heap.back());
        heap.pop_back();
        return item;
    }
    // Drops, and counts, what `drop` says; the rest keep their order.
    template <class Pred>
    void DropIf(Pred drop) {
        const size_t before = heap.size();
        std::erase_if(heap, [&](Item& item) {
            if (!drop(item))
                return false;
            item.NotSent();
            return true;
        });
        if (heap.size() != before)
            std::make_heap(heap.begin(), heap.end(), Later{});
    }
};

FramePump::FramePump() : m_queue(std::make_unique<Queue>()) {}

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
    // Usual case: nothing waits and every response is due, in time order: send it as it is.
    bool direct = m_queue->heap.empty() || m_queue->Top().timeNs > nowNs;
    for (size_t i = 0; direct && i < batch.Size(); ++i) {
        const TxBatch::Entry& e = batch.At(i);
        direct = e.timeNs <= nowNs && (i == 0 || e.timeNs >= batch.At(i - 1).timeNs);
        if (!m_queue->heap.empty() && e.timeNs > m_queue->Top().timeNs)
            direct = false;
    }
    if (direct) {
        Send(batch);
        return;
    }
    for (size_t i = 0; i < batch.Size(); ++i) {
        const TxBatch::Entry& e = batch.At(i);
        m_queue->Push(e, batch.Bytes(e));
    }
    Release(nowNs);
}

void FramePump::Release(int64_t nowNs) {
    Queue& queue = *m_queue;
    if (queue.heap.empty() || queue.Top().timeNs > nowNs)
        return;
    m_released.Clear();
    while (!queue.heap.empty() && queue.Top().timeNs <= nowNs) {
        Queue::Item item = queue.PopTop();
        if (item.Stopped()) {
            item.NotSent();
        } else {
            uint8_t* out =
                m_released.Append(item.port, item.timeNs, static_cast<uint32_t>(item.bytes.size()),
                                  item.counters.get(), item.rxNs);
            std::memcpy(out, item.bytes.data(), item.bytes.size());
            if (item.counters)
                queue.sending.push_back(std::move(item.counters));
        }
        queue.spare.push_back(std::move(item.bytes));
    }
    Send(m_released);
    queue.sending.clear();
}

void FramePump::Send(const TxBatch& batch) {
    // One call per run of responses for the same port.
    size_t i = 0;
    while (i < batch.Size()) {
        const size_t first = i;
        uint16_t port = batch.At(i).port;
        m_staging.clear();
        while (i < batch.Size() && batch.At(i).port == port)
            m_staging.push_back(batch.Frame(i++));
        m_refused.clear();
        // A port without a sink (a replay that keeps no capture of it) still answered: what
        // it sent is counted, and its turnaround is its delay as for any other.
        if (FrameSink* sink = port < m_sinks.size() ? m_sinks[port] : nullptr)
            sink->TransmitChecked(m_staging.data(), m_staging.size(), m_refused);
        else
            m_unrouted += m_staging.size();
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
        auto record = [&](const TxBatch::Entry& e) {
            const int64_t ns = (m_realTime ? sentNs : e.timeNs) - e.rxNs;
            if (e.counters == run && ns == runNs) {
                ++runCount;
                return;
            }
            if (run)
                run->Turnaround(runNs, runCount);
            run = e.counters;
            runNs = ns;
            runCount = 1;
        };
        const TxBatch::Entry* entries = &batch.At(first);
        if (m_refused.empty()) {
            for (size_t k = 0; k < m_staging.size(); ++k) {
                if (entries[k].counters)
                    record(entries[k]);
            }
        } else {
            size_t next = 0;  // into m_refused
            for (size_t k = 0; k < m_staging.size(); ++k) {
                const TxBatch::Entry& e = entries[k];
                if (next < m_refused.size() && m_refused[next].index == k) {
                    // What the system refused is not counted as transmitted by the
                    // configuration that answered (the link counts it as a send error), and has
                    // no turnaround.
                    if (e.counters)
                        ResponderCounters::Add(
                            m_refused[next].tooLarge ? e.counters->tooLarge : e.counters->refused,
                            1);
                    ++next;
                } else if (m_measure && e.counters) {
                    record(e);
                }
            }
        }
        if (run)
            run->Turnaround(runNs, runCount);
    }
}

}  // namespace orx::il
