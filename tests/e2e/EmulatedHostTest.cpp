// The shipped examples against real peers: two Linux stacks of different MAC and IP addresses,
// each in a network namespace of its own, and the port's interface, joined by a bridge. Each
// peer's own tools must get their answers, and its own capture (read by tcpdump and libpcap's
// filters) holds no bad checksum and only answers addressed to it, one per question. The tests
// need root, iproute2, arping, ping and tcpdump, and are skipped without them.

#include <map>

#include <orx/il/EbpfProgram.h>

#include "Captures.h"
#include "NetTopology.h"
#include "ProgramTest.h"

namespace {

using namespace e2etest;
using nettest::NetTopology;

constexpr const char* kHostMac = "02:00:00:00:00:0a";
constexpr const char* kHostIp = "192.0.2.2";
constexpr const char* kHostIp6 = "2001:db8::2";

struct Peer {
    std::string role;  // its namespace
    std::string mac, ip, ip6;
};
const Peer kPeers[] = {{"a", "02:00:00:00:00:0b", "192.0.2.1", "2001:db8::1"},
                       {"b", "02:00:00:00:00:0c", "192.0.2.3", "2001:db8::3"}};

// The questions a peer asks the host and the answers it expects, as filters of its capture:
// the first `kinds` of them (the live example answers the first two).
struct Exchange {
    const char* what;
    std::string asked, answered;
};
std::vector<Exchange> Exchanges(const Peer& p, size_t kinds) {
    const std::string host = std::string("ether src ") + kHostMac, peer = "ether src " + p.mac;
    std::vector<Exchange> all = {
        {"ARP", peer + " and arp[6:2] = 1 and arp dst host 192.0.2.2", host + " and arp"},
        {"echo", peer + " and icmp[icmptype] = icmp-echo",
         host + " and icmp[icmptype] = icmp-echoreply"},
        {"neighbour", peer + " and icmp6 and ip6[40] = 135 and ip6[60:4] = 2",
         host + " and icmp6 and ip6[40] = 136"},
        {"echo6", peer + " and icmp6 and ip6[40] = 128", host + " and icmp6 and ip6[40] = 129"},
        {"SYN to 80", peer + " and tcp dst port 80 and tcp[13] = 2",
         host + " and tcp src port 80 and tcp[13] = 0x12"},
        {"SYN to 81", peer + " and tcp dst port 81 and tcp[13] = 2",
         host + " and tcp src port 81 and tcp[13] = 0x14"},
        {"UDP", peer + " and udp dst port 7", host + " and udp src port 7"},
        {"FIN to 80", peer + " and tcp dst port 80 and tcp[13] & 1 = 1",
         host + " and tcp src port 80 and tcp[13] = 0x11"},
    };
    all.resize(kinds);
    return all;
}

class EmulatedHostTest : public ProgramTest {
  protected:
    void SetUp() override {
        if (const std::string why =
                NetTopology::Unavailable({"ip", "arping", "ping", "tcpdump", "bash", "dd"});
            !why.empty())
            GTEST_SKIP() << why;
        if (const std::string error = m_net.AddNamespace("sw"); !error.empty())
            GTEST_SKIP() << "this machine does not allow network namespaces: " << error;
        // The switch's namespace runs no IPv6, so the port hears nothing but the peers; a peer
        // has global addresses only, at once: no link-local address, no duplicate detection.
        ASSERT_EQ(m_net.Exec("sw",
                             "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
                             "net.ipv6.conf.default.disable_ipv6=1"),
                  "");
        if (const std::string error = m_net.AddVeth("sw", "sr", "sw", "port"); !error.empty())
            GTEST_SKIP() << "this machine does not allow a veth pair: " << error;
        for (const Peer& p : kPeers) {
            ASSERT_EQ(m_net.AddNamespace(p.role), "");
            ASSERT_EQ(m_net.Exec(p.role,
                                 "sysctl -qw net.ipv6.conf.default.addr_gen_mode=1 "
                                 "net.ipv6.conf.default.accept_dad=0"),
                      "");
            ASSERT_EQ(m_net.AddVeth("sw", "s" + p.role, p.role, "eth0", p.mac), "");
            ASSERT_EQ(
                m_net.Exec(p.role, "sh -c 'ip addr add " + p.ip + "/24 dev eth0 && ip addr add " +
                                       p.ip6 +
                                       "/64 dev eth0 && ip route add 198.51.100.0/24 dev eth0'"),
                "");
        }
        ASSERT_EQ(m_net.AddBridge("sw", "br0", {"sr", "sa", "sb"}), "");
    }

