// The XDP hook against the frame path, on generated responders and frames: generated tcpdump
// filters, patched and payload recipes (and responders the hook must leave to the frame path),
// frames valid, short, taken by several responders or by none. Whatever the hook answers it
// answers as the frame path does, byte for byte; what it passes it leaves unchanged; and the
// counters after folding are those of a port that answered every frame on its frame path.

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include <orx/il/EbpfProgram.h>
#include <orx/il/XdpHook.h>
#include "ChecksumFrames.h"
#include "ClassicPcap.h"
#include "GeneratedFilters.h"
#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kXdpPass = 2, kXdpTx = 3;

uint32_t Seed() {
    const char* text = std::getenv("ORX_XDP_SEED");
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261214u;
}

// Recipes over the fields the generated frames carry: offsets of header fields and checksums
// of untagged frames, moved by zero, one or two tags; in trials of IP frames (`ip`), mostly the
// fields of the trial's frame.
struct Recipes {
    gentest::Generator& g;
    const csumtest::Frame* ip = nullptr;

    uint32_t Field() {
        static const uint32_t kFields[] = {0,  6,  12, 14, 16, 18, 20, 22, 23, 24,
                                           26, 28, 30, 32, 34, 36, 38, 40, 42, 46,
                                           47, 50, 54, 56, 58, 60, 62, 64, 70};
        if (ip != nullptr && g.Chance(70))
            return ip->fields[g.Pick(static_cast<uint32_t>(ip->fields.size()))] +
                   (g.Chance(80) ? 0 : g.Pick(4));
        return kFields[g.Pick(std::size(kFields))] + 4 * g.Pick(3);
    }
    Bytes Random(size_t n) {
        Bytes b(n);
        for (uint8_t& x : b)
            x = static_cast<uint8_t>(g.Pick(256));
        return b;
    }
    Bytes Mask(size_t n) { return g.Chance(60) ? Bytes(n, 0xFF) : Random(n); }

