// Requests and notifications of the software test port: called directly and through the
// in-process transport and the host's RPC manager (frild's road over ZeroMQ is the frild tests').

#include <gtest/gtest.h>

#include <thread>

#include <orx/transport/InProcIlTransport.h>
#include <orx/il/LinkTable.h>
#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;
using namespace std::chrono_literals;
using orx::framework::CRpcManager;

namespace {

// Frame sources for UdpFrame: the expected counts below show kSrcA frames matched by configuration
// 12's "src host" filter and kSrcB frames not, while "udp" configurations take frames from both.
constexpr uint32_t kSrcA = 0x0A000001;
constexpr uint32_t kSrcB = 0x0A000063;
// The query the host subscribes with for configurations 12 and 15.
const std::string kSubscriptionSql =
    "SELECT PrimaryHandle, MatchedRxFrameCount, TxFrameCount FROM ResponderProfileResults WHERE "
    "(StatsLastModified > %LastNotificationTime%) AND PrimaryHandle IN (12,15) GROUP BY "
    "PrimaryHandle ";

// Picks the road Send takes; INSTANTIATE_TEST_SUITE_P at the end runs every RequestTest case once
// for each value.
enum class Via { Direct, InProc };

// Runs the same expectations two ways: Direct leaves transport null, so requests go to the IL
// through IlTest, and InProc sends them through an in-process transport registered with the host's
// RPC manager.
class RequestTest : public IlTest, public ::testing::WithParamInterface<Via> {
  protected:
    // il must already exist here, since the transport is built on it; a Direct run creates
    // nothing, and Send relies on transport staying null then.
    void SetUp() override {
        if (GetParam() == Via::InProc) {
            transport = std::make_shared<orx::transport::InProcIlTransport>(il);
            // CRpcManager::Instance() is shared by the whole process, so every InProc case
            // attaches its own transport to the same manager.
            CRpcManager::Instance().Attach(*transport);
        }
    }
    // A non-null transport is the only sign of an InProc run, so this test is enough to choose the
    // road.
    Message Send(Message request) override {
        return transport ? iltest::Call(transport, std::move(request))
                         : IlTest::Send(std::move(request));
    }
    // What the IL holds, read from the IL itself.
    std::vector<ResponderView> Held(uint32_t port = 0xFFFFFFFFu) {
        Message show;
        // The default port 0xFFFFFFFF yields the responders of every port, as
        // TheDiagnosticShowsWhatEachPortHolds expects; a single port number limits the answer to
        // that port.
        diag::CreateShowRequest(&show, port);
        return diag::ParseShowResponse(Call(show));
    }

