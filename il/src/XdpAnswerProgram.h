#pragma once

// The program a live port runs in the kernel's XDP hook: it runs every filter of the port's
// running responders on each received frame and answers it there when exactly one responder
// takes it and that responder's answer can be built in place (XdpRefusal says which can). Every
// other frame goes on to the capture path (XDP_PASS), which answers it as it answers any frame:
// a frame is answered by one path or the other, never partly by both.
//
// An answer is the received frame rewritten in place (the profile's modifiers at their fixed
// offsets; the frame grown to the minimum length first), or the profile's payload written over
// it (the frame cut or grown to the payload's length). Answers whose patches may change bytes a
// checksum covers tail-call the checksum stage (ChecksumStage), which repairs the checksums as
// the capture path does; the others leave with XDP_TX at once. Each answer is counted once, in
// the per-CPU counters at its responder's slot (matched and transmitted alike: one answer per
// matched frame).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <orx/il/EbpfAssembler.h>
#include <orx/il/PortEngine.h>

namespace orx::il::ebpf {

// XDP actions (enum xdp_action).
constexpr int32_t kXdpAborted = 0, kXdpDrop = 1, kXdpPass = 2, kXdpTx = 3;

// What the hook answers within: its patches' reach (the checksum stage keeps that many received
// bytes), the modifiers of one profile, the bytes its copies read from the received frame.
constexpr uint32_t kXdpMaxReach = 256;
constexpr uint32_t kXdpMaxPatches = 16;
constexpr uint32_t kXdpMaxWritten = 16;
constexpr uint32_t kXdpMaxCopyBytes = 192;

// Why the hook cannot answer for `r` on port `port`, whose interface sends frames of up to
// `maxFrame` bytes: "" when it can.
std::string XdpRefusal(const ResponderOp& r, uint16_t port, uint32_t maxFrame);

// Appends the code of responder `r`'s filter: jumps to `match` when it takes the frame, to
// `noMatch` otherwise. R7 and R8 hold the frame's start and end and must be kept, R6 the
// context; the stack below `stackTop` (negative, off R10) is the filter's to use.
using FilterEmitter = std::function<void(Assembler& a, const ResponderOp& r, Assembler::Label match,
                                         Assembler::Label noMatch, int16_t stackTop)>;

// The maps a program refers to, by file descriptor.
struct XdpMaps {
    int counters = -1;  // per-CPU array: one u64 (answers) per slot
    int scratch = -1;   // per-CPU array of one struct orx_xdp_scratch (il/bpf/XdpScratch.h)
    int stages = -1;    // program array: the checksum stage at 0
};

struct XdpAnswerProgram {
    std::vector<Insn> insns;
    // For each responder of the table, in order: its slot in the counters map, or -1 when the
    // capture path answers for it.
    std::vector<int32_t> slots;
    // For each responder: why the capture path answers for it ("" when the hook does).
    std::vector<std::string> refusals;
    uint32_t hooked = 0;  // responders the hook answers for
};

// Builds the program of `table` for port `port`.
XdpAnswerProgram BuildXdpAnswerProgram(const PortTable& table, uint16_t port, uint32_t maxFrame,
                                       const XdpMaps& maps, const FilterEmitter& emitFilter);

}  // namespace orx::il::ebpf
