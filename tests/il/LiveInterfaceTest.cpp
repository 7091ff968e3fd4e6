// Live interfaces: frild answers real ARP requests that iputils arping sends over a veth pair in
// a network namespace of the test's own. Needs root, iproute2 and arping; skipped otherwise.

#include <gtest/gtest.h>

#include <orx/il/LinkTable.h>
#include <orx/il/LiveRunner.h>
#include <orx/transport/ZmqIlTransport.h>
#include "IlTestSupport.h"
#include "NetTopology.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;
using namespace std::chrono_literals;

namespace {

// The fixed ARP reply "192.0.2.2 is at 02:00:00:00:00:99", to vb (02:00:00:00:00:0b, 192.0.2.1).
std::vector<uint8_t> ArpReply() {
    std::vector<uint8_t> f =
        Hex("02000000000b 020000000099 0806 0001 0800 0604 0002 "
            "020000000099 c0000202 02000000000b c0000201");
    f.resize(60, 0);
    return f;
}

// Two ports, each on its own veth pair; the configuration on port 0 answers arping on both with
// the fixed reply. When the second pair goes away its port stops with the capture's error, its
// transmissions are counted as failed (and not as the configuration's), and port 0 goes on
// answering. When the pair is created again the port captures and sends again by itself.
TEST(LiveArpTest, APortWhoseInterfaceDisappearsStopsAloneAndAnswersAgainWhenItIsBack) {
    if (const std::string why = nettest::NetTopology::Unavailable({"ip", "arping"}); !why.empty())
        GTEST_SKIP() << why;
    nettest::NetTopology net{"orxlive"};
    if (const std::string error = net.AddNamespace("ns"); !error.empty())
        GTEST_SKIP() << "this machine does not allow network namespaces: " << error;
    std::string error = net.AddVeth("ns", "va", "ns", "vb", "02:00:00:00:00:0b");
    if (error.empty())
        error = net.Exec("ns", "ip addr add 192.0.2.1/24 dev vb");
    if (!error.empty())
        GTEST_SKIP() << "cannot set up the veth pair: " << error;
    ASSERT_EQ(net.AddVeth("ns", "vc", "ns", "vd"), "");
    testsupport::TestDir dir;
    // frild in the namespace, on an ipc endpoint the test reaches from outside (a socket path
    // has room for 107 characters: not under the test's long-named directory).
    const std::string endpoint =
        "ipc://" + ::testing::TempDir() + "frild-live-" + std::to_string(::getpid());
    Frild frild({"--bind", endpoint, "--ports", "2", "--iface", "0=va", "--iface", "1=vc",
                 "--capture-buffer", "1=2"},
                dir / "frild.log", net.Prefix("ns"));
    const auto transport = std::make_shared<orx::transport::ZmqIlTransport>(endpoint);
    auto Call = [&transport](Message request) { return iltest::Call(transport, request); };
    // arping from vb, two requests, which must both be answered; its output.
    auto Arping = [&net] {
        std::string out;
        EXPECT_EQ(net.Run("ns", "arping -c 2 -w 10 -I vb 192.0.2.2", &out), 0) << out;
        EXPECT_NE(out.find("Received 2 response(s)"), std::string::npos) << out;
        return out;
    };
    ASSERT_EQ(
        Call(ConfigRequest(0, {Config(1, "arp", {Profile(0, ArpReply()), Profile(1, ArpReply())})}))
            .get_msg_type(),
        TMT_RESPONSE);
    ASSERT_EQ(Call(Request(0, create_req_Start, {1})).get_msg_type(), TMT_RESPONSE);
    auto links = [&] {
        Message show;
        diag::CreateLinksRequest(&show);
        return diag::ParseLinksResponse(Call(show));
    };
    const std::string first = Arping();
    EXPECT_NE(first.find("02:00:00:00:00:99"), std::string::npos) << first;
    // Its own replies go out on va and are not captured back: only arping's requests match.
    Message show;
    diag::CreateShowRequest(&show, 0);
    const auto held = diag::ParseShowResponse(Call(show));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_GE(held[0].matched, 2u);
    EXPECT_LE(held[0].matched, 4u) << "a responder that heard its own replies would loop";
    // The IL's table read by the host's SQL: the integers of its one row.
    auto Row = [&Call](const std::string& query) {
        Message sql;
        create_req_DoSQLFaster(&sql, {query}, true);
        sql.set_destination(0);
        Message r = Call(sql);
        EXPECT_EQ(r.get_msg_type(), TMT_RESPONSE) << diag::FaultText(r);
        std::vector<Stats_1_bll::commandResultFaster_s> out;
        Stats_1_bll::parse_resp_DoSQLFaster(&r, &out);
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out.empty() ? 0u : out[0].rows.size(), 1u) << query;
        return out.empty() || out[0].rows.empty() ? std::vector<int64_t>{}
                                                  : out[0].rows[0].int64Values;
    };
    // Its answers' turnaround, from the kernel's receive time to the send's return, in the
    // IL's table: there, and in order.
    {
        const std::vector<int64_t> t =
            Row("SELECT CAST(TurnaroundP50Us * 1000 AS INTEGER), CAST(TurnaroundP99Us * 1000 AS "
                "INTEGER), CAST(TurnaroundMaxUs * 1000 AS INTEGER) FROM ResponderProfileResults");
        ASSERT_EQ(t.size(), 3u);
        EXPECT_GT(t[0], 0) << "p50 in ns";
        EXPECT_GE(t[1], t[0]) << "p99";
        EXPECT_GE(t[2], t[1]) << "max";
    }
    const auto before = links();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(std::tuple(before[0].interface, before[1].interface), std::tuple("va", "vc"));
    EXPECT_EQ(std::tuple(before[1].transmitted, before[1].transmitFailed, before[1].error),
              std::tuple(before[0].transmitted, 0u, ""));

