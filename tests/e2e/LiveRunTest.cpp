// frhost run on a live interface under load: one end of a veth pair in a network namespace of
// the test's own, the example live responder on the other end, in process and through frild.
// tcpreplay offers ARP requests at its top speed: every frame that reached the interface is
// answered or reported dropped. An interface that disappears ends the run with its reason.
// Needs root, iproute2, tcpreplay and arping.

#include "Captures.h"
#include "NetTopology.h"
#include "ProgramTest.h"

namespace {

using namespace e2etest;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kOffered = 20000;  // the sanitizers' run stays short
#else
constexpr uint64_t kOffered = 200000;
#endif
// Of the frames offered, every 1000th is one no responder matches.
constexpr uint64_t kUnmatched = kOffered / 1000;

class LiveRunTest : public ProgramTest {
  protected:
    void SetUp() override {
        if (const std::string why =
                nettest::NetTopology::Unavailable({"ip", "tcpreplay", "arping"});
            !why.empty())
            GTEST_SKIP() << why;
        if (const std::string error = net.AddNamespace("ns"); !error.empty())
            GTEST_SKIP() << "this machine does not allow network namespaces: " << error;
        if (const std::string error = net.AddVeth("ns", "va", "ns", "vb", "02:00:00:00:00:0b");
            !error.empty())
            GTEST_SKIP() << "this machine does not allow a veth pair: " << error;
        // With IPv6 off, nothing but the requests offered reaches va: the frames va takes in
        // are exactly the ones offered that the kernel did not drop.
        ASSERT_EQ(net.Exec("ns",
                           "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
                           "net.ipv6.conf.va.disable_ipv6=1 net.ipv6.conf.vb.disable_ipv6=1"),
                  "");
        // 02:00:00:00:00:0b at 192.0.2.1 asks who has 192.0.2.2.
        Frame f = FromHex(
            "ffffffffffff02000000000b0806000108000604000102000000000b"
            "c0000201000000000000c0000202");
        f.resize(60, 0);
        std::vector<Frame> frames(kOffered, f);
        // A broadcast of an experimental EtherType, which neither responder nor kernel takes.
        Frame other = FromHex("ffffffffffff02000000000b88b5");
        other.resize(60, 0);
        for (uint64_t i = 0; i < kUnmatched; ++i)
            frames[i * 1000 + 500] = other;
        WritePcap(dir / "requests.pcap", frames);
    }

    // frhost run on the example live responder, its port1 on va, with `extra` options.
    std::unique_ptr<Process> InProcessRun(std::vector<std::string> extra = {},
                                          const std::string& results = "") {
        extra.insert(extra.begin(), {"run", Example("scenarios/live-responder.json"), "--interval",
                                     "100", "--results", results.empty() ? Results() : results,
                                     "--results-db", Database(), "--iface", "port1=va"});
        return Background(extra, net.Prefix("ns"));
    }
    // The same through a frild that owns va. The example's endpoint: the namespace has a
    // loopback of its own, where the port is free.
    // With `start` false the frild of the previous run serves this one too.
    // `frildOptions` are added to frild's.
    std::unique_ptr<Process> FrildRun(bool start = true,
                                      const std::vector<std::string>& frildOptions = {}) {
        if (start) {
            std::vector<std::string> args{
                "--bind", "tcp://127.0.0.1:47311", "--ports", "1", "--iface", "0=va"};
            args.insert(args.end(), frildOptions.begin(), frildOptions.end());
            frild = std::make_unique<Frild>(args, dir / "frild.log", net.Prefix("ns"));
        }
        return Background({"run", Example("scenarios/live-responder-frild.json"), "--interval",
                           "100", "--results", Results(), "--results-db", Database()},
                          net.Prefix("ns"));
    }
    std::string Results() const { return dir / "results.json"; }
    std::string Database() const { return dir / "results.db"; }

    uint64_t VaReceived() {
        std::string out;
        EXPECT_EQ(net.Run("ns", "cat /sys/class/net/va/statistics/rx_packets", &out), 0) << out;
        return std::strtoull(out.c_str(), nullptr, 10);
    }

    // The live port's counters on frhost's last interval line: received plus dropped.
    static uint64_t ReceivedAndDropped(const std::string& out) {
        unsigned long long received = 0, dropped = 0;  // "received N dropped N"
        for (const std::string& line : Lines(out)) {
            if (const size_t at = line.find(" va received "); at != std::string::npos)
                std::sscanf(line.c_str() + at + 13, "%llu %*s %llu", &received, &dropped);
        }
        return received + dropped;
    }

