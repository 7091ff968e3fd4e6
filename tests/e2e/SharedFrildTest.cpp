// One frild shared by runs and by hosts, as a lab shares its daemons: each run counts what an
// in-process run counts and leaves nothing behind, a port belongs to one host at a time, a host
// that vanishes frees its ports within its lease, a daemon that dies fails the run fast with
// the other ports' results saved, and a daemon's replay runs to its end however long it takes,
// for the host that asked for it alone.

#include <regex>

#include "Captures.h"
#include "ProgramTest.h"
#include "SqlRows.h"

namespace {

using namespace e2etest;

class SharedFrildTest : public ProgramTest {
  protected:
    void SetUp() override { WritePcap(dir / "five.pcap", std::vector<Frame>(5, ArpRequest())); }

    // frild replaying five ARP requests (or `capture`) into its port 0 (it serves 0 and 1).
    std::unique_ptr<Frild> StartFrild(const std::string& log = "frild.log",
                                      const std::string& capture = "five.pcap") const {
        return std::make_unique<Frild>(
            std::vector<std::string>{"--bind", Frild::kAnyLoopbackPort, "--ports", "2", "--pcap-in",
                                     "0=" + dir / capture},
            dir / log);
    }
    // The ARP example with its module on `il`, its port at `index`.
    std::string Scenario(const std::string& il, int index = 0,
                         const std::string& name = "remote.json") const {
        auto doc = ExampleScenario("arp-responder.json");
        doc["modules"][0]["il"] = il;
        doc["objects"][0]["index"] = index;
        return Write(name, doc.dump());
    }
    // frhost in the background with output files of its own, so that several run at once.
    std::unique_ptr<Process> Host(const std::string& name, std::vector<std::string> args) const {
        args.insert(args.begin(), FRHOST_PATH);
        return std::make_unique<Process>(args, dir / (name + ".out"), dir / (name + ".out"));
    }
    // What frild says of its port 0 to a host that looks at port 1.
    std::string Port0(const std::string& endpoint) const {
        Outcome o = Host("probe", {"apply", Scenario(endpoint, 1, "probe.json"), "--show"})->Wait();
        std::smatch m;
        std::regex_search(o.out, m, std::regex("served port 0: ([^\n]*)"));
        return m.empty() ? o.out : m[1].str();
    }
    // frild replaying `frames` ARP requests into its port 0, its answers into out.pcap.
    std::unique_ptr<Frild> StartReplaying(size_t frames) const {
        WritePcap(dir / "long.pcap", std::vector<Frame>(frames, ArpRequest()));
        return std::make_unique<Frild>(
            std::vector<std::string>{"--bind", Frild::kAnyLoopbackPort, "--ports", "2", "--pcap-in",
                                     "0=" + dir / "long.pcap", "--pcap-out",
                                     "0=" + dir / "out.pcap", "--log", "frild=info"},
            dir / "frild.log");
    }
    // The ARP example on `il` with `busy` more configurations whose filters run on every frame
    // and take none: each frame then costs microseconds, and a replay of 10^5 frames seconds.
    std::string BusyScenario(const std::string& il, int busy) const {
        auto doc = ExampleScenario("arp-responder.json");
        doc["modules"][0]["il"] = il;
        auto& probe = doc["objects"][0]["children"][0]["children"];
        std::string filter = "ether[12] > 0xf0";
        for (int at = 13; at < 42; ++at)
            filter += " or ether[" + std::to_string(at) + "] > 0xf0";
        for (int i = 0; i < busy; ++i) {
            auto config = probe[0];
            config["name"] = "busy" + std::to_string(i);
            config["Filter"] = filter;
            probe.push_back(config);
        }
        return Write("busy.json", doc.dump());
    }
    // The run's results file: per configuration "name matched transmitted".
    std::vector<std::string> Counts(const std::string& json) const {
        std::vector<std::string> out;
        const auto doc = nlohmann::json::parse(ReadAll(dir / json));
        for (const auto& r : doc["results"]) {
            out.push_back(r["name"].get<std::string>() + " " +
                          std::to_string(r["MatchedRxFrameCount"].get<int>()) + " " +
                          std::to_string(r["TxFrameCount"].get<int>()));
        }
        return out;
    }
    // The run's results file without what differs between runs: handles and the rows of its
    // intervals.
    nlohmann::json Outputs(const std::string& json) const {
        auto doc = nlohmann::json::parse(ReadAll(dir / json));
        doc.erase("series");
        for (auto& r : doc["results"])
            r.erase("handle");
        return doc;
    }
};

// What a run writes is the same through frild as in process: the configurations' counters and
// turnaround, and the frames no responder matched (told by the end of frild's replay).
TEST_F(SharedFrildTest, RunsInARowCountWhatAnInProcessRunCountsAndLeaveNothingBehind) {
    std::vector<Frame> frames(5, ArpRequest());
    frames.insert(frames.begin() + 2, 3, UdpDatagram());
    WritePcap(dir / "mixed.pcap", frames);
    Outcome o = Frhost({"run", Scenario("inproc", 0, "local.json"), "--quiet", "--rx",
                        "port1=" + dir / "mixed.pcap", "--results", dir / "inproc.json"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_EQ(Counts("inproc.json"), std::vector<std::string>{"cfg1 5 5"});
    EXPECT_EQ(Outputs("inproc.json")["ports"],
              nlohmann::json::parse(R"([{"port": "port1", "UnmatchedRxFrameCount": 3}])"));
    auto frild = StartFrild("frild.log", "mixed.pcap");
    const std::string remote = Scenario(frild->Endpoint());
    for (int run = 0; run < 3; ++run) {
        o = Frhost({"run", remote, "--quiet", "--results", dir / "frild.json"});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(Outputs("frild.json"), Outputs("inproc.json")) << "run " << run;
        EXPECT_EQ(Port0(frild->Endpoint()), "free, 0 responder(s)") << "after run " << run;
    }
}

// A frild with neither captures nor interfaces brings no traffic: a usage error, and the port
// it took is free again.
TEST_F(SharedFrildTest, AFrildWithoutTrafficIsAUsageErrorThatLeavesItsPortFree) {
    Frild bare({"--bind", Frild::kAnyLoopbackPort, "--ports", "2"}, dir / "bare.log");
    const Outcome o = Frhost({"run", Scenario(bare.Endpoint()), "--quiet"});
    EXPECT_EQ(o.status, 64);
    EXPECT_EQ(o.err,
              "frhost: no traffic: give --rx, --iface, or a frild with --pcap-in or --iface\n");
    EXPECT_EQ(Port0(bare.Endpoint()), "free, 0 responder(s)");
}

TEST_F(SharedFrildTest, APortBelongsToOneHostUntilAnotherTakesItOver) {
    auto frild = StartFrild();
    const std::string remote = Scenario(frild->Endpoint());
    auto first = Host("first", {"run", remote, "--duration", "20", "--interval", "200"});
    ASSERT_TRUE(Shows(*first, "configurations 1"));

    Outcome o = Frhost({"run", remote, "--quiet"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(std::regex_search(
        o.out,
        std::regex("^mod1 \\(" + frild->Endpoint() +
                   "\\): port 0 is held by host .* \\(frhost pid [0-9]+\\) at 127\\.0\\.0\\.1 "
                   "since [0-9:]{8}\n$")))
        << o.out;

    o = Frhost({"run", remote, "--quiet", "--take-over", "--results", dir / "second.json"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(Counts("second.json"), std::vector<std::string>{"cfg1 5 5"});
    // The first host learns it at its next keep-alive, and its run ends, failed.
    o = first->Wait(10s);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nmod1 \\(" + frild->Endpoint() +
                                                    "\\) lost [0-9:]{8}: port 0 was taken over by "
                                                    "host .* at [0-9:]{8}\n")))
        << o.out;
}

TEST_F(SharedFrildTest, AHostKilledMidRunFreesItsPortsWithinItsLease) {
    auto frild = StartFrild();
    auto host = Host("host", {"run", Scenario(frild->Endpoint()), "--duration", "60"});
    ASSERT_TRUE(Shows(*host, "configurations 1"));
    host->Kill(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(Has(Port0(frild->Endpoint()), "held by")) << "the lease still runs";
    std::string port0;
    while (std::chrono::steady_clock::now() - killed < 15s &&
           (port0 = Port0(frild->Endpoint())) != "free, 0 responder(s)")
        std::this_thread::sleep_for(500ms);
    EXPECT_EQ(port0, "free, 0 responder(s)");
    EXPECT_TRUE(std::regex_search(
        frild->Log(), std::regex("host .* was silent for 10 s: its 1 configuration\\(s\\) "
                                 "removed, its ports free")))
        << frild->Log();
}

// A frild that stops answering but keeps its connection open (stopped, not killed): the host
// gives it up on its keep-alive, saying that nothing moved either.
TEST_F(SharedFrildTest, AStoppedFrildFailsTheRunOnItsKeepAlive) {
    auto frild = StartFrild();
    auto host = Host("host", {"--log", "il.transport.zmq=warn", "run", Scenario(frild->Endpoint()),
                              "--duration", "60", "--interval", "200"});
    ASSERT_TRUE(Shows(*host, "configurations 1"));
    frild->Signal(SIGSTOP);
    const Outcome o = host->Wait(30s);
    frild->Signal(SIGCONT);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nmod1 \\(" + frild->Endpoint() +
                                                    "\\) lost [0-9:]{8}: no answer to the "
                                                    "keep-alive for [0-9]+ ms and nothing moved on "
                                                    "the connection\n")))
        << o.out;
    EXPECT_TRUE(Has(o.out, "frild at " + frild->Endpoint() + ": no answer to the keep-alive"))
        << "logged as a warning: " << o.out;
}

// An in-process port and a frild port in one run; the frild killed mid-run.
TEST_F(SharedFrildTest, AFrildKilledMidRunFailsItFastWithTheOtherPortsResultsSaved) {
    auto frild = StartFrild();
    auto doc = ExampleScenario("arp-responder.json");
    std::string second = doc["objects"][0].dump();
    for (size_t at; (at = second.find("1\"")) != std::string::npos;)
        second[at] = '2';
    doc["objects"].push_back(nlohmann::json::parse(second));
    doc["objects"][1]["module"] = "mod2";
    doc["modules"].push_back(doc["modules"][0]);
    doc["modules"][1]["name"] = "mod2";
    doc["modules"][1]["equipment"] = "//127.0.0.1/2";
    doc["modules"][1]["il"] = frild->Endpoint();
    auto host = Host("host", {"run", Write("two.json", doc.dump()), "--rx",
                              "port1=" + dir / "five.pcap", "--duration", "60", "--interval", "200",
                              "--results", dir / "r.json", "--results-db", dir / "r.db"});
    ASSERT_TRUE(Shows(*host, "matched 10"));
    frild->Kill(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    Outcome o = host->Wait(35s);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
    EXPECT_EQ(o.status, 1);
    const std::string lost = "mod2 (" + frild->Endpoint() + ") lost ";
    EXPECT_TRUE(Has(o.out, "  " + lost)) << "on the interval line: " << o.out;
    EXPECT_TRUE(Has(o.out, "\n" + lost)) << "as the run's failure: " << o.out;
    EXPECT_EQ(Counts("r.json"), (std::vector<std::string>{"cfg1 5 5", "cfg2 5 5"}));
    EXPECT_EQ(SqlRows(dir / "r.db", "SELECT MatchedRxFrameCount FROM FrameResponseResults"),
              std::vector<std::string>{"5"});
    EXPECT_TRUE(Has(o.out, "End-of-test results saved to " + dir / "r.db" +
                               " without port port2: its test port is lost"))
        << o.out;
    EXPECT_EQ(
        Sqlite3(dir / "r.db", "SELECT Ending, ExitStatus, Failure LIKE '" + lost + "%' FROM Run"),
        std::vector<std::string>{"failed|1|1"});
    // What the lost daemon failed, one line a kind.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nmod2 \\(" + frild->Endpoint() +
                                                    "\\): 1 responder_1.Stop request\\(s\\) failed "
                                                    "without an answer\n")))
        << o.out;
    EXPECT_FALSE(Has(o.out, "dropped")) << o.out;
}

// A replay of seconds under a host that waits half a second for an answer: frild answers as the
// replay starts and tells the host its end, so the run lasts as long as the replay and comes back
// with every frame counted.
TEST_F(SharedFrildTest, AReplayLongerThanTheHostsTimeoutRunsToItsEnd) {
    constexpr int kFrames = 200'000;
    auto frild = StartReplaying(kFrames);
    const Outcome o =
        Frhost({"--timeout", "500", "--log", "frhost.run=info", "run",
                BusyScenario(frild->Endpoint(), 150), "--quiet", "--results", dir / "r.json"});
    ASSERT_EQ(o.status, 0) << o.out << o.err << frild->Log();
    const std::vector<std::string> counts = Counts("r.json");
    ASSERT_EQ(counts.size(), 151u);
    EXPECT_EQ(counts[0], "cfg1 200000 200000");
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], "busy" + std::to_string(i - 1) + " 0 0");
    EXPECT_EQ(ReadPcap(dir / "out.pcap").size(), size_t{kFrames});
    EXPECT_TRUE(Has(o.err, "replay ended, port 0: 200000 frame(s) read, 200000 written")) << o.err;
    EXPECT_EQ(Port0(frild->Endpoint()), "free, 0 responder(s)");
}

