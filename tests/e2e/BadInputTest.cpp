// Bad input through the real programs: each case must end within a time limit, by exiting (no
// signal) with its stated status (1 when a run, apply or validation fails or frild cannot start,
// 2 when an input cannot be loaded or an output written, 64 for usage errors), print one error
// line that names the file, option or JSON path at fault (a validation message followed by the
// line that says where its object is), and leave no output file behind.

#include "Captures.h"
#include "ProgramTest.h"

namespace {

using namespace e2etest;

// "$D/" stands for the case's directory, "$E/" for the examples, "$G" for a sound scenario.
struct Case {
    std::string command;  // the program and its arguments, split at spaces
    int status;
    std::string says;        // each of its parts between " | " must be in the one error line
    std::string noOutput{};  // files, split at spaces, that must not exist afterwards
};

// The arp-responder example with its reply frame given as `frame`, its module's IL at `il`.
std::string Scenario(const std::string& frame = "", const std::string& il = "inproc") {
    auto doc = ExampleScenario("arp-responder.json");
    doc["modules"][0]["il"] = il;
    if (!frame.empty())
        doc["objects"][0]["children"][0]["children"][0]["children"][0]["FrameConfig"]["file"] =
            frame;
    return doc.dump(2);
}

// The bad files every case may use, in a directory of the test's own.
class BadInputFiles : public ProgramTest {
  protected:
    void SetUp() override {
        // Bytes that are neither JSON nor XML nor a capture: zeros, high bytes, a '<' here and
        // there.
        std::string garbage;
        for (int i = 0; i < 128; ++i)
            garbage += std::string("\x80<\xff\0", 4);
        for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"garbage.json", garbage},
                 {"unknown-class.json", R"({"objects": [{"class": "NoSuchClass", "name": "x"}]})"},
                 {"good.json", Scenario()},
                 {"frild.json", Scenario("", "tcp://127.0.0.1:9")},
                 {"missing-frame.json", Scenario("nope.xml")},
                 {"garbage-frame.json", Scenario("garbage.xml")},
                 {"shared.json", R"({"modules": [{"name": "m1",
                    "capabilities": {"supportsFrameResponder": true}}], "objects": [{"class":
                    "Port", "name": "port1", "module": "m1", "index": 0,
                    "children": [{"class": "Probe", "name": "port1"}]}]})"},
                 {"garbage.xml", garbage},
                 {"bad.xml", R"(<frame><pdu name="x" type="ipv4:IPv5"/></frame>)"},
                 {"garbage.pcap", garbage},
                 {"empty.pcap", ""}}) {
            Write(name, bytes);
        }
        WritePcap(dir / "good.pcap", {ArpRequest()});
        // A second record cut after its header and 14 bytes.
        WritePcap(dir / "cut.pcap", {ArpRequest(), ArpRequest()});
        fs::resize_file(dir / "cut.pcap", fs::file_size(dir / "cut.pcap") - 28);
        fs::create_directories(dir.Path() / "dir");
    }

    std::string Expand(std::string text) const {
        for (const auto& [from, to] :
             std::vector<std::pair<std::string, std::string>>{{"$D/", dir.Path().string() + "/"},
                                                              {"$E/", ORX_EXAMPLES_DIR "/"},
                                                              {"$G", dir / "good.json"}}) {
            for (size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        }
        return text;
    }

    // What every case must see; `where` names the case in failures.
    void ExpectRefused(const Outcome& run, int status, const std::vector<std::string>& says,
                       const std::string& where) const {
        EXPECT_FALSE(run.timedOut) << where << ": still running after the time limit";
        EXPECT_EQ(run.signal, 0) << where << ": ended by signal " << run.signal;
        EXPECT_EQ(run.status, status) << where << "\n" << run.out << run.err;
        // The lines printed, without CLI11's hint that follows a usage error; a validation
        // message's line saying where its object is belongs to the message.
        std::vector<std::string> lines;
        for (const std::string& line : Lines(run.out + run.err)) {
            if (line.starts_with("  at ") && !lines.empty()) {
                lines.back() += "\n" + line;
            } else if (!line.empty() && line != "Run with --help for more information.") {
                lines.push_back(line);
            }
        }
        ASSERT_EQ(lines.size(), 1u) << where << ": expected one error line, got\n"
                                    << run.out << run.err;
        for (const std::string& s : says)
            EXPECT_NE(lines[0].find(Expand(s)), std::string::npos) << where << ": " << lines[0];
        // Nothing half-written anywhere in the directory.
        for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
            EXPECT_EQ(e.path().string().find(".partial-"), std::string::npos) << where;
    }
};

class BadInputTest : public BadInputFiles, public ::testing::WithParamInterface<Case> {};

TEST_P(BadInputTest, EndsWithOneErrorAndLeavesNoOutput) {
    const Case& c = GetParam();
    std::vector<std::string> argv;
    for (const std::string& word : Split(Expand(c.command), " "))
        argv.push_back(word == "frhost" ? FRHOST_PATH : word == "frild" ? kFrild : word);
    ExpectRefused(Process(argv, dir / "stdout", dir / "stderr").Wait(), c.status,
                  Split(c.says, " | "), c.command);
    for (const std::string& file : Split(c.noOutput, " "))
        EXPECT_FALSE(fs::exists(Expand(file))) << c.command << ": " << Expand(file) << " was left";
}