    // Offers the requests once frhost shows its first interval, waits until every frame va
    // took in is either received or reported dropped, then ends the run: answered + unmatched
    // + dropped is what arrived, and (with `share`) at least 99.9% of the requests offered are
    // answered.
    void OfferedRequestsAreAnsweredOrReported(Process& run, bool share = true) {
        ASSERT_TRUE(Shows(run, " va received "));
        const uint64_t before = VaReceived();
        std::string replay;
        ASSERT_EQ(net.Run("ns", "tcpreplay --topspeed -i vb " + dir / "requests.pcap", &replay, 60),
                  0)
            << replay;
        const uint64_t arrived = VaReceived() - before;
        for (int i = 0; i < 400 && ReceivedAndDropped(run.Out()) < arrived; ++i)
            std::this_thread::sleep_for(50ms);
        run.Signal(SIGINT);
        const Outcome o = run.Wait(10s);
        ASSERT_EQ(o.status, 0) << o.out << o.err;

        const auto doc = nlohmann::json::parse(ReadAll(Results()));
        ASSERT_EQ(doc["links"].size(), 1u) << doc.dump();
        ASSERT_EQ(doc["results"][0]["name"], "arp");
        auto link = doc["links"][0];
        const uint64_t matched = doc["results"][0]["MatchedRxFrameCount"],
                       transmitted = doc["results"][0]["TxFrameCount"],
                       dropped = link["captureDropped"].get<uint64_t>() +
                                 link["interfaceDropped"].get<uint64_t>(),
                       unmatched = link["unmatched"];
        EXPECT_EQ(transmitted, matched);
        EXPECT_EQ(transmitted + unmatched + dropped, arrived) << link.dump();
        if (dropped == 0)
            EXPECT_EQ(unmatched, kUnmatched) << link.dump();
        else
            EXPECT_LE(unmatched, kUnmatched) << link.dump();
        for (const char* counter : {"captureDropped", "interfaceDropped", "unmatched"})
            link.erase(counter);
        // Asked for by default, the XDP hook leaves a veth to the capture path and says why.
        if (link.contains("xdp")) {
            EXPECT_EQ(
                link["xdp"].get<std::string>().rfind("off: a veth drops what the hook sends", 0),
                0u)
                << link.dump();
            link.erase("xdp");
        }
        EXPECT_EQ(link, nlohmann::json({{"port", "port1"},
                                        {"interface", "va"},
                                        {"received", matched + unmatched},
                                        {"transmitted", transmitted},
                                        {"transmitFailed", 0},
                                        {"tooLong", 0},
                                        {"interfaceLosses", 0},
                                        {"error", ""}}));
        EXPECT_EQ(doc["ports"], nlohmann::json::array(
                                    {{{"port", "port1"}, {"UnmatchedRxFrameCount", unmatched}}}));
        // The end-of-test file holds the same counters, the port's beside its configurations'.
        const auto l = doc["links"][0];
        EXPECT_EQ(
            Sqlite3(Database(),
                    "SELECT l.Port, l.Interface, l.RxFrameCount, l.CaptureDropCount, "
                    "l.InterfaceDropCount, l.TxFrameCount, l.TxFailCount, l.Error, "
                    "l.RxTooLongCount, l.InterfaceLossCount, l.UnmatchedRxFrameCount, "
                    "l.PortName, n.Name, c.MatchedRxFrameCount FROM LiveInterfaceResults l "
                    "JOIN FrameResponseResults c ON c.PortHandle = l.PortHandle "
                    "JOIN Names n ON n.Handle = c.ParentHandle ORDER BY c.ParentHandle"),
            (std::vector<std::string>{
                "0|va|" + l["received"].dump() + "|" + l["captureDropped"].dump() + "|" +
                    l["interfaceDropped"].dump() + "|" + l["transmitted"].dump() + "|0||0|0|" +
                    std::to_string(unmatched) + "|port1|arp|" + std::to_string(matched),
                "0|va|" + l["received"].dump() + "|" + l["captureDropped"].dump() + "|" +
                    l["interfaceDropped"].dump() + "|" + l["transmitted"].dump() + "|0||0|0|" +
                    std::to_string(unmatched) + "|port1|echo|0"}));
        EXPECT_EQ(Sqlite3(Database(), "SELECT Ending, ExitStatus FROM Run"),
                  std::vector<std::string>{"interrupted|0"});
        if (share) {
            EXPECT_GE(transmitted * 1000, (kOffered - kUnmatched) * 999)
                << "offered " << kOffered << ", arrived " << arrived << ", dropped " << dropped;
        }
        // A run that dropped frames says so last; one that did not says nothing of it.
        ASSERT_FALSE(o.out.empty());
        EXPECT_EQ(Lines(o.out).back().find("port port1 (va) lost frames: ") == 0, dropped > 0)
            << o.out;
    }

