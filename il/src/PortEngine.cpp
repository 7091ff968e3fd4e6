#include <orx/il/PortEngine.h>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <orx/framework/NamedLogger.h>
#include "Checksums.h"

namespace orx::il {

uint32_t ResponderCounters::Rate(int64_t nowNs) const {
    if (rateCleared.load(std::memory_order_acquire) != rateClears.load(std::memory_order_acquire))
        return 0;  // cleared, and nothing matched since
    int64_t nowTenth = nowNs / kRateSlotNs;
    uint64_t sum = 0;
    for (int i = 0; i < kRateSlots; ++i) {
        int64_t tenth = slot[i].load(std::memory_order_acquire);
        if (tenth > nowTenth - kRateSlots && tenth <= nowTenth) {
            sum += slotCount[i].load(std::memory_order_relaxed);
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
}

PortEngine::PortEngine(uint16_t port) : m_port(port) {}

PortEngine::~PortEngine() = default;

const PortTable* PortEngine::Enter() {
    // Announce the table before using it, then check it is still the current one: the control
    // path frees a retired table only when it is not announced.
    const PortTable* table = m_current.load();
    for (;;) {
        m_reading.store(table);
        const PortTable* again = m_current.load();
        if (again == table)
            return table;
        table = again;
    }
}

namespace {

// Frames the port cannot answer (the "il.frames" logger).
constinit orx::framework::NamedLogger g_framesLog{"il.frames"};

// Copies `n` bytes between buffers that do not overlap. Header fields (2 to 16 bytes) take a
// load and a store or two, not a call.
[[gnu::always_inline]] inline void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
    auto pair = [&]<class Word>(Word) {
        Word head, tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    };
    if (n >= 8 && n <= 16)
        pair(uint64_t{});
    else if (n >= 4 && n < 8)
        pair(uint32_t{});
    else if (n >= 2 && n < 4)
        pair(uint16_t{});
    else if (n == 1)
        *to = *from;
    else if (n != 0)
        std::memcpy(to, from, n);
}

// to[k] = to[k] & ~mask[k] | from[k] & mask[k] for `n` bytes, eight at a time.
[[gnu::always_inline]] inline void MergeBytes(uint8_t* to, const uint8_t* from, const uint8_t* mask,
                                              uint32_t n) {
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t t, f, m;
        std::memcpy(&t, to + k, 8);
        std::memcpy(&f, from + k, 8);
        std::memcpy(&m, mask + k, 8);
        t = (t & ~m) | (f & m);
        std::memcpy(to + k, &t, 8);
    }
    for (; k < n; ++k)
        to[k] = static_cast<uint8_t>((to[k] & ~mask[k]) | (from[k] & mask[k]));
}

// The modifiers of a response, in order (PatchOp tells what each does). `out` starts as a copy
// of `rx`; both are `length` bytes.
[[gnu::always_inline]] inline void ApplyPatches(uint8_t* out, const uint8_t* rx, uint32_t length,
                                                const PatchOp* patches, uint32_t count) {
    for (const PatchOp* patch = patches; patch != patches + count; ++patch) {
        const uint32_t offset = patch->offset;
        if (offset >= length)
            continue;
        uint8_t* at = out + offset;
        const uint8_t* mask = patch->mask;
        uint32_t n = std::min(patch->length, length - offset);
        const uint8_t* from = patch->value;
        switch (patch->kind) {
            case PatchOp::kSet:
                break;
            case PatchOp::kCopy:
                if (patch->from >= length)
                    continue;
                n = std::min(n, length - patch->from);
                from = rx + patch->from;
                break;
            case PatchOp::kAdd: {
                // Only a field that lies wholly in the frame can be read as a number.
                if (n != patch->length)
                    continue;
                unsigned carry = 0;
                for (uint32_t k = n; k-- > 0;) {
                    const unsigned holes = ~unsigned{mask[k]} & 0xFFu;
                    const unsigned sum = (at[k] | holes) + from[k] + carry;
                    carry = sum >> 8;
                    at[k] = static_cast<uint8_t>((at[k] & holes) | (sum & mask[k]));
                }
                continue;
            }
        }
        if (patch->fullMask)
            CopyBytes(at, from, n);
        else
            MergeBytes(at, from, mask, n);
    }
}

// Whether the port may answer the frame: all of it is there, and it is no longer than a port
// answers.
[[gnu::always_inline]] inline bool Answerable(const RxFrame& f) {
    return f.wireLength == 0 && f.length <= PortEngine::kMaxFrameLength;
}

// Inlined into both frame loops: a call per answer costs about a tenth of the answer itself.
[[gnu::always_inline]] inline void Answer(const ResponderOp& r, const RxFrame& f, TxBatch& out,
                                          uint64_t& dropped) {
    r.counters->BeginAnswer();
    r.counters->Match(f.timeNs);
    uint64_t sent = 0;
    for (uint32_t p = 0; p < r.profileCount; ++p) {
        const ProfileOp& op = r.profiles[p];
        if (op.port < 0) {
            ++dropped;
            continue;
        }
        if (f.length < op.needs) [[unlikely]] {
            ResponderCounters::Add(r.counters->tooShort, 1);
            continue;
        }
        uint32_t length = op.payloadLength ? op.payloadLength : f.length;
        uint32_t txLength = std::max(length, PortEngine::kMinFrameLength);
        uint8_t* bytes = out.Append(static_cast<uint16_t>(op.port), f.timeNs + op.delayNs, txLength,
                                    r.counters, f.timeNs);
        if (op.payloadLength) {
            std::memcpy(bytes, op.payload, length);
        } else {
            std::memcpy(bytes, f.data, length);
            ApplyPatches(bytes, f.data, length, op.patches, op.patchCount);
            RepairChecksums(bytes, f.data, length, op.written, op.writtenCount);
        }
        if (txLength > length)
            std::memset(bytes + length, 0, txLength - length);
        ++sent;
    }
    if (sent)
        r.counters->Transmitted(sent);
    r.counters->EndAnswer();
}

// Whether `r` takes the frame; if so, its answer is built. Inlined into every frame loop.
[[gnu::always_inline]] inline bool TryAnswer(const ResponderOp& r, const RxFrame& f, TxBatch& out,
                                             uint64_t& dropped) {
    if (bpf_filter(r.filter, f.data, f.length, f.length) == 0)
        return false;
    Answer(r, f, out, dropped);
    return true;
}

// Whether the port's index chooses which responders a frame may match.
bool Indexed(const PortTable& table) {
    return table.dispatch.Covers(table.responders.size()) && table.dispatch.HasKeys();
}

// Calls `visit` with each responder that may take the frame, in handle order: the candidates
// the index chooses when `indexed`, else every running responder.
template <bool kIndexed, class Visit>
[[gnu::always_inline]] inline void ForEachCandidate(const PortTable& table, const RxFrame& f,
                                                    Visit&& visit) {
    const ResponderOp* first = table.responders.data();
    if constexpr (kIndexed) {
        table.dispatch.ForEachCandidate(f.data, f.length, [&](uint32_t c) { visit(first[c]); });
    } else {
        for (const ResponderOp* r = first; r != first + table.responders.size(); ++r)
            visit(*r);
    }
}

// Answers `count` frames with the responders that take them; the frames none took are
// appended to `unmatched`. The indexed form is out of line: a port with few responders runs
// the plain one, whose code then stays as tight as it was before there was an index.
template <bool kIndexed>
[[gnu::noinline]] void MatchFrames(const PortTable& table, const RxFrame* frames, size_t count,
                                   bool anyTooLong, TxBatch& out, uint64_t& dropped,
                                   const RxFrame** unmatched, size_t& unmatchedCount) {
    for (size_t i = 0; i < count; ++i) {
        const RxFrame& f = frames[i];
        if (anyTooLong && !Answerable(f))
            continue;
        bool matched = false;
        ForEachCandidate<kIndexed>(
            table, f, [&](const ResponderOp& r) { matched |= TryAnswer(r, f, out, dropped); });
        if (!matched)
            unmatched[unmatchedCount++] = &f;
    }
}

}  // namespace

CounterValues ResponderCounters::Read() const {
    CounterValues v;
    ResponseCounts& r = v.responses;
    // Read first: a response is taken back only after it was built, so the transmitted read
    // next is never less than what was taken back.
    r.tooShort = tooShort.load(std::memory_order_acquire);
    r.refused = refused.load(std::memory_order_acquire);
    r.tooLarge = tooLarge.load(std::memory_order_acquire);
    r.queuedAtStop = queuedAtStop.load(std::memory_order_acquire);
    r.turnaround = ReadTurnaround();
    for (int attempt = 0;; ++attempt) {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            const uint64_t m = matched.load(std::memory_order_acquire);
            const uint64_t t = transmitted.load(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before) {
                v.matched = m;
                v.transmitted = t - r.refused - r.tooLarge - r.queuedAtStop;
                return v;
            }
        }
        // An answer takes nanoseconds; a frame path that was descheduled in one takes longer.
        if (attempt >= 64)
            std::this_thread::yield();
    }
}

