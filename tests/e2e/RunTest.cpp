// frhost run through the real program: a replayed capture's counts against libpcap's own
// matching of the capture, the results files, how a run ends on signals (from a terminal, from
// `timeout`), and a run without traffic.

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Captures.h"
#include "ProgramTest.h"

namespace {

using namespace e2etest;

// Frames of several kinds from 10.0.0.1 to 10.0.0.9, some behind a VLAN tag: ARP requests for
// 10.0.0.1, and to it UDP to port 53 or 123, ICMP echo requests or TCP SYNs.
std::vector<Frame> MixedFrames(int count) {
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        const std::string h = "0" + std::to_string(1 + i % 9), to = "0a0000" + h + "0a000001";
        const std::string tags[] = {"", "81000064", "810000c8"};
        const std::string payloads[] = {
            "080600010800060400010200000000" + h + "0a0000" + h + "0000000000000a000001",
            "0800450000280000000040110000" + to + (i % 3 ? "30390035" : "3039007b") + "00140000",
            "0800450000280000000040010000" + to + "0800000000010000",
            "0800450000280000000040060000" + to + "303900500000000100000000500210"};
        frames.push_back(FromHex("0200000000010200000000" + h + tags[i % 7 == 3 ? 2 - i % 2 : 0] +
                                 payloads[i % 4]));
        frames.back().resize(std::max<size_t>(frames.back().size(), 60), 0);
    }
    return frames;
}

const std::vector<std::string> kFilters = {"arp",
                                           "udp dst port 53",
                                           "icmp",
                                           "vlan 100 or vlan 200",
                                           "tcp and src host 10.0.0.7",
                                           "ip host 10.0.0.3"};

// One configuration per filter on port1, each answering with the example's ARP reply.
std::string Scenario() {
    auto doc = ExampleScenario("arp-responder.json");
    auto& probes = doc["objects"][0]["children"];
    for (size_t i = 0; i < kFilters.size(); ++i) {
        probes[i] = probes[0];
        probes[i]["name"] = "probe" + std::to_string(i);
        probes[i]["children"][0]["name"] = "cfg" + std::to_string(i);
        probes[i]["children"][0]["Filter"] = kFilters[i];
    }
    return doc.dump(2);
}

using RunTest = ProgramTest;

// Each configuration's counts in the JSON results equal libpcap's matches of the capture, and
// the replies capture holds every answer; the final sample closes the series; the table printed
// at the end (not on a terminal: plain lines) and a CSV file hold the same.
TEST_F(RunTest, AReplayedCaptureCountsWhatLibpcapMatchesAndTheFilesSayTheSame) {
    const std::string capture = dir / "in.pcap", replies = dir / "out.pcap";
    const std::string json = dir / "results.json", csv = dir / "results.csv";
    WritePcap(capture, MixedFrames(3000));
    const std::string scenario = Write("run.json", Scenario());
    Outcome o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--tx", "port1=" + replies,
                        "--results", json, "--interval", "50"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const auto doc = nlohmann::json::parse(ReadAll(json));
    ASSERT_EQ(doc["results"].size(), kFilters.size()) << doc.dump(2);
    size_t transmitted = 0;
    for (size_t i = 0; i < kFilters.size(); ++i) {
        const size_t expected = ReadPcap(capture, kFilters[i]).size();
        EXPECT_GT(expected, 0u) << kFilters[i];
        auto row = doc["results"][i];
        row.erase("handle");
        row.erase("RxFrameRate");
        EXPECT_EQ(row, nlohmann::json({{"name", "cfg" + std::to_string(i)},
                                       {"port", "port1"},
                                       {"MatchedRxFrameCount", expected},
                                       {"TxFrameCount", expected},
                                       {"TurnaroundP50Us", 0},
                                       {"TurnaroundP99Us", 0},
                                       {"TurnaroundMaxUs", 0},
                                       {"NotSentTooShortCount", 0},
                                       {"NotSentRefusedCount", 0},
                                       {"NotSentTooLargeCount", 0},
                                       {"NotSentQueuedAtStopCount", 0}}))
            << kFilters[i];
        transmitted += expected;
    }
    EXPECT_EQ(ReadPcap(replies).size(), transmitted);
    ASSERT_FALSE(doc["series"].empty());
    EXPECT_EQ(doc["series"].back()["rows"][0]["MatchedRxFrameCount"],
              doc["results"][0]["MatchedRxFrameCount"]);
    // Every sample's rows are named as the final ones are.
    for (const auto& sample : doc["series"]) {
        ASSERT_EQ(sample["rows"].size(), kFilters.size()) << sample.dump();
        for (size_t i = 0; i < kFilters.size(); ++i) {
            EXPECT_EQ(sample["rows"][i]["name"], "cfg" + std::to_string(i)) << sample.dump();
            EXPECT_EQ(sample["rows"][i]["port"], "port1") << sample.dump();
            EXPECT_EQ(sample["rows"][i]["handle"], doc["results"][i]["handle"]) << sample.dump();
        }
    }
    EXPECT_TRUE(Has(o.out, "cfg0  port1")) << o.out;

    o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--results", csv, "--quiet"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "");
    const auto lines = Lines(ReadAll(csv));
    ASSERT_EQ(lines.size(), kFilters.size() + 1);
    EXPECT_EQ(lines[0],
              "name,port,handle,MatchedRxFrameCount,TxFrameCount,RxFrameRate,TurnaroundP50Us,"
              "TurnaroundP99Us,TurnaroundMaxUs,NotSentTooShortCount,NotSentRefusedCount,"
              "NotSentTooLargeCount,NotSentQueuedAtStopCount");
    EXPECT_EQ(lines[1].substr(0, 11), "cfg0,port1,");
}