// While one host's replay runs, another host's is refused; a signal to the first host stops
// the replay, whose output holds what the counters count, and the run ends with them saved.
TEST_F(SharedFrildTest, AReplayUnderWayIsRefusedToAnotherHostAndASignalStopsIt) {
    constexpr int kFrames = 200'000;
    auto frild = StartReplaying(kFrames);
    auto first =
        Host("first", {"--log", "frhost.run=info", "run", BusyScenario(frild->Endpoint(), 600),
                       "--interval", "100", "--results", dir / "first.json"});
    ASSERT_TRUE(Shows(*first, "configurations 601"));

    const Outcome second = Frhost({"run", Scenario(frild->Endpoint(), 1), "--quiet"});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(Has(second.out, "ildiag.Replay: a replay is under way (started by host "))
        << second.out << second.err;

    first->Signal(SIGINT);
    const Outcome o = first->Wait();
    ASSERT_EQ(o.status, 0) << o.out << frild->Log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        o.out, m,
        std::regex("replay stopped, port 0: ([0-9]+) frame\\(s\\) read, ([0-9]+) written")))
        << o.out;
    EXPECT_EQ(m[1].str(), m[2].str());
    EXPECT_LT(std::stoi(m[1].str()), kFrames);
    EXPECT_EQ(Counts("first.json")[0], "cfg1 " + m[1].str() + " " + m[1].str());
    EXPECT_EQ(std::to_string(ReadPcap(dir / "out.pcap").size()), m[1].str());
    EXPECT_TRUE(Has(frild->Log(), "replay stopped at the request of host ")) << frild->Log();
}

}  // namespace
