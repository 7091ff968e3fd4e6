// frhost run against real peers: iputils arping and ping on one end of a veth pair, in a network
// namespace of the test's own, the example live responder on the other end, in process and
// through frild. What the peer received is read back from its own capture, by tcpdump and by
// libpcap with a plain RFC 1071 sum. Under load, tcpreplay offers ARP requests at its top speed:
// every frame that reached the interface is answered or reported dropped. Needs root, iproute2,
// arping, ping and tcpdump (and tcpreplay for the load).

#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>

#include "NetTopology.h"
#include "ProgramTest.h"

namespace {

using namespace e2etest;
using nettest::Bytes;

const Bytes kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};  // vb, where arping and ping run
const Bytes kOwnMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};   // the responder's, on va
const Bytes kPeerIp = {192, 0, 2, 1};
const Bytes kOwnIp = {192, 0, 2, 2};

constexpr size_t kIpChecksum = 24;  // offsets in an Ethernet II frame, IPv4 without options
constexpr size_t kIcmpType = 34;
constexpr size_t kIcmpChecksum = 36;

// RFC 1071: the ones' complement sum of 16-bit words; 0xffff over data whose checksum is right.
uint16_t OnesComplementSum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Counts {
    uint64_t handle = 0, matched = 0, transmitted = 0;
    bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{handle " << c.handle << ", matched " << c.matched << ", transmitted "
              << c.transmitted << "}";
}

// The rows of the final table frhost prints (name, port, handle, matched, transmitted, rate),
// without the live ports' table after it.
std::map<std::string, Counts> PrintedTable(const std::string& out) {
    std::map<std::string, Counts> rows;
    bool inTable = false;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("port  ", 0) == 0)
            break;
        std::istringstream fields(line);
        std::string name, port;
        Counts c;
        if (inTable && fields >> name >> port >> c.handle >> c.matched >> c.transmitted)
            rows[name] = c;
        inTable = inTable || line.rfind("name  port", 0) == 0;
    }
    return rows;
}

std::map<std::string, Counts> JsonResults(const std::string& path) {
    std::map<std::string, Counts> rows;
    const auto doc = nlohmann::json::parse(ReadAll(path), nullptr, false);
    if (doc.is_discarded() || !doc.contains("results"))
        return rows;
    for (const auto& r : doc["results"])
        rows[r["name"].get<std::string>()] = {r["handle"].get<uint64_t>(),
                                              r["MatchedRxFrameCount"].get<uint64_t>(),
                                              r["TxFrameCount"].get<uint64_t>()};
    return rows;
}

