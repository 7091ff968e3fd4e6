#pragma once

// Builds eBPF programs instruction by instruction, with labels for forward and backward jumps,
// for the programs the test port loads into the kernel (filters translated from libpcap's
// classic BPF, the answers of the XDP hook). Only the instruction encoding is known here: the
// kernel's verifier decides whether a program is safe.

#include <cstdint>
#include <string>
#include <vector>

namespace orx::il::ebpf {

// An instruction as the kernel reads it (struct bpf_insn of <linux/bpf.h>, same layout).
struct Insn {
    uint8_t code;
    uint8_t regs;  // destination register in the low nibble, source in the high one
    int16_t off;
    int32_t imm;
};
static_assert(sizeof(Insn) == 8);

enum Reg : uint8_t { R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10 };

// Operand widths of loads and stores.
enum class Size : uint8_t { k8 = 0x10, k16 = 0x08, k32 = 0x00, k64 = 0x18 };

// ALU operations (their BPF_OP values).
enum class Alu : uint8_t {
    kAdd = 0x00,
    kSub = 0x10,
    kMul = 0x20,
    kDiv = 0x30,
    kOr = 0x40,
    kAnd = 0x50,
    kLsh = 0x60,
    kRsh = 0x70,
    kNeg = 0x80,
    kMod = 0x90,
    kXor = 0xa0,
    kMov = 0xb0,
    kArsh = 0xc0,
};

// Jump conditions (their BPF_OP values); unsigned unless named signed.
enum class Cond : uint8_t {
    kEq = 0x10,
    kGt = 0x20,
    kGe = 0x30,
    kSet = 0x40,
    kNe = 0x50,
    kSgt = 0x60,
    kSge = 0x70,
    kLt = 0xa0,
    kLe = 0xb0,
    kSlt = 0xc0,
    kSle = 0xd0,
};

class Assembler {
  public:
    using Label = uint32_t;

    Label NewLabel();
    // The next instruction is where `label` jumps to. A label is bound once.
    void Bind(Label label);

    // 64-bit ALU; the 32-bit forms (Alu32) clear the upper half of the destination.
    void Alu64(Alu op, Reg dst, Reg src);
    void Alu64(Alu op, Reg dst, int32_t imm);
    void Alu32(Alu op, Reg dst, Reg src);
    void Alu32(Alu op, Reg dst, int32_t imm);
    void Mov64(Reg dst, Reg src) { Alu64(Alu::kMov, dst, src); }
    void Mov64(Reg dst, int32_t imm) { Alu64(Alu::kMov, dst, imm); }
    void Mov32(Reg dst, Reg src) { Alu32(Alu::kMov, dst, src); }
    void Mov32(Reg dst, int32_t imm) { Alu32(Alu::kMov, dst, imm); }
    // A 64-bit constant (two instructions).
    void LoadImm64(Reg dst, uint64_t value);
    // The file descriptor of a map, which the kernel replaces by the map (two instructions).
    void LoadMapFd(Reg dst, int fd);
    // Converts the low `bits` (16, 32 or 64) of `dst` from big-endian (network order) to the
    // machine's order, clearing the bits above.
    void FromBigEndian(Reg dst, int bits);

    // dst = *(size*)(src + off), zero-extended.
    void Load(Size size, Reg dst, Reg src, int16_t off);
    // *(size*)(dst + off) = src
    void Store(Size size, Reg dst, int16_t off, Reg src);
    // *(size*)(dst + off) = imm (64-bit stores sign-extend the immediate)
    void StoreImm(Size size, Reg dst, int16_t off, int32_t imm);

    void Jump(Label target);
    void JumpIf(Cond cond, Reg dst, Reg src, Label target);
    void JumpIf(Cond cond, Reg dst, int32_t imm, Label target);
    // 32-bit compares of the low halves.
    void JumpIf32(Cond cond, Reg dst, int32_t imm, Label target);
    void Call(int32_t helper);
    void Exit();

    size_t Count() const { return m_insns.size(); }
    // Whether a jump to `label` was written: the kernel refuses a program with code no path
    // reaches, so code only jumped to is left out when nothing jumps to it.
    bool Referenced(Label label) const { return m_references.at(label) != 0; }
    // The program, every jump resolved. Raises std::logic_error when a label used was never
    // bound, or std::length_error when a jump is farther than an instruction can reach.
    std::vector<Insn> Finish() const;

  private:
    struct Fixup {
        size_t at;  // the jump instruction
        Label target;
    };
    void Emit(uint8_t code, Reg dst, Reg src, int16_t off, int32_t imm);
    void EmitJump(uint8_t code, Reg dst, Reg src, int32_t imm, Label target);

    std::vector<Insn> m_insns;
    std::vector<int64_t> m_labels;       // bound position, or -1
    std::vector<uint32_t> m_references;  // jumps to each label
    std::vector<Fixup> m_fixups;
};

}  // namespace orx::il::ebpf
