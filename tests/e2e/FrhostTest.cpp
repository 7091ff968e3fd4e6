// The built frhost program, with the plug-ins that sit next to it, run as a user would: what
// validate, filter, frame and apply print, what an apply leaves on the test port and in the
// results files, and applies through frild daemons that die, are restarted or want CURVE keys.

#include <map>
#include <tuple>

#include "Captures.h"
#include "ProgramTest.h"
#include "SqlRows.h"

namespace {

using namespace e2etest;

// The example's ARP reply, as `frhost frame` prints it.
const std::string kArpReply =
    "001094000002020000000001080600010800060400020200000000010a0000010010940000020a000002";

// Whitespace-separated cells of a printed table row.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; in >> cell;)
        cells.push_back(cell);
    return cells;
}

class FrhostTest : public ProgramTest {
  protected:
    // The arp-responder example with its module's "il" set to `il` (JSON).
    std::string RemoteScenario(const nlohmann::json& il) const {
        auto doc = ExampleScenario("arp-responder.json");
        doc["modules"][0]["il"] = il;
        return Write("remote.json", doc.dump());
    }
};

TEST_F(FrhostTest, VersionPrintsOneLinePerPlugin) {
    int plugins = 0;
    for (const auto& e : fs::directory_iterator(fs::path(FRHOST_PATH).parent_path()))
        plugins += e.path().string().ends_with(".plugin.so") ? 1 : 0;
    ASSERT_GT(plugins, 0);
    Outcome o = Frhost({"version"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "") << "nothing but the versions is printed";
    EXPECT_EQ(Lines(o.out).size(), static_cast<size_t>(plugins)) << o.out;
    EXPECT_FALSE(Has(o.out, "\n\n")) << o.out;
}

TEST_F(FrhostTest, ValidateFilterAndFramePrintWhatTheyFind) {
    const std::string pcap = dir / "reply.pcap";
    const std::string failed = "Auto Frame Response validation failed for ";
    // Each message, then the object it is about: its names (an unnamed one's is its class and
    // handle) and where the file has it.
    const std::string noFilter =
        "  at port1/probe1/no-filter: objects[0].children[0].children[0]\n";
    const std::string profile =
        "  at port2/probe2/patch-too-far/patch: objects[1].children[0].children[0].children[0]\n";
    const std::string modifier =
        "  at port2/probe2/patch-too-far/patch/FrameResponseModifier 16: "
        "objects[1].children[0].children[0].children[0].children[0]\n";
    const std::string faulty =
        failed + "probe1: Invalid filter Filter is empty\n" + noFilter + failed +
        "probe1: No response profiles configured\n" + noFilter + failed +
        "probe2: Modifier definition extends 48 byte(s) beyond the end of the filter "
        "definition.\n" +
        modifier + failed + "probe2: Modifier Value is too long by 1 byte(s)\n" + modifier +
        failed + "probe2: Profile with transmit port not in the correct port group\n" + profile;
    // Two ports on one card without the capability: the same lines for each, about the module.
    const std::string unsupported = failed +
                                    "//127.0.0.1/1: Frame Response is not supported for "
                                    "this card\n  at mod1: modules[0]\n";
    auto card = ExampleScenario("unsupported-card.json");
    std::string second = card["objects"][0].dump();
    for (size_t at; (at = second.find("port1")) != std::string::npos;)
        second[at + 4] = '2';
    card["objects"].push_back(nlohmann::json::parse(second));
    card["objects"][1]["index"] = 1;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"validate", Example("scenarios/arp-responder.json")},
         0,
         "valid: 1 configuration on 1 port\n"},
        {{"validate", Example("scenarios/faulty-configs.json")}, 1, faulty},
        {{"apply", Example("scenarios/faulty-configs.json")}, 1, faulty},
        {{"validate", Write("card.json", card.dump())}, 1, unsupported + unsupported},
        {{"filter", Example("frames/vlan-filter.xml")}, 0, "vlan 100 and src host 10.0.0.1\n"},
        {{"filter", Example("frames/udp-dns-filter.xml")},
         0,
         "src host 10.0.0.2 and udp and dst port 53\n"},
        {{"filter", Example("frames/icmp-echo-filter.xml")},
         0,
         "dst host 10.0.0.1 and ether[34] = 0x08\n"},
        {{"filter", Example("frames/arp-request-filter.xml")},
         0,
         "ether dst ff:ff:ff:ff:ff:ff and ether[20:2] = 0x0001 and ether[38:4] = 0x0a000001\n"},
        {{"frame", Example("frames/arp-reply.xml"), "--pcap", pcap},
         0,
         kArpReply + "\neth1 offset 0 length 14\narp1 offset 14 length 28\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = Frhost(c.args);
        EXPECT_EQ(o.status, c.status) << c.args[0] << ' ' << c.args[1] << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << c.args[0] << ' ' << c.args[1];
        EXPECT_EQ(o.err, "") << c.args[0] << ' ' << c.args[1];
    }
    EXPECT_EQ(ReadPcap(pcap), std::vector<Frame>{FromHex(kArpReply)});
}

