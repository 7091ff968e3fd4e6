#pragma once

// Translates the classic BPF programs libpcap compiles from tcpdump expressions into eBPF, so
// that the kernel can run a port's filters on received frames: in an XDP program (direct packet
// access) or in a socket filter (bytes read through a helper). The translation decides every
// frame exactly as libpcap's bpf_filter() does.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <orx/il/EbpfAssembler.h>

namespace orx::il::ebpf {

// One classic BPF instruction, laid out as libpcap's struct bpf_insn.
struct ClassicInsn {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
};
static_assert(sizeof(ClassicInsn) == 8);

enum class PacketAccess {
    kDirect,  // XDP: R7 holds the frame's first byte, R8 its end (ctx->data, ctx->data_end)
    kSkb,     // socket filter: R6 holds the __sk_buff; bytes read with bpf_skb_load_bytes
};

// Raised when a program uses what has no translation (ancillary loads such as
// SKF_AD_VLAN_TAG, an unknown opcode, a jump out of the program); says which instruction.
class Untranslatable : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Scratch memory M[16], the bytes a helper reads into and X kept across a helper call.
constexpr int16_t kClassicStackBytes = 16 * 4 + 8 + 8;

// Appends code that runs `program` on the frame and jumps to `match` when the classic program
// would accept it (returns non-zero) and to `noMatch` otherwise, exactly as libpcap's
// bpf_filter() decides: a load past the frame's end rejects the frame, a division or modulo by
// zero in X rejects it, `len` is the frame's length. May clobber R0-R5 and R9 and the stack
// bytes [stackBase, stackBase + kClassicStackBytes) (stackBase negative and a multiple of 8,
// off R10); keeps R6, R7, R8. Never ends the whole program: a frame too short for a load goes
// to `noMatch`, where the code after it may run other filters.
void TranslateClassic(const ClassicInsn* program, size_t count, PacketAccess access, Assembler& a,
                      Assembler::Label match, Assembler::Label noMatch, int16_t stackBase);

}  // namespace orx::il::ebpf