    // frhost run on `scenario` with port1 on the port's interface, its results in results.json.
    std::unique_ptr<Process> InProcess(const std::string& scenario,
                                       const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"run",        Example("scenarios/" + scenario),
                                      "--interval", "100",
                                      "--iface",    "port1=port",
                                      "--results",  dir / "results.json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Background(args, m_net.Prefix("sw"));
    }
    // Frames an XDP program sends on a veth reach its peer only when the peer runs GRO (or an
    // XDP program of its own).
    void PeerTakesXdpFrames() {
        if (const std::string why = NetTopology::Unavailable({"ethtool"}); !why.empty())
            GTEST_SKIP() << why;
        if (const std::string why = orx::il::ebpf::Unavailable(); !why.empty())
            GTEST_SKIP() << "eBPF programs cannot be loaded here: " << why;
        ASSERT_EQ(m_net.Exec("sw", "ethtool -K sr gro on"), "");
    }
    // How the results file of the run says each configuration was answered, by name.
    std::map<std::string, std::string> XdpOfResults() {
        std::map<std::string, std::string> xdp;
        const auto results = nlohmann::json::parse(ReadAll(dir / "results.json"));
        for (const auto& r : results["results"]) {
            EXPECT_EQ(r["MatchedRxFrameCount"], r["TxFrameCount"]) << r.dump();
            xdp[r["name"]] = r.value("Xdp", "");
        }
        return xdp;
    }
    // The frild twin, through a frild that owns the port's interface; the scenario's endpoint
    // is on the switch namespace's own loopback.
    std::unique_ptr<Process> ThroughFrild(
        const std::string& scenario = "emulated-host-frild.json") {
        m_frild =
            std::make_unique<Frild>(std::vector<std::string>{"--bind", "tcp://127.0.0.1:47311",
                                                             "--ports", "1", "--iface", "0=port"},
                                    dir / "frild.log", m_net.Prefix("sw"));
        return Background({"run", Example("scenarios/" + scenario), "--interval", "100"},
                          m_net.Prefix("sw"));
    }

    // SIGINT ends the run, which stopped the responders cleanly.
    void RunEnds(Process& run) {
        run.Signal(SIGINT);
        const Outcome o = run.Wait(10s);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_FALSE(Has(o.out, "lost frames")) << o.out;
    }

    std::string Capture(const Peer& p) const { return dir / (p.role + ".pcap"); }

    // The peers' captures stop (each written whole), then the run ends.
    void StopAll(std::vector<std::unique_ptr<nettest::Tcpdump>>& captures, Process& run) {
        for (auto& c : captures)
            ASSERT_TRUE(c->Stop()) << c->Log();
        RunEnds(run);
    }

    // Runs each command (its words "PEER" and "HOST" replaced) in the peer's namespace: it must
    // end with `status` and print each part of `says` between " | ".
    struct Ask {
        std::string command;
        int status;
        std::string says;
    };
    void Asks(const Peer& p, const std::vector<Ask>& asks) {
        const auto named = [&](std::string text) {
            for (const auto& [word, by] : {std::pair{"PEER", p.role}, {"HOST", kHostIp}}) {
                for (size_t at; (at = text.find(word)) != std::string::npos;)
                    text.replace(at, 4, by);
            }
            return text;
        };
        for (const Ask& a : asks) {
            const std::string command = named(a.command), says = named(a.says);
            std::string out;
            EXPECT_EQ(m_net.Run(p.role, command, &out, 10), a.status) << command << ": " << out;
            for (const std::string& part : Split(says, " | "))
                EXPECT_TRUE(Has(out, part)) << command << ": " << out;
        }
    }
    static Ask Ping(const std::string& address) {
        return {"ping -c 3 -i 0.2 -W 2 " + address, 0, " 3 received, 0% packet loss"};
    }
    const Ask kArping{"arping -c 2 -w 5 -I eth0 HOST", 0,
                      "Received 2 response(s) | [02:00:00:00:00:0A]"};

