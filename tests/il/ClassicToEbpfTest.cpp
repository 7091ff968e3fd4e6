// libpcap's classic filters translated into eBPF and run by the kernel decide every frame as
// libpcap's bpf_filter() does: generated tcpdump expressions and frames (whole, truncated, ending
// exactly where a load ends, VLAN-tagged), in XDP programs and in socket filters, one filter or
// several in a program.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include <orx/il/ClassicToEbpf.h>
#include <orx/il/EbpfProgram.h>
#include "ClassicPcap.h"
#include "GeneratedFilters.h"

using namespace orx::il::ebpf;
using classictest::Classic;
using gentest::Generator;
using gentest::Hex;

namespace {

constexpr uint32_t kXdpPass = 2, kXdpTx = 3;

#define SKIP_WITHOUT_EBPF()                                  \
    if (const std::string why = Unavailable(); !why.empty()) \
    GTEST_SKIP() << "eBPF programs cannot be loaded here: " << why

// An XDP program of `filters` in order: the first that takes the frame writes its number (from
// 1) into the frame's first byte and answers XDP_TX; XDP_PASS when none does.
Program Xdp(const std::vector<Classic>& filters) {
    Assembler a;
    a.Mov64(R6, R1);
    a.Load(Size::k32, R7, R6, 0);  // data
    a.Load(Size::k32, R8, R6, 4);  // data_end
    for (size_t i = 0; i < filters.size(); ++i) {
        const Assembler::Label match = a.NewLabel(), next = a.NewLabel(), tx = a.NewLabel();
        TranslateClassic(filters[i].data(), filters[i].size(), PacketAccess::kDirect, a, match,
                         next, -kClassicStackBytes);
        a.Bind(match);
        a.Mov64(R1, R7);
        a.Alu64(Alu::kAdd, R1, 1);
        a.JumpIf(Cond::kGt, R1, R8, tx);
        a.StoreImm(Size::k8, R7, 0, static_cast<int32_t>(i + 1));
        a.Bind(tx);
        a.Mov64(R0, static_cast<int32_t>(kXdpTx));
        a.Exit();
        a.Bind(next);
    }
    a.Mov64(R0, static_cast<int32_t>(kXdpPass));
    a.Exit();
    return Program(ProgramType::kXdp, a.Finish(), "orx_classic");
}

// A socket filter of `filters` in order: returns the number (from 1) of the first that takes
// the frame, 0 when none does.
Program Socket(const std::vector<Classic>& filters) {
    Assembler a;
    a.Mov64(R6, R1);
    for (size_t i = 0; i < filters.size(); ++i) {
        const Assembler::Label match = a.NewLabel(), next = a.NewLabel();
        TranslateClassic(filters[i].data(), filters[i].size(), PacketAccess::kSkb, a, match, next,
                         -kClassicStackBytes);
        a.Bind(match);
        a.Mov64(R0, static_cast<int32_t>(i + 1));
        a.Exit();
        a.Bind(next);
    }
    a.Mov64(R0, 0);
    a.Exit();
    return Program(ProgramType::kSocketFilter, a.Finish(), "orx_classic");
}

// The number (from 1) of the first of `filters` libpcap lets `frame` through, 0 for none.
uint32_t Expected(const std::vector<Classic>& filters, const std::vector<uint8_t>& frame) {
    for (size_t i = 0; i < filters.size(); ++i)
        if (classictest::Filter(filters[i], frame) != 0)
            return static_cast<uint32_t>(i + 1);
    return 0;
}

// The kernel's test runs hand a socket filter the frame past its Ethernet header, as a socket
// of a network protocol would see it; a packet socket's filter sees the whole frame. A header
// put in front makes the frame under test what the filter sees.
uint32_t RunSocket(const Program& p, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> skb = {2, 0, 0, 0, 0, 9, 2, 0, 0, 0, 0, 8, 0x88, 0xb5};
    skb.insert(skb.end(), frame.begin(), frame.end());
    return p.Run(skb).result;
}

uint32_t RunXdp(const Program& p, const std::vector<uint8_t>& frame) {
    const TestRun r = p.Run(frame);
    if (r.result == kXdpPass)
        return 0;
    if (r.result != kXdpTx || r.frame.empty())
        return 1000 + r.result;
    return r.frame[0];
}

// Where the loads of `program` end: frames cut there or a byte before test the bounds checks.
// Indexed loads end at their offset plus the usual header lengths.
std::set<size_t> LoadEnds(const Classic& program) {
    std::set<size_t> ends;
    for (const ClassicInsn& in : program) {
        const uint16_t cls = in.code & 0x07, mode = in.code & 0xe0, size = in.code & 0x18;
        if (cls != 0x00 && cls != 0x01)
            continue;
        const size_t bytes = size == 0x00 ? 4 : size == 0x08 ? 2 : 1;
        if (mode == 0x20 || mode == 0xa0)
            ends.insert(in.k + bytes);
        else if (mode == 0x40)
            for (size_t x : {14, 18, 22, 34, 38, 42, 54})
                ends.insert(x + in.k + bytes);
    }
    return ends;
}

uint32_t Seed() {
    const char* text = std::getenv("ORX_CLASSIC_SEED");
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261214u;
}

}  // namespace