// The end-of-test database's rows, by configuration handle.
std::map<uint64_t, Counts> DbResults(const std::string& path) {
    std::map<uint64_t, Counts> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT ParentHandle, MatchedRxFrameCount, TxFrameCount "
                           "FROM FrameResponseResults",
                           -1, &query, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
    }
    while (query && sqlite3_step(query) == SQLITE_ROW) {
        Counts c{static_cast<uint64_t>(sqlite3_column_int64(query, 0)),
                 static_cast<uint64_t>(sqlite3_column_int64(query, 1)),
                 static_cast<uint64_t>(sqlite3_column_int64(query, 2))};
        rows[c.handle] = c;
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

class LiveRunTest : public ProgramTest {
  protected:
    void SetUp() override {
        if (const std::string why =
                nettest::NetTopology::Unavailable({"ip", "arping", "ping", "tcpdump"});
            !why.empty())
            GTEST_SKIP() << why;
        if (const std::string error = net.AddNamespace("ns"); !error.empty())
            GTEST_SKIP() << "this machine does not allow network namespaces: " << error;
        if (const std::string error = net.AddVeth("ns", "va", "ns", "vb", "02:00:00:00:00:0b");
            !error.empty())
            GTEST_SKIP() << "this machine does not allow a veth pair: " << error;
        ASSERT_EQ(net.Exec("ns", "ip addr add 192.0.2.1/24 dev vb"), "");
    }

    // Whether frhost shows `text` (its first interval), waiting up to 10 s.
    ::testing::AssertionResult Started(const Process& run, const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (run.Out().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (run.Out().find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "frhost did not start: " << run.Out() << run.Err();
    }

    // frhost run on the example live responder, its port1 on va, with `extra` options.
    std::unique_ptr<Process> InProcessRun(std::vector<std::string> extra = {}) {
        auto args = RunArgs(Example("scenarios/live-responder.json"));
        args.insert(args.end(), {"--iface", "port1=va"});
        args.insert(args.end(), extra.begin(), extra.end());
        return Background(args, net.Prefix("ns"));
    }
    // The same through a frild that owns va. The example's endpoint: the namespace has a
    // loopback of its own, where the port is free.
    std::unique_ptr<Process> FrildRun() {
        frild = std::make_unique<Frild>(std::vector<std::string>{"--bind", "tcp://127.0.0.1:47311",
                                                                 "--ports", "1", "--iface", "0=va"},
                                        dir / "frild.log", net.Prefix("ns"));
        return Background(RunArgs(Example("scenarios/live-responder-frild.json")),
                          net.Prefix("ns"));
    }
    std::vector<std::string> RunArgs(const std::string& scenario) const {
        return {"run", scenario, "--interval", "100", "--results", Results(), "--results-db", Db()};
    }
    std::string Results() const { return dir / "results.json"; }
    std::string Db() const { return dir / "results.db"; }
    std::string Capture() const { return dir / "peer.pcap"; }
    std::vector<Bytes> Captured(const std::string& filter) const {
        return nettest::ReadFrames(Capture(), filter);
    }

    // arping and ping from the peer get their answers while the peer's end is captured; then
    // SIGINT ends the run, whose final counts are printed and saved.
    void PeerIsAnsweredAndSigintEndsTheRun(Process& run) {
        ASSERT_TRUE(Started(run, " s  configurations"));
        nettest::Tcpdump capture(net, "ns", "vb", Capture());
        ASSERT_TRUE(capture.Listening()) << capture.Log();
        std::string out;
        EXPECT_EQ(net.Run("ns", "arping -c 3 -w 10 -I vb 192.0.2.2", &out), 0) << out;
        EXPECT_NE(out.find("Received 3 response(s)"), std::string::npos) << out;
        EXPECT_NE(out.find("[02:00:00:00:00:0A]"), std::string::npos) << out;
        EXPECT_EQ(net.Run("ns", "ping -c 3 -W 2 -I vb 192.0.2.2", &out), 0) << out;
        EXPECT_NE(out.find(" 3 received, 0% packet loss"), std::string::npos) << out;
        // tcpdump may not have written the last frames yet; a stop would drop them.
        const auto written = std::chrono::steady_clock::now() + 5s;
        while (Captured("icmp[icmptype] = icmp-echoreply").size() < 3 &&
               std::chrono::steady_clock::now() < written)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(capture.Stop()) << capture.Log();

        const auto before = std::chrono::steady_clock::now();
        run.Signal(SIGINT);
        const Outcome o = run.Wait(10s);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
        ASSERT_EQ(o.status, 0) << o.out << o.err;

        // Every ARP request for 192.0.2.2 the peer sent (arping's and ping's own) was answered
        // once; each echo request once.
        const auto table = PrintedTable(o.out);
        ASSERT_EQ(table.size(), 2u) << o.out;
        const Counts arp = table.at("arp"), echo = table.at("echo");
        EXPECT_GE(arp.matched, 3u) << o.out;
        EXPECT_EQ(arp.transmitted, arp.matched) << o.out;
        EXPECT_EQ(echo.matched, 3u) << o.out;
        EXPECT_EQ(echo.transmitted, 3u) << o.out;
        EXPECT_EQ(JsonResults(Results()), table) << ReadAll(Results());
        EXPECT_EQ(DbResults(Db()),
                  (std::map<uint64_t, Counts>{{arp.handle, arp}, {echo.handle, echo}}));

        // The fixed reply, "192.0.2.2 is at 02:00:00:00:00:0a", once for each request.
        const auto requests = Captured("arp and arp[6:2] = 1 and arp[24:4] = 0xc0000202");
        const auto replies = Captured("arp and arp[6:2] = 2");
        EXPECT_GE(arp.matched, requests.size());
        EXPECT_EQ(replies.size(), requests.size());
        const Bytes expected = Join({kPeerMac,
                                     kOwnMac,
                                     {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2},
                                     kOwnMac,
                                     kOwnIp,
                                     kPeerMac,
                                     kPeerIp});
        for (const Bytes& reply : replies)
            EXPECT_EQ(Bytes(reply.begin(), reply.begin() + std::min(reply.size(), expected.size())),
                      expected);
        PeerReceivedPatchedEchoRequests();
    }

    // Each echo reply is its request with the addresses swapped and the type 0, both checksums
    // right as tcpdump and a plain RFC 1071 sum see them.
    void PeerReceivedPatchedEchoRequests() {
        const auto requests = Captured("icmp and icmp[icmptype] = icmp-echo");
        const auto replies = Captured("icmp and icmp[icmptype] = icmp-echoreply");
        ASSERT_EQ(requests.size(), 3u);
        ASSERT_EQ(replies.size(), 3u);
        for (size_t i = 0; i < replies.size(); ++i) {
            const Bytes& reply = replies[i];
            ASSERT_EQ(reply.size(), requests[i].size()) << "reply " << i;
            Bytes expected = requests[i];
            std::copy(kPeerMac.begin(), kPeerMac.end(), expected.begin());
            std::copy(kOwnMac.begin(), kOwnMac.end(), expected.begin() + 6);
            std::copy(kOwnIp.begin(), kOwnIp.end(), expected.begin() + 26);
            std::copy(kPeerIp.begin(), kPeerIp.end(), expected.begin() + 30);
            expected[kIcmpType] = 0;
            Bytes sumless = reply;
            for (size_t at : {kIpChecksum, kIpChecksum + 1, kIcmpChecksum, kIcmpChecksum + 1})
                expected[at] = sumless[at] = 0;
            EXPECT_EQ(sumless, expected) << "reply " << i;
            const size_t ipLength = static_cast<size_t>(reply[16] << 8 | reply[17]);
            ASSERT_LE(14 + ipLength, reply.size());
            EXPECT_EQ(OnesComplementSum(reply.data() + 14, 20), 0xffff) << "reply " << i;
            EXPECT_EQ(OnesComplementSum(reply.data() + 34, ipLength - 20), 0xffff) << "reply " << i;
        }

        std::string decoded;
        ASSERT_EQ(RunCommand("tcpdump -vv -n -r " + Quote(Capture()) + " icmp", &decoded), 0)
            << decoded;
        EXPECT_EQ(Count(decoded, "192.0.2.2 > 192.0.2.1: ICMP echo reply"), 3u) << decoded;
        for (const char* complaint : {"bad cksum", "wrong", "incorrect"})
            EXPECT_EQ(decoded.find(complaint), std::string::npos) << decoded;

        // The same decode of replies whose sums are broken names both: the strings looked for
        // above are the ones this tcpdump prints.
        std::vector<Bytes> broken = replies;
        broken[0][kIpChecksum] ^= 0xff;
        broken[1][kIcmpChecksum] ^= 0xff;
        ASSERT_TRUE(nettest::WriteFrames(dir / "broken.pcap", broken));
        ASSERT_EQ(RunCommand("tcpdump -vv -n -r " + Quote(dir / "broken.pcap"), &decoded), 0)
            << decoded;
        EXPECT_EQ(Count(decoded, "bad cksum"), 1u) << decoded;
        EXPECT_EQ(Count(decoded, "wrong icmp cksum"), 1u) << decoded;
    }

    // --- Under load: tcpreplay offers ARP requests at its top speed to va.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr uint64_t kOffered = 20000;  // the sanitizers' run stays short
#else
    static constexpr uint64_t kOffered = 200000;
#endif

    // ARP requests for 192.0.2.2 from the peer; with IPv6 off, nothing else reaches va, so the
    // frames va takes in are exactly the ones offered that the kernel did not drop.
    std::string LoadSetUp() {
        if (RunCommand("command -v tcpreplay") != 0)
            return "needs tcpreplay (scripts/setup-deps.sh)";
        for (const char* on : {"all", "va", "vb"})
            EXPECT_EQ(
                net.Exec("ns", "sysctl -qw net.ipv6.conf." + std::string(on) + ".disable_ipv6=1"),
                "");
        Bytes f = Join({Bytes(6, 0xff),
                        kPeerMac,
                        {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1},
                        kPeerMac,
                        kPeerIp,
                        Bytes(6, 0),
                        kOwnIp});
        f.resize(60, 0);
        EXPECT_TRUE(nettest::WriteFrames(Requests(), std::vector<Bytes>(kOffered, f)));
        return "";
    }
    std::string Requests() const {
        return dir / "requests.pcap";
    }

    uint64_t VaReceived() {
        std::string out;
        EXPECT_EQ(net.Run("ns", "cat /sys/class/net/va/statistics/rx_packets", &out), 0) << out;
        return std::strtoull(out.c_str(), nullptr, 10);
    }

    // The live port's counters on frhost's last interval line: received and dropped.
    static std::pair<uint64_t, uint64_t> LastLinkLine(const std::string& out) {
        std::pair<uint64_t, uint64_t> seen{0, 0};
        for (const std::string& line : Lines(out)) {
            const size_t at = line.find(" va received ");
            if (at == std::string::npos)
                continue;
            std::istringstream fields(line.substr(at + 13));
            std::string word;
            fields >> seen.first >> word >> seen.second;
        }
        return seen;
    }

    // Offers the requests once frhost shows its first interval, waits until every frame va
    // took in is either received or reported dropped, then ends the run: answered + dropped
    // is what arrived, and (with `share`) at least 99.9% of what was offered is answered.
    void OfferedRequestsAreAnsweredOrReported(Process& run, const std::string& via,
                                              bool share = true) {
        ASSERT_TRUE(Started(run, " va received "));
        const uint64_t before = VaReceived();
        std::string replay;
        ASSERT_EQ(net.Run("ns", "tcpreplay --topspeed -i vb " + Quote(Requests()), &replay, 60), 0)
            << replay;
        const uint64_t arrived = VaReceived() - before;
        const auto settled = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < settled) {
            const auto [received, dropped] = LastLinkLine(run.Out());
            if (received + dropped >= arrived)
                break;
            std::this_thread::sleep_for(50ms);
        }
        run.Signal(SIGINT);
        const Outcome o = run.Wait(10s);
        ASSERT_EQ(o.status, 0) << o.out << o.err;

        const auto doc = nlohmann::json::parse(ReadAll(Results()), nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << ReadAll(Results());
        ASSERT_TRUE(doc.contains("links") && doc["links"].size() == 1u) << doc.dump();
        const auto& link = doc["links"][0];
        const Counts arp = JsonResults(Results()).at("arp");
        const uint64_t dropped =
            link["captureDropped"].get<uint64_t>() + link["interfaceDropped"].get<uint64_t>();
        EXPECT_EQ(link["port"], "port1");
        EXPECT_EQ(link["interface"], "va");
        EXPECT_EQ(link["received"].get<uint64_t>(), arp.matched) << doc["links"].dump();
        EXPECT_EQ(arp.transmitted, arp.matched);
        EXPECT_EQ(link["transmitted"].get<uint64_t>(), arp.transmitted);
        EXPECT_EQ(link["transmitFailed"].get<uint64_t>(), 0u);
        EXPECT_EQ(arp.transmitted + dropped, arrived) << doc["links"].dump();
        if (share) {
            EXPECT_GE(arp.transmitted * 1000, kOffered * 999)
                << "offered " << kOffered << ", arrived " << arrived << ", dropped " << dropped;
        }
        // A run that dropped frames says so last; one that did not says nothing of it.
        const auto lines = Lines(o.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().find("port port1 (va) lost frames: ") == 0, dropped > 0) << o.out;

        // The rates, for the record.
        const size_t rated = replay.find("Rated: ");
        std::cout << via << ": offered " << kOffered << " ("
                  << (rated == std::string::npos ? "?" : Lines(replay.substr(rated))[0])
                  << "), arrived " << arrived << ", answered " << arp.transmitted << ", dropped "
                  << dropped << '\n';
    }

    nettest::NetTopology net{"orxrun"};
    std::unique_ptr<Frild> frild;
};

TEST_F(LiveRunTest, InProcessRespondersAnswerArpingAndPingOnTheirInterface) {
    PeerIsAnsweredAndSigintEndsTheRun(*InProcessRun());
}

TEST_F(LiveRunTest, FrildAnswersArpingAndPingOnItsInterface) {
    PeerIsAnsweredAndSigintEndsTheRun(*FrildRun());
    EXPECT_EQ(frild->Kill(SIGTERM), 0) << frild->Log();
}

TEST_F(LiveRunTest, InProcessPortAnswersTopSpeedArpRequestsOrReportsTheirDrops) {
    if (const std::string missing = LoadSetUp(); !missing.empty())
        GTEST_SKIP() << missing;
    OfferedRequestsAreAnsweredOrReported(*InProcessRun(), "in process");
}

TEST_F(LiveRunTest, FrildAnswersTopSpeedArpRequestsOrReportsTheirDrops) {
    if (const std::string missing = LoadSetUp(); !missing.empty())
        GTEST_SKIP() << missing;
    OfferedRequestsAreAnsweredOrReported(*FrildRun(), "through frild");
    EXPECT_EQ(frild->Kill(SIGTERM), 0) << frild->Log();
}

// A capture buffer too small for the burst loses frames: each one is counted, and the run's
// final line says so. (The share answered depends on the machine.)
TEST_F(LiveRunTest, ASmallCaptureBufferLosesFramesAndTheRunSaysHowMany) {
    if (const std::string missing = LoadSetUp(); !missing.empty())
        GTEST_SKIP() << missing;
    OfferedRequestsAreAnsweredOrReported(*InProcessRun({"--capture-buffer", "port1=1"}),
                                         "1 MiB buffer", false);
}

// An interface that disappears mid-run ends its port with the capture's reason; the run goes on
// to its end, saves its results and then fails, saying why.
TEST_F(LiveRunTest, AnInterfaceThatDisappearsFailsTheRunWithItsReason) {
    auto run = InProcessRun();
    ASSERT_TRUE(Started(*run, " va received "));
    ASSERT_EQ(net.Exec("ns", "ip link del va"), "");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (run->Out().find(" ended") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    run->Signal(SIGINT);
    const Outcome o = run->Wait(10s);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("Port port1 ended early: its interface va failed"), std::string::npos)
        << o.out;
    const auto lines = Lines(o.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("port port1 (va) ended: capture failed: ", 0), 0u) << o.out;
    EXPECT_TRUE(fs::exists(Results()));
}

}  // namespace
