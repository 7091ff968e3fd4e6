// The frame path: matching, payload responses, counters and their rate, the counters while the
// control path churns, and the capture files frames are replayed from and written to.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "IlTestSupport.h"
#include "Programs.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;

namespace {

constexpr uint32_t kSrcA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kSrcB = 0x0A000063;  // 10.0.0.99

class FramePathTest : public IlTest {
  protected:
    CounterSnapshot CountersOf(uint32_t handle) {
        for (const auto& c : il->Counters()) {
            if (c.handle == handle)
                return c;
        }
        ADD_FAILURE() << "no counters for handle " << handle;
        return {};
    }
};

// Payloads go out padded to the minimum frame, on their profiles' ports, in handle order; a
// response for a port not served is dropped and not counted as sent.
TEST_F(FramePathTest, PayloadIsSentPaddedAndInHandleOrder) {
    std::vector<uint8_t> big(100, 0x5A);
    Configure(0, {Config(7, "udp", {Profile(1, big), Profile(9, {9}), Profile(0, {7})}),
                  Config(3, "udp", {Profile(0, {3})})});
    Start({3, 7});
    auto sent = Replay(*il, {{UdpFrame(kSrcA, 53), 10}}, 2);
    auto &out0 = sent[0], &out1 = sent[1];
    std::vector<uint8_t> three(60, 0), seven(60, 0);
    three[0] = 3, seven[0] = 7;
    ASSERT_EQ(out0.size(), 2u);
    EXPECT_EQ(out0[0].bytes, three);
    EXPECT_EQ(out0[1].bytes, seven);
    ASSERT_EQ(out1.size(), 1u);
    EXPECT_EQ(out1[0].bytes, big);
    EXPECT_EQ(std::tuple(CountersOf(7).counts.transmitted, il->Engine(0)->Dropped()),
              std::tuple(2u, 1u));
    // The padding is zeros, also where the batch's buffer held a longer frame before.
    Configure(0, {Config(7, "src host 10.0.0.1", {Profile(0, big)}),
                  Config(3, "src host 10.0.0.99", {Profile(0, {3})})});
    const std::vector<uint8_t> a = UdpFrame(kSrcA, 53), b = UdpFrame(kSrcB, 53);
    TxBatch batch;
    for (const RxFrame& f :
         {RxFrame{a.data(), uint32_t(a.size()), 20}, {b.data(), uint32_t(b.size()), 21}}) {
        batch.Clear();
        il->Engine(0)->Process(&f, 1, batch);
    }
    ASSERT_EQ(batch.Size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(batch.Bytes(batch.At(0)), batch.Bytes(batch.At(0)) + 60), three);
}

TEST_F(FramePathTest, StoppedAndReconfiguredResponders) {
    Configure(0, {Config(1, "udp", {Profile(0, {1})})});
    EXPECT_TRUE(Replay(*il, {{UdpFrame(kSrcA, 53), 1}})[0].empty())
        << "a configured responder answers only once started";
    Start({1});
    Replay(*il, {{UdpFrame(kSrcA, 53), 2}});
    // Reconfiguring keeps it running and keeps its counters; the new filter applies.
    Configure(0, {Config(1, "src host 10.0.0.99", {Profile(0, {2})})});
    auto out = Replay(*il, {{UdpFrame(kSrcA, 53), 3}, {UdpFrame(kSrcB, 53), 4}})[0];
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[0], 2);
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, CountersOf(1).running),
              std::tuple(2u, true));
    ASSERT_EQ(Call(Request(0, create_req_Stop, {1})).get_msg_type(), TMT_RESPONSE);
    EXPECT_TRUE(Replay(*il, {{UdpFrame(kSrcB, 53), 5}})[0].empty());
}