void PortEngine::Process(const RxFrame* frames, size_t count, TxBatch& out) {
    if (count == 0)
        return;
    if (m_traceLeft.load(std::memory_order_acquire) != 0) [[unlikely]] {
        const size_t traced = ProcessTraced(frames, count, out);
        frames += traced;
        count -= traced;
        if (count == 0)
            return;
    }
    uint64_t tooLong = 0;
    for (size_t i = 0; i < count; ++i)
        tooLong += Answerable(frames[i]) ? 0 : 1;
    if (tooLong)
        CountTooLong(frames, count, tooLong);
    // The frames no running responder matched, in order.
    if (m_unmatchedFrames.size() < count)
        m_unmatchedFrames.resize(count);
    const RxFrame** unmatched = m_unmatchedFrames.data();
    size_t unmatchedCount = 0;
    const PortTable* table = Enter();
    if (table != nullptr && !table->responders.empty()) {
        uint64_t dropped = 0;
        if (Indexed(*table)) {
            MatchFrames<true>(*table, frames, count, tooLong != 0, out, dropped, unmatched,
                              unmatchedCount);
        } else {
            MatchFrames<false>(*table, frames, count, tooLong != 0, out, dropped, unmatched,
                               unmatchedCount);
        }
        if (dropped)
            m_dropped.fetch_add(dropped, std::memory_order_relaxed);
    } else {
        for (size_t i = 0; i < count; ++i) {
            if (!tooLong || Answerable(frames[i]))
                unmatched[unmatchedCount++] = &frames[i];
        }
    }
    if (unmatchedCount && m_measureUnmatched)
        CountUnmatched(unmatched, unmatchedCount);
    AdvanceClock(frames[count - 1].timeNs);
}