    // Target directory for the ATTACH attempt; the test checks afterwards that no file appeared in
    // it.
    testsupport::TestDir dir;
    std::shared_ptr<orx::framework::IlTransport> transport;
};

// ASSERT_EQ returns only from this helper, so a response that is not a fault skips the code and
// text checks while the calling test goes on; text is matched as a substring, so callers pass only
// its telling part.
void ExpectFault(const Message& r, int32_t code, const std::string& text) {
    ASSERT_EQ(r.get_msg_type(), TMT_FAILED_RESPONSE);
    EXPECT_EQ(r.get_member_int32(TMG_MEMBERS, "faultCode"), code);
    EXPECT_NE(r.get_member_string(TMG_MEMBERS, "faultString").find(text), std::string::npos)
        << r.get_member_string(TMG_MEMBERS, "faultString");
}

// Handle 12 is configured first so Start, Stop, ClearResult and RemoveResponder find something to
// act on; each request must come back as a plain response under its own request name.
TEST_P(RequestTest, EveryRequestIsAnsweredWithItsType) {
    EXPECT_TRUE(Configure(0, {Config(12, "udp", {Profile(0, {1})})}).empty());
    // Seventeen slots, indices 0 to 16, one for each request built below.
    std::vector<Message> requests(17);
    create_req_Start(&requests[0], {12}, true);
    create_req_Stop(&requests[1], {12}, true);
    create_req_ClearResult(&requests[2], {12}, true);
    create_req_DoSQL(&requests[3], {"SELECT 1"}, true);
    create_req_DoSQLFaster(&requests[4], {kSubscriptionSql}, true);
    create_req_DoSQLDatabase(&requests[5], "results", {"SELECT 1"}, true);
    create_req_DoSQLDatabaseFaster(&requests[6], "results", {"SELECT 1"}, true);
    // Each subscription id (3, 4, 5) is requested, then enabled or disabled, then deleted, in that
    // order, because the later two refer to an id that must already exist.
    create_req_RequestDoSQLNotification(&requests[7], 3, 1000, {kSubscriptionSql}, true);
    create_req_EnableDoSQLNotification(&requests[8], 3, false, true);
    create_req_DeleteDoSQLNotification(&requests[9], 3, true);
    create_req_RequestDoSQLNotificationFaster(&requests[10], 4, 1000, {kSubscriptionSql}, true);
    create_req_EnableDoSQLNotificationFaster(&requests[11], 4, true, true);
    create_req_DeleteDoSQLNotificationFaster(&requests[12], 4, true);
    responder_1_bll::create_req_RequestTableEventNotification(
        &requests[13], 5, 1000, {"ResponderProfileResults", false, true, true, true}, true);
    create_req_EnableTableEventNotification(&requests[14], 5, true, true);
    create_req_DeleteTableEventNotification(&requests[15], 5, true);
    // RemoveResponder comes last so the earlier requests still find handle 12, and the final
    // Held() can be expected empty.
    create_req_RemoveResponder(&requests[16], {12}, true);
    for (Message& request : requests) {
        const std::string name = request.get_request_name();
        const Message r = Call(request);
        EXPECT_EQ(r.get_msg_type(), TMT_RESPONSE) << name << ": " << diag::FaultText(r);
        EXPECT_EQ(r.get_request_name(), name);
    }
    EXPECT_TRUE(Held().empty()) << "RemoveResponder removed handle 12";
}

// Port 0 is configured with handles 30 and 4 in that order, port 1 with 8, and only 4 is started;
// the expected list puts port 0 before port 1 and, within a port, 4 before 30.
TEST_P(RequestTest, TheDiagnosticShowsWhatEachPortHolds) {
    const respProfile_s patched =
        Profile(1, {}, 7, {{SET_VALUE, 0, {0xFF}, {0x01}}, {SET_VALUE, 2, {0xFF}, {0x02}}});
    std::vector<respConfig_s> configs0 = {Config(30, "arp", {Profile(0, {9, 9, 9}, 5)}),
                                          Config(4, "udp port 53", {patched, Profile(0, {})})};
    // Set after Config() so the view can show 77 in place of the default 0.
    configs0[1].vifHandle = 77;
    EXPECT_TRUE(Configure(0, configs0).empty());
    EXPECT_TRUE(Configure(1, {Config(8, "tcp", {})}).empty());
    Start({4});

    // The patched profile's two SET_VALUE entries appear in its view as the number 2, and the
    // started flag is true only for handle 4.
    const std::vector<ResponderView> expected = {
        {4, 0, "udp port 53", true, 77, 0, 0, 0, {{1, 7, {}, 2}, {0, 0, {}, 0}}},
        {30, 0, "arp", false, 0, 0, 0, 0, {{0, 5, {9, 9, 9}, 0}}},
        {8, 1, "tcp", false, 0, 0, 0, 0, {}}};
    EXPECT_EQ(Held(), expected);
    EXPECT_EQ(Held(1), std::vector<ResponderView>{expected[2]});
    // Describe() on the server must equal the show response decoded from the wire, so nothing is
    // lost on the round trip.
    EXPECT_EQ(il->Describe(), expected);
    Message show;
    diag::CreateShowRequest(&show, 5);
    // Port 5 is not one the IL serves, so the diagnostic is refused rather than answered with an
    // empty list.
    ExpectFault(Call(show), FAULT_REFUSED, "port 5 is not served");
}

// Each kind of failure comes back as TMT_FAILED_RESPONSE carrying a code of its own and a text
// that names the cause.
TEST_P(RequestTest, FaultsAreFailedResponsesWithCodeAndText) {
    Message unknown;
    unknown.set_request_name("responder_1.Reboot");
    ExpectFault(Call(unknown), FAULT_UNKNOWN_REQUEST, "unknown request \"responder_1.Reboot\"");
    // Port 7 is refused before the empty configuration list is looked at.
    ExpectFault(Call(ConfigRequest(7, {})), FAULT_REFUSED, "port 7 is not served");
    // A request name with no members: the fault names the missing handleList.
    Message empty;
    empty.set_request_name("responder_1.Start");
    ExpectFault(Call(empty), FAULT_BAD_MESSAGE, "handleList");

    Message sql;
    create_req_DoSQLFaster(&sql, {"SELECT x FROM nowhere"}, true);
    ExpectFault(Call(sql), FAULT_SQL, "no such table: nowhere");
    // ATTACH would create the file wherever asked, also on the machine of a remote IL.
    create_req_DoSQLFaster(&sql, {"ATTACH DATABASE '" + (dir / "attached.db") + "' AS a"}, true);
    // The fault quotes the full path, and the check after it shows that the refusal left no file
    // behind.
    ExpectFault(Call(sql), FAULT_SQL, "ATTACH of \"" + (dir / "attached.db") + "\" is not allowed");
    EXPECT_FALSE(std::filesystem::exists(dir / "attached.db"));
    // SQLite reads up to a NUL byte; the IL used to prepare the empty rest for ever.
    create_req_DoSQLFaster(&sql, {std::string("SELECT 1;\0SELECT 2", 18)}, true);
    ExpectFault(Call(sql), FAULT_SQL, "NUL byte at 9");
    // Port 0 is served, so this refusal comes from the request itself: DeleteInterfaces is not
    // supported.
    ExpectFault(Call(Request(0, create_req_DeleteInterfaces, {1})), FAULT_REFUSED, "not supported");

    // The raw bytes are handed straight to il->HandleEncoded rather than to Send, so this check is
    // made only in the Direct run.
    if (GetParam() == Via::Direct) {
        // A few bytes that do not decode as a request.
        std::vector<uint8_t> garbage = {'T', 'M', 'S', 'G', 9, 9, 9};
        Message r = orx::msglib::decode(il->HandleEncoded(garbage.data(), garbage.size()));
        ExpectFault(r, FAULT_BAD_MESSAGE, "undecodable request");
    }
}

// A configuration whose filter does not compile is refused with libpcap's own text; the others
// are installed and count what they answer.
TEST_P(RequestTest, CountersReachTheSqlAndClearResultZeroesThem) {
    // Only configuration 2, whose filter "udp and and" does not compile, is reported; 12, 15 and
    // 20 are installed, 20 with no profiles.
    const std::vector<errorMsg_s> errors =
        Configure(0, {Config(12, "src host 10.0.0.1", {Profile(0, {1}), Profile(0, {2})}),
                      Config(2, "udp and and", {}), Config(15, "udp", {Profile(1, {3})}),
                      Config(20, "udp", {})});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].configHandle, 2u);
    EXPECT_NE(errors[0].errorString.find("syntax error"), std::string::npos)
        << errors[0].errorString;
    // Handle 2 was refused, so it is left out of Start.
    Start({12, 15, 20});
    std::vector<StoredFrame> frames;
    // Frames i = 0, 1, 2 come from kSrcA and i = 3, 4 from kSrcB, at times 0 to 4000.
    for (int i = 0; i < 5; ++i)
        frames.push_back({UdpFrame(i < 3 ? kSrcA : kSrcB, 53), i * 1000});
    Replay(*il, frames);

    // Handle 12 matches the 3 kSrcA frames and each of its two profiles answers, so TxFrameCount
    // is 3 × 2 = 6; handle 15 matches all 5 frames with one profile, giving 5 and 5; handle 20 is
    // outside the IN list.
    EXPECT_EQ(Ints(kSubscriptionSql), (std::vector<std::vector<int64_t>>{{12, 3, 6}, {15, 5, 5}}));

    // Clears handle 12 only, so 15 and 20 must keep their counts.
    ASSERT_EQ(Call(Request(0, create_req_ClearResult, {12})).get_msg_type(), TMT_RESPONSE);
    // Handle 12 is all zero after the clear; handle 20 matched 5 frames but sends nothing, having
    // no profiles.
    EXPECT_EQ(
        Ints(
            "SELECT PrimaryHandle, MatchedRxFrameCount, TxFrameCount, RxFrameRate, SecondaryHandle "
            "FROM ResponderProfileResults ORDER BY PrimaryHandle"),
        (std::vector<std::vector<int64_t>>{{12, 0, 0, 0, 0}, {15, 5, 5, 5, 0}, {20, 5, 0, 5, 0}}));
    // One more kSrcA frame after the clear: handle 12 counts from zero, so 1 match and 2 sent, one
    // from each profile.
    Replay(*il, {{UdpFrame(kSrcA, 53), 9000}});
    EXPECT_EQ(Ints("SELECT MatchedRxFrameCount, TxFrameCount FROM ResponderProfileResults "
                   "WHERE PrimaryHandle = 12"),
              (std::vector<std::vector<int64_t>>{{1, 2}}));
}