// A frame longer than a port answers, or one its source cut short, is counted and not matched:
// an answer built from part of it would be wrong. The frames around it are answered.
TEST_F(FramePathTest, AFrameTooLongToAnswerIsCountedAndNotAnswered) {
    Configure(0, {Config(1, "udp", {Profile(0, {1})})});
    Start({1});
    std::vector<uint8_t> huge = UdpFrame(kSrcA, 53);
    huge.resize(70000, 0);
    auto out = Replay(*il, {{UdpFrame(kSrcA, 53), 1}, {huge, 2}, {UdpFrame(kSrcA, 53), 3}})[0];
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, CountersOf(1).counts.transmitted,
                         il->Engine(0)->TooLong()),
              std::tuple(2u, 2u, 1u));
    const std::vector<uint8_t> a = UdpFrame(kSrcA, 53);
    const RxFrame cut{a.data(), uint32_t(a.size()), 4, 1500};
    TxBatch batch;
    il->Engine(0)->Process(&cut, 1, batch);
    EXPECT_EQ(batch.Size(), 0u);
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, il->Engine(0)->TooLong()),
              std::tuple(2u, 2u));
}

// A sink that may refuse frames; counts what it took by first byte.
class CheckedSink : public FrameSink {
  public:
    void Transmit(const TxFrame* frames, size_t count) final {
        std::vector<Refusal> refused;
        TransmitChecked(frames, count, refused);
    }
    std::map<uint8_t, uint64_t> taken;
};

// Refuses every other frame it is given, or all of them.
class RefusingSink final : public CheckedSink {
  public:
    explicit RefusingSink(bool all = false) : m_all(all) {}
    void TransmitChecked(const TxFrame* frames, size_t count,
                         std::vector<Refusal>& refused) override {
        for (size_t i = 0; i < count; ++i) {
            if (m_all || m_seen++ % 2 == 1)
                refused.push_back(Refusal{uint32_t(i)});
            else
                ++taken[frames[i].data[0]];
        }
    }

  private:
    bool m_all;
    uint64_t m_seen = 0;
};

// A configuration's transmitted count is what the system took: responses it refused are left
// out, those sent at once and those that waited for their delay alike (the link counts them as
// send errors).
TEST_F(FramePathTest, ResponsesTheSystemRefusedAreNotCountedAsTransmitted) {
    Configure(0, {Config(1, "src host 10.0.0.1", {Profile(0, {1}), Profile(0, {1})}),
                  Config(2, "src host 10.0.0.99", {Profile(0, {2}, 1000)})});
    Start({1, 2});
    std::vector<StoredFrame> frames;
    for (int i = 0; i < 15; ++i)
        frames.push_back({UdpFrame(i % 3 ? kSrcA : kSrcB, 53), 10 * kSecond + i * 100000});
    MemoryFrameSource source(frames);
    RefusingSink sink;
    FramePump pump;
    pump.AddSource(*il->Engine(0), source);
    pump.AddSink(0, sink);
    pump.RunToEnd();
    EXPECT_EQ(sink.taken[1] + sink.taken[2], 13u) << "every other of the 25 responses is refused";
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, CountersOf(1).counts.transmitted),
              std::tuple(10u, sink.taken[1]));
    EXPECT_EQ(std::tuple(CountersOf(2).counts.matched, CountersOf(2).counts.transmitted),
              std::tuple(5u, sink.taken[2]));
}

