// Answers that wait for their delay: their bytes wait in the pump's arena, which fills, empties
// and is filled again; answers of many lengths, stops meanwhile and answers that wait much longer
// than those around them must all leave intact and in their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <orx/il/AnswerArena.h>

#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;

namespace {

constexpr int64_t kMs = 1000000;

// A UDP frame from 10.0.0.<source> of 60 to about 1,500 bytes, numbered `n` in its payload.
std::vector<uint8_t> Numbered(uint8_t source, uint32_t n) {
    std::vector<uint8_t> f = UdpFrame(0x0A000000u | source, 53, -1, 18 + (n * 37) % 1440);
    std::memcpy(&f[42], &n, sizeof n);
    return f;
}

uint32_t NumberOf(const StoredFrame& f) {
    uint32_t n = 0;
    std::memcpy(&n, &f.bytes[42], sizeof n);
    return n;
}

class DelayedAnswersTest : public IlTest {
  protected:
    uint64_t QueuedAtStop(uint32_t handle) {
        for (const auto& c : il->Counters()) {
            if (c.handle == handle)
                return c.counts.responses.queuedAtStop;
        }
        ADD_FAILURE() << "no counters for handle " << handle;
        return 0;
    }
};

// Thousands of echoed answers of mixed lengths over three delays (one of them none) in a
// replay: megabytes through chunks of 64 KiB, a few long waiters moved as the arena compacts;
// each answer the request it answers, in the order of their times (equal times in the order
// they were built).
TEST_F(DelayedAnswersTest, ManyAnswersOfMixedLengthsLeaveIntactAndInTimeOrder) {
    // An empty payload without modifiers echoes the request.
    Configure(0, {Config(1, "src host 10.0.0.1", {Profile(0, {}, 0)}),
                  Config(2, "src host 10.0.0.2", {Profile(0, {}, 3000)}),
                  Config(3, "src host 10.0.0.3", {Profile(0, {}, 250000)})});
    Start({1, 2, 3});
    std::vector<StoredFrame> frames;
    struct Expected {
        int64_t timeNs;
        uint32_t n;
    };
    std::vector<Expected> expected;
    const int64_t delays[] = {0, 3 * kMs, 250 * kMs};
    for (uint32_t n = 0; n < 12000; ++n) {
        // One in 50 waits long enough to keep the chunks of the others: compacted.
        const uint8_t source = n % 50 == 0 ? 3 : uint8_t(1 + n % 2);
        const int64_t t = kSecond + int64_t(n) * 100000;
        frames.push_back({Numbered(source, n), t});
        expected.push_back({t + delays[source - 1], n});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected& a, const Expected& b) { return a.timeNs < b.timeNs; });
    const std::vector<StoredFrame> sent = Replay(*il, frames)[0];
    ASSERT_EQ(sent.size(), frames.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(NumberOf(sent[i]), expected[i].n) << "answer " << i;
        ASSERT_EQ(sent[i].timeNs, expected[i].timeNs) << "answer " << i;
        ASSERT_EQ(sent[i].bytes, frames[expected[i].n].bytes) << "answer " << i;
    }
}

// Hands out the frames in the batches given.
class BatchedSource final : public FrameSource {
  public:
    explicit BatchedSource(std::vector<std::vector<StoredFrame>> batches)
        : m_batches(std::move(batches)) {}
    size_t Read(RxFrame* frames, size_t max) override {
        const std::vector<StoredFrame>& batch = m_batches[m_next++];
        for (size_t i = 0; i < batch.size() && i < max; ++i)
            frames[i] =
                RxFrame{batch[i].bytes.data(), uint32_t(batch[i].bytes.size()), batch[i].timeNs};
        return std::min(batch.size(), max);
    }
    bool AtEnd() const override { return m_next == m_batches.size(); }

  private:
    std::vector<std::vector<StoredFrame>> m_batches;
    size_t m_next = 0;
};

// A capture out of time order: an answer without delay to a request later than the last of its
// batch is not due when the batch ends, and waits with its own bytes while later batches are
// built where it was.
TEST_F(DelayedAnswersTest, AnAnswerDueAfterItsBatchKeepsItsBytes) {
    Configure(0, {Config(1, "src host 10.0.0.1", {Profile(0, {})}),
                  Config(2, "src host 10.0.0.2", {Profile(0, {}, 1000)})});
    Start({1, 2});
    const std::vector<StoredFrame> frames = {{Numbered(1, 0), 10 * kSecond},
                                             {Numbered(2, 1), 5 * kSecond},
                                             {Numbered(1, 2), 6 * kSecond},
                                             {Numbered(2, 3), 11 * kSecond}};
    BatchedSource source({{frames[0], frames[1]}, {frames[2]}, {frames[3]}});
    MemoryFrameSink sink;
    FramePump pump;
    pump.AddSource(*il->Engine(0), source);
    pump.AddSink(0, sink);
    pump.RunToEnd();
    const std::vector<StoredFrame> sent = sink.Frames();
    ASSERT_EQ(sent.size(), 4u);
    const uint32_t order[] = {1, 2, 0, 3};
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].bytes, frames[order[i]].bytes) << "answer " << i;
}