    // ping -6 resolves the host by neighbour discovery; its advertisement leaves the host in
    // the peer's cache, reachable at its MAC. connect() to port 80 succeeds, and the close that
    // follows is answered (FIN-ACK); to port 81 it is refused. A datagram to port 7 comes back,
    // to the socket that sent it.
    const std::vector<Ask> kEveryQuestion = {
        kArping,
        Ping("HOST"),
        Ping(std::string("-6 ") + kHostIp6),
        {"ip -6 neigh show " + std::string(kHostIp6) + " dev eth0", 0,
         std::string("lladdr ") + kHostMac + " REACHABLE"},
        {"bash -c 'exec 3<>/dev/tcp/HOST/80 && echo connected'", 0, "connected"},
        {"bash -c 'exec 3<>/dev/tcp/HOST/81'", 1, "Connection refused"},
        {"bash -c 'exec 3<>/dev/udp/HOST/7 && printf \"hello from PEER\" >&3 && "
         "timeout 3 dd bs=512 count=1 status=none <&3'",
         0, "hello from PEER"},
        {"arping -c 1 -w 1 -I eth0 192.0.2.9", 1, "Received 0 response(s)"}};  // another host

    // Both peers, each capturing its end, ask the first `kinds` questions; then the run ends and
    // each peer got its own answers (`answers`: how many of each kind, both peers together).
    void PeersAsk(Process& run, size_t kinds, const std::vector<Ask>& asks,
                  std::vector<size_t>* answers = nullptr) {
        ASSERT_TRUE(Shows(run, " s  configurations"));
        std::vector<std::unique_ptr<nettest::Tcpdump>> captures;
        for (const Peer& p : kPeers) {
            captures.push_back(
                std::make_unique<nettest::Tcpdump>(m_net, p.role, "eth0", Capture(p)));
            ASSERT_TRUE(captures.back()->Listening()) << captures.back()->Log();
        }
        for (const Peer& p : kPeers) {
            SCOPED_TRACE("peer " + p.role);
            Asks(p, asks);
        }
        // tcpdump may not have written the last answers yet; a stop would drop them.
        const auto written = std::chrono::steady_clock::now() + 5s;
        for (const Peer& p : kPeers) {
            for (const Exchange& e : Exchanges(p, kinds)) {
                while (ReadPcap(Capture(p), e.answered).size() <
                           ReadPcap(Capture(p), e.asked).size() &&
                       std::chrono::steady_clock::now() < written)
                    std::this_thread::sleep_for(20ms);
            }
        }
        StopAll(captures, run);
        for (const Peer& p : kPeers) {
            SCOPED_TRACE("capture of peer " + p.role);
            const std::vector<size_t> got = PeerGotItsOwnAnswers(p, kinds);
            for (size_t i = 0; answers && i < kinds; ++i)
                (*answers)[i] += got.at(i);
        }
    }

    // --- What each peer received, from its own capture.

    // Every frame from the host is addressed to this peer: its MAC, and its IPv4 or IPv6
    // address (ARP: its MAC and address as target); each of the first `kinds` questions the
    // peer asked got exactly as many answers, and nothing else came; tcpdump finds every
    // checksum right. Gives the answers of each kind.
    std::vector<size_t> PeerGotItsOwnAnswers(const Peer& p, size_t kinds) {
        const std::string host = std::string("ether src ") + kHostMac;
        std::string mac = p.mac;
        std::erase(mac, ':');
        const std::string misaddressed =
            host + " and not (ether dst " + p.mac + " and ((arp and arp dst host " + p.ip +
            " and arp[18:4] = 0x" + mac.substr(0, 8) + " and arp[22:2] = 0x" + mac.substr(8) +
            ") or (ip and dst host " + p.ip + ") or (ip6 and dst host " + p.ip6 + ")))";
        EXPECT_EQ(ReadPcap(Capture(p), misaddressed).size(), 0u);

        std::vector<size_t> answers;
        size_t all = 0;
        for (const Exchange& e : Exchanges(p, kinds)) {
            const size_t asked = ReadPcap(Capture(p), e.asked).size();
            answers.push_back(ReadPcap(Capture(p), e.answered).size());
            EXPECT_GE(asked, 1u) << e.what;
            EXPECT_EQ(answers.back(), asked) << e.what;
            all += asked;
        }
        EXPECT_EQ(ReadPcap(Capture(p), host).size(), all)
            << "frames from the host that answer nothing";

        // tcpdump checks every checksum it knows: IPv4 header, ICMP, ICMPv6, TCP, UDP.
        std::string decoded;
        EXPECT_EQ(RunCommand("tcpdump -vv -e -n -r " + Capture(p) + " " + host, &decoded), 0);
        for (const char* complaint : {"bad", "incorrect", "wrong"})
            EXPECT_FALSE(Has(decoded, complaint)) << decoded;
        return answers;
    }