// Responses still waiting for their delay when their configuration is cleared or removed: a
// refusal after the clear leaves the count at none (not a number wrapped around), and the
// response of a removed configuration is not sent (counted by the counters it kept alive).
TEST_F(FramePathTest, ARefusalAfterAClearOrARemovalOfItsConfiguration) {
    Configure(0, {Config(1, "src host 10.0.0.1", {Profile(0, {1}, 1000000)}),
                  Config(2, "src host 10.0.0.99", {Profile(0, {2}, 1000000)})});
    Start({1, 2});
    MemoryFrameSource source(
        {{UdpFrame(kSrcA, 53), 10 * kSecond}, {UdpFrame(kSrcB, 53), 10 * kSecond + 1}});
    RefusingSink sink(true);
    FramePump pump;
    pump.AddSource(*il->Engine(0), source);
    pump.AddSink(0, sink);
    pump.Poll(10 * kSecond + 1);
    ASSERT_EQ(pump.Waiting(), 2u);
    EXPECT_EQ(CountersOf(1).counts.transmitted, 1u) << "counted as built until the sink refuses it";
    ASSERT_EQ(Call(Request(0, create_req_ClearResult, {1})).get_msg_type(), TMT_RESPONSE);
    ASSERT_EQ(Call(Request(0, create_req_RemoveResponder, {2})).get_msg_type(), TMT_RESPONSE);
    // Another table is published (and the removed configuration's one retired) before the
    // responses go out.
    Configure(0, {Config(3, "arp", {})});
    pump.Poll(12 * kSecond);
    EXPECT_EQ(pump.Waiting(), 0u);
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, CountersOf(1).counts.transmitted),
              std::tuple(0u, 0u));
}

// Takes frames up to `mtu` bytes and refuses longer ones for their length, as an interface does.
class MtuSink final : public CheckedSink {
  public:
    explicit MtuSink(uint32_t mtu) : m_mtu(mtu) {}
    void TransmitChecked(const TxFrame* frames, size_t count,
                         std::vector<Refusal>& refused) override {
        for (size_t i = 0; i < count; ++i) {
            if (frames[i].length > m_mtu)
                refused.push_back(Refusal{uint32_t(i), true});
            else
                ++taken[frames[i].data[0]];
        }
    }

  private:
    uint32_t m_mtu;
};

// Frames a configuration matched but did not answer, by reason, in its counters and the IL's
// table: a frame that ends before an ADD's field (the profile is not built at all; the other
// profiles are), a response longer than the port sends, responses still waiting for their delay
// when their configuration stops or the port closes (counted at once, not when they were due).
TEST_F(FramePathTest, ResponsesNotSentAreCountedByReason) {
    FrameResponseModifier_s add{ADD, 70, {0xFF, 0xFF}, {0, 1}};
    Configure(0, {Config(1, "src host 10.0.0.1", {Profile(0, {}, 0, {add}), Profile(0, {1})}),
                  Config(2, "src host 10.0.0.99",
                         {Profile(0, std::vector<uint8_t>(200, 2)), Profile(0, {2})}),
                  Config(3, "dst port 53", {Profile(0, {3}, 5000000)}),
                  Config(4, "dst port 54", {Profile(0, {4}, 5000000)})});
    Start({1, 2, 3, 4});
    // 1: a 60-byte frame (its patched profile not built) and an 80-byte one; 2: answered
    // twice, too large twice; 3 and 4 wait for their delay.
    MemoryFrameSource source({{UdpFrame(kSrcA, 53), kSecond},
                              {UdpFrame(kSrcA, 53, -1, 38), kSecond + 1},
                              {UdpFrame(kSrcB, 53), kSecond + 2},
                              {UdpFrame(kSrcB, 53), kSecond + 3},
                              {UdpFrame(0x0A000005, 54), kSecond + 4}});
    MtuSink sink(100);
    FramePump pump;
    pump.AddSource(*il->Engine(0), source);
    pump.AddSink(0, sink);
    pump.Poll(kSecond + 10);
    EXPECT_EQ(pump.Waiting(), 5u);
    ASSERT_EQ(Call(Request(0, create_req_Stop, {3})).get_msg_type(), TMT_RESPONSE);
    pump.Poll(kSecond + 20);
    EXPECT_EQ(pump.Waiting(), 1u) << "the stopped configuration's answers are counted at once";
    pump.Discard();
    EXPECT_EQ(pump.Waiting(), 0u);
    EXPECT_EQ(sink.taken, (std::map<uint8_t, uint64_t>{{0, 1}, {1, 2}, {2, 2}}))
        << "the long frame's patched copy (first byte 0), 1 twice, 2 twice";
    il->PollNotifications();
    EXPECT_EQ(Ints("SELECT PrimaryHandle, MatchedRxFrameCount, TxFrameCount, NotSentTooShortCount, "
                   "NotSentRefusedCount, NotSentTooLargeCount, NotSentQueuedAtStopCount "
                   "FROM ResponderProfileResults ORDER BY PrimaryHandle"),
              (std::vector<std::vector<int64_t>>{{1, 2, 3, 1, 0, 0, 0},
                                                 {2, 2, 2, 0, 0, 2, 0},
                                                 {3, 4, 0, 0, 0, 0, 4},
                                                 {4, 1, 0, 0, 0, 0, 1}}));
    // A clear starts the reasons again with the other counters.
    ASSERT_EQ(Call(Request(0, create_req_ClearResult, {2})).get_msg_type(), TMT_RESPONSE);
    EXPECT_EQ(CountersOf(2).NotSent(), 0u);
}

