// The kernel-side pre-filter of a live port: over a veth pair in a network namespace of the
// test's own, a peer sends frames that match the port's responders and frames that match
// nothing; the answers and every count are what they are without the pre-filter, and the
// frames it refused never entered the capture ring. Needs root (namespaces, eBPF); skipped
// otherwise.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <orx/il/Diag.h>
#include <orx/il/EbpfProgram.h>
#include <orx/il/LiveRunner.h>
#include <orx/il/MemoryFrames.h>
#include "IlTestSupport.h"
#include "Programs.h"

using namespace orx::il;
using namespace iltest;
using namespace std::chrono_literals;

namespace {

// A raw socket on the peer's end of the pair: sends frames, reads what arrives.
class Peer {
  public:
    explicit Peer(const std::string& iface) {
        m_fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
        m_address.sll_family = AF_PACKET;
        m_address.sll_protocol = htons(ETH_P_ALL);
        m_address.sll_ifindex = static_cast<int>(::if_nametoindex(iface.c_str()));
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address))
            throw std::runtime_error("cannot open a raw socket on " + iface);
    }
    ~Peer() { ::close(m_fd); }
    void Send(const std::vector<uint8_t>& f) {
        while (::sendto(m_fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&m_address),
                        sizeof m_address) < 0)
            std::this_thread::sleep_for(1ms);
    }
    // The frames that arrived (not those it sent), counted by their bytes.
    void Drain(std::map<std::vector<uint8_t>, int>& into) {
        uint8_t buffer[2048];
        for (;;) {
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0)
                return;
            if (from.sll_pkttype != PACKET_OUTGOING)
                ++into[std::vector<uint8_t>(buffer, buffer + n)];
        }
    }

  private:
    int m_fd;
    sockaddr_ll m_address{};
};

std::vector<uint8_t> Answer(uint8_t which) {
    std::vector<uint8_t> f = Hex("02000000000b 020000000099 88b5");
    f.resize(60, which);
    return f;
}

std::vector<uint8_t> Arp(uint32_t target) {
    std::vector<uint8_t> f = Hex(
        "ffffffffffff 02000000000b 0806 0001 0800 0604 0001 02000000000b 0a000002 000000000000");
    for (int i = 3; i >= 0; --i)
        f.push_back(static_cast<uint8_t>(target >> (8 * i)));
    f.resize(60, 0);
    return f;
}

// Nine frames of ten match nothing; among them frames too short for the filters' loads and
// VLAN-tagged ones (whose tag the kernel holds outside the frame: they pass the pre-filter).
std::vector<std::vector<uint8_t>> Mix(size_t n) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < n; ++i) {
        switch (i % 10) {
            case 0:
                frames.push_back(i % 20 ? UdpFrame(0x0A000001, 5001) : Arp(0x0A000001));
                break;
            case 1:
                frames.push_back(UdpFrame(0x0A000001, 5001, 7));  // matched by its tag
                break;
            case 2:
                frames.push_back(UdpFrame(0x0A000001, 6000, 8));
                break;
            case 3: {  // cut inside its UDP header
                std::vector<uint8_t> f = UdpFrame(0x0A000001, 5001);
                f.resize(36);
                frames.push_back(f);
                break;
            }
            case 4:
                frames.push_back(Hex("02000000000b 020000000001 88b5"));
                break;
            case 5:
                frames.push_back(Arp(0x0A000009));
                break;
            default:
                frames.push_back(UdpFrame(0x0A000001, static_cast<uint16_t>(6000 + i % 7)));
        }
    }
    return frames;
}

struct Outcome {
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> responders;  // handle, matched, sent
    LinkView link;
    uint64_t ring = 0;         // frames that entered the capture ring
    std::string preFilterOff;  // LiveRunner::PreFilterOff when the frames were sent
    std::map<std::vector<uint8_t>, int> answers;
};