// What libpcap says of a filter it refuses, compiled as a test port compiles it.
std::string CompileError(const std::string& filter) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    bpf_program program{};
    std::string error;
    if (pcap_compile(dead, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0) {
        pcap_freecode(&program);
    } else {
        error = pcap_geterr(dead);
    }
    pcap_close(dead);
    return error;
}

// validate compiles the filter each active configuration sends (its Filter, or the expression
// of its frame description when it uses that) as a test port does at apply, counts the
// configurations and the ports that hold them (a device's configuration is on the device's
// port), and reports a filter libpcap refuses with where it is, as the apply fails on it.
TEST_F(FrhostTest, ValidateCompilesTheFilterEachConfigurationSendsAndCountsThem) {
    const std::string bad = "udp and and";
    const std::string refused = CompileError(bad);
    ASSERT_NE(refused, "");
    auto doc = ExampleScenario("arp-responder.json");
    const nlohmann::json reply = doc["objects"][0]["children"][0]["children"][0]["children"][0];
    auto config = [&](const std::string& className, const std::string& name,
                      const nlohmann::json& properties) {
        nlohmann::json c = {{"class", className}, {"name", name}, {"children", {reply}}};
        c.update(properties);
        return c;
    };
    doc["objects"].push_back(
        {{"class", "Port"},
         {"name", "port2"},
         {"module", "mod1"},
         {"index", 1},
         {"Online", true},
         {"children",
          {{{"class", "Probe"},
            {"name", "probe2"},
            {"children",
             {config("ProbeFrameResponseConfig", "by-frame",
                     {{"UseFrameConfigFilter", 1},
                      {"FrameConfig", {{"file", Example("frames/arp-request-filter.xml")}}},
                      {"Filter", bad}}),
              config("ProbeFrameResponseConfig", "off",
                     {{"Active", false}, {"Filter", bad}})}}}}}});
    doc["objects"].push_back(
        {{"class", "EmulatedDevice"},
         {"name", "dev1"},
         {"port", "@port2"},
         {"children", {config("DeviceFrameResponseConfig", "dev-cfg", {{"Filter", "icmp"}})}}});
    Outcome o = Frhost({"validate", Write("valid.json", doc.dump())});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "valid: 3 configurations on 2 ports\n");
    EXPECT_EQ(o.err, "");

    doc["objects"][0]["children"][0]["children"][0]["Filter"] = bad;
    const std::string path = Write("bad-filter.json", doc.dump());
    o = Frhost({"validate", path});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "Filter \"" + bad + "\" of port1/probe1/cfg1 does not compile: " + refused +
                         "\n  at port1/probe1/cfg1: objects[0].children[0].children[0]\n");
    EXPECT_EQ(o.err, "");
    o = Frhost({"apply", path});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(Has(o.out, "\"" + bad + "\" does not compile: " + refused)) << o.out;
}

