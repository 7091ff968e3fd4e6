// The XDP hook's answer program against the frame path: the same frames through both give the
// same answers, and the hook leaves alone (XDP_PASS, the frame unchanged) what it must not answer.
// The filters here are stand-ins written for the test (a responder of odd handle takes every
// frame, one of even handle the frames whose first byte is EE); the translated filters are
// tested on their own and in the hook's end-to-end tests.

#include <bpf/bpf.h>
#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include <orx/il/EbpfProgram.h>
#include "../../il/bpf/XdpScratch.h"
#include "../../il/src/ChecksumStage.h"
#include "../../il/src/XdpAnswerProgram.h"
#include "IlTestSupport.h"

using namespace orx::il;
using namespace orx::il::ebpf;
using namespace iltest;
using namespace responder_1_bll;
using Bytes = std::vector<uint8_t>;

namespace {

void StandInFilter(Assembler& a, const ResponderOp& r, Assembler::Label match,
                   Assembler::Label noMatch, int16_t) {
    if (r.counters->handle % 2 == 1) {
        a.Jump(match);
        return;
    }
    a.Mov64(R2, R7);
    a.Alu64(Alu::kAdd, R2, 1);
    a.JumpIf(Cond::kGt, R2, R8, noMatch);
    a.Load(Size::k8, R2, R7, 0);
    a.JumpIf(Cond::kNe, R2, 0xEE, noMatch);
    a.Jump(match);
}

// Modifiers "set OFFSET HEX[&MASK]", "add OFFSET HEX[&MASK]", "copy OFFSET FROM COUNT[&MASK]".
FrameResponseModifier_s Mod(const std::string& op, uint32_t offset, const std::string& arg,
                            uint32_t from = 0) {
    FrameResponseModifier_s m;
    m.Offset = offset;
    m.Opcode = op == "copy" ? COPY : op == "add" ? ADD : SET_VALUE;
    const size_t amp = arg.find('&');
    if (m.Opcode == COPY) {
        m.Value = copy_from_to_value(from);
        m.Mask = amp == std::string::npos ? Bytes(std::stoul(arg), 0xFF) : Hex(arg.substr(amp + 1));
    } else {
        m.Value = Hex(arg.substr(0, amp));
        m.Mask = amp == std::string::npos ? Bytes(m.Value.size(), 0xFF) : Hex(arg.substr(amp + 1));
    }
    return m;
}

Bytes Counting(size_t n, uint8_t first = 0) {
    Bytes f(n);
    std::iota(f.begin(), f.end(), first);
    return f;
}

class XdpAnswerTest : public IlTest {
  protected:
    void SetUp() override {
        if (const std::string why = Unavailable(); !why.empty())
            GTEST_SKIP() << "eBPF programs cannot be loaded here: " << why;
        // A stage that sends the frame as it is: the frames here are not IP.
        Assembler s;
        s.Mov64(R0, kXdpTx);
        s.Exit();
        stage.emplace(ProgramType::kXdp, s.Finish(), "orx_test_stage");
        stages = Fd(bpf_map_create(BPF_MAP_TYPE_PROG_ARRAY, "orx_stages", 4, 4, 1, nullptr));
        const uint32_t key = 0;
        const int fd = stage->Fd();
        ASSERT_EQ(bpf_map_update_elem(stages.Get(), &key, &fd, BPF_ANY), 0);
    }