    // --- Hosts behind tags. The kernel here makes no 802.1Q interfaces: each peer sends tagged
    // requests built from frame descriptions with tcpreplay and reads the replies from its own
    // capture.

    struct TaggedHost {
        const char* name;
        std::string mac;
        Frame tags;  // the bytes after the MACs
    };
    const std::vector<TaggedHost> kTagged = {
        {"office", "02:00:00:00:00:0a", FromHex("81000064")},
        {"tenant", "02:00:c0:00:02:14", FromHex("88a8012c81000064")}};

    // What peer `p` asks each host of tagged-hosts.json: the sample request of each configuration
    // `frhost expand` shows (from 02:00:00:00:00:01, 192.0.2.1, 2001:db8::1), the peer's own
    // MAC and addresses written in. By host, in kTagged's order.
    std::vector<std::vector<Frame>> TaggedRequests(const Peer& p) {
        Outcome o = Frhost({"expand", Example("scenarios/tagged-hosts.json")});
        EXPECT_EQ(o.status, 0) << o.err;
        const auto probes = nlohmann::json::parse(o.out)["objects"][0]["children"];
        std::string macHex = p.mac;
        std::erase(macHex, ':');
        std::vector<std::vector<Frame>> requests;
        for (const TaggedHost& host : kTagged) {
            requests.emplace_back();
            for (const auto& probe : probes) {
                if (probe["name"] != host.name)
                    continue;
                for (const auto& config : probe["children"]) {
                    std::string xml = config["FrameConfig"];
                    for (const auto& [from, to] :
                         {std::pair<std::string, std::string>{"02:00:00:00:00:01", p.mac},
                          {"020000000001", macHex},
                          {">192.0.2.1<", ">" + p.ip + "<"},
                          {">2001:db8::1<", ">" + p.ip6 + "<"}}) {
                        for (size_t at = 0; (at = xml.find(from, at)) != std::string::npos;
                             at += to.size())
                            xml.replace(at, from.size(), to);
                    }
                    o = Frhost({"frame", Write("request.xml", xml)});
                    EXPECT_EQ(o.status, 0) << o.err << xml;
                    requests.back().push_back(FromHex(Lines(o.out).at(0)));
                }
            }
            EXPECT_EQ(requests.back().size(), 14u) << host.name;
        }
        return requests;
    }

