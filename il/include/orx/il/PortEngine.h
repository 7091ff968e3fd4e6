#pragma once

// The frame path of one port: matches received frames against the running responders of the
// port and builds their responses. The control path publishes an immutable responder table;
// the frame path loads it once per batch and never waits for the control path.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <orx/il/Dispatch.h>
#include <orx/il/FrameIo.h>
#include <orx/il/IlTypes.h>
#include <orx/il/Turnaround.h>
#include <orx/il/TxBatch.h>

struct bpf_insn;

namespace orx::il {

// Counters of one configuration. Written by the frame path of its port only (single writer:
// plain load + store, no read-modify-write), read by the control path with atomics. Held by
// shared_ptr: a delayed response keeps the counters of its configuration alive until it is sent.
struct alignas(64) ResponderCounters : std::enable_shared_from_this<ResponderCounters> {
    static constexpr int kRateSlots = 10;              // the last second in tenths
    static constexpr int64_t kRateSlotNs = 100000000;  // 100 ms

    explicit ResponderCounters(uint32_t handle = 0) : handle(handle) {}
    ~ResponderCounters() { delete turnaround.load(std::memory_order_relaxed); }
    ResponderCounters(const ResponderCounters&) = delete;
    ResponderCounters& operator=(const ResponderCounters&) = delete;

    // The configuration's handle, for what tells which configuration sent a frame.
    const uint32_t handle;
    std::atomic<uint64_t> matched{0};
    // Responses built; those that then never left are counted in `refused`, `tooLarge` or
    // `queuedAtStop` too, so that what is reported as transmitted is what the system took.
    std::atomic<uint64_t> transmitted{0};
    // Responses not sent, by reason: the received frame ended before a field an ADD modifier
    // adds to (not built: a half-changed number is a wrong answer); the system refused the
    // send; the response was longer than the port's interface sends; it still waited for its
    // delay when its configuration stopped or the port closed.
    std::atomic<uint64_t> tooShort{0};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> tooLarge{0};
    std::atomic<uint64_t> queuedAtStop{0};
    // Control path: counts the configuration's stops; a delayed response built before the
    // latest one is not sent (queuedAtStop).
    std::atomic<uint32_t> stops{0};
    // How long its answers took, from the first one sent on (written where they are sent).
    std::atomic<TurnaroundHistogram*> turnaround{nullptr};
    // Odd while the frame path answers a frame (matched counted, transmissions not yet): a
    // sequence lock, so that the control path reads the two counters as one (a clear's baseline
    // taken between them would leave transmitted off by a frame's profiles for ever).
    std::atomic<uint32_t> sequence{0};
    // Matched frames per 100 ms slot of the source's clock; `slot` says which tenth it counts.
    std::array<std::atomic<int64_t>, kRateSlots> slot{};
    std::array<std::atomic<uint32_t>, kRateSlots> slotCount{};
    // Clears of the rate asked by the control path, and those the frame path carried out (it
    // empties the slots at its next match; the rate reads 0 meanwhile). By count, not by time:
    // a second replay of the same capture brings the same times again.
    std::atomic<uint32_t> rateClears{0};
    std::atomic<uint32_t> rateCleared{0};

