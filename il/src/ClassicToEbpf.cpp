#include <orx/il/ClassicToEbpf.h>

#include <optional>
#include <string>
#include <vector>

namespace orx::il::ebpf {

namespace {

// Classic BPF's encoding (BPF_CLASS, BPF_SIZE, BPF_MODE, BPF_OP, BPF_SRC, BPF_RVAL, BPF_MISCOP
// of <pcap/bpf.h>).
constexpr uint16_t kLd = 0x00, kLdx = 0x01, kSt = 0x02, kStx = 0x03, kAluClass = 0x04, kJmp = 0x05,
                   kRet = 0x06, kMisc = 0x07;
constexpr uint16_t kW = 0x00, kH = 0x08, kB = 0x10;
constexpr uint16_t kImm = 0x00, kAbs = 0x20, kInd = 0x40, kMem = 0x60, kLen = 0x80, kMsh = 0xa0;
constexpr uint16_t kSrcK = 0x00, kSrcX = 0x08;
constexpr uint16_t kRetA = 0x10;
constexpr uint16_t kJa = 0x00, kJeq = 0x10, kJgt = 0x20, kJge = 0x30, kJset = 0x40;
constexpr uint16_t kTax = 0x00, kTxa = 0x80;
constexpr uint32_t kMemWords = 16;
// Loads at offsets from here on read the kernel's ancillary data (SKF_AD_OFF, SKF_NET_OFF,
// SKF_LL_OFF), which has no equivalent here.
constexpr uint32_t kAncillaryOffsets = 0xFFE00000u;

// bpf_skb_load_bytes(skb, offset, to, len), as numbered by <linux/bpf.h>.
constexpr int32_t kSkbLoadBytes = 26;

// The frames a direct access reads are shorter than this; the verifier accepts packet offsets
// up to it.
constexpr uint32_t kMaxDirectOffset = 0xFFFF;
// bpf_skb_load_bytes refuses offsets above INT_MAX.
constexpr uint32_t kMaxSkbOffset = 0x7FFFFFFF;

// Where the classic machine lives: A and X in registers that survive what the code calls or
// spills around it.
constexpr Reg kA = R9;
constexpr Reg kX = R5;

class Translator {
  public:
    Translator(const ClassicInsn* program, size_t count, PacketAccess access, Assembler& a,
               Assembler::Label match, Assembler::Label noMatch, int16_t stackBase)
        : m_program(program),
          m_count(count),
          m_access(access),
          m_a(a),
          m_match(match),
          m_noMatch(noMatch),
          m_memBase(stackBase),
          m_bufferAt(static_cast<int16_t>(stackBase + kMemWords * 4)),
          m_xAt(static_cast<int16_t>(stackBase + kMemWords * 4 + 8)),
          m_labels(count) {}

    void Run() {
        Check();
        m_a.Mov32(kA, 0);
        m_a.Mov32(kX, 0);
        // The verifier refuses code no jump reaches, and a program may never accept or never
        // reject: the code after `match` and `noMatch` is reached here as far as the graph of
        // jumps tells (never in fact, as A is 0; the verifier removes both).
        m_a.JumpIf32(Cond::kNe, kA, 0, m_match);
        m_a.JumpIf32(Cond::kNe, kA, 0, m_noMatch);
        // The verifier refuses reading stack never written: scratch words read start as zero,
        // as nothing libpcap compiles reads one before storing it.
        for (uint32_t w = 0; w < kMemWords; ++w)
            if (m_memRead[w])
                m_a.StoreImm(Size::k32, R10, MemAt(w), 0);
        for (size_t i = 0; i < m_count; ++i) {
            if (!m_reached[i])
                continue;  // the verifier refuses unreachable code
            if (m_labels[i])
                m_a.Bind(*m_labels[i]);
            Emit(i, m_program[i]);
        }
    }

  private:
    [[noreturn]] void Refuse(size_t i, const std::string& why) const {
        const ClassicInsn& in = m_program[i];
        char code[48];
        std::snprintf(code, sizeof code, "code 0x%04x, k 0x%08x", in.code, in.k);
        throw Untranslatable("classic BPF instruction " + std::to_string(i) + " of " +
                             std::to_string(m_count) + " (" + code + "): " + why);
    }