INSTANTIATE_TEST_SUITE_P(
    Usage, BadInputTest,
    ::testing::Values(Case{"frhost", 64, "frhost: A subcommand is required"},
                      Case{"frhost frobnicate", 64,
                           "frhost: unknown subcommand \"frobnicate\" (the subcommands are "
                           "version validate filter frame expand apply run)"},
                      Case{"frhost --log framework version", 64, "--log"},
                      Case{"frhost --curve-key $D/nope.key_secret apply $G", 2,
                           "frhost: --curve-key $D/nope.key_secret: no such key file"}));

INSTANTIATE_TEST_SUITE_P(
    Validate, BadInputTest,
    ::testing::Values(
        Case{"frhost validate $D/garbage.json", 2, "$D/garbage.json:1:1: JSON syntax error"},
        Case{"frhost validate $D/missing-frame.json", 2,
             "objects[0].children[0].children[0].children[0].FrameConfig.file: cannot read "
             "\"nope.xml\" | no such file"},
        Case{"frhost validate $D/garbage-frame.json", 1,
             "probe1: Profile has an invalid frame config: line 1: frame description is not XML | "
             "\n  at port1/probe1/cfg1/reply: objects[0].children[0].children[0].children[0]"},
        Case{"frhost validate $D/nope.json", 2, "$D/nope.json: no such file"}));

INSTANTIATE_TEST_SUITE_P(
    FilterAndFrame, BadInputTest,
    ::testing::Values(Case{"frhost filter $D/bad.xml", 1,
                           "$D/bad.xml: Invalid filter  | ipv4:IPv5"},
                      Case{"frhost filter $D/dir", 2, "cannot read $D/dir: not a regular file"},
                      Case{"frhost frame $D/garbage.xml --pcap $D/f.pcap", 1,
                           "$D/garbage.xml: line 1: frame description is not XML", "$D/f.pcap"},
                      Case{"frhost frame $E/frames/arp-reply.xml --pcap $D/dir", 2,
                           "--pcap $D/dir: it is a directory"}));

INSTANTIATE_TEST_SUITE_P(
    Apply, BadInputTest,
    ::testing::Values(
        Case{"frhost apply $D/unknown-class.json", 2, "unknown class \"NoSuchClass\""},
        Case{"frhost apply $G --start --pcap-in port1=$D/garbage.pcap --pcap-out port1=$D/out.pcap",
             1, "cannot read capture $D/garbage.pcap: unknown file format", "$D/out.pcap"},
        Case{"frhost apply $G --pcap-in nope=$D/good.pcap", 1,
             "\"nope\" is not a port of the scenario"},
        Case{"frhost apply $D/shared.json --pcap-in port1=$D/good.pcap", 1,
             "$D/shared.json: more than one object is named \"port1\": objects[0] and "
             "objects[0].children[0]"},
        Case{"frhost apply $G --pcap-in port1", 64, "\"port1\": expected PORT=FILE"},
        Case{"frhost apply $G --pcap-in port1=$D/good.pcap --pcap-out port1=$D/nowhere/out.pcap", 2,
             "--pcap-out port1=$D/nowhere/out.pcap: no such directory"},
        Case{"frhost apply $G --results-json $D/nowhere/r.json", 2,
             "--results-json $D/nowhere/r.json: no such directory"},
        Case{"frhost apply $G --results-json $D/r.json --results-db $D/./r.json", 2,
             "--results-db $D/./r.json: the same file is also given as --results-json",
             "$D/r.json"}));