    ASSERT_EQ(net.Exec("ns", "ip link del vc"), "");
    Arping();
    std::vector<LinkView> after;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        after = links();
        if (after.size() == 2 && !after[1].error.empty())
            break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::tuple(after[0].error, after[0].transmitFailed), std::tuple("", 0u));
    EXPECT_GE(after[0].transmitted, before[0].transmitted + 2);
    EXPECT_NE(after[1].error.find("capture failed"), std::string::npos) << after[1].error;
    // Every answer meant for the gone interface is counted, none lost without a trace.
    EXPECT_EQ(after[1].transmitted + after[1].transmitFailed, after[0].transmitted);
    EXPECT_GE(after[1].transmitFailed, 2u);
    // The configuration counts what the system took, not the answers the gone link refused.
    const auto counted = diag::ParseShowResponse(Call(show));
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(counted[0].transmitted, after[0].transmitted + after[1].transmitted);

    ASSERT_EQ(net.AddVeth("ns", "vc", "ns", "vd"), "");
    std::vector<LinkView> back;
    const auto backBy = std::chrono::steady_clock::now() + 10s;
    do {
        back = links();
        if (back.size() == 2 && back[1].error.empty())
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < backBy);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(std::tuple(back[1].error, back[1].interfaceLosses, back[0].interfaceLosses),
              std::tuple("", 1u, 0u));
    Arping();
    // Duplicate-address probes from vd: frames the port receives on vc again.
    (void)net.Run("ns", "arping -D -c 2 -w 2 -I vd 192.0.2.2", nullptr);
    const auto again = links();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_GE(again[1].transmitted, back[1].transmitted + 2) << "answers go out on vc again";
    EXPECT_EQ(again[1].transmitFailed, back[1].transmitFailed);
    EXPECT_GE(again[1].received, back[1].received + 2) << "vc's capture works again";

    // An answer longer than va's MTU is refused by the system for its length: counted as such
    // by its configuration, as a send failure by the link, never as transmitted.
    ASSERT_EQ(Call(ConfigRequest(0, {Config(2, "arp and ether src 02:00:00:00:00:0b",
                                            {Profile(0, std::vector<uint8_t>(3000, 0x22))})}))
                  .get_msg_type(),
              TMT_RESPONSE);
    ASSERT_EQ(Call(Request(0, create_req_Start, {2})).get_msg_type(), TMT_RESPONSE);
    Arping();
    const std::vector<int64_t> tooLarge =
        Row("SELECT MatchedRxFrameCount, TxFrameCount, NotSentTooLargeCount, NotSentRefusedCount "
            "FROM ResponderProfileResults WHERE PrimaryHandle = 2");
    ASSERT_EQ(tooLarge.size(), 4u);
    EXPECT_GE(tooLarge[0], 2);
    EXPECT_EQ(std::tuple(tooLarge[1], tooLarge[2], tooLarge[3]), std::tuple(0, tooLarge[0], 0));
    const auto last = links();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].transmitFailed, again[0].transmitFailed + uint64_t(tooLarge[0]));
    EXPECT_EQ(frild.Kill(SIGTERM), 0) << frild.Log();
}

// A runner keeps its ports' rows in the IL's link table from the start, before any frame, and
// takes them away when it goes; a port the IL does not serve is refused before any interface
// opens. Needs the capture rights of root; uses the loopback interface.
TEST(LiveRunnerTest, KeepsItsPortsRowsInTheLinkTableWhileItLives) {
    IlServer il({0, 1});
    EXPECT_THROW(
        try {
            LiveRunner({LivePort{7, "lo"}}, il.Engines(), il.LiveLinks());
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "interface lo: port 7 is not served by this IL");
            throw;
        },
        std::invalid_argument);
    std::unique_ptr<LiveRunner> runner;
    try {
        runner = std::make_unique<LiveRunner>(
            std::vector<LivePort>{{1, "lo", LiveInterface::kMinBufferBytes}}, il.Engines(),
            il.LiveLinks());
    } catch (const PcapError& e) {
        GTEST_SKIP() << e.what();
    }
    ASSERT_EQ(il.Links().size(), 1u);
    EXPECT_EQ(std::tuple(il.Links()[0].port, il.Links()[0].interface, il.Links()[0].error),
              std::tuple(1, "lo", ""));
    runner->Start();
    runner->Stop();
    EXPECT_EQ(il.Links(), runner->Links());
    runner.reset();
    EXPECT_TRUE(il.Links().empty());
}

}  // namespace