TEST(ClassicToEbpf, GeneratedFiltersDecideAsLibpcap) {
    SKIP_WITHOUT_EBPF();
    const uint32_t seed = Seed();
    Generator gen(seed);
    size_t filters = 0, runs = 0, matches = 0, cut = 0;
    while (filters < 300) {
        const std::string expression = gen.Expression();
        const std::optional<Classic> program = classictest::Compile(expression);
        if (!program)
            continue;  // libpcap refuses what can never match
        ++filters;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", filter \"" + expression + "\"");
        const std::vector<Classic> one = {*program};
        const Program xdp = Xdp(one), socket = Socket(one);
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 40; ++i)
            frames.push_back(gen.Frame());
        for (size_t end : LoadEnds(*program)) {
            for (size_t length : {end - 1, end}) {
                std::vector<uint8_t> f = gen.Frame();
                while (f.size() < length)
                    f.push_back(static_cast<uint8_t>(gen.Pick(256)));
                f.resize(length);
                frames.push_back(std::move(f));
                ++cut;
            }
        }
        for (const std::vector<uint8_t>& f : frames) {
            const uint32_t expected = Expected(one, f);
            matches += expected != 0;
            ++runs;
            ASSERT_EQ(RunSocket(socket, f), expected)
                << "socket filter, frame of " << f.size() << " bytes";
            if (f.size() >= 14) {
                ASSERT_EQ(RunXdp(xdp, f), expected) << "XDP, frame of " << f.size() << " bytes";
            }
        }
    }
    // Not vacuous: frames of both kinds, and many cut where a load ends.
    EXPECT_GT(matches, runs / 20) << matches << " of " << runs;
    EXPECT_LT(matches, runs - runs / 20) << matches << " of " << runs;
    EXPECT_GT(cut, 1000u);
}

// A filter that refuses a frame too short for it leaves the frame to the filters after it.
TEST(ClassicToEbpf, SeveralFiltersInOneProgramTakeTheFirstMatch) {
    SKIP_WITHOUT_EBPF();
    const uint32_t seed = Seed() + 1;
    Generator gen(seed);
    size_t sets = 0, laterMatches = 0;
    while (sets < 60) {
        std::vector<std::string> expressions;
        std::vector<Classic> set;
        // A filter that loads far into the frame first, so that short frames are refused by it.
        expressions.push_back("ether[" + std::to_string(60 + gen.Pick(40)) + ":4] = 1");
        set.push_back(*classictest::Compile(expressions.back()));
        for (uint32_t n = 2 + gen.Pick(4); set.size() < n;) {
            expressions.push_back(gen.Expression());
            if (std::optional<Classic> c = classictest::Compile(expressions.back()))
                set.push_back(*c);
            else
                expressions.pop_back();
        }
        ++sets;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", filters " +
                     testing::PrintToString(expressions));
        const Program xdp = Xdp(set), socket = Socket(set);
        for (int i = 0; i < 60; ++i) {
            const std::vector<uint8_t> f = gen.Frame();
            const uint32_t expected = Expected(set, f);
            laterMatches += expected > 1;
            ASSERT_EQ(RunSocket(socket, f), expected) << "socket filter, " << f.size() << " bytes";
            if (f.size() >= 14) {
                ASSERT_EQ(RunXdp(xdp, f), expected) << "XDP, frame of " << f.size() << " bytes";
            }
        }
    }
    EXPECT_GT(laterMatches, 200u);
}

