// The per-port dispatch: generated filter sets and frames give the responders, in the order,
// that running every filter gives; the indexed keys and the always-run list as the diagnostic
// reports them.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>

#include <orx/il/Dispatch.h>
#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;

namespace {

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// Filters compiled once per expression, as the IL compiles them.
class Programs {
  public:
    struct Compiled {
        bpf_program program{};
        FilterAnalysis analysis;
        ~Compiled() { pcap_freecode(&program); }
    };
    // Null for an expression libpcap refuses (one that rejects every frame, say).
    const Compiled* Find(const std::string& expression) {
        auto [it, added] = m_programs.try_emplace(expression);
        if (added) {
            auto c = std::make_unique<Compiled>();
            if (pcap_compile(m_pcap.get(), &c->program, expression.c_str(), 1,
                             PCAP_NETMASK_UNKNOWN) == 0) {
                c->analysis = AnalyzeFilter(c->program.bf_insns, c->program.bf_len);
                it->second = std::move(c);
            }
        }
        return it->second.get();
    }
    const Compiled& Get(const std::string& expression) {
        if (const Compiled* c = Find(expression))
            return *c;
        throw std::runtime_error("\"" + expression + "\": " + pcap_geterr(m_pcap.get()));
    }

  private:
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> m_pcap{pcap_open_dead(DLT_EN10MB, 65535),
                                                      pcap_close};
    std::map<std::string, std::unique_ptr<Compiled>> m_programs;
};

// Small value ranges, so that filters overlap and frames hit them.
struct Generator {
    std::mt19937 rng;
    explicit Generator(uint32_t seed) : rng(seed) {}
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    bool Chance(int percent) { return Pick(100) < static_cast<uint32_t>(percent); }
    uint32_t Address() { return 0x0A000000u + Pick(12); }
    uint16_t UdpPort() { return static_cast<uint16_t>(5000 + Pick(12)); }
    int Vlan() { return 5 + static_cast<int>(Pick(3)); }

    std::string Base() {
        switch (Pick(17)) {
            case 0:
                return "arp and arp[24:4] = " + Hex(Address());
            case 1:
                return "udp dst port " + std::to_string(UdpPort());
            case 2:
                return "vlan " + std::to_string(Vlan()) +
                       " and arp and arp[24:4] = " + Hex(Address());
            case 3:
                return "vlan " + std::to_string(Vlan()) + " and udp dst port " +
                       std::to_string(UdpPort());
            // Byte forms as frame descriptions write them: whole, masked, three bytes as four.
            case 4:
                return "ether[12:2] = 0x0806 and ether[38:4] = " + Hex(Address());
            case 5:
                return "ether[38:4] & 0xffffff00 = 0x0a000000";
            case 6:
                return "ether[30:4] & 0xffffff00 = " + Hex(Address() & 0xFFFFFF00u) +
                       " and ether[36:2] = " + std::to_string(UdpPort());
            case 7:
                return "src host 10.0.0." + std::to_string(Pick(12));
            case 8:
                return "ip and udp dst port " + std::to_string(UdpPort());
            case 9:
                return "ip6 and udp dst port " + std::to_string(UdpPort());
            case 10:
                return "icmp[icmptype] = icmp-echo";
            case 11:
                return "ether[0] = 1 or ether[0] = " + std::to_string(Pick(3));
            // Nothing to index.
            case 12:
                return Chance(50) ? "len > 100" : "len < 70";
            case 13:
                return "tcp[13] & 2 != 0";
            case 14:
                return Chance(50) ? "not arp" : "ether[38:4] != " + Hex(Address());
            case 15:
                return "udp[8:2] = " + std::to_string(Pick(3));
            default:
                return "tcp dst port " + std::to_string(UdpPort());
        }
    }
    std::string Expression() {
        std::string e = Base();
        if (Chance(15))
            e = "(" + e + ") or (" + Base() + ")";
        else if (Chance(15))
            e = "(" + e + ") and (" + Base() + ")";
        return e;
    }