    void Publishing(const PortTable& table) noexcept {
        try {
            XdpMaps maps{counters.Fd(), scratch.Fd(), stages.Get()};
            built = BuildXdpAnswerProgram(table, 0, 1514, maps, StandInFilter);
            program.emplace(ProgramType::kXdp, built.insns, "orx_test_hook");
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }

    // Configures and starts `configs` on port 0 and builds the hook's program of the table.
    void Run(const std::vector<respConfig_s>& configs) {
        ASSERT_TRUE(Configure(0, configs).empty());
        std::vector<uint32_t> handles;
        for (const respConfig_s& c : configs)
            handles.push_back(c.configHandle);
        Start(handles);
        il->Engine(0)->SetPublishHook([this](const PortTable* t) { Publishing(*t); });
        il->Engine(0)->SetPublishHook({});
        ASSERT_EQ(failure, "");
    }

    // What the frame path sends for `frame` (nothing, one answer).
    std::optional<Bytes> FramePath(const Bytes& frame) {
        const auto out = Replay(*il, {{frame, 0}})[0];
        EXPECT_LE(out.size(), 1u);
        return out.empty() ? std::nullopt : std::optional<Bytes>(out[0].bytes);
    }

    uint64_t Answers(uint32_t slot) { return counters.Sum(slot)[0]; }

    PerCpuArray counters{"orx_test_answers", 8, 4};
    PerCpuArray scratch{"orx_test_scratch", sizeof(orx_xdp_scratch), 1};
    std::optional<Program> stage;
    Fd stages;
    XdpAnswerProgram built;
    std::optional<Program> program;
    std::string failure;
};

TEST_F(XdpAnswerTest, PatchedAnswersAreTheFramePathsByteForByte) {
    struct Case {
        const char* what;
        Bytes frame;
        std::vector<FrameResponseModifier_s> mods;
    };
    const Case cases[] = {
        {"two copies swap two fields",
         Counting(64),
         {Mod("copy", 0, "6", 6), Mod("copy", 6, "6", 0)}},
        {"a copy reads the frame as received",
         Counting(64),
         {Mod("set", 20, "aabb"), Mod("copy", 30, "2", 20)}},
        {"in order, on what earlier ones wrote",
         Counting(64),
         {Mod("set", 40, "12ff"), Mod("add", 40, "0001"), Mod("set", 44, "55"),
          Mod("copy", 44, "1", 0)}},
        {"carries across bytes, wraps in the field",
         Counting(64),
         {Mod("set", 20, "0000ffff"), Mod("add", 20, "00000001"), Mod("set", 24, "ffff"),
          Mod("add", 24, "0002"), Mod("add", 0, "ff")}},
        {"masks select bits",
         Counting(64),
         {Mod("set", 20, "ab&f0"), Mod("copy", 21, "&0f", 30), Mod("add", 22, "01&f0"),
          Mod("add", 23, "0f&f0"), Mod("set", 24, "1ffa"), Mod("add", 24, "0001&0ff0"),
          Mod("add", 26, "0011&0ff0")}},
        {"a carry passes a byte the mask leaves out",
         Counting(64, 0xF0),
         {Mod("add", 8, "000001&ff00ff")}},
        {"wide fields and long copies",
         Counting(200),
         {Mod("copy", 100, "37", 3), Mod("set", 150, "0102030405060708090a0b0c0d0e0f10111213"),
          Mod("set", 170, "ffffffffffffffffffff&0f0f0f0f0f0f0f0f0f0f"),
          Mod("add", 180, "0000000000000001ff")}},
        {"a frame shorter than the minimum is answered at the minimum",
         Counting(42),
         {Mod("copy", 0, "6", 6), Mod("copy", 6, "6", 0), Mod("set", 41, "99")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run({Config(1, "", {Profile(0, {}, 0, c.mods)})});
        const std::optional<Bytes> expected = FramePath(c.frame);
        ASSERT_TRUE(expected);
        const uint64_t before = Answers(0);
        const TestRun hook = program->Run(c.frame);
        EXPECT_EQ(hook.result, uint32_t(kXdpTx));
        EXPECT_EQ(orx::text::HexEncode(hook.frame), orx::text::HexEncode(*expected));
        EXPECT_EQ(Answers(0), before + 1);
    }
}

TEST_F(XdpAnswerTest, PayloadAnswersReplaceTheFrameWhateverItsLength) {
    const Bytes payloads[] = {Counting(30, 0x40), Counting(60, 0x40), Counting(100, 0x40)};
    for (const Bytes& payload : payloads) {
        for (size_t received : {42, 60, 100, 300}) {
            SCOPED_TRACE(std::to_string(payload.size()) + " bytes for " + std::to_string(received));
            Run({Config(1, "", {Profile(0, payload)})});
            const Bytes frame = Counting(received);
            const TestRun hook = program->Run(frame);
            EXPECT_EQ(hook.result, uint32_t(kXdpTx));
            EXPECT_EQ(orx::text::HexEncode(hook.frame), orx::text::HexEncode(*FramePath(frame)));
        }
    }
}

// What the hook must leave to the frame path comes back untouched, and uncounted.
TEST_F(XdpAnswerTest, FramesTheHookMustNotAnswerPassUnchanged) {
    const Bytes frame = Counting(64, 0xEE);
    auto passes = [&](const Bytes& f) {
        const TestRun r = program->Run(f);
        EXPECT_EQ(r.result, uint32_t(kXdpPass));
        EXPECT_EQ(r.frame, f);
    };
    // The frame ends before a modifier's field.
    Run({Config(1, "", {Profile(0, {}, 0, {Mod("set", 70, "01")})})});
    passes(frame);
    // Two responders take it: the frame path answers for both.
    Run({Config(1, "", {Profile(0, {}, 0, {Mod("set", 0, "01")})}),
         Config(2, "", {Profile(0, {}, 0, {Mod("set", 0, "02")})})});
    EXPECT_EQ(built.hooked, 2u);
    passes(frame);
    Bytes other = frame;
    other[0] = 0;
    EXPECT_EQ(program->Run(other).result, uint32_t(kXdpTx));  // only 1 takes this one
    // One the hook cannot answer for takes it as well.
    Run({Config(1, "", {Profile(0, {}, 0, {Mod("set", 0, "01")})}),
         Config(2, "", {Profile(0, {}, 5, {Mod("set", 0, "02")})})});
    EXPECT_EQ(built.refusals[1], "its response waits for a delay");
    passes(frame);
    EXPECT_EQ(Answers(0), 1u);
}

TEST_F(XdpAnswerTest, SaysWhyTheFramePathAnswersForAResponder) {
    std::vector<FrameResponseModifier_s> many;
    for (uint32_t k = 0; k <= kXdpMaxPatches; ++k)
        many.push_back(Mod("set", k, "01"));
    Run({Config(1, "", {Profile(0, {}, 0, {Mod("set", 0, "01")}), Profile(0, {1})}),
         Config(3, "", {Profile(1, {}, 0, {Mod("set", 0, "01")})}),
         Config(5, "", {Profile(0, {}, 0, many)}),
         Config(7, "", {Profile(0, {}, 0, {Mod("set", 300, "01")})}),
         Config(9, "", {Profile(0, Bytes(2000, 1))}),
         Config(11, "", {Profile(0, {}, 0, {Mod("copy", 0, "200", 6)})}),
         Config(13, "", {Profile(0, {}, 0, {Mod("add", 254, "000001")})})});
    const std::vector<std::string> expected = {
        "more than one response",
        "its response leaves on another port",
        "more than 16 modifiers",
        "a modifier reaches past byte 256",
        "its response is longer than the interface sends",
        "its copies read more than 192 bytes",
        "a modifier reaches past byte 256",
    };
    EXPECT_EQ(built.refusals, expected);
    EXPECT_EQ(built.hooked, 0u);
}

// The hook with the real checksum stage behind it: IP answers leave with the checksums the frame
// path gives them, over IPv4 and IPv6, behind a tag or not.
TEST_F(XdpAnswerTest, TheChecksumStageRepairsAsTheFramePathDoes) {
    ChecksumStage real(scratch);
    const uint32_t key = 0;
    const int fd = real.Fd();
    ASSERT_EQ(bpf_map_update_elem(stages.Get(), &key, &fd, BPF_ANY), 0);

    // An ICMP echo request of 98 bytes; its reply swaps the addresses and sets the type.
    Bytes echo = Counting(98);
    const Bytes echoHead =
        Hex("0200000000010200000000020800"
            "4500005412344000400100000a0000020a000001"
            "0800000056780001");
    std::copy(echoHead.begin(), echoHead.end(), echo.begin());
    // A UDP datagram over IPv6 behind an 802.1Q tag; its reply swaps addresses and ports.
    Bytes udp = Counting(86);
    const Bytes udpHead =
        Hex("020000000001020000000002"
            "8100000586dd"
            "600000000010"
            "1140");
    std::copy(udpHead.begin(), udpHead.end(), udp.begin());
    udp[62] = 0, udp[63] = 28;  // the UDP length
    struct Case {
        const char* what;
        Bytes frame;
        std::vector<FrameResponseModifier_s> mods;
    };
    const Case cases[] = {
        {"an ICMP echo reply",
         echo,
         {Mod("copy", 0, "6", 6), Mod("copy", 6, "6", 0), Mod("copy", 26, "4", 30),
          Mod("copy", 30, "4", 26), Mod("set", 34, "00")}},
        {"a UDP reply over IPv6 behind a tag",
         udp,
         {Mod("copy", 26, "16", 42), Mod("copy", 42, "16", 26), Mod("copy", 58, "2", 60),
          Mod("copy", 60, "2", 58)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run({Config(1, "", {Profile(0, {}, 0, c.mods)})});
        const std::optional<Bytes> expected = FramePath(c.frame);
        ASSERT_TRUE(expected);
        const TestRun hook = program->Run(c.frame);
        EXPECT_EQ(hook.result, uint32_t(kXdpTx));
        EXPECT_EQ(orx::text::HexEncode(hook.frame), orx::text::HexEncode(*expected));
    }
}

}  // namespace
