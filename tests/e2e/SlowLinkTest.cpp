// A host and a frild on a slow link: a request that takes far longer to cross than the
// keep-alive's wait and the lease is neither cut by the host nor taken by frild for a silent
// host, while a daemon that really stops is still found lost. The slow link is the loopback of
// a network namespace of the test's own, limited to 8 Mbit/s by tc; the tests need root,
// iproute2 and tc's tbf or netem, and are skipped without them.

#include <regex>

#include "NetTopology.h"
#include "ProgramTest.h"

namespace {

using namespace e2etest;
using nettest::NetTopology;

// A scenario whose port 0 on `il` gets `configs` configurations, each answering with a frame of
// `payload` bytes: one ConfigResponder of about configs * payload bytes.
nlohmann::json LargeScenario(const std::string& il, int configs, size_t payload) {
    auto doc = nlohmann::json::parse(R"({
        "simulationMode": false,
        "modules": [{"name": "mod1", "equipment": "//127.0.0.1/1", "model": "SW-RESPONDER",
                     "capabilities": {"supportsFrameResponder": true}}],
        "objects": [{"class": "Port", "name": "port1", "module": "mod1", "index": 0,
                     "Online": true, "children": [{"class": "Probe", "name": "probe1"}]}]})");
    doc["modules"][0]["il"] = il;
    auto& children = doc["objects"][0]["children"][0]["children"];
    for (int i = 0; i < configs; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", i % 256);
        std::string pattern;
        pattern.reserve(payload * 2);
        for (size_t n = 0; n < payload; ++n)
            pattern += byte;
        const std::string n = std::to_string(i);
        children.push_back(
            {{"class", "ProbeFrameResponseConfig"},
             {"name", "cfg" + n},
             {"Filter", "arp"},
             {"children",
              {{{"class", "FrameResponseProfile"},
                {"name", "reply" + n},
                {"TxPort", "@port1"},
                {"Delay", 0},
                {"FrameConfig", R"(<frame><pdu name="eth1" type="ethernet:EthernetII"/>)"
                                R"(<pdu name="data" type="custom:Custom"><pattern>)" +
                                    pattern + "</pattern></pdu></frame>"}}}}});
    }
    return doc;
}

// About 15 MB: two to three times the lease at 8 Mbit/s.
constexpr int kConfigs = 240;
constexpr size_t kPayload = 62000;

class SlowLinkTest : public ProgramTest {
  protected:
    void SetUp() override {
        if (const std::string why = NetTopology::Unavailable({"ip", "tc"}); !why.empty())
            GTEST_SKIP() << why;
        if (const std::string error = m_net.AddNamespace("slow"); !error.empty())
            GTEST_SKIP() << "this machine does not allow network namespaces: " << error;
        // A token bucket (its burst must hold a whole packet: the loopback's are made small),
        // else netem.
        const std::string tbf =
            m_net.Exec("slow",
                       "sh -c 'ip link set lo mtu 1500 && tc qdisc add dev lo root tbf "
                       "rate 8mbit burst 16kb latency 500ms'");
        if (!tbf.empty()) {
            if (const std::string netem =
                    m_net.Exec("slow", "tc qdisc add dev lo root netem rate 8mbit");
                !netem.empty())
                GTEST_SKIP() << "this machine cannot slow a link down with tc: " << tbf << "; "
                             << netem;
        }
        m_frild =
            std::make_unique<Frild>(std::vector<std::string>{"--bind", Frild::kAnyLoopbackPort,
                                                             "--ports", "2", "--log", "frild=info"},
                                    dir / "frild.log", m_net.Prefix("slow"));
        m_large =
            Write("large.json", LargeScenario(m_frild->Endpoint(), kConfigs, kPayload).dump());
    }

    // frhost in the slow namespace, its transport's log lines on its output.
    std::unique_ptr<Process> Host(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--log", "il.transport.zmq=debug", "--timeout", "120000"});
        return Background(args, m_net.Prefix("slow"));
    }

    // What frild says of its port 0 to a host that looks at port 1.
    std::string Port0() const {
        auto doc = ExampleScenario("arp-responder.json");
        doc["modules"][0]["il"] = m_frild->Endpoint();
        doc["objects"][0]["index"] = 1;
        const Outcome o = Host({"apply", Write("probe.json", doc.dump()), "--show"})->Wait(60s);
        const size_t at = o.out.find("served port 0: ");
        return at == std::string::npos ? o.out + o.err : Lines(o.out.substr(at))[0];
    }

    NetTopology m_net{"orxslow"};
    std::unique_ptr<Frild> m_frild;
    std::string m_large;
};

// The keep-alives wait behind the request for longer than the host's wait and frild's lease;
// both ends see its bytes move and wait on (each logs that it did), and every configuration
// arrives.
TEST_F(SlowLinkTest, ALargeApplyIsNeitherCutByTheHostNorExpiredByFrild) {
    const Outcome o = Host({"apply", m_large})->Wait(180s);
    ASSERT_EQ(o.status, 0) << o.out << o.err << m_frild->Log();
    EXPECT_TRUE(Has(o.err, "bytes moved on the connection meanwhile: waiting on")) << o.err;
    EXPECT_FALSE(Has(o.err + o.out, " lost")) << o.err << o.out;
    const std::string log = m_frild->Log();
    EXPECT_TRUE(Has(log, "but its connection received")) << log;
    EXPECT_FALSE(Has(log, "was silent")) << log;
    EXPECT_TRUE(Has(Port0(), ", " + std::to_string(kConfigs) + " responder(s)")) << log;
}

// frild stopped while the request crosses: its kernel takes what fits in its buffers, then
// nothing moves, and the host gives it up for that reason without waiting for its timeout.
TEST_F(SlowLinkTest, ADaemonStoppedMidTransferIsLostOnceNothingMoves) {
    auto host = Host({"apply", m_large});
    for (int i = 0; i < 12000 && !Has(host->Err(), "waiting on") && !host->Exited(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Has(host->Err(), "waiting on")) << host->Out() << host->Err();
    m_frild->Signal(SIGSTOP);
    const Outcome o = host->Wait(120s);
    m_frild->Signal(SIGCONT);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    // Said to the user, and logged as the transport's warning.
    EXPECT_TRUE(Has(o.out, "mod1 (" + m_frild->Endpoint() + ") lost ")) << o.out;
    EXPECT_TRUE(
        Has(o.err, "frild at " + m_frild->Endpoint() + ": no answer to the keep-alive for "))
        << o.err;
    EXPECT_TRUE(Has(o.err, "nothing moved on the connection for the last ")) << o.err;
}

// A host stopped while its request crosses: once what its kernel had taken has arrived, its
// connection receives nothing more, and frild ends its session as a silent host's, saying so.
TEST_F(SlowLinkTest, AHostStoppedMidTransferIsExpiredOnceNothingArrives) {
    auto host = Host({"apply", m_large});
    for (int i = 0; i < 12000 && !Has(host->Err(), "waiting on") && !host->Exited(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Has(host->Err(), "waiting on")) << host->Out() << host->Err();
    host->Signal(SIGSTOP);
    for (int i = 0; i < 6000 && !Has(m_frild->Log(), "was silent"); ++i)
        std::this_thread::sleep_for(10ms);
    host->Signal(SIGKILL);
    EXPECT_TRUE(std::regex_search(
        m_frild->Log(), std::regex("was silent for 10 s: its 0 configuration\\(s\\) removed, its "
                                   "ports free \\(its connection is open but received [0-9]+ "
                                   "bytes in that time\\)")))
        << m_frild->Log();
}

}  // namespace
