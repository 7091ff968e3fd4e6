/*
 * Tests the eBPF assembler and the kernel loader. The assembler must refuse unbound labels, labels
 * bound twice and jumps too far to encode. Where programs can be loaded, three things are checked:
 * an XDP program built instruction by instruction is run on test frames, a program the verifier
 * rejects must report its name and the verifier's complaint, and a per-CPU array map must refuse
 * keys past its entries. The loading tests are skipped through SKIP_WITHOUT_EBPF whenever
 * Unavailable returns a non-empty reason.
 */
#include <gtest/gtest.h>

#include <orx/il/EbpfAssembler.h>
#include <orx/il/EbpfProgram.h>

using namespace orx::il::ebpf;

namespace {

// Verdicts the built program returns in R0; Run results are compared against them.
constexpr uint32_t kXdpPass = 2, kXdpTx = 3;

// The reason lives in the if's initializer, so the macro adds no name to the test body and skips
// only when Unavailable gives text.
#define SKIP_WITHOUT_EBPF()                                  \
    if (const std::string why = Unavailable(); !why.empty()) \
    GTEST_SKIP() << "eBPF programs cannot be loaded here: " << why

}  // namespace

TEST(EbpfAssemblerTest, RefusesWhatCannotBeEncoded) {
    Assembler unbound;
    Assembler::Label l = unbound.NewLabel();
    unbound.Jump(l);
    EXPECT_THROW(unbound.Finish(), std::logic_error);

    Assembler twice;
    Assembler::Label t = twice.NewLabel();
    twice.Bind(t);
    EXPECT_THROW(twice.Bind(t), std::logic_error);

    // A jump reaches 32767 instructions forward at most.
    Assembler far;
    Assembler::Label end = far.NewLabel();
    far.Jump(end);
    for (int i = 0; i < 40000; ++i)
        far.Mov64(R0, 0);
    far.Bind(end);
    far.Exit();
    // The 40000 instructions between the jump and its label exceed the 32767 limit, so Finish
    // throws length_error rather than emitting a wrapped offset.
    EXPECT_THROW(far.Finish(), std::length_error);
}

// A frame through a program of every kind of instruction the builder writes: loads, stores,
// byte order, forward and backward jumps, a per-CPU map.
TEST(EbpfProgramTest, TheKernelRunsWhatWasBuilt) {
    SKIP_WITHOUT_EBPF();
    PerCpuArray counts("orx_test", 8, 1);
    Assembler a;
    Assembler::Label pass = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
    a.Mov64(R6, R1);
    a.Load(Size::k32, R7, R6, 0);  // data
    a.Load(Size::k32, R8, R6, 4);  // data_end
    a.Mov64(R2, R7);
    a.Alu64(Alu::kAdd, R2, 14);
    // If data + 14 passes data_end, the frame is shorter than an Ethernet header and passes; the
    // verifier requires this bound before any packet read.
    a.JumpIf(Cond::kGt, R2, R8, pass);
    // The EtherType, big-endian, must be 0x0806.
    a.Load(Size::k16, R3, R7, 12);
    a.FromBigEndian(R3, 16);
    a.JumpIf(Cond::kNe, R3, 0x0806, pass);
    // Swap the two addresses byte by byte, backwards: i = 5 .. 0.
    a.Mov64(R4, 5);
    a.Bind(loop);
    a.Mov64(R2, R7);
    a.Alu64(Alu::kAdd, R2, R4);
    a.Load(Size::k8, R3, R2, 0);
    a.Load(Size::k8, R5, R2, 6);
    a.Store(Size::k8, R2, 0, R5);
    a.Store(Size::k8, R2, 6, R3);
    // The test comes after the swap, so index 0 is swapped too: six passes, exchanging bytes 0..5
    // with 6..11.
    a.JumpIf(Cond::kEq, R4, 0, done);
    a.Alu64(Alu::kSub, R4, 1);
    a.Jump(loop);
    a.Bind(done);
    // Count the answer.
    a.StoreImm(Size::k32, R10, -4, 0);
    a.LoadMapFd(R1, counts.Fd());
    a.Mov64(R2, R10);
    a.Alu64(Alu::kAdd, R2, -4);
    a.Call(1);  // map_lookup_elem
    // The lookup can return null, and the verifier refuses a dereference without this check.
    a.JumpIf(Cond::kEq, R0, 0, pass);
    a.Load(Size::k64, R1, R0, 0);
    a.Alu64(Alu::kAdd, R1, 1);
    a.Store(Size::k64, R0, 0, R1);
    a.Mov64(R0, static_cast<int32_t>(kXdpTx));
    a.Exit();
    a.Bind(pass);
    a.Mov64(R0, static_cast<int32_t>(kXdpPass));
    a.Exit();
    Program p(ProgramType::kXdp, a.Finish(), "orx_test");

    // EtherType 0x0806 sits at bytes 12 and 13, so this frame is swapped and sent back; the copy
    // below with byte 13 zeroed passes, leaving the count at 1.
    std::vector<uint8_t> arp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x08, 0x06, 0xAA};
    TestRun r = p.Run(arp);
    EXPECT_EQ(r.result, kXdpTx);
    EXPECT_EQ(r.frame,
              (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 0x08, 0x06, 0xAA}));
    std::vector<uint8_t> ip = arp;
    ip[13] = 0x00;
    EXPECT_EQ(p.Run(ip).result, kXdpPass);
    EXPECT_EQ(counts.Sum(0), std::vector<uint64_t>{1});
}

TEST(EbpfProgramTest, ARefusedProgramSaysWhy) {
    SKIP_WITHOUT_EBPF();
    // Reads a register never written.
    Assembler a;
    a.Mov64(R0, R5);
    a.Exit();
    try {
        Program p(ProgramType::kXdp, a.Finish(), "orx_bad");
        FAIL() << "loaded";
    } catch (const EbpfError& e) {
        EXPECT_NE(std::string(e.what()).find("orx_bad"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("R5 !read_ok"), std::string::npos) << e.what();
    }
}

TEST(EbpfProgramTest, AMapRefusesAKeyPastItsValues) {
    SKIP_WITHOUT_EBPF();
    PerCpuArray map("orx_keys", 8, 2);
    map.WriteAll(1, std::vector<uint8_t>(8, 1));
    EXPECT_EQ(map.Sum(1),
              std::vector<uint64_t>{0x0101010101010101ull * PerCpuArray::PossibleCpus()});
    // The map was created with 2 entries, so key 2 is out of range.
    EXPECT_THROW(map.WriteAll(2, std::vector<uint8_t>(8, 1)), std::out_of_range);
    EXPECT_THROW(map.Read(2), std::out_of_range);
}