INSTANTIATE_TEST_SUITE_P(Il, RequestTest, ::testing::Values(Via::Direct, Via::InProc),
                         [](const auto& info) {
                             // These names become the test name suffixes /Direct and /InProc.
                             return info.param == Via::Direct ? "Direct" : "InProc";
                         });

// Only rows that changed since the subscription's previous notification go out; an interval
// without changes sends nothing.
using NotificationTest = IlTest;

// Uses an injected clock so each poll happens at a chosen time; the subscription's 100 ms interval
// is 100000 clock units, as the first poll's expected due time shows.
TEST_F(NotificationTest, OnlyChangedRowsAtEachInterval) {
    int64_t now = 1000000;
    // Replaces the fixture's server with one serving port 0 whose clock reads `now`, which `later`
    // advances.
    il = std::make_shared<IlServer>(std::vector<uint16_t>{0}, [&now] { return now; });
    std::vector<std::vector<std::vector<int64_t>>> got;  // the rows of each notification
    // Every notification must go to destination 0 under subscription id 9; the rows of its first
    // result are kept, one entry per notification.
    il->SetNotificationSink([&](std::vector<uint8_t> bytes) {
        Message m = orx::msglib::decode(bytes);
        EXPECT_EQ(m.get_destination(), 0u);
        uint32_t id = 0;
        std::vector<Stats_1_bll::commandResultFaster_s> results;
        responder_1_bll::parse_req_DoSQLNotifyFaster(&m, &id, &results);
        EXPECT_EQ(id, 9u);
        got.emplace_back();
        for (const auto& row : results.at(0).rows)
            got.back().push_back(row.int64Values);
    });
    // Neither configuration has profiles, so TxFrameCount stays 0 in every row.
    Configure(0, {Config(12, "src host 10.0.0.1", {}), Config(15, "src host 10.0.0.99", {})});
    Start({12, 15});
    Message sub;
    create_req_RequestDoSQLNotificationFaster(&sub, 9, 100, {kSubscriptionSql}, true);
    ASSERT_EQ(Call(sub).get_msg_type(), TMT_RESPONSE);
    // Advances the fake clock and polls; PollNotifications returns the time of the next due
    // notification, or kNever when none is enabled.
    auto later = [&](int64_t us) {
        now += us;
        return il->PollNotifications();
    };

    EXPECT_EQ(later(0), now + 100000);  // nothing before the first interval
    // One frame from each source, so handles 12 and 15 each count one match.
    Replay(*il, {{UdpFrame(kSrcA, 53), 1000}, {UdpFrame(kSrcB, 53), 2000}});
    later(100000);  // both rows
    Replay(*il, {{UdpFrame(kSrcA, 53), 3000}});
    // 60000 is less than the 100000 interval since the last notification, so nothing is sent; the
    // next 40000 completes it.
    later(60000);   // not due yet
    later(40000);   // the changed row only
    later(100000);  // no change, no notification
    Message disable;
    // Disables subscription 9 without deleting it; the frame that follows changes row 12, but with
    // nothing enabled the poll returns kNever and no third notification is recorded.
    create_req_EnableDoSQLNotificationFaster(&disable, 9, false, true);
    Call(disable);
    Replay(*il, {{UdpFrame(kSrcA, 53), 4000}});
    EXPECT_EQ(later(100000), IlServer::kNever);
    // Two notifications in all: both rows at the first interval, then only handle 12, now at 2
    // matches.
    EXPECT_EQ(got, (std::vector<std::vector<std::vector<int64_t>>>{{{12, 1, 0}, {15, 1, 0}},
                                                                   {{12, 2, 0}}}));

    // Intervals 0 and kMinIntervalMs - 1 are both refused; the fault text gives the least interval
    // as 10 ms, so the second value is 9.
    for (uint32_t interval : {0u, kMinIntervalMs - 1}) {
        create_req_RequestDoSQLNotificationFaster(&sub, 10, interval, {kSubscriptionSql}, true);
        ExpectFault(Call(sub), FAULT_REFUSED,
                    "intervalMS " + std::to_string(interval) +
                        " is below the IL's least interval of 10 ms");
    }
}