// What libpcap never compiles from an expression but runs all the same: division by zero in X,
// shifts by 32 or more, scratch memory, constants with the top bit set, jumps of every kind.
TEST(ClassicToEbpf, HandWrittenProgramsDecideAsLibpcap) {
    SKIP_WITHOUT_EBPF();
    auto I = [](uint16_t code, uint32_t k, uint8_t jt = 0, uint8_t jf = 0) {
        return ClassicInsn{code, jt, jf, k};
    };
    const std::vector<Classic> programs = {
        // A = ether[14] / ether[15] (X may be zero), accept A + 1.
        {I(0x30, 15), I(0x07, 0), I(0x30, 14), I(0x3c, 0), I(0x04, 1), I(0x16, 0)},
        // A = ether[14] % X, X = ether[15]; accept A == 0.
        {I(0x30, 15), I(0x07, 0), I(0x30, 14), I(0x9c, 0), I(0x15, 0, 0, 1), I(0x06, 1),
         I(0x06, 0)},
        // A = 1 << ether[14] (0..255), then >> ether[15]: libpcap shifts everything out past 31.
        {I(0x30, 14), I(0x07, 0), I(0x00, 1), I(0x6c, 0), I(0x02, 3), I(0x30, 15), I(0x07, 0),
         I(0x60, 3), I(0x7c, 0), I(0x16, 0)},
        // Unsigned compares against constants with the top bit set; JSET with jt 0.
        {I(0x20, 14), I(0x25, 0x80000000u, 1, 0), I(0x06, 0), I(0x45, 0x80000000u, 0, 1),
         I(0x06, 7), I(0x35, 0xfffffff0u, 0, 1), I(0x06, 9), I(0x06, 11)},
        // Scratch memory, TAX/TXA, NEG, len into X, X compares, JA.
        {I(0x80, 0), I(0x02, 5), I(0x81, 0), I(0x87, 0), I(0x84, 0), I(0x02, 6), I(0x61, 5),
         I(0x60, 6), I(0x0c, 0), I(0x15, 0, 0, 1), I(0x05, 1), I(0x06, 0), I(0x30, 12),
         I(0x1d, 0, 1, 0), I(0x06, 3), I(0x2d, 0, 0, 1), I(0x06, 4), I(0x06, 5)},
        // Indexed loads from an X that puts them past the frame or that wraps past 32 bits.
        {I(0x20, 14), I(0x07, 0), I(0x50, 0xf0000000u), I(0x16, 0)},
        {I(0x30, 14), I(0x07, 0), I(0x48, 10), I(0x16, 0)},
    };
    Generator gen(Seed() + 2);
    for (size_t p = 0; p < programs.size(); ++p) {
        SCOPED_TRACE("program " + std::to_string(p));
        const std::vector<Classic> one = {programs[p]};
        const Program xdp = Xdp(one), socket = Socket(one);
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> f = gen.Frame();
            if (i % 3 == 0 && f.size() > 16) {
                f[14] = static_cast<uint8_t>(i % 2 ? gen.Pick(40) : gen.Pick(256));
                f[15] = static_cast<uint8_t>(i % 4 ? gen.Pick(3) : gen.Pick(256));
            }
            const uint32_t expected = Expected(one, f);
            ASSERT_EQ(RunSocket(socket, f), expected) << "socket filter, " << f.size() << " bytes";
            if (f.size() >= 14) {
                ASSERT_EQ(RunXdp(xdp, f), expected) << "XDP, frame of " << f.size() << " bytes";
            }
        }
    }
}

TEST(ClassicToEbpf, RefusesWhatHasNoTranslationSayingWhere) {
    auto refused = [](const Classic& program, const std::string& what) {
        Assembler a;
        const Assembler::Label m = a.NewLabel(), n = a.NewLabel();
        try {
            TranslateClassic(program.data(), program.size(), PacketAccess::kDirect, a, m, n,
                             -kClassicStackBytes);
            ADD_FAILURE() << "translated: " << what;
        } catch (const Untranslatable& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    };
    // The kernel's VLAN tag (SKF_AD_OFF + SKF_AD_VLAN_TAG), as a live capture compiles `vlan`.
    refused({{0x30, 0, 0, 0xfffff02cu}, {0x16, 0, 0, 0}},
            "instruction 0 of 2 (code 0x0030, k 0xfffff02c): a load of the kernel's ancillary");
    refused({{0x15, 0, 1, 1}, {0x06, 0, 0, 1}}, "instruction 0 of 2");
    refused({{0x06, 0, 0, 1}, {0xc7, 0, 0, 0}}, "instruction 1 of 2 (code 0x00c7");
    refused({{0x05, 0, 0, 5}, {0x06, 0, 0, 1}}, "a jump out of the program");
    refused({{0x00, 0, 0, 1}}, "ends without a return");
    refused({{0x34, 0, 0, 0}, {0x16, 0, 0, 0}}, "division by zero");
    refused({{0x60, 0, 0, 16}, {0x16, 0, 0, 0}}, "scratch memory word out of range");
    refused({}, "empty");
    // Scratch memory outside the stack.
    Assembler a;
    const Classic ok = {{0x06, 0, 0, 1}};
    EXPECT_THROW(
        TranslateClassic(ok.data(), 1, PacketAccess::kSkb, a, a.NewLabel(), a.NewLabel(), -8),
        std::invalid_argument);
}