    nettest::NetTopology net{"orxrun"};
    std::unique_ptr<Frild> frild;
};

TEST_F(LiveRunTest, InProcessPortAnswersTopSpeedArpRequestsOrReportsTheirDrops) {
    OfferedRequestsAreAnsweredOrReported(*InProcessRun());
}

TEST_F(LiveRunTest, FrildAnswersTopSpeedArpRequestsOrReportsTheirDrops) {
    OfferedRequestsAreAnsweredOrReported(*FrildRun());
    EXPECT_EQ(frild->Kill(SIGTERM), 0) << frild->Log();
}

// A port whose XDP hook is turned off answers everything on the capture path: nothing says a
// word of a hook (the links' and the configurations' rows stay as they were).
TEST_F(LiveRunTest, WithXdpOffAPortAnswersOnTheCapturePathAndShowsNoHook) {
    auto run = InProcessRun({"--xdp", "port1=off"});
    OfferedRequestsAreAnsweredOrReported(*run);
    const auto doc = nlohmann::json::parse(ReadAll(Results()));
    for (const auto& row : doc["results"])
        EXPECT_FALSE(row.contains("Xdp")) << row.dump();
    EXPECT_EQ(run->Out().find("Xdp"), std::string::npos) << run->Out();
    EXPECT_EQ(run->Out().find("xdp"), std::string::npos) << run->Out();
}

TEST_F(LiveRunTest, WithXdpOffAFrildPortAnswersOnTheCapturePathAndShowsNoHook) {
    auto run = FrildRun(true, {"--xdp", "0=off"});
    OfferedRequestsAreAnsweredOrReported(*run);
    const auto doc = nlohmann::json::parse(ReadAll(Results()));
    for (const auto& row : doc["results"])
        EXPECT_FALSE(row.contains("Xdp")) << row.dump();
    EXPECT_EQ(run->Out().find("xdp"), std::string::npos) << run->Out();
    EXPECT_EQ(frild->Kill(SIGTERM), 0) << frild->Log();
}

// A capture buffer too small for the burst loses frames: each one is counted, and the run's
// final line says so. (The share answered depends on the machine.)
TEST_F(LiveRunTest, ASmallCaptureBufferLosesFramesAndTheRunSaysHowMany) {
    OfferedRequestsAreAnsweredOrReported(*InProcessRun({"--capture-buffer", "port1=1"}), false);
}

// An interface that disappears mid-run ends its port with the capture's reason; with no other
// traffic left the run ends by itself, saves its results and then fails, saying why.
// Its CSV results have the port's counters beside them, and its end-of-test file says it failed.
TEST_F(LiveRunTest, AnInterfaceThatDisappearsEndsTheRunWithItsReason) {
    const std::string csv = dir / "results.csv";
    auto run = InProcessRun({"--xdp", "port1=off"}, csv);
    ASSERT_TRUE(Shows(*run, " va received "));
    ASSERT_EQ(net.Exec("ns", "ip link del va"), "");
    const Outcome o = run->Wait(10s);
    ASSERT_FALSE(o.timedOut) << o.out << o.err;
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "Port port1 ended early: its interface va failed")) << o.out;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(Lines(o.out).back().rfind("port port1 (va) ended: capture failed: ", 0), 0u) << o.out;
    EXPECT_TRUE(fs::exists(csv));
    const auto links = Lines(ReadAll(dir / "results-links.csv"));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0],
              "port,interface,received,captureDropped,interfaceDropped,transmitted,"
              "transmitFailed,tooLong,interfaceLosses,unmatched,error");
    EXPECT_EQ(links[1].rfind("port1,va,", 0), 0u) << links[1];
    EXPECT_TRUE(Has(links[1], "capture failed: ")) << links[1];
    EXPECT_EQ(Sqlite3(Database(),
                      "SELECT Ending, Failure, ExitStatus, PortName, Interface, "
                      "Error LIKE 'capture failed: %' FROM Run, LiveInterfaceResults"),
              std::vector<std::string>{
                  "failed|Port port1 ended early: its interface va failed|1|port1|va|1"});
}