// Three ARP requests and a UDP datagram replayed into the started example: three answers, and
// the counts the same on the test port, in the printed table and its roll-up to the port, the
// JSON and the database.
TEST_F(FrhostTest, AStartedResponderAnswersAReplayedCaptureAndTheResultsSayTheSame) {
    const std::string requests = dir / "requests.pcap", replies = dir / "replies.pcap";
    WritePcap(requests, {ArpRequest(), ArpRequest(), ArpRequest(), UdpDatagram()});
    const std::string example = Example("scenarios/arp-responder.json");
    Outcome o = Frhost({"apply", example, "--start", "--pcap-in", "port1=" + requests, "--pcap-out",
                        "port1=" + replies, "--show"});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Lines(o.out)[0], "module mod1 (inproc)");
    EXPECT_TRUE(Has(o.out, "filter \"arp\" running matched 3 transmitted 3")) << o.out;
    // Started, the port says how it finds the responder for a frame.
    EXPECT_TRUE(Has(o.out,
                    "  port 0 dispatch: 0 of 1 running responder(s) indexed, 1 run on "
                    "every frame\n    run on every frame: "))
        << o.out;
    // The example's 42-byte ARP reply, padded to 60 bytes on transmit.
    EXPECT_EQ(ReadPcap(replies), std::vector<Frame>(3, FromHex(kArpReply + std::string(36, '0'))));

    const std::string json = dir / "results.json", db = dir / "results.db";
    o = Frhost({"--log", "content.traffic.responder=debug", "apply", example, "--start",
                "--pcap-in", "port1=" + requests, "--results", "--results-json", json,
                "--results-db", db, "--view", "port"});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    // name, port, handle, matched, transmitted, rate; then the port's matched, transmitted, rate
    // and sources
    const std::vector<std::string> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 5u) << o.out;
    EXPECT_EQ(Cells(lines[0]), Cells("name port handle MatchedRxFrameCount TxFrameCount "
                                     "RxFrameRate"));
    const std::vector<std::string> row = Cells(lines[1]);
    ASSERT_EQ(row.size(), 6u) << lines[1];
    EXPECT_EQ(Cells(lines[1]), Cells("cfg1 port1 " + row[2] + " 3 3 " + row[5]));
    EXPECT_EQ(lines[2], "FrameResponseResultProvider by port");
    EXPECT_EQ(Cells(lines[4]), Cells("port1 " + Cells(lines[4]).at(1) + " 3 3 " + row[5] + " 1"));
    // The subscription's query, as the debug log shows it.
    EXPECT_TRUE(Has(o.err,
                    "SELECT PrimaryHandle, MatchedRxFrameCount, TxFrameCount, RxFrameRate "
                    "FROM ResponderProfileResults WHERE (StatsLastModified > "
                    "%LastNotificationTime%) AND PrimaryHandle IN (" +
                        row[2] + ") GROUP BY PrimaryHandle"))
        << o.err;
    // The JSON and the end-of-test database (read with SQLite itself) hold the same row.
    EXPECT_EQ(nlohmann::json::parse(ReadAll(json)),
              nlohmann::json::parse(R"([{"name": "cfg1", "port": "port1", "handle": )" + row[2] +
                                    R"(, "MatchedRxFrameCount": 3, "TxFrameCount": 3, )"
                                    R"("RxFrameRate": )" +
                                    row[5] + "}]"));
    EXPECT_EQ(SqlRows(db,
                      "SELECT ParentHandle, PortHandle > 0, MatchedRxFrameCount, "
                      "TxFrameCount, RxFrameRate, typeof(MatchedRxFrameCount) FROM "
                      "FrameResponseResults"),
              std::vector<std::string>{row[2] + "|1|3|3|" + row[5] + "|integer"});
}