void PortEngine::CountUnmatched(const RxFrame* const* frames, size_t count) {
    m_unmatched.fetch_add(count, std::memory_order_relaxed);
    uint64_t kept = m_unmatchedKept.load(std::memory_order_relaxed);
    if (m_unmatchedSink == nullptr || kept >= m_unmatchedLimit)
        return;
    for (size_t i = 0; i < count && kept < m_unmatchedLimit; ++i, ++kept) {
        const RxFrame& f = *frames[i];
        const TxFrame copy{f.data, f.length, m_port, f.timeNs};
        m_unmatchedSink->Transmit(&copy, 1);
    }
    m_unmatchedKept.store(kept, std::memory_order_release);
}

void PortEngine::KeepUnmatched(FrameSink* sink, uint64_t limit) {
    m_unmatchedSink = sink;
    m_unmatchedLimit = limit;
    m_unmatchedKept.store(0, std::memory_order_release);
}

size_t PortEngine::ProcessTraced(const RxFrame* frames, size_t count, TxBatch& out) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(count, m_traceLeft.load(std::memory_order_relaxed)));
    for (size_t i = 0; i < n; ++i) {
        const RxFrame& f = frames[i];
        FrameTrace trace;
        trace.port = m_port;
        trace.number = ++m_traced;
        trace.frame = &f;
        trace.tooLong = !Answerable(f);
        if (trace.tooLong)
            CountTooLong(&f, 1, 1);
        const PortTable* table = Enter();
        if (table != nullptr && !trace.tooLong) {
            trace.running = static_cast<uint32_t>(table->responders.size());
            trace.indexed = Indexed(*table);
            uint64_t dropped = 0;
            auto tryOne = [&](const ResponderOp& r) {
                trace.tried.push_back(r.counters->handle);
                const size_t before = out.Size();
                const uint64_t droppedBefore = dropped;
                const uint64_t tooShortBefore =
                    r.counters->tooShort.load(std::memory_order_relaxed);
                if (!TryAnswer(r, f, out, dropped))
                    return;
                trace.matched.push_back(r.counters->handle);
                trace.dropped += static_cast<uint32_t>(dropped - droppedBefore);
                trace.tooShort += static_cast<uint32_t>(
                    r.counters->tooShort.load(std::memory_order_relaxed) - tooShortBefore);
                for (size_t k = before; k < out.Size(); ++k) {
                    const TxBatch::Entry& e = out.At(k);
                    trace.sent.push_back(FrameTrace::Sent{r.counters->handle, e.port, e.length,
                                                          e.timeNs - f.timeNs});
                }
            };
            if (trace.indexed)
                ForEachCandidate<true>(*table, f, tryOne);
            else
                ForEachCandidate<false>(*table, f, tryOne);
            if (dropped)
                m_dropped.fetch_add(dropped, std::memory_order_relaxed);
        }
        if (!trace.tooLong && trace.matched.empty()) {
            const RxFrame* one = &f;
            CountUnmatched(&one, 1);
        }
        AdvanceClock(f.timeNs);
        m_tracer->Trace(trace);
    }
    m_traceLeft.fetch_sub(n, std::memory_order_relaxed);
    return n;
}