// Quantiles are read from log-linear buckets about 9% wide, within the exact smallest and
// largest times; a clear forgets what was recorded.
TEST(TurnaroundTest, QuantilesFallWithinABucketOfTheTrueOnesAndAClearForgets) {
    for (int64_t ns : {int64_t{0}, int64_t{7}, int64_t{8}, int64_t{1000}, int64_t{123456789},
                       int64_t{1} << 45}) {
        const int b = TurnaroundHistogram::BucketOf(ns);
        EXPECT_LE(TurnaroundHistogram::BucketLow(b), ns);
        EXPECT_GE(TurnaroundHistogram::BucketHigh(b), ns);
    }
    TurnaroundHistogram h;
    EXPECT_EQ(h.Read().samples, 0u);
    for (int64_t ns = 1; ns <= 100000; ++ns)
        h.Record(ns * 10);
    const auto s = h.Read();
    EXPECT_EQ(std::tuple(s.samples, s.maxNs), std::tuple(100000u, 1000000));
    EXPECT_NEAR(double(s.p50Ns), 500000, 500000 * 0.07);
    EXPECT_NEAR(double(s.p99Ns), 990000, 990000 * 0.07);
    h.Clear();
    EXPECT_EQ(h.Read().samples, 0u) << "cleared";
    h.Record(42);
    EXPECT_EQ(std::tuple(h.Read().samples, h.Read().p50Ns, h.Read().p99Ns, h.Read().maxNs),
              std::tuple(1u, 42, 42, 42));
}

// A replay's answers leave at their request's time plus their delay: the turnaround is the
// delay, exactly, in the IL's table too; a clear starts it again.
TEST_F(FramePathTest, AReplaysTurnaroundIsTheProfilesDelay) {
    Configure(0, {Config(1, "src host 10.0.0.1", {Profile(0, {1}, 250)}),
                  Config(2, "src host 10.0.0.99", {Profile(0, {2})})});
    Start({1, 2});
    std::vector<StoredFrame> frames;
    for (int i = 0; i < 20; ++i)
        frames.push_back({UdpFrame(i % 2 ? kSrcA : kSrcB, 53), kSecond + i * 1000000});
    Replay(*il, frames);
    const auto one = CountersOf(1).counts.responses.turnaround,
               two = CountersOf(2).counts.responses.turnaround;
    EXPECT_EQ(std::tuple(one.samples, one.p50Ns, one.p99Ns, one.maxNs),
              std::tuple(10u, 250000, 250000, 250000));
    EXPECT_EQ(std::tuple(two.samples, two.p50Ns, two.maxNs), std::tuple(10u, 0, 0));
    il->PollNotifications();
    EXPECT_EQ(Ints("SELECT PrimaryHandle, CAST(TurnaroundP50Us * 1000 AS INTEGER), "
                   "CAST(TurnaroundP99Us * 1000 AS INTEGER), CAST(TurnaroundMaxUs * 1000 AS "
                   "INTEGER) FROM ResponderProfileResults ORDER BY PrimaryHandle"),
              (std::vector<std::vector<int64_t>>{{1, 250000, 250000, 250000}, {2, 0, 0, 0}}));
    ASSERT_EQ(Call(Request(0, create_req_ClearResult, {1})).get_msg_type(), TMT_RESPONSE);
    EXPECT_EQ(CountersOf(1).counts.responses.turnaround.samples, 0u);
}