// --trace: a line for each of the first frames, whole: what the frame is, the responders tried
// (none indexed here: every filter runs) and matched, what was sent; the frames after it are
// answered and counted as usual.
TEST_F(RunTest, TheTraceSaysWhatEachFrameIsAndWhatAnsweredIt) {
    const std::string capture = dir / "in.pcap";
    WritePcap(capture, MixedFrames(40));
    const std::string scenario = Write("run.json", Scenario());
    const Outcome o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--trace", "3",
                              "--quiet", "--results", dir / "r.json"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string head = " 60 B 02:00:00:00:00:0";
    EXPECT_EQ(
        o.out,
        "port1 #1 00:00:01.000000" + head +
            "1 > 02:00:00:00:00:01, ethertype ARP (0x0806), "
            "length 60: Request who-has 10.0.0.1 tell 10.0.0.1, length 46 | tried cfg0 "
            "(indexed: 1 of 6 running) | matched cfg0 | sent 60 B on port1 after 0 us\n"
            "port1 #2 00:00:01.001000" +
            head +
            "2 > 02:00:00:00:00:01, ethertype IPv4 (0x0800), "
            "length 60: 10.0.0.2.12345 > 10.0.0.1.53: UDP, length 12 | tried cfg1 (indexed: 1 "
            "of 6 running) | matched cfg1 | sent 60 B on port1 after 0 us\n"
            "port1 #3 00:00:01.002000" +
            head +
            "3 > 02:00:00:00:00:01, ethertype IPv4 (0x0800), "
            "length 60: 10.0.0.3 > 10.0.0.1: ICMP echo request, id 1, seq 0, length 20 | tried "
            "cfg2, cfg5 (indexed: 2 of 6 running) | matched cfg2, cfg5 | sent 60 B on port1 "
            "after 0 us, 60 B on port1 after 0 us\n");
    const auto doc = nlohmann::json::parse(ReadAll(dir / "r.json"));
    for (size_t i = 0; i < kFilters.size(); ++i) {
        EXPECT_EQ(doc["results"][i]["MatchedRxFrameCount"], ReadPcap(capture, kFilters[i]).size())
            << kFilters[i];
    }
}