void PortEngine::Trace(FrameTracer* tracer, uint64_t frames) {
    m_tracer = tracer;
    m_traceLeft.store(tracer ? frames : 0, std::memory_order_release);
}

void PortEngine::CountTooLong(const RxFrame* frames, size_t count, uint64_t n) {
    if (m_tooLong.fetch_add(n, std::memory_order_relaxed) != 0)
        return;
    if (!g_framesLog.IsEnabledFor(orx::framework::LOG_WARN))
        return;
    const RxFrame* f = frames;
    while (f != frames + count && Answerable(*f))
        ++f;
    const uint32_t length = f->wireLength ? f->wireLength : f->length;
    std::string text = "port " + std::to_string(m_port) + ": a received frame of ";
    text += std::to_string(length);
    text += f->wireLength ? " bytes was cut to " + std::to_string(f->length) + " by its source"
                          : " bytes is longer than the " + std::to_string(kMaxFrameLength) +
                                " bytes a port answers";
    text += "; such frames are counted and not answered";
    ORX_LOG_WARN(g_framesLog, text);
}

void PortEngine::AdvanceClock(int64_t nowNs) {
    if (nowNs > m_clockNs.load(std::memory_order_relaxed)) {
        m_clockNs.store(nowNs, std::memory_order_release);
    }
}

void PortEngine::SetPublishHook(PublishHook hook) {
    std::lock_guard lock(m_hookMutex);
    m_hook = std::move(hook);
    if (m_hook)
        m_hook(m_live.get());
}

bool PortEngine::NeedsEveryFrame() const {
    return m_traceLeft.load(std::memory_order_acquire) != 0 ||
           (m_unmatchedSink != nullptr &&
            m_unmatchedKept.load(std::memory_order_acquire) < m_unmatchedLimit);
}

void PortEngine::Publish(std::unique_ptr<PortTable> table) {
    std::lock_guard lock(m_hookMutex);
    if (m_hook)
        m_hook(table.get());
    table->generation = m_nextGeneration++;
    m_current.store(table.get());
    if (m_live)
        m_retired.push_back(std::move(m_live));
    m_live = std::move(table);
    m_publications.fetch_add(1, std::memory_order_release);
    Reclaim();
}

void PortEngine::Reclaim() {
    const PortTable* reading = m_reading.load();
    std::erase_if(m_retired,
                  [reading](const std::unique_ptr<PortTable>& t) { return t.get() != reading; });
}

}  // namespace orx::il