TEST_F(FramePathTest, ReceiveRateCountsTheLastSecondOfTheSourceClock) {
    Configure(0, {Config(1, "udp", {})});
    Start({1});
    std::vector<StoredFrame> frames;
    for (int i = 0; i < 30; ++i)
        frames.push_back({UdpFrame(kSrcA, 53), 5 * kSecond + i * 50000000});
    // 30 frames over 1.5 s: the last second (ending at 6.45 s) holds the 20 from 5.5 s on.
    Replay(*il, frames);
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, CountersOf(1).rate), std::tuple(30u, 20u));
    // Cleared, the same capture replayed again (times the port's clock has seen) counts again.
    ASSERT_EQ(Call(Request(0, create_req_ClearResult, {1})).get_msg_type(), TMT_RESPONSE);
    EXPECT_EQ(CountersOf(1).rate, 0u);
    Replay(*il, frames);
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, CountersOf(1).rate), std::tuple(30u, 20u));
    // The window is exactly ten tenths: the two frames of the tenth from 6.4 s count until
    // 7.4 s and not after.
    il->Engine(0)->AdvanceClock(7 * kSecond + 399999999);
    EXPECT_EQ(CountersOf(1).rate, 2u);
    il->Engine(0)->AdvanceClock(7 * kSecond + 400000000);
    EXPECT_EQ(CountersOf(1).rate, 0u);
    il->Engine(0)->AdvanceClock(9 * kSecond);
    EXPECT_EQ(CountersOf(1).rate, 0u);
    // Moved to another port, it goes on from the counts reported so far.
    Configure(1, {Config(1, "udp", {})});
    EXPECT_EQ(std::tuple(CountersOf(1).counts.matched, CountersOf(1).port), std::tuple(30u, 1u));
}

// The frame path and the control path at once: frames flow through a port while the control
// path reconfigures, starts, stops, clears and queries its responders. Every answer names its
// responder, so what the counters say can be checked against what really went out.
constexpr uint32_t kResponders = 8;

// Responder h answers UDP frames to port 1000 + h, with two profiles when h is even; the two
// spellings of its filter make a reconfiguration that keeps what matches.
respConfig_s ConfigOf(uint32_t h, bool otherForm) {
    std::vector<respProfile_s> profiles = {Profile(0, {uint8_t(h), 0})};
    if (h % 2 == 0)
        profiles.push_back(Profile(0, {uint8_t(h), 1}));
    const std::string port = std::to_string(1000 + h);
    return Config(h, (otherForm ? "udp and dst port " : "udp dst port ") + port, profiles);
}