    // Everything that has no translation is refused before any code is written.
    void Check() {
        if (m_count == 0)
            throw Untranslatable("an empty classic BPF program");
        m_reached.assign(m_count, false);
        m_reached[0] = true;
        for (size_t i = 0; i < m_count; ++i) {
            const ClassicInsn& in = m_program[i];
            const uint16_t cls = in.code & 0x07;
            // Jumps go forward only: what reaches an instruction comes before it.
            if (m_reached[i] && cls != kRet && cls != kJmp && i + 1 < m_count)
                m_reached[i + 1] = true;
            switch (cls) {
                case kLd:
                case kLdx: {
                    const uint16_t mode = in.code & 0xe0;
                    const uint16_t size = in.code & 0x18;
                    const bool ok = cls == kLd
                                        ? (mode == kImm || mode == kMem || mode == kLen)
                                              ? size == kW
                                              : (mode == kAbs || mode == kInd) && size != 0x18
                                    : (mode == kImm || mode == kMem || mode == kLen)
                                        ? size == kW
                                        : mode == kMsh && size == kB;
                    if (!ok)
                        Refuse(i, "an unknown load");
                    if (mode == kMem) {
                        if (in.k >= kMemWords)
                            Refuse(i, "scratch memory word out of range");
                        m_memRead[in.k] = true;
                    }
                    if ((mode == kAbs || mode == kInd || mode == kMsh) && in.k >= kAncillaryOffsets)
                        Refuse(i, "a load of the kernel's ancillary data");
                    break;
                }
                case kSt:
                case kStx:
                    if (in.code != cls)
                        Refuse(i, "an unknown store");
                    if (in.k >= kMemWords)
                        Refuse(i, "scratch memory word out of range");
                    break;
                case kAluClass: {
                    const uint16_t op = in.code & 0xf0;
                    if ((in.code & 0x08) == kSrcK && (op == 0x30 || op == 0x90) && in.k == 0)
                        Refuse(i, "a division by zero");
                    if ((in.code & 0x08) == kSrcK && (op == 0x60 || op == 0x70) && in.k > 31)
                        Refuse(i, "a shift by more than 31 bits");
                    if (op > 0xa0 || (op == 0x80 && in.code != (kAluClass | 0x80)))
                        Refuse(i, "an unknown arithmetic operation");
                    break;
                }
                case kJmp: {
                    const uint16_t op = in.code & 0xf0;
                    if (op == kJa) {
                        if (in.code != kJmp)
                            Refuse(i, "an unknown jump");
                        Target(i, in.k);
                    } else if (op == kJeq || op == kJgt || op == kJge || op == kJset) {
                        Target(i, in.jt);
                        Target(i, in.jf);
                    } else {
                        Refuse(i, "an unknown jump");
                    }
                    break;
                }
                case kRet:
                    if (in.code != (kRet | kSrcK) && in.code != (kRet | kRetA))
                        Refuse(i, "an unknown return");
                    break;
                case kMisc:
                    if (in.code != (kMisc | kTax) && in.code != (kMisc | kTxa))
                        Refuse(i, "an unknown miscellaneous operation");
                    break;
            }
        }
        const uint16_t last = m_program[m_count - 1].code;
        if ((last & 0x07) != kRet && last != kJmp)
            Refuse(m_count - 1, "the program ends without a return");
    }

    // The label of the instruction `skip` after the one following `i`.
    void Target(size_t i, uint64_t skip) {
        const uint64_t to = i + 1 + skip;
        if (to >= m_count)
            Refuse(i, "a jump out of the program");
        if (!m_reached[i])
            return;
        m_reached[to] = true;
        if (!m_labels[to])
            m_labels[to] = m_a.NewLabel();
    }
    Assembler::Label LabelOf(size_t i, uint64_t skip) const { return *m_labels[i + 1 + skip]; }

    int16_t MemAt(uint32_t word) const { return static_cast<int16_t>(m_memBase + word * 4); }

    static int BytesOf(uint16_t size) { return size == kW ? 4 : size == kH ? 2 : 1; }

    // dst = the `bytes` bytes at offset k (plus X when `indexed`), big-endian; a frame too short
    // goes to noMatch.
    void LoadPacket(Reg dst, int bytes, uint32_t k, bool indexed) {
        if (m_access == PacketAccess::kDirect)
            LoadDirect(dst, bytes, k, indexed);
        else
            LoadSkb(dst, bytes, k, indexed);
        if (bytes == 4)
            m_a.FromBigEndian(dst, 32);
        else if (bytes == 2)
            m_a.FromBigEndian(dst, 16);
    }