// Hosts sharing one test port, each through a session of its own, as frild serves them.
class SessionTest : public IlTest {
  protected:
    // Encodes the request and passes it to HandleEncoded with a session id, bypassing Call, so the
    // IL sees which host asks.
    Message As(IlServer::SessionId session, Message request) {
        std::vector<uint8_t> bytes = orx::msglib::encode(request);
        return orx::msglib::decode(il->HandleEncoded(bytes.data(), bytes.size(), session));
    }
    // The sink tags each notification with the peer it was opened for, so tests can tell which
    // host received what.
    IlServer::SessionId Open(const std::string& peer) {
        return il->OpenSession(peer, [this, peer](std::vector<uint8_t> bytes) {
            notified.push_back(peer + " " + orx::msglib::decode(bytes).get_request_name());
        });
    }
    std::string Fault(const Message& r) { return diag::FaultText(r); }
    // Runs the query as the given session and returns the int64 values of the first result's rows.
    std::vector<std::vector<int64_t>> Rows(IlServer::SessionId session) {
        Message m;
        create_req_DoSQLFaster(
            &m, {"SELECT PrimaryHandle, MatchedRxFrameCount FROM ResponderProfileResults"}, true);
        std::vector<Stats_1_bll::commandResultFaster_s> out;
        Message r = As(session, m);
        Stats_1_bll::parse_resp_DoSQLFaster(&r, &out);
        std::vector<std::vector<int64_t>> rows;
        for (const auto& row : out.at(0).rows)
            rows.push_back(row.int64Values);
        return rows;
    }
    // Appended to by the sinks of every session opened through Open, in delivery order.
    std::vector<std::string> notified;
};