// With clears going on, each responder's transmitted stays its matched times its profiles;
// from a clear on a quiet port on, the counters say exactly what went out.
TEST(StressTest, CountersStayTrueToTheAnswersWhileTheControlPathChurns) {
    IlServer il({0});
    auto expect = [](const Message& r) {
        ASSERT_EQ(r.get_msg_type(), TMT_RESPONSE) << r.get_request_name();
    };
    std::vector<respConfig_s> configs;
    std::vector<uint32_t> all;
    std::vector<std::vector<uint8_t>> frames;  // to every responder's port and to one more
    for (uint32_t h = 1; h <= kResponders + 1; ++h) {
        frames.push_back(UdpFrame(0x0A000001, uint16_t(1000 + h)));
        if (h <= kResponders) {
            configs.push_back(ConfigOf(h, false));
            all.push_back(h);
        }
    }
    expect(il.Handle(ConfigRequest(0, configs)));
    expect(il.Handle(Request(0, create_req_Start, all)));
    Message sql;
    create_req_DoSQLFaster(
        &sql, {"SELECT PrimaryHandle, MatchedRxFrameCount FROM ResponderProfileResults"}, true);
    sql.set_destination(0);
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clearing" : "after a clear");
        if (!clear)
            expect(il.Handle(Request(0, create_req_ClearResult, all)));
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> batches{0};
        std::map<uint32_t, uint64_t> answers;  // by the responder named in the answer
        std::thread path([&] {
            std::vector<RxFrame> batch;
            int64_t time = 0;
            TxBatch out;
            while (!stop.load()) {
                batch.clear();
                for (const auto& f : frames)
                    batch.push_back(RxFrame{f.data(), uint32_t(f.size()), time += 1000});
                out.Clear();
                il.Engine(0)->Process(batch.data(), batch.size(), out);
                for (size_t i = 0; i < out.Size(); ++i)
                    ++answers[out.Bytes(out.At(i))[0]];
                ++batches;
            }
        });
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t h = 1 + i % kResponders;
            expect(il.Handle(ConfigRequest(0, {ConfigOf(h, i % 2 == 1)})));
            expect(il.Handle(Request(0, create_req_Stop, {h, 1 + h % kResponders})));
            expect(il.Handle(Request(0, create_req_Start, all)));
            if (clear && i % 3 == 0)
                expect(il.Handle(Request(0, create_req_ClearResult, {h})));
            expect(il.Handle(sql));
            (void)il.Counters();
        }
        // The frames flow a while longer once every responder runs again.
        for (const uint64_t until = batches.load() + 200; batches.load() < until;)
            std::this_thread::yield();
        stop = true;
        path.join();
        EXPECT_EQ(answers.count(kResponders + 1), 0u);
        for (const auto& c : il.Counters()) {
            EXPECT_EQ(c.counts.transmitted, c.counts.matched * (c.handle % 2 == 0 ? 2 : 1))
                << c.handle;
            EXPECT_GT(answers[c.handle], 0u) << c.handle;
            if (!clear) {
                EXPECT_EQ(c.counts.transmitted, answers[c.handle]) << c.handle;
                EXPECT_TRUE(c.running) << c.handle;
            }
        }
    }
}

// Capture files: what a damaged capture reports, and that an output capture appears whole or
// not at all.
namespace fs = std::filesystem;

class PcapFilesTest : public ::testing::Test {
  protected:
    testsupport::TestDir dir;
};