// Live: configurations stopped and started again while their answers wait; what waited at a
// stop is counted as queued at stop, and the answers around them leave intact.
TEST_F(DelayedAnswersTest, StopsAmongWaitingAnswersOfMixedLengths) {
    Configure(0, {Config(1, "src host 10.0.0.1", {Profile(0, {}, 2000)}),
                  Config(2, "src host 10.0.0.2", {Profile(0, {}, 7000)})});
    Start({1, 2});
    std::vector<StoredFrame> frames;
    for (uint32_t n = 0; n < 4000; ++n)
        frames.push_back({Numbered(uint8_t(1 + n % 2), n), kSecond + int64_t(n) * 10000});
    MemoryFrameSource source(frames);
    MemoryFrameSink sink;
    FramePump pump;
    pump.AddSource(*il->Engine(0), source);
    pump.AddSink(0, sink);
    uint64_t atStop = 0;
    int64_t now = kSecond;
    for (int round = 0; !source.AtEnd(); ++round) {
        now += 256 * 10000;  // a batch of frames
        pump.Poll(now);
        if (round % 3 == 1) {
            // Dropped at the next poll, before it reads.
            atStop += pump.Waiting();
            ASSERT_EQ(Call(Request(0, create_req_Stop, {1, 2})).get_msg_type(), TMT_RESPONSE);
            Start({1, 2});
        }
    }
    pump.Flush();
    const std::vector<StoredFrame> sent = sink.Frames();
    const uint64_t queued = QueuedAtStop(1) + QueuedAtStop(2);
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(queued, atStop);
    EXPECT_EQ(sent.size() + queued, frames.size());
    int64_t last = 0;
    for (const StoredFrame& f : sent) {
        const uint32_t n = NumberOf(f);
        ASSERT_LT(n, frames.size());
        EXPECT_EQ(f.bytes, frames[n].bytes) << "answer to frame " << n;
        EXPECT_GE(f.timeNs, last) << "answer to frame " << n;
        last = f.timeNs;
    }
}

// A few answers that wait far longer than those around them: without compaction each would
// keep a chunk of short-lived ones; the chunks in use stay within twice the waiting bytes (and
// some), and what was moved is intact.
TEST(AnswerArenaTest, LongWaitersAreCompactedAndKeepTheirBytes) {
    AnswerArena arena;
    struct Waiting {
        AnswerArena::Place at;
        uint32_t length;
        uint8_t fill;
    };
    std::vector<Waiting> longOnes;
    for (uint32_t i = 0; i < 50000; ++i) {
        const uint32_t length = 60 + i % 1000;
        AnswerArena::Place at;
        uint8_t* bytes = arena.Allocate(length, at);
        const uint8_t fill = uint8_t(i);
        std::memset(bytes, fill, length);
        if (i % 200 == 0)
            longOnes.push_back({at, length, fill});
        else
            arena.Free(at, length);  // a short-lived one
        if (i % 256 == 255 && arena.Sparse()) {
            // As the pump does between batches.
            arena.StartFresh();
            for (Waiting& w : longOnes)
                arena.Move(w.at, w.length);
        }
        ASSERT_LE(arena.HeldBytes(), 2 * arena.WaitingBytes() + (AnswerArena::kSlackChunks + 2) *
                                                                    AnswerArena::kChunkBytes);
    }
    size_t waiting = 0;
    for (const Waiting& w : longOnes) {
        const uint8_t* bytes = arena.Data(w.at);
        ASSERT_TRUE(std::all_of(bytes, bytes + w.length, [&](uint8_t b) { return b == w.fill; }));
        waiting += w.length;
    }
    EXPECT_EQ(arena.WaitingBytes(), waiting);
    for (const Waiting& w : longOnes)
        arena.Free(w.at, w.length);
    EXPECT_EQ(arena.WaitingBytes(), 0u);
    EXPECT_LE(arena.ChunkBytes(), (AnswerArena::kKeptChunks + 1) * AnswerArena::kChunkBytes)
        << "emptied chunks beyond those kept for reuse are given back";
}

}  // namespace