// Two hosts numbering their objects alike: each configures handle 8 on its own port, sees its
// own counts in its SQL and its own notifications, and never the other's configuration.
TEST_F(SessionTest, HostsWithTheSameHandlesKeepTheirOwnConfigurationsCountsAndNotifications) {
    const auto a = Open("10.0.0.1"), b = Open("10.0.0.2");
    // Both hosts use handle 8, a on port 0 with profile 0 and b on port 1 with profile 1.
    ASSERT_EQ(As(a, ConfigRequest(0, {Config(8, "udp", {Profile(0, {1})})})).get_msg_type(),
              TMT_RESPONSE);
    ASSERT_EQ(As(b, ConfigRequest(1, {Config(8, "udp", {Profile(1, {2})})})).get_msg_type(),
              TMT_RESPONSE);
    ASSERT_EQ(As(a, Request(0, create_req_Start, {8})).get_msg_type(), TMT_RESPONSE);
    ASSERT_EQ(As(b, Request(1, create_req_Start, {8})).get_msg_type(), TMT_RESPONSE);
    Replay(*il, {{UdpFrame(kSrcA, 53), 0}, {UdpFrame(kSrcA, 53), 1000}});
    // The same replayed frames leave a's handle 8 at 2 matches and b's at 0: each session's SQL
    // sees only its own row.
    EXPECT_EQ(Rows(a), (std::vector<std::vector<int64_t>>{{8, 2}}));
    EXPECT_EQ(Rows(b), (std::vector<std::vector<int64_t>>{{8, 0}}));
    Message show;
    diag::CreateShowRequest(&show);
    // The show request made as b lists one responder, on b's port 1, and nothing of a's.
    const auto held = diag::ParseShowResponse(As(b, show));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].port, 1);

    Message sub;
    create_req_RequestDoSQLNotificationFaster(
        &sub, 1, kMinIntervalMs, {"SELECT PrimaryHandle FROM ResponderProfileResults"}, true);
    ASSERT_EQ(As(b, sub).get_msg_type(), TMT_RESPONSE);
    std::this_thread::sleep_for(15ms);
    il->PollNotifications();
    // Only b subscribed, so only b's sink is called.
    EXPECT_EQ(notified, std::vector<std::string>{"10.0.0.2 responder_1.DoSQLNotifyFaster"});
}