// The live example names the fields its modifiers patch; its answers to the requests of its
// filter frames are those of the same recipes written by offset, byte for byte.
TEST_F(FrhostTest, AnExampleByFieldNamesAnswersAsItsRecipesByOffsetDo) {
    std::vector<Frame> requests;
    for (const char* frame : {"host-arp-request.xml", "host-echo-request.xml"}) {
        const std::string pcap = dir / (std::string(frame) + ".pcap");
        const Outcome o =
            Frhost({"frame", Example(std::string("frames/") + frame), "--pcap", pcap});
        ASSERT_EQ(o.status, 0) << o.err;
        for (const Frame& f : ReadPcap(pcap))
            requests.push_back(f);
    }
    const std::string in = dir / "requests.pcap";
    WritePcap(in, requests);
    auto replies = [&](const nlohmann::json& scenario, const std::string& name) {
        const std::string out = dir / (name + ".pcap");
        const Outcome o = Frhost({"apply", Write(name + ".json", scenario.dump()), "--start",
                                  "--pcap-in", "port1=" + in, "--pcap-out", "port1=" + out});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        return ReadPcap(out);
    };
    auto named = ExampleScenario("live-responder.json");
    const std::vector<Frame> byName = replies(named, "named");
    auto& configs = named["objects"][0]["children"][0]["children"];
    auto modifiers = [](const std::vector<std::string>& offsets) {
        nlohmann::json list = nlohmann::json::array();
        for (const std::string& m : offsets)
            list.push_back(
                nlohmann::json::parse(R"({"class": "FrameResponseModifier", )" + m + "}"));
        return list;
    };
    configs[0]["children"][0]["children"] = modifiers({
        R"("Opcode": "COPY", "Offset": 0, "Mask": "FFFFFFFFFFFF", "From": 6)",
        R"("Offset": 6, "Mask": "FFFFFFFFFFFF", "Value": "02000000000A")",
        R"("Offset": 20, "Mask": "FFFF", "Value": "0002")",
        R"("Offset": 22, "Mask": "FFFFFFFFFFFF", "Value": "02000000000A")",
        R"("Opcode": "COPY", "Offset": 28, "Mask": "FFFFFFFF", "From": 38)",
        R"("Opcode": "COPY", "Offset": 32, "Mask": "FFFFFFFFFFFFFFFFFFFF", "From": 22)",
    });
    configs[1]["children"][0]["children"] = modifiers({
        R"("Opcode": "COPY", "Offset": 0, "Mask": "FFFFFFFFFFFF", "From": 6)",
        R"("Opcode": "COPY", "Offset": 6, "Mask": "FFFFFFFFFFFF", "From": 0)",
        R"("Opcode": "COPY", "Offset": 26, "Mask": "FFFFFFFF", "From": 30)",
        R"("Opcode": "COPY", "Offset": 30, "Mask": "FFFFFFFF", "From": 26)",
        R"("Offset": 34, "Mask": "FF", "Value": "00")",
    });
    // An ARP reply and an echo reply, each to the asker (02:00:00:00:00:0b).
    ASSERT_EQ(byName.size(), 2u);
    for (const Frame& reply : byName)
        EXPECT_EQ(orx::text::HexEncode(reply.data(), 6), "02000000000b");
    EXPECT_EQ(byName, replies(named, "offsets"));
}