    // Each peer, capturing its end, sends its tagged requests; then the run ends. Each peer got
    // exactly one reply per request from each host, addressed to it, carrying the request's
    // tags, and tcpdump finds every checksum right.
    void PeersSendTagged(Process& run) {
        ASSERT_TRUE(Shows(run, " s  configurations"));
        std::vector<std::unique_ptr<nettest::Tcpdump>> captures;
        std::map<std::string, std::vector<std::vector<Frame>>> sent;
        for (const Peer& p : kPeers) {
            sent[p.role] = TaggedRequests(p);
            std::vector<Frame> all;
            for (const auto& frames : sent[p.role])
                all.insert(all.end(), frames.begin(), frames.end());
            WritePcap(dir / (p.role + "-requests.pcap"), all);
            captures.push_back(
                std::make_unique<nettest::Tcpdump>(m_net, p.role, "eth0", Capture(p)));
            ASSERT_TRUE(captures.back()->Listening()) << captures.back()->Log();
        }
        for (const Peer& p : kPeers) {
            std::string out;
            ASSERT_EQ(m_net.Run(p.role, "tcpreplay -i eth0 " + dir / (p.role + "-requests.pcap"),
                                &out, 30),
                      0)
                << out;
        }
        const auto written = std::chrono::steady_clock::now() + 5s;
        for (const Peer& p : kPeers) {
            const size_t expected = sent[p.role][0].size() + sent[p.role][1].size();
            while (
                ReadPcap(Capture(p), "ether dst " + p.mac + " and not ether src " + p.mac).size() <
                    expected &&
                std::chrono::steady_clock::now() < written)
                std::this_thread::sleep_for(20ms);
        }
        StopAll(captures, run);

        for (const Peer& p : kPeers) {
            SCOPED_TRACE("capture of peer " + p.role);
            std::string macHex = p.mac;
            std::erase(macHex, ':');
            const Frame peerMac = FromHex(macHex);
            for (size_t h = 0; h < kTagged.size(); ++h) {
                const TaggedHost& host = kTagged[h];
                const std::vector<Frame> replies = ReadPcap(Capture(p), "ether src " + host.mac);
                EXPECT_EQ(replies.size(), sent[p.role][h].size()) << host.name;
                for (const Frame& reply : replies) {
                    ASSERT_GE(reply.size(), 12 + host.tags.size());
                    EXPECT_TRUE(std::equal(peerMac.begin(), peerMac.end(), reply.begin()))
                        << host.name << ": a reply to another peer";
                    EXPECT_TRUE(std::equal(host.tags.begin(), host.tags.end(), reply.begin() + 12))
                        << host.name << ": a reply without the request's tags";
                }
            }
            std::string decoded;
            EXPECT_EQ(RunCommand("tcpdump -vv -e -n -r " + Capture(p) + " ether src " +
                                     kTagged[0].mac + " or ether src " + kTagged[1].mac,
                                 &decoded),
                      0);
            for (const char* complaint : {"bad", "incorrect", "wrong"})
                EXPECT_FALSE(Has(decoded, complaint)) << decoded;
        }
    }