// A subscription whose SQL grows with the time it is given passes when it is asked for, is
// ended at the run that passes the time bound, and the others go on; a host's subscriptions
// end with its session, and a host has a bounded number of them.
TEST_F(SessionTest, SubscriptionsPastTheirBoundsEndAndEndWithTheirHost) {
    const auto a = Open("10.0.0.1"), b = Open("10.0.0.2");
    Message endless, plain;
    // The recursion counts up to %LastNotificationTime%: the first run uses 0 and ends at once,
    // while later runs grow with the time given and go past the time bound.
    create_req_RequestDoSQLNotificationFaster(
        &endless, 3, kMinIntervalMs,
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
         "%LastNotificationTime%) SELECT count(*) FROM c"},
        true);
    create_req_RequestDoSQLNotificationFaster(&plain, 4, kMinIntervalMs, {"SELECT 1"}, true);
    ASSERT_EQ(As(a, endless).get_msg_type(), TMT_RESPONSE);
    ASSERT_EQ(As(b, plain).get_msg_type(), TMT_RESPONSE);
    std::this_thread::sleep_for(15ms);
    il->PollNotifications();  // the first runs with 0
    const std::vector<std::string> both = {"10.0.0.1 responder_1.DoSQLNotifyFaster",
                                           "10.0.0.2 responder_1.DoSQLNotifyFaster"};
    EXPECT_EQ(notified, both);
    std::this_thread::sleep_for(15ms);
    notified.clear();
    // a's subscription went past the time bound and was ended; b's plain one still notifies.
    il->PollNotifications();  // stopped by the time bound: ended
    EXPECT_EQ(notified, std::vector<std::string>{"10.0.0.2 responder_1.DoSQLNotifyFaster"});
    Message enable;
    create_req_EnableDoSQLNotificationFaster(&enable, 3, true, true);
    // Ended means removed, so enabling id 3 fails as if it had never existed.
    EXPECT_EQ(Fault(As(a, enable)), "there is no subscription 3");

    // Ending b's session drops its remaining subscription, leaving none, hence kNever and no
    // notifications.
    il->EndSession(b);
    notified.clear();
    std::this_thread::sleep_for(15ms);
    EXPECT_EQ(il->PollNotifications(), IlServer::kNever);
    EXPECT_TRUE(notified.empty());

    // Fills a's quota with ids 100 onward; the fault text gives kMaxSubscriptions as 64.
    for (uint32_t id = 0; id < kMaxSubscriptions; ++id) {
        create_req_RequestDoSQLNotificationFaster(&plain, 100 + id, 1000, {"SELECT 1"}, true);
        ASSERT_EQ(As(a, plain).get_msg_type(), TMT_RESPONSE);
    }
    create_req_RequestDoSQLNotificationFaster(&plain, 99, 1000, {"SELECT 1"}, true);
    EXPECT_EQ(Fault(As(a, plain)),
              "subscription 99: this host has 64 subscriptions already, the IL's bound "
              "for one host");
    // Asking again for one it has replaces it.
    create_req_RequestDoSQLNotificationFaster(&plain, 100, 2000, {"SELECT 2"}, true);
    // Id 100 already exists, so replacing it does not count against the full quota.
    EXPECT_EQ(As(a, plain).get_msg_type(), TMT_RESPONSE);
}