    // A load no frame is long enough for: a jump taken always, but conditional, so that the code
    // after it, which the verifier refuses to find unreachable, stays reachable in its graph.
    void RejectAlways() {
        m_a.Mov64(R0, 0);
        m_a.JumpIf(Cond::kEq, R0, 0, m_noMatch);
    }

    void LoadDirect(Reg dst, int bytes, uint32_t k, bool indexed) {
        const Size size = bytes == 4 ? Size::k32 : bytes == 2 ? Size::k16 : Size::k8;
        // No frame reaches this far.
        if (uint64_t{k} + bytes > kMaxDirectOffset) {
            RejectAlways();
            return;
        }
        m_a.Mov64(R1, R7);
        if (indexed) {
            // X + k + bytes beyond any frame rejects it; bounding X tells the verifier the
            // range of the offset.
            m_a.Mov32(R2, kX);
            m_a.JumpIf(Cond::kGt, R2, static_cast<int32_t>(kMaxDirectOffset - k - bytes),
                       m_noMatch);
            if (k != 0)
                m_a.Alu64(Alu::kAdd, R2, static_cast<int32_t>(k));
            m_a.Alu64(Alu::kAdd, R1, R2);
        } else if (k != 0) {
            m_a.Alu64(Alu::kAdd, R1, static_cast<int32_t>(k));
        }
        m_a.Mov64(R2, R1);
        m_a.Alu64(Alu::kAdd, R2, bytes);
        m_a.JumpIf(Cond::kGt, R2, R8, m_noMatch);
        m_a.Load(size, dst, R1, 0);
    }

    void LoadSkb(Reg dst, int bytes, uint32_t k, bool indexed) {
        const Size size = bytes == 4 ? Size::k32 : bytes == 2 ? Size::k16 : Size::k8;
        if (uint64_t{k} + bytes > kMaxSkbOffset) {
            RejectAlways();
            return;
        }
        if (indexed) {
            // X + k in 64 bits: a sum past 32 bits is past the frame, as libpcap decides.
            m_a.Mov32(R2, kX);
            m_a.Alu64(Alu::kAdd, R2, static_cast<int32_t>(k));
            m_a.JumpIf(Cond::kGt, R2, static_cast<int32_t>(kMaxSkbOffset - bytes), m_noMatch);
        } else {
            m_a.Mov32(R2, static_cast<int32_t>(k));
        }
        m_a.Store(Size::k32, R10, m_xAt, kX);
        m_a.Mov64(R1, R6);
        m_a.Mov64(R3, R10);
        m_a.Alu64(Alu::kAdd, R3, m_bufferAt);
        m_a.Mov64(R4, bytes);
        m_a.Call(kSkbLoadBytes);
        if (dst != kX)
            m_a.Load(Size::k32, kX, R10, m_xAt);
        m_a.JumpIf(Cond::kNe, R0, 0, m_noMatch);
        m_a.Load(size, dst, R10, m_bufferAt);
    }

    void LoadLength(Reg dst) {
        if (m_access == PacketAccess::kDirect) {
            m_a.Mov64(dst, R8);
            m_a.Alu64(Alu::kSub, dst, R7);
            m_a.Mov32(dst, dst);
        } else {
            m_a.Load(Size::k32, dst, R6, 0);  // __sk_buff.len
        }
    }

    void Emit(size_t i, const ClassicInsn& in) {
        const uint16_t cls = in.code & 0x07;
        const auto k32 = static_cast<int32_t>(in.k);
        switch (cls) {
            case kLd:
            case kLdx: {
                const Reg dst = cls == kLd ? kA : kX;
                switch (in.code & 0xe0) {
                    case kImm:
                        m_a.Mov32(dst, k32);
                        break;
                    case kMem:
                        m_a.Load(Size::k32, dst, R10, MemAt(in.k));
                        break;
                    case kLen:
                        LoadLength(dst);
                        break;
                    case kAbs:
                        LoadPacket(dst, BytesOf(in.code & 0x18), in.k, false);
                        break;
                    case kInd:
                        LoadPacket(dst, BytesOf(in.code & 0x18), in.k, true);
                        break;
                    case kMsh:
                        LoadPacket(kX, 1, in.k, false);
                        m_a.Alu32(Alu::kAnd, kX, 0x0f);
                        m_a.Alu32(Alu::kLsh, kX, 2);
                        break;
                }
                break;
            }
            case kSt:
                m_a.Store(Size::k32, R10, MemAt(in.k), kA);
                break;
            case kStx:
                m_a.Store(Size::k32, R10, MemAt(in.k), kX);
                break;
            case kAluClass:
                EmitAlu(in);
                break;
            case kJmp:
                EmitJump(i, in);
                break;
            case kRet:
                if (in.code == (kRet | kRetA)) {
                    m_a.JumpIf(Cond::kNe, kA, 0, m_match);
                    m_a.Jump(m_noMatch);
                } else {
                    m_a.Jump(in.k != 0 ? m_match : m_noMatch);
                }
                break;
            case kMisc:
                if (in.code == (kMisc | kTax))
                    m_a.Mov32(kX, kA);
                else
                    m_a.Mov32(kA, kX);
                break;
        }
    }