    // `v` as `bytes` bytes, big-endian.
    void Put(std::vector<uint8_t>& f, uint32_t v, int bytes) {
        while (bytes-- > 0)
            f.push_back(uint8_t(v >> (8 * bytes)));
    }
    std::vector<uint8_t> Frame() {
        std::vector<uint8_t> f = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01,
                                  0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        if (Pick(8) == 0)
            f[0] = static_cast<uint8_t>(Pick(3));
        if (Chance(30)) {
            static const uint16_t tpids[] = {0x8100, 0x88a8, 0x9100};
            Put(f, tpids[Pick(3)], 2);
            Put(f, static_cast<uint16_t>(Vlan() | (Pick(8) << 13)), 2);
        }
        switch (Pick(6)) {
            case 0:
            case 1: {  // ARP request
                Put(f, 0x0806, 2);
                f.insert(f.end(), {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 1});
                Put(f, Address(), 4);
                f.insert(f.end(), 6, 0);
                Put(f, Address(), 4);
                break;
            }
            case 2:
            case 3: {  // IPv4 UDP or TCP or ICMP, with or without options
                Put(f, 0x0800, 2);
                const bool options = Chance(25);
                const uint8_t protocol = Chance(60) ? 17 : (Chance(50) ? 6 : 1);
                f.insert(f.end(), {uint8_t(options ? 0x46 : 0x45), 0, 0, 60, 0, 0,
                                   uint8_t(Chance(10) ? 0x20 : 0), 0, 64, protocol, 0, 0});
                Put(f, Address(), 4);
                Put(f, Address(), 4);
                if (options)
                    Put(f, 0x01010100, 4);
                Put(f, UdpPort(), 2);
                Put(f, UdpPort(), 2);
                Put(f, Pick(3), 4);
                f.insert(f.end(), {0, uint8_t(Pick(3)), uint8_t(Chance(50) ? 0x02 : 0x10), 0});
                break;
            }
            case 4: {  // IPv6 UDP
                Put(f, 0x86dd, 2);
                f.insert(f.end(), {0x60, 0, 0, 0, 0, 16, uint8_t(Chance(80) ? 17 : 6), 64});
                f.insert(f.end(), 32, 0x20);
                Put(f, UdpPort(), 2);
                Put(f, UdpPort(), 2);
                Put(f, 16, 4);
                break;
            }
            default:
                for (int i = 0, n = static_cast<int>(Pick(60)); i < n; ++i)
                    f.push_back(static_cast<uint8_t>(Pick(256)));
        }
        while (f.size() < 60 || Chance(30))
            f.push_back(static_cast<uint8_t>(Pick(256)));
        if (Chance(10))
            f[Pick(static_cast<uint32_t>(f.size()))] ^= static_cast<uint8_t>(1 + Pick(255));
        // Short frames end just before, at or after the fields the filters load.
        if (Chance(20))
            f.resize(Pick(static_cast<uint32_t>(f.size()) + 1));
        return std::vector<uint8_t>(f.begin(), f.end());  // no spare capacity to read into
    }
};

class Dispatch : public IlTest {};

uint32_t Seed() {
    const char* text = std::getenv("ORX_DISPATCH_SEED");
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261206u;
}

// The filters of `set` that take `f`, in table order: running every one, or only the
// candidates of `d` (counted in `candidates`).
std::vector<uint32_t> Matches(const std::vector<const Programs::Compiled*>& set,
                              const std::vector<uint8_t>& f, const PortDispatch* d = nullptr,
                              size_t* candidates = nullptr) {
    std::vector<uint32_t> out;
    const auto length = static_cast<u_int>(f.size());
    auto run = [&](uint32_t i) {
        if (bpf_filter(set[i]->program.bf_insns, f.data(), length, length) != 0)
            out.push_back(i);
    };
    if (d == nullptr) {
        for (uint32_t i = 0; i < set.size(); ++i)
            run(i);
    } else {
        d->ForEachCandidate(f.data(), length, [&](uint32_t i) {
            ++*candidates;
            run(i);
        });
    }
    return out;
}

// The property: for thousands of generated sets and frames, dispatching answers exactly the
// responders running every filter answers, in table order.
TEST_F(Dispatch, GeneratedFilterSetsAnswerAsRunningEveryFilter) {
    const uint32_t seed = Seed();
    Generator gen(seed);
    Programs programs;
    size_t frames = 0, matches = 0, candidates = 0, filtersRun = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> expressions;
        const uint32_t size = 1 + gen.Pick(gen.Chance(10) ? 200 : 24);
        for (uint32_t i = 0; i < size; ++i) {
            // Duplicates of earlier filters in the same set.
            if (!expressions.empty() && gen.Chance(10))
                expressions.push_back(expressions[gen.Pick(uint32_t(expressions.size()))]);
            else
                expressions.push_back(gen.Expression());
            if (programs.Find(expressions.back()) == nullptr)
                expressions.pop_back();  // libpcap refuses what can never match
        }
        if (expressions.empty())
            continue;
        std::vector<const Programs::Compiled*> set;
        std::vector<const FilterAnalysis*> analyses;
        for (const auto& e : expressions) {
            set.push_back(&programs.Get(e));
            analyses.push_back(&set.back()->analysis);
        }
        PortDispatch d = PortDispatch::Build(analyses);
        ASSERT_TRUE(d.Covers(set.size()));
        for (int k = 0; k < 20; ++k) {
            std::vector<uint8_t> f = gen.Frame();
            std::vector<uint32_t> expected = Matches(set, f);
            std::vector<uint32_t> got = Matches(set, f, &d, &candidates);
            ++frames;
            matches += expected.size();
            filtersRun += set.size();
            ASSERT_EQ(got, expected)
                << "seed " << seed << " (ORX_DISPATCH_SEED), round " << round << ", frame " << k
                << ": " << f.size() << " bytes, filters " << testing::PrintToString(expressions);
        }
    }
    // Not vacuous: frames matched, and the index spared most filter runs.
    EXPECT_GT(matches, frames / 4);
    EXPECT_LT(candidates, filtersRun / 3) << candidates << " of " << filtersRun;
}