INSTANTIATE_TEST_SUITE_P(
    Run, BadInputTest,
    ::testing::Values(
        Case{"frhost run $G --quiet --rx port1=$D/empty.pcap --tx port1=$D/tx.pcap", 2,
             "cannot read capture $D/empty.pcap: truncated dump file", "$D/tx.pcap"},
        Case{"frhost run $G --quiet --rx port1=$D/cut.pcap --tx port1=$D/tx.pcap --results "
             "$D/r.json --results-db $D/r.db",
             1, "cannot read frame 2 of capture $D/cut.pcap: truncated dump file",
             "$D/tx.pcap $D/r.json $D/r.db"},
        Case{"frhost run $D/frild.json --rx port1=$D/good.pcap", 2,
             "replay its captures with frild there"},
        Case{"frhost run $G --quiet --rx port1=$D/good.pcap --rx port1=$D/good.pcap", 64, "port1"},
        Case{"frhost run $G --quiet --rx port1=$D/good.pcap --tx port1=$D/dir", 2,
             "--tx port1=$D/dir: it is a directory"},
        Case{"frhost run $G --quiet --iface port1=orxnosuch0 --duration 1", 2,
             "interface orxnosuch0"},
        Case{"frhost run $G --quiet --iface port1=lo --capture-buffer port1=lots", 64,
             "--capture-buffer port1=lots: capture buffer \"lots\" is not a whole number of MiB "
             "from 1 to 2047"},
        Case{"frhost run $G --quiet --iface port1=lo --capture-buffer port1=2048", 64,
             "--capture-buffer port1=2048 | from 1 to 2047"},
        Case{"frhost run $G --quiet --capture-buffer port1=8", 64,
             "--capture-buffer port1=8: port port1 has no --iface"},
        Case{"frhost run $G --quiet --iface port1=lo --xdp port1=fast", 64,
             "--xdp port1=fast: \"fast\" is no XDP mode: give auto, on or off"},
        Case{"frhost run $G --quiet --iface port1=lo --xdp port1", 64,
             "--xdp \"port1\": expected PORT=auto|on|off"},
        Case{"frhost run $G --quiet --iface port1=lo --xdp port1=off --xdp port1=auto", 64,
             "--xdp | port port1 is given twice"},
        Case{"frhost run $G --quiet --xdp port1=off", 64,
             "--xdp port1=off: port port1 has no --iface"},
        Case{"frhost --log framework=loud run $G --quiet", 64, "--log | \"framework=loud\""},
        Case{"frhost run $G --quiet --results $D/r.txt", 64, "--results | ending in .json or .csv",
             "$D/r.txt"}));

INSTANTIATE_TEST_SUITE_P(
    Frild, BadInputTest,
    ::testing::Values(
        Case{"frild --bind ipc://$D/frild --ports 2 --pcap-in 0=$D/good.pcap --pcap-out "
             "1=$D/nowhere/out.pcap",
             1, "cannot write capture $D/nowhere/out.pcap: No such file or directory"},
        Case{"frild --bind ipc://$D/nowhere/frild --ports 2 --pcap-in 0=$D/good.pcap --pcap-out "
             "1=$D/out.pcap",
             1, "cannot bind ipc://$D/nowhere/frild", "$D/out.pcap"},
        Case{"frild --bind ipc://$D/frild --ports 2 --iface 0=orxnosuch0", 1,
             "interface orxnosuch0"},
        Case{"frild --bind ipc://$D/frild --ports 2 --iface 0=lo --capture-buffer 0=0", 64,
             "--capture-buffer 0=0: capture buffer \"0\" is not a whole number of MiB from 1 to "
             "2047"},
        Case{"frild --bind ipc://$D/frild --ports 2 --iface 0=lo --capture-buffer 1=8", 64,
             "--capture-buffer: port 1 has no --iface"},
        Case{"frild --bind ipc://$D/frild --ports 2 --iface 0=lo --xdp 0=yes", 64,
             "--xdp 0=yes: \"yes\" is no XDP mode: give auto, on or off"},
        Case{"frild --bind ipc://$D/frild --ports 2 --iface 0=lo --xdp 1=off", 64,
             "--xdp: port 1 has no --iface"},
        Case{"frild --bind ipc://$D/frild --ports 2 --iface 0=lo --xdp 0=off --xdp 0=auto", 64,
             "--xdp: port 0 is given twice"},
        Case{"frild --bind ipc://$D/frild --ports 2 --log frild=loud", 64,
             "--log \"frild=loud\""}));

// A capture that frild accepts at start (its header is sound) but that breaks mid-record: the
// replay fails on the host with the daemon's reason, frild keeps serving, and its output
// capture is not left half-written.
using FrildBadInputTest = BadInputFiles;

TEST_F(FrildBadInputTest, AReplayThatBreaksMidRecordFailsTheRunAndLeavesNoCapture) {
    const std::string cut = dir / "cut.pcap", out = dir / "out.pcap";
    Frild frild({"--bind", Frild::kAnyLoopbackPort, "--ports", "1", "--pcap-in", "0=" + cut,
                 "--pcap-out", "0=" + out},
                dir / "frild.log");
    const std::string remote = Write("remote.json", Scenario("", frild.Endpoint()));
    EXPECT_FALSE(fs::exists(out));  // nothing is written before a replay completes

    ExpectRefused(Frhost({"run", remote, "--quiet"}), 1,
                  {"Traffic of " + frild.Endpoint(), "cannot read frame 2 of capture " + cut},
                  "frild replay of a capture cut mid-record");
    EXPECT_FALSE(fs::exists(out));

    // Still serving: a sound capture in its place replays, and the counts come back.
    fs::copy_file(dir / "good.pcap", cut, fs::copy_options::overwrite_existing);
    const Outcome o = Frhost({"run", remote, "--quiet", "--results", dir / "r.csv"});
    EXPECT_EQ(o.status, 0) << o.out << o.err << frild.Log();
    EXPECT_EQ(ReadPcap(out).size(), 1u);
    std::string row = Lines(ReadAll(dir / "r.csv")).at(1);  // without its handle
    EXPECT_EQ(row.erase(11, row.find(',', 11) - 11).substr(0, 16), "cfg1,port1,,1,1,");
}

}  // namespace