    // The counters are stored with release and read with acquire: a reader that sees a new
    // value then sees the odd sequence of the answer that wrote it. `n` frames matched at
    // `timeNs` (more than one: answers counted elsewhere, added up).
    void Match(int64_t timeNs, uint32_t n = 1) {
        matched.store(matched.load(std::memory_order_relaxed) + n, std::memory_order_release);
        if (const uint32_t clears = rateClears.load(std::memory_order_acquire);
            clears != rateCleared.load(std::memory_order_relaxed)) [[unlikely]] {
            for (int k = 0; k < kRateSlots; ++k)
                slot[k].store(INT64_MIN, std::memory_order_relaxed);
            rateCleared.store(clears, std::memory_order_release);
        }
        int64_t tenth = timeNs / kRateSlotNs;
        int i = static_cast<int>(tenth % kRateSlots);
        if (i < 0)
            i += kRateSlots;
        if (slot[i].load(std::memory_order_relaxed) != tenth) {
            slotCount[i].store(0, std::memory_order_relaxed);
            slot[i].store(tenth, std::memory_order_release);
        }
        slotCount[i].store(slotCount[i].load(std::memory_order_relaxed) + n,
                           std::memory_order_relaxed);
    }
    void Transmitted(uint64_t n) {
        transmitted.store(transmitted.load(std::memory_order_relaxed) + n,
                          std::memory_order_release);
    }
    // After the send, on the same thread: `n` of its answers left `ns` after their requests
    // came.
    void Turnaround(int64_t ns, uint64_t n = 1) {
        TurnaroundHistogram* h = turnaround.load(std::memory_order_relaxed);
        if (h == nullptr) [[unlikely]] {
            h = new TurnaroundHistogram;
            turnaround.store(h, std::memory_order_release);
        }
        h->Record(ns, n);
    }
    // Control path.
    TurnaroundHistogram::Summary ReadTurnaround() const {
        const TurnaroundHistogram* h = turnaround.load(std::memory_order_acquire);
        return h ? h->Read() : TurnaroundHistogram::Summary{};
    }
    void ClearTurnaround() {
        if (TurnaroundHistogram* h = turnaround.load(std::memory_order_acquire))
            h->Clear();
    }
    // Frame path, single writer: `n` responses not sent for the reason `counter` counts.
    static void Add(std::atomic<uint64_t>& counter, uint64_t n) {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }
    // Control path: the configuration stopped (or was removed): its responses still waiting
    // for their delay are not sent.
    void Stopped() { stops.fetch_add(1, std::memory_order_release); }
    // After the send, on the same thread: `n` of its responses were refused.
    void Refused(uint64_t n) { Add(refused, n); }
    void BeginAnswer() {
        sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void EndAnswer() {
        sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Control path. A response that waited for its delay and then did not leave lowers
    // transmitted after the fact.
    CounterValues Read() const;
    // Matched frames in the second (ten tenths) that ends at `nowNs`, since the last ClearRate.
    uint32_t Rate(int64_t nowNs) const;
    // Control path.
    void ClearRate() { rateClears.fetch_add(1, std::memory_order_release); }
};

// One modifier of a patched response. The response starts as a copy of the received frame `rx`
// and the modifiers of its profile act on it in order, each on `length` bytes from `offset` on:
//   kSet   out[offset+i] = out[offset+i] & ~mask[i] | value[i] & mask[i].
//   kCopy  out[offset+i] = out[offset+i] & ~mask[i] | rx[from+i] & mask[i]: the source is the
//          frame as it was received, whatever earlier modifiers wrote, so two copies swap two
//          fields.
//   kAdd   the bits under `mask`, read as one big-endian unsigned number (the bits under the mask
//          taken together, the holes left out), plus the addend, modulo 2^(bits under the mask);
//          bits outside the mask stay. It reads the response as earlier modifiers left it. `value`
//          holds the addend already spread over the mask's bits (its k-th bit at the k-th mask
//          bit from the right), so the sum is (out | ~mask) + value, in which carries run
//          through the holes, kept under the mask.
// A frame shorter than the reach of a modifier is neither read nor written past its end: kSet
// and kCopy change the bytes that lie (for kCopy: whose source and target lie) within it; a
// frame that ends before the end of a kAdd's field is not answered by the profile at all
// (ProfileOp::needs), since a part of the number is no number and the answer would be wrong.
struct PatchOp {
    enum Kind : uint8_t { kSet, kCopy, kAdd };
    uint32_t offset;
    uint32_t length;
    const uint8_t* mask;
    const uint8_t* value;  // kSet: the value; kAdd: the spread addend; kCopy: unused
    uint32_t from = 0;     // kCopy: where the source bytes start in the received frame
    Kind kind = kSet;
    bool fullMask = false;  // every mask byte is FF
};

// Bytes [begin, end) of a response.
struct ByteRange {
    uint32_t begin;
    uint32_t end;
};

// One response of a running responder. `port` < 0: the IL does not serve the profile's port,
// so its responses are dropped.
struct ProfileOp {
    const uint8_t* payload;
    uint32_t payloadLength;
    const PatchOp* patches;
    uint32_t patchCount;
    // The bytes its patches may change (under a mask bit), sorted and merged: where checksums
    // look for changes.
    const ByteRange* written;
    uint32_t writtenCount;
    int32_t port;
    int64_t delayNs;
    // A received frame shorter than this is not answered by the profile (an ADD modifier's
    // field would lie past its end): counted in ResponderCounters::tooShort. 0: any frame.
    uint32_t needs = 0;
};

struct ResponderOp {
    const bpf_insn* filter;
    ResponderCounters* counters;
    const ProfileOp* profiles;
    uint32_t profileCount;
    // Instructions in `filter`: what a translation of it into the kernel's eBPF reads.
    uint32_t filterLength = 0;
};

// The running responders of one port in handle order. Immutable once published; `owners`
// keeps the filters, payloads and counters it points into alive for as long as it may be read.
struct PortTable {
    uint64_t generation = 0;
    std::vector<ResponderOp> responders;
    // Which responders a frame may match; one that does not cover `responders` (the default)
    // makes the frame path run every filter.
    PortDispatch dispatch;
    std::vector<ProfileOp> profiles;
    std::vector<std::shared_ptr<const void>> owners;
};

// What the frame path did with one received frame, told to a FrameTracer on the frame path's
// thread (`frame` is valid during the call only).
struct FrameTrace {
    uint16_t port = 0;
    uint64_t number = 0;  // of the port's traced frames, from 1
    const RxFrame* frame = nullptr;
    bool tooLong = false;         // not answered: PortEngine::kMaxFrameLength
    bool indexed = false;         // the port's index chose the candidates; else every responder ran
    uint32_t running = 0;         // responders running on the port
    std::vector<uint32_t> tried;  // handles whose filter ran, in order
    std::vector<uint32_t> matched;  // handles whose filter took the frame
    struct Sent {
        uint32_t handle;
        uint16_t port;
        uint32_t length;
        int64_t delayNs;
    };
    std::vector<Sent> sent;
    uint32_t dropped = 0;   // responses for a port this IL does not serve
    uint32_t tooShort = 0;  // responses not built: the frame ends before an ADD's field
};

class FrameTracer {
  public:
    virtual ~FrameTracer() = default;
    virtual void Trace(const FrameTrace& trace) = 0;
};

class PortEngine {
  public:
    static constexpr uint32_t kMinFrameLength = 60;  // responses are padded to this on transmit
    // The longest frame a port answers. A longer one, or one its source cut short, is counted
    // in TooLong() and left unmatched: an answer built from part of it would be wrong.
    static constexpr uint32_t kMaxFrameLength = 65535;

    explicit PortEngine(uint16_t port);
    ~PortEngine();
    PortEngine(const PortEngine&) = delete;
    PortEngine& operator=(const PortEngine&) = delete;

    uint16_t Port() const { return m_port; }

    // Frame path (one thread per port at a time): answers `count` frames, appending the
    // responses to `out`. Frames must come in time order. The counters the responses point to
    // stay valid until the next Process on this engine (the table read stays announced).
    void Process(const RxFrame* frames, size_t count, TxBatch& out);
    // Moves the port's clock forward when no frames arrive (live sources, end of a replay), so
    // that receive rates fall back.
    void AdvanceClock(int64_t nowNs);
    int64_t ClockNs() const { return m_clockNs.load(std::memory_order_acquire); }
    // Responses dropped because their profile's port is not served here.
    uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    // Received frames left unanswered because they are longer than kMaxFrameLength or were cut
    // short by their source. The first one is logged.
    uint64_t TooLong() const { return m_tooLong.load(std::memory_order_relaxed); }
    // Received frames no running responder matched (frames too long to answer are not among
    // them: TooLong counts those).
    uint64_t Unmatched() const { return m_unmatched.load(std::memory_order_relaxed); }
    // Whether unmatched frames are counted (the default); off only to measure what counting
    // costs.
    void MeasureUnmatched(bool on) { m_measureUnmatched = on; }
    // Before frames flow: the first `limit` unmatched frames from now on go to `sink` (which
    // must outlive them), on the frame path's thread, as received (port: this one). Null: none.
    void KeepUnmatched(FrameSink* sink, uint64_t limit);

    // Control path: installs a new table; the previous one is freed once the frame path no
    // longer reads it.
    void Publish(std::unique_ptr<PortTable> table);
    // How many tables were published: what waits for a delay is looked at again when it moves
    // (a configuration may have stopped).
    uint64_t Publications() const { return m_publications.load(std::memory_order_acquire); }
    // Control path: `hook` sees every table published from now on, on the publishing thread,
    // just before the frame path may read it (what filters frames ahead of the frame path is
    // then never narrower than the table it feeds), and sees the current one (null when none
    // was published) at once. An empty hook removes it; once SetPublishHook returns, the
    // previous hook is no longer called.
    using PublishHook = std::function<void(const PortTable*)>;
    void SetPublishHook(PublishHook hook);
    // Any thread: whether every frame received must reach the frame path now: unmatched frames
    // are being kept (KeepUnmatched) or frames traced (Trace).
    bool NeedsEveryFrame() const;
    // Frames a filter ahead of the frame path (in the kernel) refused as matching no running
    // responder: counted in Unmatched().
    void CountRefused(uint64_t n) { m_unmatched.fetch_add(n, std::memory_order_relaxed); }
    // Before frames flow: the next `frames` frames received are told to `tracer` (which must
    // outlive them), one by one, as they are answered. Tracing costs the frame path nothing
    // once they are done.
    void Trace(FrameTracer* tracer, uint64_t frames);

  private:
    void CountTooLong(const RxFrame* frames, size_t count, uint64_t n);
    void CountUnmatched(const RxFrame* const* frames, size_t count);
    // Answers the first of `count` frames that are still to be traced; returns how many.
    size_t ProcessTraced(const RxFrame* frames, size_t count, TxBatch& out);
    const PortTable* Enter();
    void Reclaim();

    uint16_t m_port;
    std::atomic<const PortTable*> m_current{nullptr};
    // The table the frame path read last (a hazard pointer): kept announced after a batch, so
    // that its responses may still refer to the table's counters until they are sent.
    std::atomic<const PortTable*> m_reading{nullptr};
    std::unique_ptr<PortTable> m_live;  // owns m_current
    std::atomic<int64_t> m_clockNs{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_tooLong{0};
    std::atomic<uint64_t> m_unmatched{0};
    std::vector<const RxFrame*> m_unmatchedFrames;  // frame path's scratch
    FrameSink* m_unmatchedSink = nullptr;
    uint64_t m_unmatchedLimit = 0;
    std::atomic<uint64_t> m_unmatchedKept{0};  // written by the frame path only, once set
    bool m_measureUnmatched = true;
    std::atomic<uint64_t> m_traceLeft{0};
    FrameTracer* m_tracer = nullptr;  // set before m_traceLeft
    uint64_t m_traced = 0;            // frame path only
    uint64_t m_nextGeneration = 1;
    std::atomic<uint64_t> m_publications{0};
    std::vector<std::unique_ptr<PortTable>> m_retired;  // control path only
    std::mutex m_hookMutex;                             // held while the hook is called or changed
    PublishHook m_hook;
};

}  // namespace orx::il