// The frames no responder matched are counted and written, exactly those libpcap's own
// matching finds in none of the port's filters; --unmatched-limit keeps the first ones.
TEST_F(RunTest, FramesNoResponderMatchedAreCountedAndWrittenAsLibpcapFindsThem) {
    const std::string capture = dir / "in.pcap", missed = dir / "missed.pcap";
    WritePcap(capture, MixedFrames(500));
    const std::vector<Frame> expected = ReadPcapMatchingNone(capture, kFilters);
    ASSERT_GT(expected.size(), 10u);
    const std::string scenario = Write("run.json", Scenario());
    Outcome o =
        Frhost({"run", scenario, "--rx", "port1=" + capture, "--unmatched", "port1=" + missed});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(ReadPcap(missed), expected);
    EXPECT_TRUE(Has(o.out, "port port1: " + std::to_string(expected.size()) +
                               " received frame(s) matched no running responder, written to " +
                               missed))
        << o.out;
    o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--unmatched", "port1=" + missed,
                "--unmatched-limit", "5"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(ReadPcap(missed), std::vector<Frame>(expected.begin(), expected.begin() + 5));
    EXPECT_TRUE(Has(o.out, "matched no running responder, the first 5 written to " + missed))
        << o.out;
    EXPECT_EQ(
        Frhost({"run", scenario, "--rx", "port1=" + capture, "--unmatched-limit", "5"}).status, 64);
    EXPECT_EQ(
        Frhost({"run", scenario, "--rx", "port1=" + capture, "--unmatched", "port9=" + missed})
            .status,
        2);
}

// A capture's records: where each frame's 16-byte header starts in the file's bytes.
std::vector<size_t> RecordOffsets(const std::string& pcap) {
    std::vector<size_t> at;
    for (size_t pos = 24; pos + 16 <= pcap.size();) {
        at.push_back(pos);
        uint32_t length;
        std::memcpy(&length, pcap.data() + pos + 8, 4);
        pos += 16 + length;
    }
    return at;
}

// The replies of a replay kept as a golden capture: the same run passes against it; one changed
// byte, a moved timestamp, a frame more or less each fail it, naming the frame and what differs
// (a timestamp only unless --expect-ignore-time).
TEST_F(RunTest, AGoldenCaptureHoldsAReplaysAnswersFrameByFrame) {
    const std::string capture = dir / "in.pcap", golden = dir / "golden.pcap";
    WritePcap(capture, MixedFrames(300));
    const std::string scenario = Write("run.json", Scenario());
    Outcome o =
        Frhost({"run", scenario, "--rx", "port1=" + capture, "--tx", "port1=" + golden, "--quiet"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string bytes = ReadAll(golden);
    const std::vector<size_t> records = RecordOffsets(bytes);
    ASSERT_GT(records.size(), 100u);
    auto expect = [&](const std::string& name, const std::string& content,
                      std::vector<std::string> extra = {}) {
        const std::string path = Write(name, content);
        extra.insert(extra.begin(),
                     {"run", scenario, "--rx", "port1=" + capture, "--expect", "port1=" + path});
        return Frhost(extra);
    };
    o = expect("same.pcap", bytes);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "port port1 sent what " + dir / "same.pcap" + " holds (" +
                               std::to_string(records.size()) + " frames)"))
        << o.out;

    std::string changed = bytes;
    changed[records[41] + 16 + 30] ^= 0x01;  // frame 42, byte 30
    o = expect("byte.pcap", changed);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    char sent[8], wanted[8];
    std::snprintf(sent, sizeof sent, "0x%02x", uint8_t(bytes[records[41] + 16 + 30]));
    std::snprintf(wanted, sizeof wanted, "0x%02x", uint8_t(changed[records[41] + 16 + 30]));
    EXPECT_TRUE(Has(o.out, "Port port1 did not send what " + dir / "byte.pcap" +
                               " holds: frame 42: byte 30: sent " + sent + ", expected " + wanted +
                               " (configuration cfg"))
        << o.out;

    std::string later = bytes;
    later[records[7] + 4] ^= 0x01;  // frame 8's nanoseconds, one off
    o = expect("time.pcap", later);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "holds: frame 8: sent at ")) << o.out;
    EXPECT_EQ(expect("time2.pcap", later, {"--expect-ignore-time"}).status, 0);

    o = expect("short.pcap", bytes.substr(0, records.back()));
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "holds: frame " + std::to_string(records.size()) +
                               ": sent, but the golden capture has " +
                               std::to_string(records.size() - 1) + " frame(s)"))
        << o.out;
    const std::string more = bytes + bytes.substr(records.back());
    o = expect("long.pcap", more);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "holds: frame " + std::to_string(records.size() + 1) + ": not sent: " +
                               std::to_string(records.size()) + " frame(s) were sent"))
        << o.out;
    EXPECT_EQ(Frhost({"run", scenario, "--expect", "port1=" + golden}).status, 64);
}