    NetTopology m_net{"orxhost"};
    std::unique_ptr<Frild> m_frild;
};

TEST_F(EmulatedHostTest, InProcessPortPosesAsOneHostToTwoPeers) {
    PeersAsk(*InProcess("emulated-host.json"), 8, kEveryQuestion);
    // The connection to port 80 closed at once: its FIN answered, never sent again.
    for (const Peer& p : kPeers) {
        EXPECT_EQ(
            ReadPcap(Capture(p), "ether src " + p.mac + " and tcp dst port 80 and tcp[13] & 1 = 1")
                .size(),
            1u)
            << p.role;
    }
}

// The same with the port's XDP hook on: the peers' stacks take the answers the hook built in
// place (checksums repaired in the kernel) as they took the capture path's.
TEST_F(EmulatedHostTest, InTheXdpHookThePortPosesAsOneHostToTwoPeers) {
    PeerTakesXdpFrames();
    PeersAsk(*InProcess("emulated-host.json", {"--xdp", "port1=on"}), 8, kEveryQuestion);
    const auto xdp = XdpOfResults();
    EXPECT_GE(xdp.size(), 8u);
    for (const auto& [name, how] : xdp)
        EXPECT_EQ(how, "hook") << name;
}

TEST_F(EmulatedHostTest, FrildPosesAsOneHostToTwoPeers) {
    PeersAsk(*ThroughFrild(), 8, kEveryQuestion);
    EXPECT_EQ(m_frild->Kill(SIGTERM), 0) << m_frild->Log();
}

// The live example answers each peer's arping and ping, the echo reply being the request
// patched; the results the run saves on SIGINT count every answer the peers received.
TEST_F(EmulatedHostTest, TheLiveExampleAnswersEachPeerAndCountsItsAnswers) {
    std::vector<size_t> answers(2);  // ARP, echo
    PeersAsk(*InProcess("live-responder.json"), 2, {kArping, Ping("HOST")}, &answers);
    const size_t arp = answers[0], echo = answers[1];
    EXPECT_EQ(echo, 6u);
    std::map<std::string, std::pair<size_t, size_t>> counted;
    const auto results = nlohmann::json::parse(ReadAll(dir / "results.json"));
    for (const auto& r : results["results"])
        counted[r["name"]] = {r["MatchedRxFrameCount"], r["TxFrameCount"]};
    EXPECT_EQ(counted, (decltype(counted){{"arp", {arp, arp}}, {"echo", {echo, echo}}}));
}

// The live example in the XDP hook: each frame the peers offered is answered and counted once,
// in the hook, or on the capture path for a responder the hook cannot answer for (the echo
// answered after a delay), or with the hook off.
TEST_F(EmulatedHostTest, TheLiveExampleAnswersInTheXdpHookAndCountsWhatThePeersOffered) {
    PeerTakesXdpFrames();
    std::string delayed = ReadAll(Example("scenarios/live-responder.json"));
    for (size_t at; (at = delayed.find("../frames/")) != std::string::npos;)
        delayed.replace(at, 10, Example("frames") + "/");
    const std::string echo = R"("name": "echo-reply", "TxPort": "@port1", "UseRxFrame": true)";
    ASSERT_NE(delayed.find(echo), std::string::npos);
    delayed.replace(delayed.find(echo), echo.size(), echo + R"(, "Delay": 1000)");
    const std::string delayedScenario = Write("live-delayed.json", delayed);
    struct Case {
        std::string scenario, mode, arp, echo;
    };
    for (const Case& c :
         {Case{Example("scenarios/live-responder.json"), "on", "hook", "hook"},
          Case{delayedScenario, "on", "hook", "capture (its response waits for a delay)"},
          Case{Example("scenarios/live-responder.json"), "off", "", ""}}) {
        SCOPED_TRACE(c.scenario + " --xdp port1=" + c.mode);
        std::vector<size_t> answers(2);  // ARP, echo
        auto run = Background({"run", c.scenario, "--interval", "100", "--iface", "port1=port",
                               "--results", dir / "results.json", "--xdp", "port1=" + c.mode},
                              m_net.Prefix("sw"));
        PeersAsk(*run, 2, {kArping, Ping("HOST")}, &answers);
        EXPECT_EQ(answers[1], 6u);
        const auto results = nlohmann::json::parse(ReadAll(dir / "results.json"));
        std::map<std::string, std::pair<size_t, std::string>> counted;
        for (const auto& r : results["results"]) {
            counted[r["name"]] = {r["MatchedRxFrameCount"], r.value("Xdp", "")};
            EXPECT_EQ(r["MatchedRxFrameCount"], r["TxFrameCount"]) << r.dump();
        }
        EXPECT_EQ(counted, (decltype(counted){{"arp", {answers[0], c.arp}},
                                              {"echo", {answers[1], c.echo}}}));
    }
}

// One responder each for ARP and echo answers for any address of 198.51.100.0/24, at the MAC
// derived from it; the network and broadcast addresses stay unanswered.
TEST_F(EmulatedHostTest, SubnetAnswersPingsToItsAddresses) {
    auto run = InProcess("emulated-subnet.json");
    ASSERT_TRUE(Shows(*run, " s  configurations"));
    Asks(kPeers[0], {Ping("198.51.100.1"),
                     Ping("198.51.100.77"),
                     Ping("198.51.100.254"),
                     {"ip neigh show 198.51.100.77 dev eth0", 0, "lladdr 02:00:c6:33:64:4d"},
                     {"arping -c 1 -w 1 -I eth0 198.51.100.0", 1, "Received 0 response(s)"},
                     {"arping -c 1 -w 1 -I eth0 198.51.100.255", 1, "Received 0 response(s)"}});
    Asks(kPeers[1], {Ping("198.51.100.77")});
    RunEnds(*run);
}

// Hosts on 802.1Q VLAN 100 and on QinQ 300/100 answer both peers' tagged requests, tagged
// alike, in process and through frild.
TEST_F(EmulatedHostTest, TaggedHostsAnswerEachPeerTaggedAsAsked) {
    if (const std::string why = NetTopology::Unavailable({"tcpreplay"}); !why.empty())
        GTEST_SKIP() << why;
    PeersSendTagged(*InProcess("tagged-hosts.json"));
}

TEST_F(EmulatedHostTest, TaggedHostsAnswerEachPeerThroughFrild) {
    if (const std::string why = NetTopology::Unavailable({"tcpreplay"}); !why.empty())
        GTEST_SKIP() << why;
    PeersSendTagged(*ThroughFrild("tagged-hosts-frild.json"));
    EXPECT_EQ(m_frild->Kill(SIGTERM), 0) << m_frild->Log();
}

}  // namespace