// A port is its host's until it releases it or goes: another host is refused with the holder
// named, takes it over only when it says so, and the host that lost it is told at its next
// request. Configurations left behind on purpose stay stopped until someone takes their port.
TEST_F(SessionTest, APortIsHeldByOneHostUntilReleasedTakenOverOrItsHostHasGone) {
    const auto a = Open("10.0.0.1"), b = Open("10.0.0.2");
    Message hello;
    // Hello from a names the host and claims port 0; the answer describes the IL and each port it
    // serves.
    diag::CreateHelloRequest(&hello, {"lab-a (frhost pid 1)", {0}, false});
    const DaemonView daemon = diag::ParseHelloResponse(As(a, hello));
    EXPECT_EQ(daemon.instance, il->Instance());
    // The IL serves ports 0 and 1; only port 0 now has a holder, given as the host's name, its
    // peer address and the time it took the port.
    ASSERT_EQ(daemon.ports.size(), 2u);
    EXPECT_TRUE(daemon.ports[0].holder.starts_with("host lab-a (frhost pid 1) at 10.0.0.1 since "))
        << daemon.ports[0].holder;
    EXPECT_EQ(daemon.ports[1].holder, "");
    ASSERT_EQ(As(a, ConfigRequest(0, {Config(8, "udp", {Profile(0, {1})})})).get_msg_type(),
              TMT_RESPONSE);
    ASSERT_EQ(As(a, Request(0, create_req_Start, {8})).get_msg_type(), TMT_RESPONSE);

    // b may not configure a port a holds; the fault names the holder.
    const Message refused = As(b, ConfigRequest(0, {Config(8, "udp", {})}));
    EXPECT_TRUE(
        Fault(refused).starts_with("port 0 is held by host lab-a (frhost pid 1) at "
                                   "10.0.0.1 since "))
        << Fault(refused);
    // Port 7 is unserved, and the fault's ending gives the served range 0 to 1.
    diag::CreateHelloRequest(&hello, {"lab-b", {0, 1, 7}, false});
    EXPECT_TRUE(
        Fault(As(b, hello)).ends_with("; port 7 is not served (this IL serves ports 0 to 1)"))
        << Fault(As(b, hello));
    // The last field set to true makes b take port 0 over from a.
    diag::CreateHelloRequest(&hello, {"lab-b", {0}, true});
    ASSERT_EQ(As(b, hello).get_msg_type(), TMT_RESPONSE);
    // After the takeover, the result for a frame that a's started handle 8 answered before is
    // empty.
    EXPECT_TRUE(Replay(*il, {{UdpFrame(kSrcA, 53), 0}})[0].empty());
    Message lease;
    diag::CreateLeaseRequest(&lease);
    EXPECT_TRUE(
        Fault(As(a, lease)).starts_with("port 0 was taken over by host lab-b at 10.0.0.2 at "))
        << Fault(As(a, lease));
    // The takeover fault stays the same on every later request from a; reading it does not clear
    // it.
    EXPECT_EQ(Fault(As(a, lease)), Fault(As(a, lease)));
    // Returns 0 here, while EndSession(c) below returns 1 when c holds a configuration.
    EXPECT_EQ(il->EndSession(a), 0u);

    // b leaves its configuration behind: stopped, nobody's, gone when a host takes the port.
    ASSERT_EQ(As(b, ConfigRequest(0, {Config(9, "udp", {Profile(0, {2})})})).get_msg_type(),
              TMT_RESPONSE);
    Message release;
    diag::CreateReleaseRequest(&release, true);
    // With true, b leaves its configuration 9 behind, and the reply counts 1 left.
    EXPECT_EQ(diag::ParseReleaseResponse(As(b, release)), 1u);
    const auto c = Open("10.0.0.3");
    diag::CreateHelloRequest(&hello, {"", {}, false});
    // c's hello claims no port, yet port 0 still shows the one configuration b left.
    EXPECT_EQ(diag::ParseHelloResponse(As(c, hello)).ports[0].responders, 1u);
    ASSERT_EQ(As(c, Request(0, create_req_Start, {8})).get_msg_type(), TMT_RESPONSE);
    // c's request on port 0 made the leftover configuration go, so the count drops to 0.
    EXPECT_EQ(diag::ParseHelloResponse(As(c, hello)).ports[0].responders, 0u);

    // A host that has gone takes its configurations with it.
    ASSERT_EQ(As(c, ConfigRequest(0, {Config(8, "udp", {Profile(0, {1})})})).get_msg_type(),
              TMT_RESPONSE);
    EXPECT_EQ(il->EndSession(c), 1u);
    // After its session ends, c is told so at its next request, and its port is free.
    EXPECT_EQ(Fault(As(c, lease)),
              "this host's session has ended (its lease ran out): its ports are free");
    // The port c held is free again, so b's configuration is accepted.
    EXPECT_EQ(As(b, ConfigRequest(0, {Config(8, "udp", {})})).get_msg_type(), TMT_RESPONSE);
}