// A frild killed, first between two applies and then, restarted on the same endpoint, while the
// host waits for its answer (stopped first, so that it cannot answer before): each apply fails
// within its timeout naming the request, and the daemon started again serves the next apply.
TEST_F(FrhostTest, ApplyThroughAFrildThatDiesFailsInTimeAndARestartedOneServesAgain) {
    auto frild = std::make_unique<Frild>(
        std::vector<std::string>{"--bind", Frild::kAnyLoopbackPort, "--ports", "2"},
        dir / "frild.log");
    const std::string endpoint = frild->Endpoint();
    const std::string path = RemoteScenario(endpoint);
    Outcome o = Frhost({"--timeout", "5000", "apply", path, "--show"});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    EXPECT_EQ(Lines(o.out)[0], "module mod1 (" + endpoint + ")");
    EXPECT_TRUE(Has(o.out, "filter \"arp\" stopped")) << o.out;
    EXPECT_TRUE(Has(o.out, "response on port 0 after 0 us: 42 bytes")) << o.out;

    frild->Kill(SIGKILL);
    o = Frhost({"--timeout", "300", "apply", path});
    EXPECT_EQ(o.status, 1);
    // The failure once, naming the module and what it did not answer; no log lines unless
    // asked for.
    EXPECT_EQ(o.out, "mod1 (" + endpoint +
                         "): No response to ildiag.Hello within 300 ms (no connection: nothing "
                         "accepts connections at " +
                         endpoint + ")\n");
    EXPECT_EQ(o.err, "");

    const std::vector<std::string> again{"--bind", endpoint, "--ports", "2"};
    frild = std::make_unique<Frild>(again, dir / "frild-2.log");
    frild->Signal(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    auto host = Background({"--timeout", "2000", "apply", path});
    std::this_thread::sleep_for(500ms);
    frild->Kill(SIGKILL);
    o = host->Wait(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(Has(o.out, "No response to ildiag.Hello within 2000 ms (")) << o.out;

    frild = std::make_unique<Frild>(again, dir / "frild-3.log");
    o = Frhost({"--timeout", "5000", "apply", path, "--show"});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    EXPECT_TRUE(Has(o.out, "filter \"arp\" stopped")) << o.out;
}

// A frild with CURVE keys that lets in listed hosts only: the scenario's "il" carries the
// daemon's public key, --curve-key the host's key pair.
TEST_F(FrhostTest, ApplyThroughACurveFrildWithTheHostsListedKey) {
    std::string out;
    ASSERT_EQ(RunCommand(std::string(kFrild) + " keygen " + dir / "keys" + " --name frild && " +
                             kFrild + " keygen " + dir / "allowed" + " --name host1",
                         &out),
              0)
        << out;
    Frild frild({"--bind", "tcp://0.0.0.0:0", "--ports", "2", "--curve-secret",
                 dir / "keys/frild.key_secret", "--curve-allow", dir / "allowed"},
                dir / "frild.log");
    const std::string path =
        RemoteScenario({{"endpoint", frild.LoopbackEndpoint()},
                        {"serverKey", Lines(ReadAll(dir / "keys/frild.key"))[0]}});
    Outcome o = Frhost({"--timeout", "5000", "--curve-key", dir / "allowed/host1.key_secret",
                        "apply", path, "--show"});
    ASSERT_EQ(o.status, 0) << o.err << o.out << frild.Log();
    EXPECT_TRUE(Has(o.out, "filter \"arp\" stopped")) << o.out;

    // Without the listed key: refused, and the text says why.
    o = Frhost({"--timeout", "500", "apply", path});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.out, "refused this host's CURVE key")) << o.out;
}

