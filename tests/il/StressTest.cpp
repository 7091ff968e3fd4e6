// The frame path and the control path at once: frames flow through a port while the control
// path reconfigures, starts, stops, clears and queries its responders. Every answer names its
// responder, so what the counters say can be checked against what really went out.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include <orx/il/IlServer.h>
#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;

namespace {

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
            EXPECT_EQ(c.transmitted, c.matched * (c.handle % 2 == 0 ? 2 : 1)) << c.handle;
            EXPECT_GT(answers[c.handle], 0u) << c.handle;
            if (!clear) {
                EXPECT_EQ(c.transmitted, answers[c.handle]) << c.handle;
                EXPECT_TRUE(c.running) << c.handle;
            }
        }
    }
}

}  // namespace