// Frames that end inside a key cannot match by it; one byte longer they can. The keys past the
// limit and every key of a table too small to index leave their responders always run.
TEST_F(Dispatch, FramesEndingInsideAKeyMatchAsTheFilterDoesAndKeysPastTheLimitAreAlwaysRun) {
    Programs programs;
    std::vector<const Programs::Compiled*> set = {
        &programs.Get("ether[38:4] = 0x0a000005"), &programs.Get("udp dst port 5000"),
        &programs.Get("ip and udp dst port 5000"), &programs.Get("len >= 0")};
    std::vector<const FilterAnalysis*> analyses;
    for (auto* c : set)
        analyses.push_back(&c->analysis);
    PortDispatch d = PortDispatch::Build(analyses);
    EXPECT_EQ(std::tuple(d.Indexed(), d.AlwaysRun()), std::tuple(3u, std::vector<uint32_t>{3}));
    std::vector<uint8_t> arp(42, 0);
    arp[38] = 0x0a, arp[41] = 5;
    std::vector<uint8_t> udp = UdpFrame(0x0A000001, 5000, -1, 0);  // ends with the UDP header
    for (size_t cut = 0; cut <= 42; ++cut) {
        for (const auto* whole : {&arp, &udp}) {
            std::vector<uint8_t> f(whole->begin(), whole->begin() + std::min(cut, whole->size()));
            size_t candidates = 0;
            EXPECT_EQ(Matches(set, f, &d, &candidates), Matches(set, f)) << cut;
        }
    }
    // 20 single-byte keys of two responders each, the first three of five: 4 keys of 2 past it.
    analyses.clear();
    for (int k = 0; k < 20; ++k) {
        for (int v = 0; v < 2 + (k < 3 ? 3 : 0); ++v)
            analyses.push_back(
                &programs.Get("ether[" + std::to_string(k) + "] = " + std::to_string(v)).analysis);
    }
    d = PortDispatch::Build(analyses);
    EXPECT_EQ(std::tuple(d.Keys().size(), d.AlwaysRun().size(), d.Indexed()),
              std::tuple(PortDispatch::kMaxKeys, 8u, analyses.size() - 8));
    EXPECT_FALSE(PortDispatch{}.Covers(0));
    analyses.resize(PortDispatch::kIndexFrom - 1);
    EXPECT_EQ(PortDispatch::Build(analyses).AlwaysRun().size(), analyses.size());
}