// SIGINT ends a run with its table and database, and so does SIGINT delivered twice at once (the
// same request); SIGINT and SIGTERM end it at once, with 130 and no database.
TEST_F(RunTest, ASignalEndsTheRunWithItsResultsAndASecondEndsItAtOnce) {
    const std::string scenario = Write("run.json", Scenario());
    const std::string capture = dir / "in.pcap", db = dir / "eot.db";
    WritePcap(capture, MixedFrames(30));
    const std::vector<int> kinds[] = {{SIGINT}, {SIGINT, SIGINT}, {SIGINT, SIGTERM}};
    for (const std::vector<int>& signals : kinds) {
        const bool abort = signals.back() == SIGTERM;
        auto run = Background({"run", scenario, "--rx", "port1=" + capture, "--duration", "60",
                               "--interval", "50", "--results-db", db});
        ASSERT_TRUE(Shows(*run, " s  configurations"));  // running
        const auto before = std::chrono::steady_clock::now();
        for (int signal : signals)
            run->Signal(signal);
        const Outcome o = run->Wait();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
        EXPECT_EQ(o.status, abort ? 130 : 0) << signals.size() << o.out << o.err;
        EXPECT_TRUE(Has(o.out, abort ? "Ended at once" : "cfg5  port1")) << o.out;
        EXPECT_EQ(fs::exists(db), !abort) << signals.size();
        if (!abort) {
            EXPECT_EQ(Sqlite3(db, "SELECT Ending, Failure, ExitStatus FROM Run"),
                      std::vector<std::string>{"interrupted||0"});
        }
        fs::remove(db);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kTimeout = "2";  // the program takes longer to reach main
#else
constexpr const char* kTimeout = "0.5";
#endif

// `timeout` signals frhost and then its own process group, frhost with it: the run still ends
// with one signal and saves its results, every time. ORX_E2E_TIMEOUT_RUNS sets how many runs of
// each signal (50).
TEST_F(RunTest, TimeoutEndsTheRunWithItsResultsEveryTime) {
    const std::string scenario = Write("run.json", Scenario());
    const std::string capture = dir / "in.pcap";
    WritePcap(capture, MixedFrames(30));
    const char* env = std::getenv("ORX_E2E_TIMEOUT_RUNS");
    const int runs = env ? std::atoi(env) : 50;
    constexpr int kAtOnce = 5;
    for (const std::string signal : {"-s INT ", ""}) {  // and TERM, timeout's own
        std::mutex mutex;
        std::vector<std::string> failures;
        std::vector<std::thread> workers;
        for (int w = 0; w < kAtOnce; ++w) {
            workers.emplace_back([&, w] {
                for (int i = w; i < runs; i += kAtOnce) {
                    const std::string results = dir / ("r" + std::to_string(i) + ".json");
                    std::string out;
                    const int status = testsupport::RunCommand(
                        "timeout --preserve-status " + signal + kTimeout + " " + FRHOST_PATH +
                            " run " + scenario + " --rx port1=" + capture +
                            " --duration 60 --quiet --results " + results,
                        &out);
                    const bool saved = fs::exists(results) &&
                                       nlohmann::json::parse(ReadAll(results))["results"].size() ==
                                           kFilters.size();
                    if (status != 0 || !saved) {
                        std::lock_guard lock(mutex);
                        failures.push_back("run " + std::to_string(i) + ": status " +
                                           std::to_string(status) + ", " + out);
                    }
                }
            });
        }
        for (auto& worker : workers)
            worker.join();
        EXPECT_TRUE(failures.empty()) << "timeout " << signal << ": " << failures.size() << " of "
                                      << runs << " runs failed; " << failures[0];
    }
}

// The end-of-test file, read with sqlite3: its counters joined to the names of their
// configuration, its holder (a probe, an emulated device) and port give what the JSON says; the
// table kept from before keeps its columns; a replay has no live port; the run row says which
// run it was and how it ended.
TEST_F(RunTest, TheEndOfTestFileNamesItsRowsAndSaysHowTheRunEnded) {
    auto doc = nlohmann::json::parse(Scenario());
    auto device = doc["objects"][0]["children"][0]["children"][0];
    device["class"] = "DeviceFrameResponseConfig";
    device["name"] = "dev-cfg";
    device["Filter"] = "icmp";
    doc["objects"].push_back({{"class", "EmulatedDevice"},
                              {"name", "dev1"},
                              {"port", "@port1"},
                              {"children", {device}}});
    const std::string scenario = Write("run.json", doc.dump(2));
    const std::string capture = dir / "in.pcap", json = dir / "r.json", db = dir / "r.db";
    const std::string golden = dir / "golden.pcap";
    WritePcap(capture, MixedFrames(300));
    Outcome o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--tx", "port1=" + golden,
                        "--results", json, "--results-db", db, "--quiet"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;

    std::vector<std::string> expected;
    const auto results = nlohmann::json::parse(ReadAll(json))["results"];
    for (const auto& r : results) {
        const std::string name = r["name"];
        const std::string holder = name == "dev-cfg" ? "dev1" : "probe" + name.substr(3);
        expected.push_back("port1|" + holder + "|" + name + "|" + r["MatchedRxFrameCount"].dump() +
                           "|" + r["TxFrameCount"].dump());
    }
    ASSERT_EQ(expected.size(), kFilters.size() + 1) << results.dump();
    EXPECT_EQ(Sqlite3(db,
                      "SELECT n.PortName, n.ParentName, n.Name, r.MatchedRxFrameCount, "
                      "r.TxFrameCount FROM FrameResponseResults r "
                      "JOIN Names n ON n.Handle = r.ParentHandle ORDER BY r.ParentHandle"),
              expected);
    // The holders and the port are named too, each on the port.
    EXPECT_EQ(Sqlite3(db,
                      "SELECT Class, Name, PortName FROM Names WHERE Name IN "
                      "('port1', 'probe2', 'dev1') ORDER BY Handle"),
              (std::vector<std::string>{"Port|port1|port1", "Probe|probe2|port1",
                                        "EmulatedDevice|dev1|port1"}));
    EXPECT_EQ(
        Sqlite3(db, "SELECT group_concat(name) FROM pragma_table_info('FrameResponseResults')"),
        std::vector<std::string>{
            "ParentHandle,PortHandle,MatchedRxFrameCount,TxFrameCount,RxFrameRate"});
    EXPECT_EQ(
        Sqlite3(db, "SELECT group_concat(name) FROM pragma_table_info('LiveInterfaceResults')"),
        std::vector<std::string>{
            "Port,Interface,RxFrameCount,CaptureDropCount,InterfaceDropCount,TxFrameCount,"
            "TxFailCount,Error,StatsLastModified,RxTooLongCount,InterfaceLossCount,"
            "UnmatchedRxFrameCount,PortName,PortHandle"});
    EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM LiveInterfaceResults"),
              std::vector<std::string>{"0"});
    // Start and end are UTC times SQLite reads, in order and of today.
    const std::string runRow =
        "SELECT Scenario, Ending, Failure, ExitStatus, Version GLOB '[0-9]*.[0-9]*.[0-9]*', "
        "julianday(StartTime) <= julianday(EndTime), "
        "abs(julianday('now') - julianday(EndTime)) < 1, EndTime GLOB '*Z' FROM Run";
    EXPECT_EQ(Sqlite3(db, runRow), std::vector<std::string>{scenario + "|completed||0|1|1|1|1"});

    o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--duration", "0", "--results-db", db,
                "--quiet"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(Sqlite3(db, runRow), std::vector<std::string>{scenario + "|duration||0|1|1|1|1"});

    // A run found failed once its file is written (its answers are not the golden ones, one
    // ARP request more) says so there too, as it says it last.
    const std::string more = dir / "more.pcap";
    WritePcap(more, MixedFrames(301));
    o = Frhost({"run", scenario, "--rx", "port1=" + more, "--expect", "port1=" + golden,
                "--results-db", db, "--quiet"});
    ASSERT_EQ(o.status, 1) << o.out << o.err;
    const auto failed = Sqlite3(db, "SELECT Ending, ExitStatus, Failure FROM Run");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("failed|1|Port port1 did not send what " + golden + " holds: ", 0),
              0u)
        << failed[0];
    EXPECT_TRUE(Has(o.out, failed[0].substr(9))) << o.out;
}