    FrameResponseModifier_s Modifier() {
        FrameResponseModifier_s m;
        m.Offset = g.Chance(3) ? 250 + g.Pick(20) : Field();
        const uint32_t op = g.Pick(3);
        if (op == 0) {
            m.Opcode = COPY;
            m.Value = copy_from_to_value(Field());
            m.Mask = Mask(g.Chance(20) ? 16 : 1 + g.Pick(6));
        } else {
            m.Opcode = op == 1 ? SET_VALUE : ADD;
            const size_t n = g.Chance(10) ? 8 + g.Pick(10) : 1 + g.Pick(4);
            m.Value = Random(n);
            if (op == 2 && g.Chance(50))  // small increments, with a carry now and then
                m.Value.assign(n, 0), m.Value.back() = static_cast<uint8_t>(1 + g.Pick(3));
            m.Mask = Mask(n);
            if (op == 2) {  // an increment fits in the bits its mask selects
                size_t bits = 0;
                for (uint8_t b : m.Mask)
                    bits += static_cast<size_t>(std::popcount(b));
                for (size_t i = bits; i < 8 * n; ++i)
                    m.Value[n - 1 - i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
            }
        }
        return m;
    }
    // A field and another of the same width swapped, as answers to requests do.
    void Swap(std::vector<FrameResponseModifier_s>& mods) {
        static const uint32_t kPairs[][3] = {{0, 6, 6},   {26, 30, 4},  {28, 38, 4},
                                             {34, 36, 2}, {22, 38, 16}, {54, 56, 2}};
        const auto& p = kPairs[g.Pick(std::size(kPairs))];
        const uint32_t shift = 4 * g.Pick(3);
        for (int k = 0; k < 2; ++k) {
            FrameResponseModifier_s m;
            m.Opcode = COPY;
            m.Offset = p[k] + shift;
            m.Value = copy_from_to_value(p[1 - k] + shift);
            m.Mask = Bytes(p[2], 0xFF);
            mods.push_back(m);
        }
    }
    respProfile_s Patched(uint16_t port = 0, uint32_t delayUs = 0) {
        std::vector<FrameResponseModifier_s> mods;
        if (g.Chance(50))
            Swap(mods);
        for (uint32_t k = g.Pick(mods.empty() ? 5 : 3) + (mods.empty() ? 1 : 0); k > 0; --k)
            mods.push_back(Modifier());
        if (g.Chance(5))
            while (mods.size() <= 16)
                mods.push_back(Modifier());
        return Profile(port, {}, delayUs, std::move(mods));
    }
    // Shorter or longer than the frames that ask for it.
    respProfile_s Payload(uint16_t port = 0, uint32_t delayUs = 0) {
        respProfile_s p =
            Profile(port, Random(g.Chance(20) ? 1 + g.Pick(59) : 14 + g.Pick(120)), delayUs);
        if (g.Chance(15))  // modifiers beside a payload
            p.modifierArray = Patched().modifierArray;
        return p;
    }
    respProfile_s Any(uint16_t port = 0, uint32_t delayUs = 0) {
        return g.Chance(70) ? Patched(port, delayUs) : Payload(port, delayUs);
    }
    // Mostly one the hook may answer; some it must leave to the frame path.
    std::vector<respProfile_s> Profiles() {
        switch (g.Pick(10)) {
            case 0:
                return {Any(0, 1 + g.Pick(100))};
            case 1:
                return {Any(), Any()};
            case 2:
                return {Any(1)};
            default:
                return {Any()};
        }
    }
};

// Counters as compared: everything but the turnaround.
std::string Counts(const std::vector<CounterSnapshot>& all) {
    std::ostringstream out;
    for (const CounterSnapshot& c : all) {
        const ResponseCounts& r = c.counts.responses;
        out << c.handle << ": matched " << c.counts.matched << " transmitted "
            << c.counts.transmitted << " short " << r.tooShort << " refused " << r.refused
            << " large " << r.tooLarge << "\n";
    }
    return out.str();
}

// Every answer of both ports, the port before each.
std::vector<std::pair<int, std::string>> Answers(
    const std::vector<std::vector<StoredFrame>>& ports) {
    std::vector<std::pair<int, std::string>> out;
    for (size_t p = 0; p < ports.size(); ++p)
        for (const StoredFrame& f : ports[p])
            out.emplace_back(int(p), orx::text::HexEncode(f.bytes));
    return out;
}

class XdpProperty : public IlTest {
  protected:
    void SetUp() override {
        if (const std::string why = ebpf::Unavailable(); !why.empty())
            GTEST_SKIP() << "eBPF programs cannot be loaded here: " << why;
    }
    // Configures `configs` on port 0 of `server` and starts those of `handles`.
    void Install(std::shared_ptr<IlServer>& server, const std::vector<respConfig_s>& configs,
                 const std::vector<uint32_t>& handles) {
        std::swap(il, server);
        const auto errors = Configure(0, configs);
        EXPECT_TRUE(errors.empty()) << errors.size() << " refused";
        Start(handles);
        std::swap(il, server);
    }
    void Stop(std::shared_ptr<IlServer>& server, uint32_t handle) {
        std::swap(il, server);
        EXPECT_EQ(Call(Request(0, create_req_Stop, {handle})).get_msg_type(), TMT_RESPONSE);
        std::swap(il, server);
    }
};

// Server A answers in the hook what the hook answers and passes the rest to its frame path;
// server B, configured alike, answers every frame on its frame path. Every frame's answers and,
// at the end, every responder's counters must be the same on both.
TEST_F(XdpProperty, TheHookAnswersAsTheFramePathAndCountsAlike) {
    const uint32_t seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORX_XDP_SEED)");
    gentest::Generator gen(seed);
    Recipes recipes{gen};
    // One hook for every trial, as a port's hook follows every table it publishes; its
    // construction (the checksum stage through the verifier) is the slow part.
    XdpHook hook(0, 1514);
    size_t stops = 0, frames = 0, answered = 0, passed = 0, several = 0, hooked = 0, left = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Half the trials answer IP frames with valid checksums, made like one frame;
        // their responders take much of what comes.
        std::optional<csumtest::Generator> ipFrames;
        csumtest::Frame ip;
        recipes.ip = nullptr;
        if (gen.Chance(50)) {
            ipFrames.emplace(static_cast<uint32_t>(gen.rng()));
            ip = ipFrames->Make();
            recipes.ip = &ip;
        }
        std::vector<respConfig_s> configs;
        std::vector<std::string> filters;
        std::vector<uint32_t> started;
        std::vector<const respConfig_s*> running;
        for (uint32_t n = 1 + gen.Pick(gen.Chance(20) ? 12 : 5), h = 1; configs.size() < n; ++h) {
            static const char* const kBroad[] = {"",     "ip",   "ip6",       "udp",    "tcp",
                                                 "icmp", "vlan", "len > 100", "not arp"};
            std::string filter = ipFrames && gen.Chance(60) ? kBroad[gen.Pick(std::size(kBroad))]
                                 : gen.Chance(10)           ? ""
                                                            : gen.Expression();
            if (!filter.empty() && !classictest::Compile(filter))
                continue;  // libpcap refuses what can never match
            filters.push_back(filter);
            configs.push_back(Config(h, filter, recipes.Profiles()));
        }
        for (const respConfig_s& c : configs) {
            if (gen.Chance(90) || &c == &configs.back()) {  // some never started
                started.push_back(c.configHandle);
                running.push_back(&c);
            }
        }
        std::ostringstream what;
        what << "trial " << trial << ", filters " << testing::PrintToString(filters);
        SCOPED_TRACE(what.str());