respProfile_s Tagged(uint32_t handle) {
    return Profile(0, {uint8_t(handle >> 8), uint8_t(handle)});
}

// Through the IL: responses come in handle order whatever keys found them, stopped responders
// leave the index, and the diagnostic names the keys and the always-run handles.
TEST_F(Dispatch, ThePortAnswersInHandleOrderAndTheDiagnosticNamesItsKeys) {
    std::vector<respConfig_s> configs = {
        Config(7, "len > 10", {Tagged(7)}),
        Config(300, "vlan 5 and udp dst port 5002", {Tagged(300)})};
    std::vector<uint32_t> handles = {7, 300};
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t handle = 100 - i;  // handles descend as the list goes on
        handles.push_back(handle);
        configs.push_back(Config(handle,
                                 i % 2 ? "arp and arp[24:4] = " + Hex(0x0A000000u + i % 7)
                                       : "udp dst port " + std::to_string(5000 + i % 5),
                                 {Tagged(handle)}));
    }
    EXPECT_TRUE(Configure(0, configs).empty());
    Start(handles);
    std::vector<uint8_t> arp(60, 0);  // asks for 10.0.0.3
    arp[12] = 0x08, arp[13] = 0x06, arp[38] = 0x0a, arp[41] = 3;
    const auto sent = Replay(
        *il, {{UdpFrame(0x0A000001, 5000), 0}, {arp, 1000}, {UdpFrame(0x0A000001, 5002, 5), 2000}});
    std::vector<uint32_t> got;
    for (const auto& f : sent[0])
        got.push_back(uint32_t(f.bytes[0]) << 8 | f.bytes[1]);
    EXPECT_EQ(got, (std::vector<uint32_t>{7, 70, 80, 90, 100, 7, 69, 83, 97, 7, 300}));

    std::vector<PortDispatchView> ports = il->DescribeDispatch();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1], (PortDispatchView{1, 0, 0, {}, {}}));
    EXPECT_EQ(std::tuple(ports[0].port, ports[0].running, ports[0].indexed, ports[0].alwaysRun),
              std::tuple(0, 42u, 41u, std::vector<uint32_t>{7}));
    std::map<std::string, DispatchKeyView> keys;
    for (const auto& k : ports[0].keys)
        keys[k.key] = k;
    EXPECT_EQ(keys["ether[38:4]"], (DispatchKeyView{"ether[38:4]", 20, 7}));
    EXPECT_EQ(keys["ether[4*(ether[14]&0xf)+16:2]"].responders, 20u);

    // Stopping takes responders out of the index; the answer over the wire says the same.
    ASSERT_EQ(Call(Request(0, create_req_Stop, {7, 300})).get_msg_type(), TMT_RESPONSE);
    Message show;
    orx::il::diag::CreateShowRequest(&show, 0);
    const Message answer = Call(show);
    const std::vector<PortDispatchView> shown = orx::il::diag::ParseShowDispatch(answer);
    EXPECT_EQ(shown, il->DescribeDispatch(0));
    EXPECT_EQ(std::tuple(shown.at(0).running, shown[0].alwaysRun.size()), std::tuple(40u, 0u));
    EXPECT_EQ(orx::il::diag::ParseShowResponse(answer).size(), 42u);  // the old fields stay
    Message wrong;
    wrong.set_msg_type(TMT_RESPONSE);
    wrong.set_request_name(orx::il::diag::kShowResponders);
    wrong.add_member(TMG_MEMBERS, "ports", int32_t{3});
    EXPECT_THROW(orx::il::diag::ParseShowDispatch(wrong), orx::il::diag::DiagError);
}

}  // namespace