// Clearing a port's results starts its live-interface counters afresh for that host only.
TEST_F(SessionTest, ClearResultStartsTheHostsLinkCountersAfresh) {
    // The counts a host sees start from the values written before it configured: the expected view
    // gives 150 − 100 = 50, 130 − 90 = 40 and 27 − 20 = 7, with the unchanged fields reading 0.
    LinkView link{0, "veth0", 100, 1, 2, 90, 3, "", 0, 0, 20};
    il->LiveLinks().Write(link);
    const auto a = Open("10.0.0.1");
    ASSERT_EQ(As(a, ConfigRequest(0, {Config(8, "udp", {})})).get_msg_type(), TMT_RESPONSE);
    link.received = 150;
    link.transmitted = 130;
    link.unmatched = 27;
    il->LiveLinks().Write(link);
    Message links;
    diag::CreateLinksRequest(&links);
    EXPECT_EQ(diag::ParseLinksResponse(As(a, links)),
              (std::vector<LinkView>{{0, "veth0", 50, 0, 0, 40, 0, "", 0, 0, 7}}));
    // ClearResult sets a fresh starting point: received 151 against 150 reads 1, and the rest read
    // 0.
    ASSERT_EQ(As(a, Request(0, create_req_ClearResult, {8})).get_msg_type(), TMT_RESPONSE);
    link.received = 151;
    il->LiveLinks().Write(link);
    EXPECT_EQ(diag::ParseLinksResponse(As(a, links)),
              (std::vector<LinkView>{{0, "veth0", 1, 0, 0, 0, 0, ""}}));
    // The IL's own link table keeps the raw values; only the host's view is taken relative to its
    // starting point.
    EXPECT_EQ(il->Links(), (std::vector<LinkView>{link}));
}

}  // namespace