// A capture some of whose frames no configuration matches, one configuration answering after a
// delay: the port's unmatched frames are those libpcap matches with none of the filters, and
// each configuration's turnaround is its profile's delay exactly (a replay), in the final table
// (without the not-sent columns while they are all 0), the JSON's rows and series, and the
// end-of-test file beside the configurations' names.
TEST_F(RunTest, UnmatchedFramesAndTurnaroundsReachTheTableTheJsonAndTheEndOfTestFile) {
    auto doc = nlohmann::json::parse(Scenario());
    doc["objects"][0]["children"][2]["children"][0]["children"][0]["Delay"] = 1500;
    const std::string scenario = Write("run.json", doc.dump(2));
    const std::string capture = dir / "in.pcap", json = dir / "r.json", db = dir / "r.db";
    WritePcap(capture, MixedFrames(300));
    const size_t unmatched = ReadPcapMatchingNone(capture, kFilters).size();
    ASSERT_GT(unmatched, 0u);
    const Outcome o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--tx",
                              "port1=" + dir / "out.pcap", "--results", json, "--results-db", db});
    ASSERT_EQ(o.status, 0) << o.out << o.err;

    const auto results = nlohmann::json::parse(ReadAll(json));
    EXPECT_EQ(results["ports"],
              nlohmann::json::array({{{"port", "port1"}, {"UnmatchedRxFrameCount", unmatched}}}));
    ASSERT_EQ(results["results"].size(), kFilters.size());
    std::vector<std::string> expected;
    for (size_t i = 0; i < kFilters.size(); ++i) {
        const int delay = i == 2 ? 1500 : 0;
        for (const auto& row : {results["results"][i], results["series"].back()["rows"][i]}) {
            EXPECT_EQ(std::vector<nlohmann::json>(
                          {row["TurnaroundP50Us"], row["TurnaroundP99Us"], row["TurnaroundMaxUs"]}),
                      std::vector<nlohmann::json>(3, delay))
                << row.dump();
        }
        const std::string us = std::to_string(delay) + ".0";
        expected.push_back("cfg" + std::to_string(i) + "|" + us + "|" + us + "|" + us + "|0|0|0|0");
    }
    EXPECT_EQ(Sqlite3(db,
                      "SELECT n.Name, a.TurnaroundP50Us, a.TurnaroundP99Us, a.TurnaroundMaxUs, "
                      "a.NotSentTooShortCount, a.NotSentRefusedCount, a.NotSentTooLargeCount, "
                      "a.NotSentQueuedAtStopCount FROM ResponderAnswerResults a "
                      "JOIN Names n ON n.Handle = a.Handle ORDER BY a.Handle"),
              expected);
    EXPECT_EQ(Sqlite3(db,
                      "SELECT u.PortName, n.Class, u.UnmatchedRxFrameCount FROM "
                      "UnmatchedFrameResults u JOIN Names n ON n.Handle = u.PortHandle"),
              std::vector<std::string>{"port1|Port|" + std::to_string(unmatched)});

    EXPECT_TRUE(Has(o.out, "TurnaroundP50Us  TurnaroundP99Us  TurnaroundMaxUs\n")) << o.out;
    const std::string cell = std::string(11, ' ') + "1500";  // under "TurnaroundP50Us"
    EXPECT_TRUE(Has(o.out, cell + "  " + cell + "  " + cell + "\n")) << o.out;
    EXPECT_FALSE(Has(o.out, "NotSent")) << o.out;
    EXPECT_TRUE(Has(o.out, "port port1: " + std::to_string(unmatched) +
                               " received frame(s) matched no running responder\n"))
        << o.out;

    // cfg5 now patches an ADD into its answers past the end of every frame it takes: none is
    // sent, each counted by its reason, and the final table shows that reason's column alone.
    auto& cfg5 = doc["objects"][0]["children"][5]["children"][0];
    cfg5["FrameConfig"] = {{"file", std::string(ORX_EXAMPLES_DIR) + "/frames/host-tcp-syn.xml"}};
    auto& profile = cfg5["children"][0];
    profile.erase("FrameConfig");
    profile["UseRxFrame"] = true;
    profile["children"] = {{{"class", "FrameResponseModifier"},
                            {"name", "past-the-end"},
                            {"Opcode", "ADD"},
                            {"Offset", 80},
                            {"Mask", "FF"},
                            {"Value", "01"}}};
    const size_t taken = ReadPcap(capture, kFilters[5]).size();
    const Outcome patched = Frhost({"run", Write("patched.json", doc.dump(2)), "--rx",
                                    "port1=" + capture, "--results", json, "--results-db", db});
    ASSERT_EQ(patched.status, 0) << patched.out << patched.err;
    const auto row = nlohmann::json::parse(ReadAll(json))["results"][5];
    EXPECT_EQ(std::vector<nlohmann::json>(
                  {row["MatchedRxFrameCount"], row["TxFrameCount"], row["NotSentTooShortCount"]}),
              std::vector<nlohmann::json>({taken, 0, taken}))
        << row.dump();
    EXPECT_EQ(Sqlite3(db,
                      "SELECT a.NotSentTooShortCount, a.NotSentRefusedCount FROM "
                      "ResponderAnswerResults a JOIN Names n ON n.Handle = a.Handle "
                      "WHERE n.Name = 'cfg5'"),
              std::vector<std::string>{std::to_string(taken) + "|0"});
    EXPECT_TRUE(Has(patched.out, "TurnaroundMaxUs  NotSentTooShortCount\n")) << patched.out;
}