class PreFilterTest : public IlTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace and a veth pair";
        if (const std::string why = orx::il::ebpf::Unavailable(); !why.empty())
            GTEST_SKIP() << "eBPF programs cannot be loaded here: " << why;
        // A namespace of this process's own: nothing else sends on the pair (no IPv6 either).
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        for (const char* command :
             {"sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1",
              "ip link add orxpfa type veth peer name orxpfb", "ip link set orxpfa up",
              "ip link set orxpfb up"}) {
            std::string out;
            ASSERT_EQ(testsupport::RunCommand(std::string("timeout 10 ") + command, &out), 0)
                << command << ": " << out;
        }
        // The pair carries frames once the kernel made both ends ready: until then what the
        // peer sends is lost. Probes until one arrives.
        Peer port("orxpfa"), peer("orxpfb");
        std::map<std::vector<uint8_t>, int> arrived;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (arrived.empty() && std::chrono::steady_clock::now() < deadline) {
            peer.Send(Hex("02000000000b 020000000001 88b6"));
            std::this_thread::sleep_for(5ms);
            port.Drain(arrived);
        }
        ASSERT_FALSE(arrived.empty()) << "the veth pair carries no frames";
    }

    // `keep`: the port's unmatched frames are kept there.
    Outcome Run(bool preFilter, const std::vector<std::vector<uint8_t>>& frames,
                size_t expectedAnswers, MemoryFrameSink* keep = nullptr) {
        il = std::make_shared<IlServer>(std::vector<uint16_t>{0, 1});
        EXPECT_TRUE(
            Configure(0, {Config(1, "udp dst port 5001 and not vlan", {Profile(0, Answer(1))}),
                          Config(2, "arp and arp[24:4] = 0x0a000001",
                                 {Profile(0, Answer(2)), Profile(0, Answer(3))}),
                          Config(3, "vlan 7 and udp", {Profile(0, Answer(4))})})
                .empty());
        Start({1, 2, 3});
        if (keep)
            il->Engine(0)->KeepUnmatched(keep, 1000000);
        Outcome out;
        Peer peer("orxpfb");
        LiveRunner runner(
            {LivePort{0, "orxpfa", LiveInterface::kMinBufferBytes, XdpMode::kOff, preFilter}},
            il->Engines(), il->LiveLinks());
        runner.Start();
        // A responder started while the port runs: the pre-filter is built again for it.
        EXPECT_TRUE(
            Configure(0, {Config(4, "udp dst port 6001", {Profile(0, Answer(5))})}).empty());
        Start({4});
        // The pre-filter is built on a thread of the runner's own, and set once verified.
        const auto built = std::chrono::steady_clock::now() + 10s;
        while (preFilter && !keep && runner.PreFilterOff(0) != "" &&
               std::chrono::steady_clock::now() < built)
            std::this_thread::sleep_for(1ms);
        out.preFilterOff = runner.PreFilterOff(0);
        for (size_t i = 0; i < frames.size(); ++i) {
            peer.Send(frames[i]);
            if (i % 50 == 49) {
                std::this_thread::sleep_for(2ms);
                peer.Drain(out.answers);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto answered = [&] {
            size_t n = 0;
            for (const auto& [bytes, count] : out.answers)
                n += count;
            return n;
        };
        while (std::chrono::steady_clock::now() < deadline &&
               (runner.Links()[0].received < frames.size() || answered() < expectedAnswers)) {
            std::this_thread::sleep_for(5ms);
            peer.Drain(out.answers);
        }
        runner.Stop();
        std::this_thread::sleep_for(20ms);
        peer.Drain(out.answers);
        out.link = runner.Links()[0];
        out.ring = runner.Interfaces()[0]->Received();
        Message show;
        diag::CreateShowRequest(&show, 0);
        for (const ResponderView& r : diag::ParseShowResponse(Call(show)))
            out.responders.emplace_back(r.handle, r.matched, r.transmitted);
        return out;
    }
};

TEST_F(PreFilterTest, AnswersAndCountsAsWithoutItWhileRefusedFramesNeverReachTheRing) {
    const std::vector<std::vector<uint8_t>> frames = Mix(600);
    // 60 UDP or ARP requests (ARP answered twice), 60 tagged ones, and the datagrams to 6001.
    size_t late = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        late += i % 10 >= 6 && i % 7 == 1;
    const size_t kAnswers = 30 + 60 + 60 + late;
    const Outcome without = Run(false, frames, kAnswers);
    const Outcome with = Run(true, frames, kAnswers);

    using Responders = std::vector<std::tuple<uint32_t, uint64_t, uint64_t>>;
    EXPECT_EQ(without.responders,
              (Responders{{1, 30, 30}, {2, 30, 60}, {3, 60, 60}, {4, late, late}}));
    EXPECT_EQ(with.responders, without.responders);
    EXPECT_EQ(without.answers, (std::map<std::vector<uint8_t>, int>{{Answer(1), 30},
                                                                    {Answer(2), 30},
                                                                    {Answer(3), 30},
                                                                    {Answer(4), 60},
                                                                    {Answer(5), late}}));
    EXPECT_EQ(with.answers, without.answers);
    EXPECT_EQ(std::tuple(without.link.received, without.link.unmatched, without.link.transmitted,
                         without.ring),
              std::tuple(600u, 600u - 120u - late, 150u + late, 600u));
    EXPECT_EQ(std::tuple(with.link.received, with.link.unmatched, with.link.transmitted),
              std::tuple(without.link.received, without.link.unmatched, without.link.transmitted));
    EXPECT_EQ(with.link.error, "");
    EXPECT_EQ(with.preFilterOff, "");
    EXPECT_EQ(without.preFilterOff, "not wanted");
    // Only the matching frames and the tagged ones entered the ring.
    EXPECT_EQ(with.ring, 60u + 60u + 60u + late);

    // While unmatched frames are kept every one reaches them.
    MemoryFrameSink kept;
    const Outcome keeping = Run(true, frames, kAnswers, &kept);
    EXPECT_EQ(std::tuple(keeping.ring, keeping.link.received, keeping.link.unmatched, kept.Count()),
              std::tuple(600u, 600u, 480u - late, 480u - late));
    EXPECT_EQ(keeping.responders, without.responders);
    EXPECT_NE(keeping.preFilterOff.find("unmatched frames are being kept"), std::string::npos)
        << keeping.preFilterOff;
}

}  // namespace