template <class T>
std::string Le(T value) {
    std::string out(sizeof value, '\0');
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::string FileHeader(uint32_t snaplen = 65535) {
    return Le(0xa1b2c3d4u) + Le(uint16_t{2}) + Le(uint16_t{4}) + Le(uint64_t{0}) + Le(snaplen) +
           Le(1u);
}

// A record of `frame` claiming `caplen` bytes (0: the frame's own length).
std::string Record(const std::vector<uint8_t>& frame, uint32_t caplen = 0) {
    caplen = caplen ? caplen : static_cast<uint32_t>(frame.size());
    return Le(uint64_t{1}) + Le(caplen) + Le(caplen) + std::string(frame.begin(), frame.end());
}

// Reads in batches of `batch` until the end or a refusal; gives the refusal's text.
std::string ReadUntilRefused(const std::string& path, size_t batch, size_t& frames) {
    PcapFileSource source(path);
    std::vector<RxFrame> buffer(batch);
    frames = 0;
    try {
        while (!source.AtEnd())
            frames += source.Read(buffer.data(), buffer.size());
    } catch (const PcapError& e) {
        return e.what();
    }
    return std::string();
}

TEST_F(PcapFilesTest, ADamagedRecordIsNamedByItsPlaceInTheFile) {
    const std::vector<uint8_t> frame = iltest::UdpFrame(0x0A000001, 53);
    const std::string good = FileHeader() + Record(frame) + Record(frame) + Record(frame);

    // Frame 4 is cut short; read two at a time, it is the second of its batch.
    const std::string cut = dir.Write("cut.pcap", good + Record(frame).substr(0, 30));
    size_t frames = 0;
    std::string error = ReadUntilRefused(cut, 2, frames);
    EXPECT_EQ(error.rfind("cannot read frame 4 of capture " + cut + ": truncated dump file", 0), 0u)
        << error;
    EXPECT_EQ(frames, 2u);  // the refused batch gives none of its frames

    // A record header claiming 4 GB: libpcap refuses it by its snap length, before reading.
    const std::string huge = dir.Write("huge.pcap", good + Record(frame, 0xFFFFFFFFu));
    error = ReadUntilRefused(huge, 1, frames);
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(error.rfind("cannot read frame 4 of capture " + huge + ": invalid packet capture", 0),
              0u)
        << error;
    EXPECT_NE(error.find("length 4294967295"), std::string::npos) << error;

    // A file header with an absurd snap length does not raise what a record may claim.
    const std::string wide =
        dir.Write("wide.pcap", FileHeader(0xFFFFFFFFu) + Record(frame, 300000));
    error = ReadUntilRefused(wide, 1, frames);
    EXPECT_NE(error.find("invalid packet capture length 300000"), std::string::npos) << error;

    // A pcapng record 2^61 microseconds in: more than a nanosecond clock holds.
    const std::string far = ORX_FUZZ_CORPUS_DIR "/pcap/pcapng_timestamp_overflow.pcapng";
    error = ReadUntilRefused(far, 4, frames);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(error.rfind("frame 1 of capture " + far + " has a timestamp out of range", 0), 0u)
        << error;
}

TEST_F(PcapFilesTest, AnOutputAppearsOnlyWhenClosedAndOneThatCannotBeWrittenIsRefusedAtOnce) {
    const std::vector<uint8_t> frame = iltest::UdpFrame(0x0A000001, 53);
    const TxFrame tx{frame.data(), static_cast<uint32_t>(frame.size()), 0, 1'000'000'000};
    const std::string path = dir / "out.pcap";
    {
        PcapFileSink sink(path);
        sink.Transmit(&tx, 1);
        EXPECT_FALSE(fs::exists(path));
        sink.Close();
    }
    EXPECT_EQ(ReadPcapFile(path).size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1) << "only out.pcap";

    // A sink dropped unclosed (a replay that failed): the file of the last good one stays.
    const std::string before = testsupport::ReadAll(path);
    {
        PcapFileSink sink(path);
        sink.Transmit(&tx, 1);
        sink.Transmit(&tx, 1);
    }
    EXPECT_EQ(testsupport::ReadAll(path), before);
    // An output that cannot be written is refused at once, naming it, and leaves nothing.
    std::string why;
    try {
        PcapFileSink sink(dir.Path().string());
    } catch (const PcapError& e) {
        why = e.what();
    }
    EXPECT_EQ(why, "cannot write capture " + dir.Path().string() + ": it is a directory");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1) << "only out.pcap";
}

// What a writer that was killed left beside the capture goes when the capture is next opened;
// what a running writer (this process) is writing stays.
TEST_F(PcapFilesTest, TemporariesOfAKilledWriterAreRemovedWhenTheCaptureIsOpenedAgain) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string path = dir / "out.pcap";
    const std::string dead = dir.Write("out.pcap.partial-" + std::to_string(child) + "-0", "x");
    const std::string deadOld = dir.Write("out.pcap.partial-" + std::to_string(child), "x");
    const std::string running =
        dir.Write("out.pcap.partial-" + std::to_string(::getpid()) + "-999", "x");
    const std::string other = dir.Write("other.pcap.partial-" + std::to_string(child) + "-0", "x");
    { PcapFileSink sink(path); }
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(deadOld));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