        auto a = std::make_shared<IlServer>(std::vector<uint16_t>{0, 1});
        auto b = std::make_shared<IlServer>(std::vector<uint16_t>{0, 1});
        Install(a, configs, started);
        Install(b, configs, started);
        a->Engine(0)->SetPublishHook([&](const PortTable* t) { hook.Publishing(*t); });
        a->Engine(0)->SetPublishHook({});
        ASSERT_EQ(hook.Fault(), "");
        const std::vector<XdpResponder> responders = hook.Responders();
        ASSERT_EQ(responders.size(), running.size());
        for (size_t i = 0; i < running.size(); ++i) {
            ASSERT_EQ(responders[i].handle, running[i]->configHandle);
            const auto& profiles = running[i]->responseArray;
            const bool capture =
                profiles.size() != 1 || profiles[0].portIndex != 0 || profiles[0].delay != 0;
            if (capture) {
                EXPECT_NE(responders[i].refusal, "") << "responder " << running[i]->configHandle;
            }
            (responders[i].refusal.empty() ? hooked : left)++;
        }

        int64_t now = kSecond;
        for (int k = 0; k < 40; ++k, now += kSecond / 1000) {
            // Folds now and then, and a table change halfway: a responder stopped on both
            // servers, the hook's program of the old table retired with answers still to fold.
            if (gen.Chance(10))
                hook.Fold(now);
            if (k == 20 && gen.Chance(50)) {
                const uint32_t handle = started[gen.Pick(static_cast<uint32_t>(started.size()))];
                Stop(a, handle);
                Stop(b, handle);
                a->Engine(0)->SetPublishHook([&](const PortTable* t) { hook.Publishing(*t); });
                a->Engine(0)->SetPublishHook({});
                ASSERT_EQ(hook.Fault(), "");
                ++stops;
            }
            Bytes frame = !ipFrames || gen.Chance(30) ? gen.Frame()
                          : gen.Chance(30)            ? ip.bytes
                                                      : ipFrames->Make().bytes;
            if (frame.size() < 14)  // no interface hands the hook a frame without its header
                frame.resize(14 + gen.Pick(4), 0x0A);
            const auto viaB = Replay(*b, {{frame, now}}, 2);
            const ebpf::TestRun run = hook.Run(frame);
            ++frames;
            several += viaB[0].size() + viaB[1].size() > 1;
            const std::string trace = "frame " + std::to_string(k) + ": " +
                                      orx::text::HexEncode(frame) + ", hook " +
                                      std::to_string(run.result);
            if (run.result == kXdpTx) {
                ++answered;
                ASSERT_EQ(viaB[0].size(), 1u) << trace;
                ASSERT_EQ(viaB[1].size(), 0u) << trace;
                ASSERT_EQ(orx::text::HexEncode(run.frame), orx::text::HexEncode(viaB[0][0].bytes))
                    << trace;
            } else {
                ++passed;
                ASSERT_EQ(run.result, kXdpPass) << trace;
                ASSERT_EQ(orx::text::HexEncode(run.frame), orx::text::HexEncode(frame)) << trace;
                EXPECT_EQ(Answers(Replay(*a, {{frame, now}}, 2)), Answers(viaB)) << trace;
            }
        }
        hook.Fold(now);
        EXPECT_EQ(Counts(a->Counters()), Counts(b->Counters()));
    }
    // Not vacuous: the hook answered and passed, responders went both ways, frames had several
    // answers (several responders, or two profiles), tables changed under the hook.
    EXPECT_GT(answered, frames / 20) << answered << " of " << frames;
    EXPECT_GT(passed, frames / 4) << passed << " of " << frames;
    EXPECT_GT(several, frames / 50) << several << " of " << frames;
    EXPECT_GT(left, hooked / 10) << left << " left, " << hooked << " hooked";
    EXPECT_GT(stops, 50u);
}

}  // namespace