// A run with nothing to feed its responders (in-process ports, no --rx or --iface; --tx only
// writes) is a usage error, found before anything is applied.
TEST_F(RunTest, ARunWithoutTrafficIsAUsageError) {
    const std::string scenario = Write("run.json", Scenario());
    const Outcome o = Frhost({"run", scenario, "--tx", "port1=" + dir / "out.pcap", "--duration",
                              "1", "--results", dir / "r.json"});
    EXPECT_EQ(o.status, 64);
    EXPECT_EQ(o.err,
              "frhost: no traffic: give --rx, --iface, or a frild with --pcap-in or --iface\n");
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(dir / "r.json"));
    EXPECT_FALSE(fs::exists(dir / "out.pcap"));
}

// A capture that does not fit on its disk fails the run, naming the file and the system's
// reason, and the capture written there before stays whole. Needs root to mount a small tmpfs.
TEST_F(RunTest, ARepliesCaptureThatFillsTheDiskFailsTheRunAndKeepsTheOldFile) {
    const std::string small = dir / "small";
    fs::create_directories(small);
    if (::geteuid() != 0 ||
        std::system(("mount -t tmpfs -o size=64k tmpfs " + small + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("umount " + at).c_str()); }
    } unmount{small};
    const std::string capture = dir / "in.pcap", replies = small + "/out.pcap";
    const std::string scenario = Write("run.json", Scenario());
    WritePcap(capture, MixedFrames(20));
    Outcome o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--tx", "port1=" + replies});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string before = ReadAll(replies);
    ASSERT_FALSE(before.empty());

    // About 20,000 replies of 76 bytes or more: far more than the 64 KiB left.
    WritePcap(capture, MixedFrames(20000));
    o = Frhost({"run", scenario, "--rx", "port1=" + capture, "--tx", "port1=" + replies});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(Has(o.out, "cannot write capture " + replies + ": No space left on device"))
        << o.out << o.err;
    EXPECT_EQ(ReadAll(replies), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(small), {}), 1) << "only out.pcap";
}

