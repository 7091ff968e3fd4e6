/*
 * Builds an eBPF instruction vector one instruction at a time, with jumps to labels that may be
 * bound before or after them. A label is an index into m_labels, which holds -1 until Bind records
 * the index of the next instruction. Each jump records a fixup naming its own index and its label,
 * and is emitted with offset 0. Finish copies the instructions and writes each jump's offset from
 * those fixups, so every label a jump uses must be bound before Finish is called, and each label
 * only once.
 */
#include <orx/il/EbpfAssembler.h>

#include <limits>
#include <stdexcept>

namespace orx::il::ebpf {

namespace {

// Instruction classes and operand sources (BPF_CLASS, BPF_SRC, BPF_MODE of <linux/bpf.h>).
constexpr uint8_t kLd = 0x00, kLdx = 0x01, kSt = 0x02, kStx = 0x03, kAlu = 0x04, kJmp = 0x05,
                  kJmp32 = 0x06, kAlu64 = 0x07;
constexpr uint8_t kK = 0x00, kX = 0x08;
constexpr uint8_t kImm = 0x00, kMem = 0x60;
constexpr uint8_t kJa = 0x00, kCall = 0x80, kExit = 0x90, kEnd = 0xd0;
constexpr uint8_t kToBe = 0x08;
constexpr uint8_t kDw = 0x18;
constexpr uint8_t kPseudoMapFd = 1;

}  // namespace

Assembler::Label Assembler::NewLabel() {
    m_labels.push_back(-1);
    m_references.push_back(0);
    return static_cast<Label>(m_labels.size() - 1);
}

void Assembler::Bind(Label label) {
    if (label >= m_labels.size() || m_labels[label] >= 0)
        throw std::logic_error("eBPF label " + std::to_string(label) + " bound twice or unknown");
    m_labels[label] = static_cast<int64_t>(m_insns.size());
}

void Assembler::Emit(uint8_t code, Reg dst, Reg src, int16_t off, int32_t imm) {
    // The register byte carries dst in its low four bits and src in its high four: dst 1 with src
    // 10 gives 0xA1.
    m_insns.push_back(Insn{code, static_cast<uint8_t>(dst | src << 4), off, imm});
}

void Assembler::Alu64(Alu op, Reg dst, Reg src) {
    Emit(kAlu64 | static_cast<uint8_t>(op) | kX, dst, src, 0, 0);
}
void Assembler::Alu64(Alu op, Reg dst, int32_t imm) {
    Emit(kAlu64 | static_cast<uint8_t>(op) | kK, dst, R0, 0, imm);
}
void Assembler::Alu32(Alu op, Reg dst, Reg src) {
    Emit(kAlu | static_cast<uint8_t>(op) | kX, dst, src, 0, 0);
}
void Assembler::Alu32(Alu op, Reg dst, int32_t imm) {
    Emit(kAlu | static_cast<uint8_t>(op) | kK, dst, R0, 0, imm);
}

// A 64-bit constant takes two instruction slots: the first holds its low 32 bits, the second, with
// code 0, its high 32; 0x100000002 gives imm 2, then imm 1.
void Assembler::LoadImm64(Reg dst, uint64_t value) {
    Emit(kLd | kImm | kDw, dst, R0, 0, static_cast<int32_t>(static_cast<uint32_t>(value)));
    Emit(0, R0, R0, 0, static_cast<int32_t>(static_cast<uint32_t>(value >> 32)));
}

void Assembler::LoadMapFd(Reg dst, int fd) {
    // Setting the source register field to kPseudoMapFd marks imm as a map descriptor rather than
    // a plain constant; the second slot stays all zero.
    Emit(kLd | kImm | kDw, dst, static_cast<Reg>(kPseudoMapFd), 0, fd);
    Emit(0, R0, R0, 0, 0);
}

void Assembler::FromBigEndian(Reg dst, int bits) {
    if (bits != 16 && bits != 32 && bits != 64)
        throw std::invalid_argument("eBPF byte swap of " + std::to_string(bits) + " bits");
    // The width travels in imm, and the source bit kToBe selects conversion from big-endian to
    // host order.
    Emit(kAlu | kEnd | kToBe, dst, R0, 0, bits);
}

void Assembler::Load(Size size, Reg dst, Reg src, int16_t off) {
    Emit(kLdx | kMem | static_cast<uint8_t>(size), dst, src, off, 0);
}
void Assembler::Store(Size size, Reg dst, int16_t off, Reg src) {
    Emit(kStx | kMem | static_cast<uint8_t>(size), dst, src, off, 0);
}
void Assembler::StoreImm(Size size, Reg dst, int16_t off, int32_t imm) {
    Emit(kSt | kMem | static_cast<uint8_t>(size), dst, R0, off, imm);
}

void Assembler::EmitJump(uint8_t code, Reg dst, Reg src, int32_t imm, Label target) {
    if (target >= m_labels.size())
        throw std::logic_error("eBPF jump to unknown label " + std::to_string(target));
    // The fixup is taken before Emit, so it holds the index the jump instruction is about to get.
    m_fixups.push_back(Fixup{m_insns.size(), target});
    ++m_references[target];
    Emit(code, dst, src, 0, imm);
}

void Assembler::Jump(Label target) {
    EmitJump(kJmp | kJa, R0, R0, 0, target);
}
void Assembler::JumpIf(Cond cond, Reg dst, Reg src, Label target) {
    EmitJump(kJmp | static_cast<uint8_t>(cond) | kX, dst, src, 0, target);
}
void Assembler::JumpIf(Cond cond, Reg dst, int32_t imm, Label target) {
    EmitJump(kJmp | static_cast<uint8_t>(cond) | kK, dst, R0, imm, target);
}
void Assembler::JumpIf32(Cond cond, Reg dst, int32_t imm, Label target) {
    EmitJump(kJmp32 | static_cast<uint8_t>(cond) | kK, dst, R0, imm, target);
}

void Assembler::Call(int32_t helper) {
    Emit(kJmp | kCall, R0, R0, 0, helper);
}
void Assembler::Exit() {
    Emit(kJmp | kExit, R0, R0, 0, 0);
}

std::vector<Insn> Assembler::Finish() const {
    std::vector<Insn> out = m_insns;
    for (const Fixup& f : m_fixups) {
        const int64_t to = m_labels[f.target];
        if (to < 0)
            throw std::logic_error("eBPF label " + std::to_string(f.target) + " never bound");
        // Offsets count from the instruction after the jump: a jump at 5 to a label bound at 9
        // gets 3, and a jump at 5 back to 2 gets -4.
        const int64_t delta = to - static_cast<int64_t>(f.at) - 1;
        if (delta < std::numeric_limits<int16_t>::min() ||
            delta > std::numeric_limits<int16_t>::max())
            throw std::length_error("eBPF jump over " + std::to_string(delta) +
                                    " instructions: the program is too long");
        out[f.at].off = static_cast<int16_t>(delta);
    }
    return out;
}

}  // namespace orx::il::ebpf