    void EmitAlu(const ClassicInsn& in) {
        const uint16_t op = in.code & 0xf0;
        if (op == 0x80) {
            m_a.Alu32(Alu::kNeg, kA, 0);
            return;
        }
        const auto alu = static_cast<Alu>(op);
        if ((in.code & 0x08) == kSrcK) {
            m_a.Alu32(alu, kA, static_cast<int32_t>(in.k));
            return;
        }
        if (alu == Alu::kDiv || alu == Alu::kMod) {
            // libpcap rejects the frame rather than divide by zero.
            m_a.JumpIf(Cond::kEq, kX, 0, m_noMatch);
        } else if (alu == Alu::kLsh || alu == Alu::kRsh) {
            // libpcap shifts every bit out; the kernel would shift by X modulo 32.
            const Assembler::Label inRange = m_a.NewLabel(), done = m_a.NewLabel();
            m_a.JumpIf(Cond::kLt, kX, 32, inRange);
            m_a.Mov32(kA, 0);
            m_a.Jump(done);
            m_a.Bind(inRange);
            m_a.Alu32(alu, kA, kX);
            m_a.Bind(done);
            return;
        }
        m_a.Alu32(alu, kA, kX);
    }

    void EmitJump(size_t i, const ClassicInsn& in) {
        const uint16_t op = in.code & 0xf0;
        if (op == kJa) {
            m_a.Jump(LabelOf(i, in.k));
            return;
        }
        if (in.jt == in.jf) {
            m_a.Jump(LabelOf(i, in.jt));
            return;
        }
        const bool x = (in.code & 0x08) == kSrcX;
        const Cond cond = op == kJeq   ? Cond::kEq
                          : op == kJgt ? Cond::kGt
                          : op == kJge ? Cond::kGe
                                       : Cond::kSet;
        // Falls through to the next instruction when the condition holds: jump on its opposite.
        if (in.jt == 0 && cond != Cond::kSet) {
            const Cond opposite = cond == Cond::kEq   ? Cond::kNe
                                  : cond == Cond::kGt ? Cond::kLe
                                                      : Cond::kLt;
            Compare(opposite, x, in.k, LabelOf(i, in.jf));
            return;
        }
        Compare(cond, x, in.k, LabelOf(i, in.jt));
        if (in.jf != 0)
            m_a.Jump(LabelOf(i, in.jf));
    }

    // A and X hold 32-bit values, zero-extended: compared with X in 64 bits, with a constant in
    // 32 bits (the constant unsigned).
    void Compare(Cond cond, bool x, uint32_t k, Assembler::Label target) {
        if (x)
            m_a.JumpIf(cond, kA, kX, target);
        else
            m_a.JumpIf32(cond, kA, static_cast<int32_t>(k), target);
    }

    const ClassicInsn* m_program;
    size_t m_count;
    PacketAccess m_access;
    Assembler& m_a;
    Assembler::Label m_match, m_noMatch;
    int16_t m_memBase, m_bufferAt, m_xAt;
    std::vector<std::optional<Assembler::Label>> m_labels;
    std::vector<bool> m_reached;
    bool m_memRead[kMemWords] = {};
};

}  // namespace

void TranslateClassic(const ClassicInsn* program, size_t count, PacketAccess access, Assembler& a,
                      Assembler::Label match, Assembler::Label noMatch, int16_t stackBase) {
    if (stackBase > -kClassicStackBytes || stackBase < -512 || stackBase % 8 != 0)
        throw std::invalid_argument("classic BPF scratch memory at " + std::to_string(stackBase) +
                                    " off the frame pointer: needs " +
                                    std::to_string(kClassicStackBytes) +
                                    " bytes within the 512-byte stack, 8-byte aligned");
    Translator(program, count, access, a, match, noMatch, stackBase).Run();
}

}  // namespace orx::il::ebpf