// A frild's port whose interface goes down waits for it and answers again once it is up: the
// run goes on, and fails at its end saying the port lost its interface.
TEST_F(LiveRunTest, AFrildPortWhoseInterfaceComesBackAnswersAgainAndTheRunSaysItWasLost) {
    auto run = FrildRun();
    ASSERT_TRUE(Shows(*run, " va received "));
    ASSERT_EQ(net.Exec("ns", "ip link set va down"), "");
    ASSERT_TRUE(Shows(*run, " ended"));
    ASSERT_EQ(net.Exec("ns", "ip link set va up"), "");
    // The port is back when an interval line no longer says it ended.
    auto back = [&] {
        const auto lines = Lines(run->Out());
        return !lines.empty() && Has(lines.back(), " va received ") && !Has(lines.back(), "ended");
    };
    const size_t shown = Lines(run->Out()).size();
    for (int i = 0; i < 300 && !(back() && Lines(run->Out()).size() > shown); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(back()) << run->Out();
    run->Signal(SIGINT);
    const Outcome o = run->Wait(10s);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "Port port1 lost its interface va during the run")) << o.out;
    EXPECT_TRUE(Has(o.out, "port port1 (va) lost its interface 1 time(s)")) << o.out;
    EXPECT_EQ(frild->Kill(SIGTERM), 0) << frild->Log();
    EXPECT_TRUE(Has(frild->Log(),
                    "interface va: capture failed: the interface went down; its port "
                    "answers again once it is back"))
        << frild->Log();
}

// One frild on va shared by runs in a row: each counts what an in-process run counts, its
// interface's counters too (the frames no responder matched among them, each run its own); a
// host killed mid-run stops being answered for within its lease.
TEST_F(LiveRunTest, RunsInARowThroughOneFrildCountLikeOneInProcessAndAKilledHostEndsWithItsLease) {
    Frame request = FromHex(
        "ffffffffffff02000000000b0806000108000604000102000000000bc0000201000000000000c0000202");
    request.resize(60, 0);
    Frame other = FromHex("ffffffffffff02000000000b88b5");
    other.resize(60, 0);
    std::vector<Frame> frames(50, request);
    for (int i = 0; i < 5; ++i)
        frames.insert(frames.begin() + i * 10, other);
    WritePcap(dir / "fifty.pcap", frames);
    // One run: fifty requests offered once it shows its first interval, then Ctrl-C; its
    // configurations' and its interface's counters.
    auto counts = [&](std::unique_ptr<Process> run) {
        EXPECT_TRUE(Shows(*run, " va received "));
        std::string out;
        EXPECT_EQ(net.Run("ns", "tcpreplay -i vb " + dir / "fifty.pcap", &out, 30), 0) << out;
        for (int i = 0; i < 100 && ReceivedAndDropped(run->Out()) < 55; ++i)
            std::this_thread::sleep_for(50ms);
        run->Signal(SIGINT);
        const Outcome o = run->Wait(10s);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        const auto doc = nlohmann::json::parse(ReadAll(Results()));
        std::string text;
        for (const auto& r : doc["results"])
            text += r["name"].get<std::string>() + " " + r["MatchedRxFrameCount"].dump() + " " +
                    r["TxFrameCount"].dump() + "; ";
        return text + "received " + doc["links"][0]["received"].dump() + " transmitted " +
               doc["links"][0]["transmitted"].dump() + " unmatched " +
               doc["links"][0]["unmatched"].dump();
    };
    const std::string inProcess = counts(InProcessRun());
    EXPECT_EQ(inProcess, "arp 50 50; echo 0 0; received 55 transmitted 50 unmatched 5");
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(counts(FrildRun(run == 0)), inProcess) << "run " << run;

    ASSERT_EQ(net.Exec("ns", "ip addr add 192.0.2.1/24 dev vb"), "");
    const std::string arping = "arping -c 1 -w 1 -I vb 192.0.2.2";
    auto host = FrildRun(false);
    ASSERT_TRUE(Shows(*host, " va received "));
    ASSERT_EQ(net.Run("ns", arping), 0);
    host->Kill(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    while (net.Run("ns", arping) == 0 && std::chrono::steady_clock::now() - killed < 20s) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 13s) << "the lease is 10 s";
    EXPECT_NE(net.Run("ns", arping), 0);
    EXPECT_TRUE(Has(frild->Log(), " was silent for 10 s: its 2 configuration(s) removed"))
        << frild->Log();
}

}  // namespace
