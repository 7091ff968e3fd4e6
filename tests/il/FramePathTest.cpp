// The frame path: matching, payload responses, counters and their rate.

#include <gtest/gtest.h>

#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;

namespace {

constexpr uint32_t kSrcA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kSrcB = 0x0A000063;  // 10.0.0.99
constexpr int64_t kSecond = 1000000000;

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
    EXPECT_EQ(CountersOf(7).transmitted, 2u);
    EXPECT_EQ(il->Engine(0)->Dropped(), 1u);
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
    EXPECT_EQ(CountersOf(1).matched, 2u);
    EXPECT_TRUE(CountersOf(1).running);
    ASSERT_EQ(Call(Request(0, create_req_Stop, {1})).get_msg_type(), TMT_RESPONSE);
    EXPECT_TRUE(Replay(*il, {{UdpFrame(kSrcB, 53), 5}})[0].empty());
}

TEST_F(FramePathTest, ReceiveRateCountsTheLastSecondOfTheSourceClock) {
    Configure(0, {Config(1, "udp", {})});
    Start({1});
    std::vector<StoredFrame> frames;
    for (int i = 0; i < 30; ++i)
        frames.push_back({UdpFrame(kSrcA, 53), 5 * kSecond + i * 50000000});
    // 30 frames over 1.5 s: the last second (ending at 6.45 s) holds the 20 from 5.5 s on.
    Replay(*il, frames);
    EXPECT_EQ(CountersOf(1).matched, 30u);
    EXPECT_EQ(CountersOf(1).rate, 20u);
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
    EXPECT_EQ(CountersOf(1).matched, 30u);
    EXPECT_EQ(CountersOf(1).port, 1u);
}

}  // namespace