// A host declared untagged, on 802.1Q vlan 100 and on QinQ 300/100: the sample request of each
// configuration it becomes, replayed, gets one reply carrying the request's tags, whose
// checksums tcpdump finds right; the scenario `frhost expand` prints answers byte for byte the
// same.
TEST_F(FrhostTest, DeclaredHostsAnswerTheirRequestsTaggedAsTheyCame) {
    for (const std::string vlan : {"", R"(, "vlan": 100)", R"(, "vlan": [300, 100])"}) {
        SCOPED_TRACE("vlan" + vlan);
        nlohmann::json doc = ExampleScenario("arp-responder.json");
        doc["objects"][0].erase("children");
        doc["hosts"] = nlohmann::json::parse(
            R"([{"name": "h", "port": "port1", "ipv4": "198.51.100.7", "ipv6": "2001:db8::a",
                 "answer": ["arp", "ping", "nd", "ping6"], "udp": {"echo": [7]},
                 "tcp": {"open": [80], "others": "reset"})" +
            vlan + "}]");
        const std::string declared = Write("host.json", doc.dump());
        Outcome o = Frhost({"expand", declared});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string expanded = Write("expanded.json", o.out);
        const auto configs = nlohmann::json::parse(o.out)["objects"][0]["children"][0]["children"];
        std::vector<Frame> requests;
        for (const auto& config : configs) {
            const std::string xml = Write("request.xml", config["FrameConfig"].get<std::string>());
            o = Frhost({"frame", xml});
            ASSERT_EQ(o.status, 0) << o.err;
            requests.push_back(FromHex(Lines(o.out).at(0)));
        }
        ASSERT_EQ(requests.size(), 14u);
        WritePcap(dir / "requests.pcap", requests);
        for (const std::string& scenario : {declared, expanded}) {
            const std::string out =
                dir / (scenario == declared ? "declared.pcap" : "expanded.pcap");
            o = Frhost({"apply", scenario, "--start", "--pcap-in", "port1=" + dir / "requests.pcap",
                        "--pcap-out", "port1=" + out});
            ASSERT_EQ(o.status, 0) << o.out << o.err;
        }
        const std::vector<Frame> replies = ReadPcap(dir / "declared.pcap");
        EXPECT_EQ(replies, ReadPcap(dir / "expanded.pcap"));
        ASSERT_EQ(replies.size(), requests.size());
        const size_t tags = vlan.empty() ? 0 : vlan.find('[') == std::string::npos ? 4 : 8;
        for (size_t i = 0; i < replies.size(); ++i) {
            EXPECT_TRUE(std::equal(requests[i].begin() + 12, requests[i].begin() + 12 + tags,
                                   replies[i].begin() + 12))
                << "reply " << i << " keeps the request's tags";
        }
        std::string decoded;
        ASSERT_EQ(RunCommand("tcpdump -e -vv -n -r " + dir / "declared.pcap", &decoded), 0);
        for (const char* complaint : {"bad", "incorrect", "wrong"})
            EXPECT_FALSE(Has(decoded, complaint)) << decoded;
    }
}

// What make demo runs: the declared host of the example answers what two Linux peers asked it,
// each question once, each answer addressed to its asker with checksums tcpdump finds right, and
// the table counts them by configuration.
TEST_F(FrhostTest, TheDeclaredHostAnswersWhatTwoPeersAskedIt) {
    const std::string replies = dir / "replies.pcap", json = dir / "results.json";
    const Outcome o = Frhost({"run", Example("scenarios/emulated-host.json"), "--rx",
                              "port1=" + Example("captures/two-peers.pcap"), "--tx",
                              "port1=" + replies, "--results", json});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::map<std::string, uint64_t> answered;
    const auto results = nlohmann::json::parse(ReadAll(json));
    for (const auto& r : results["results"]) {
        EXPECT_EQ(r["MatchedRxFrameCount"], r["TxFrameCount"]) << r.dump();
        if (r["TxFrameCount"] != 0)
            answered[r["name"]] = r["TxFrameCount"];
    }
    EXPECT_EQ(answered, (std::map<std::string, uint64_t>{{"arp", 4},
                                                         {"ping", 2},
                                                         {"nd", 2},
                                                         {"ping6", 2},
                                                         {"tcp-open", 2},
                                                         {"tcp-fin", 2},
                                                         {"tcp-reset", 2},
                                                         {"udp-echo", 2}}));
    const std::string host = "ether src 02:00:00:00:00:0a";
    EXPECT_EQ(ReadPcap(replies).size(), 18u);
    for (const auto& [mac, ip, ip6] : {std::tuple{"02:00:00:00:00:0b", "192.0.2.1", "2001:db8::1"},
                                       {"02:00:00:00:00:0c", "192.0.2.3", "2001:db8::3"}}) {
        EXPECT_EQ(ReadPcap(replies, host + " and ether dst " + mac).size(), 9u) << mac;
        EXPECT_EQ(ReadPcap(replies, host + " and ether dst " + mac + " and not (arp dst host " +
                                        ip + " or dst host " + ip + " or dst host " + ip6 + ")")
                      .size(),
                  0u)
            << mac;
    }
    std::string decoded;
    ASSERT_EQ(RunCommand("tcpdump -e -vv -n -r " + replies, &decoded), 0);
    for (const char* complaint : {"bad", "incorrect", "wrong"})
        EXPECT_FALSE(Has(decoded, complaint)) << decoded;
}

}  // namespace