// What a terminal `columns` wide shows of `bytes` (text, CR, LF, and the cursor-up and erase
// sequences the live view writes), one string per row, lines wider than it wrapped.
std::vector<std::string> Screen(const std::string& bytes, size_t columns) {
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t end = i + 2, n = 0;
            for (; end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]));
                 ++end)
                n = n * 10 + static_cast<size_t>(bytes[end] - '0');
            if (end == bytes.size())
                break;
            if (bytes[end] == 'A')
                row -= std::min(row, std::max<size_t>(n, 1));
            if (bytes[end] == 'J' || bytes[end] == 'K')
                rows[row].resize(std::min(rows[row].size(), column));
            if (bytes[end] == 'J')
                rows.resize(row + 1);
            i = end;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n' || column == columns) {
            if (++row == rows.size())
                rows.emplace_back();
            column = 0;
            if (c != '\n')
                --i;  // wrapped: the character goes on the next row
        } else {
            rows[row].resize(std::max(rows[row].size(), column + 1), ' ');
            rows[row][column++] = c;
        }
    }
    return rows;
}

// On a terminal narrower than its lines, the live view redraws itself in place, says how to
// stop, and stays when Ctrl-C ends the run (with its results): the final table goes below it.
TEST_F(RunTest, OnATerminalCtrlCLeavesTheLiveViewAndTheFinalTableBelowIt) {
    const std::string scenario = Write("run.json", Scenario());
    const std::string capture = dir / "in.pcap";
    WritePcap(capture, MixedFrames(30));
    constexpr size_t kColumns = 40;
    winsize size{};
    size.ws_row = 30;
    size.ws_col = kColumns;
    std::vector<std::string> args = {"env",        "-u",     "ORX_LOG",    FRHOST_PATH,
                                     "run",        scenario, "--rx",       "port1=" + capture,
                                     "--duration", "60",     "--interval", "300"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const std::string kHint = "Ctrl-C: stop and save; again: abort";
    auto views = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(kHint); at != std::string::npos; at = text.find(kHint, at + 1))
            ++n;
        return n;
    };
    std::string bytes;
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;  // the program ended: the terminal has no writer left
            bytes.append(buffer, static_cast<size_t>(n));
        }
        // Ctrl-C right after the third view, well before the next one.
        if (!interrupted && views(bytes) >= 3)
            interrupted = ::write(master, "\x03", 1) == 1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(master);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(interrupted) << bytes;
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << bytes;

    // One live view (the earlier ones erased), its header whole, then the final table below it:
    // each configuration twice.
    std::string text;
    std::vector<size_t> headers, tables, cfg0;
    const std::vector<std::string> rows = Screen(bytes, kColumns);
    for (size_t i = 0; i < rows.size(); ++i) {
        text += rows[i] + '\n';
        if (rows[i].find(" s  Ctrl-C: stop") != std::string::npos &&
            std::isdigit(static_cast<unsigned char>(rows[i][0])))
            headers.push_back(i);
        if (rows[i].rfind("name  port   handle", 0) == 0)
            tables.push_back(i);
        if (rows[i].rfind("cfg0  port1", 0) == 0)
            cfg0.push_back(i);
    }
    ASSERT_EQ(headers.size(), 1u) << text;
    ASSERT_EQ(tables.size(), 2u) << text;
    EXPECT_EQ(cfg0.size(), 2u) << text;
    EXPECT_LT(headers[0], tables[0]) << text;
    EXPECT_FALSE(Has(text, "^C")) << text;
}

}  // namespace
