#include "XdpAnswerProgram.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "XdpScratch.h"

namespace orx::il::ebpf {

namespace {

static_assert(kXdpMaxReach == ORX_XDP_ORIGINAL_BYTES && kXdpMaxWritten == ORX_XDP_MAX_WRITTEN);

// Kernel helpers by number (enum bpf_func_id).
constexpr int32_t kMapLookup = 1;
constexpr int32_t kTailCall = 12;
constexpr int32_t kAdjustTail = 65;

// The stack (off R10): the responder chosen so far (its slot + 1; 0: none), the key of a map
// lookup, the counter's address, the bytes copies read (each copy's from an 8-byte boundary:
// the kernel wants stack accesses aligned); the filters use what lies below the first three.
constexpr int16_t kChosen = -8;
constexpr int16_t kKey = -16;
constexpr int16_t kCounter = -24;
constexpr int16_t kCopies = -24 - static_cast<int16_t>(kXdpMaxCopyBytes);
constexpr int16_t kFilterStackTop = -24;

uint32_t CopySlot(uint32_t length) {
    return (length + 7) / 8 * 8;
}

// The widest load or store that fits `n` bytes.
Size Chunk(uint32_t n, uint32_t& width) {
    if (n >= 8)
        return width = 8, Size::k64;
    if (n >= 4)
        return width = 4, Size::k32;
    if (n >= 2)
        return width = 2, Size::k16;
    return width = 1, Size::k8;
}

// `width` bytes at `p` as the machine reads them from memory (the kernel runs on this machine).
uint64_t Bytes(const uint8_t* p, uint32_t width) {
    uint64_t v = 0;
    std::memcpy(&v, p, width);
    return v;
}

// Loads a constant of `width` bytes into `r`.
void Constant(Assembler& a, Reg r, uint64_t value, uint32_t width) {
    if (width == 8)
        a.LoadImm64(r, value);
    else
        a.Mov32(r, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void Load(Assembler& a, Reg dst, Reg base, uint32_t at, uint32_t width) {
    uint32_t w;
    a.Load(Chunk(width, w), dst, base, static_cast<int16_t>(at));
}
void Store(Assembler& a, Reg base, uint32_t at, Reg src, uint32_t width) {
    uint32_t w;
    a.Store(Chunk(width, w), base, static_cast<int16_t>(at), src);
}

// Frame bytes [at, at + n) = `bytes`.
void WriteConstant(Assembler& a, uint32_t at, const uint8_t* bytes, uint32_t n) {
    for (uint32_t k = 0; k < n;) {
        uint32_t width;
        Chunk(n - k, width);
        Constant(a, R0, Bytes(bytes + k, width), width);
        Store(a, R7, at + k, R0, width);
        k += width;
    }
}

// Frame bytes [at, at + n) = frame & ~mask | R1-chunks & mask, where `source(k, width)` loads
// the new bytes at k into R1.
template <class Source>
void Merge(Assembler& a, uint32_t at, const uint8_t* mask, uint32_t n, bool fullMask,
           Source&& source) {
    for (uint32_t k = 0; k < n;) {
        uint32_t width;
        Chunk(n - k, width);
        const uint64_t m = fullMask ? 0 : Bytes(mask + k, width);
        if (!fullMask && m == 0) {
            k += width;
            continue;
        }
        source(k, width);
        if (!fullMask) {
            const uint64_t keep = ~m & (width == 8 ? ~uint64_t{0} : (uint64_t{1} << width * 8) - 1);
            Load(a, R0, R7, at + k, width);
            Constant(a, R2, keep, width);
            a.Alu64(Alu::kAnd, R0, R2);
            Constant(a, R2, m, width);
            a.Alu64(Alu::kAnd, R1, R2);
            a.Alu64(Alu::kOr, R1, R0);
        }
        Store(a, R7, at + k, R1, width);
        k += width;
    }
}

// The bits under the mask, read as one big-endian number, plus the spread addend; carries run
// through the holes (PatchOp::kAdd). Byte by byte from the last, the carry in R3.
void Add(Assembler& a, const PatchOp& op) {
    a.Mov64(R3, 0);
    for (uint32_t k = op.length; k-- > 0;) {
        // A byte the mask leaves out passes a carry on (its holes are all ones).
        const int32_t holes = ~op.mask[k] & 0xFF;
        a.Load(Size::k8, R1, R7, static_cast<int16_t>(op.offset + k));
        a.Mov64(R2, R1);
        a.Alu64(Alu::kOr, R2, holes);
        a.Alu64(Alu::kAdd, R2, op.value[k]);
        a.Alu64(Alu::kAdd, R2, R3);
        a.Mov64(R3, R2);
        a.Alu64(Alu::kRsh, R3, 8);
        a.Alu64(Alu::kAnd, R2, op.mask[k]);
        a.Alu64(Alu::kAnd, R1, holes);
        a.Alu64(Alu::kOr, R1, R2);
        a.Store(Size::k8, R7, static_cast<int16_t>(op.offset + k), R1);
    }
}

// How far a profile's patches read and write in the received frame.
uint32_t Reach(const ProfileOp& op) {
    uint32_t reach = 0;
    for (uint32_t k = 0; k < op.patchCount; ++k) {
        const PatchOp& p = op.patches[k];
        reach = std::max(reach, p.offset + p.length);
        if (p.kind == PatchOp::kCopy)
            reach = std::max(reach, p.from + p.length);
    }
    return std::max(reach, op.needs);
}

uint32_t CopyBytes(const ProfileOp& op) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < op.patchCount; ++k)
        n += op.patches[k].kind == PatchOp::kCopy ? CopySlot(op.patches[k].length) : 0;
    return n;
}

// R0 = the value of `map` at key `key` (null when none), by way of the stack slot kKey.
void Lookup(Assembler& a, int fd, int32_t key) {
    a.StoreImm(Size::k32, R10, kKey, key);
    a.LoadMapFd(R1, fd);
    a.Mov64(R2, R10);
    a.Alu64(Alu::kAdd, R2, kKey);
    a.Call(kMapLookup);
}

// R7, R8 = the frame's start and end again (a size change invalidates them); then the verifier
// must learn anew that `bytes` bytes are there: a frame that is not (it cannot happen: the size
// was just set) aborts.
void Reload(Assembler& a, uint32_t bytes, Assembler::Label aborted) {
    a.Load(Size::k32, R7, R6, 0);
    a.Load(Size::k32, R8, R6, 4);
    a.Mov64(R2, R7);
    a.Alu64(Alu::kAdd, R2, static_cast<int32_t>(bytes));
    a.JumpIf(Cond::kGt, R2, R8, aborted);
}

// Counts the answer at the counter whose address the stack holds.
void Count(Assembler& a) {
    a.Load(Size::k64, R1, R10, kCounter);
    a.Load(Size::k64, R2, R1, 0);
    a.Alu64(Alu::kAdd, R2, 1);
    a.Store(Size::k64, R1, 0, R2);
}

void Return(Assembler& a, int32_t action) {
    a.Mov64(R0, action);
    a.Exit();
}

// The answer of one responder, reached with R7/R8 valid; `pass` leaves the frame untouched.
void EmitAnswer(Assembler& a, const ProfileOp& op, int32_t slot, const XdpMaps& maps,
                Assembler::Label pass, Assembler::Label aborted) {
    const bool patched = op.payloadLength == 0;
    const uint32_t reach = patched ? Reach(op) : 0;
    const bool repair = patched && op.writtenCount > 0;

    // Everything that may fail is done before the frame changes.
    Lookup(a, maps.counters, slot);
    a.JumpIf(Cond::kEq, R0, 0, pass);
    a.Store(Size::k64, R10, kCounter, R0);
    if (repair) {
        Lookup(a, maps.scratch, 0);
        a.JumpIf(Cond::kEq, R0, 0, pass);
        a.Mov64(R9, R0);
    }
    a.Mov64(R2, R7);
    a.Alu64(Alu::kAdd, R2, static_cast<int32_t>(reach));
    a.JumpIf(Cond::kGt, R2, R8, pass);
    a.Mov64(R3, R8);
    a.Alu64(Alu::kSub, R3, R7);

    if (patched) {
        // What the copies read, and what the checksum stage compares with, as received.
        int16_t copyAt = kCopies;
        for (uint32_t k = 0; k < op.patchCount; ++k) {
            const PatchOp& p = op.patches[k];
            if (p.kind != PatchOp::kCopy)
                continue;
            for (uint32_t b = 0; b < p.length;) {
                uint32_t width;
                Chunk(p.length - b, width);
                Load(a, R0, R7, p.from + b, width);
                Store(a, R10, static_cast<uint32_t>(copyAt + static_cast<int16_t>(b)), R0, width);
                b += width;
            }
            copyAt = static_cast<int16_t>(copyAt + CopySlot(p.length));
        }
        if (repair) {
            a.Store(Size::k32, R9, offsetof(orx_xdp_scratch, length), R3);
            a.StoreImm(Size::k32, R9, offsetof(orx_xdp_scratch, written_count),
                       static_cast<int32_t>(op.writtenCount));
            for (uint32_t w = 0; w < op.writtenCount; ++w) {
                const ByteRange& r = op.written[w];
                const auto at = static_cast<int16_t>(offsetof(orx_xdp_scratch, written) + 8 * w);
                a.StoreImm(Size::k32, R9, at, static_cast<int32_t>(r.begin));
                a.StoreImm(Size::k32, R9, static_cast<int16_t>(at + 4),
                           static_cast<int32_t>(r.end));
                for (uint32_t b = r.begin; b < r.end;) {
                    uint32_t width;
                    Chunk(r.end - b, width);
                    Load(a, R0, R7, b, width);
                    Store(a, R9, offsetof(orx_xdp_scratch, original) + b, R0, width);
                    b += width;
                }
            }
        }
        // A frame shorter than the minimum is answered at the minimum: grown, the new bytes 0.
        Assembler::Label longEnough = a.NewLabel();
        a.JumpIf(Cond::kGe, R3, PortEngine::kMinFrameLength, longEnough);
        a.Mov64(R1, R6);
        a.Mov64(R2, static_cast<int32_t>(PortEngine::kMinFrameLength));
        a.Alu64(Alu::kSub, R2, R3);
        a.Call(kAdjustTail);
        a.JumpIf(Cond::kNe, R0, 0, pass);
        Reload(a, std::max(reach, PortEngine::kMinFrameLength), aborted);
        a.Bind(longEnough);

        copyAt = kCopies;
        for (uint32_t k = 0; k < op.patchCount; ++k) {
            const PatchOp& p = op.patches[k];
            switch (p.kind) {
                case PatchOp::kSet:
                    Merge(a, p.offset, p.mask, p.length, p.fullMask, [&](uint32_t b, uint32_t w) {
                        Constant(a, R1, Bytes(p.value + b, w), w);
                    });
                    break;
                case PatchOp::kCopy: {
                    const int16_t from = copyAt;
                    Merge(a, p.offset, p.mask, p.length, p.fullMask, [&](uint32_t b, uint32_t w) {
                        Load(a, R1, R10, static_cast<uint32_t>(from + static_cast<int16_t>(b)), w);
                    });
                    copyAt = static_cast<int16_t>(copyAt + CopySlot(p.length));
                    break;
                }
                case PatchOp::kAdd:
                    Add(a, p);
                    break;
            }
        }
    } else {
        // The payload replaces the frame: its size set first, then the bytes, then zeros up to
        // the minimum.
        const uint32_t size = std::max(op.payloadLength, PortEngine::kMinFrameLength);
        Assembler::Label sized = a.NewLabel();
        a.Mov64(R2, static_cast<int32_t>(size));
        a.Alu64(Alu::kSub, R2, R3);
        a.JumpIf(Cond::kEq, R2, 0, sized);
        a.Mov64(R1, R6);
        a.Call(kAdjustTail);
        a.JumpIf(Cond::kNe, R0, 0, pass);
        a.Bind(sized);
        Reload(a, size, aborted);
        WriteConstant(a, 0, op.payload, op.payloadLength);
        static const uint8_t kZeros[PortEngine::kMinFrameLength] = {};
        if (size > op.payloadLength)
            WriteConstant(a, op.payloadLength, kZeros, size - op.payloadLength);
    }
    Count(a);
    if (repair) {
        a.Mov64(R1, R6);
        a.LoadMapFd(R2, maps.stages);
        a.Mov64(R3, 0);
        a.Call(kTailCall);
        // Only an empty stage slot gets here, and the frame is already changed.
        Return(a, kXdpAborted);
    } else {
        Return(a, kXdpTx);
    }
}

}  // namespace

std::string XdpRefusal(const ResponderOp& r, uint16_t port, uint32_t maxFrame) {
    if (r.profileCount != 1)
        return r.profileCount == 0 ? "no response" : "more than one response";
    const ProfileOp& op = r.profiles[0];
    if (op.port != port)
        return op.port < 0 ? "its response's port is not served here"
                           : "its response leaves on another port";
    if (op.delayNs != 0)
        return "its response waits for a delay";
    if (op.payloadLength != 0)
        return op.payloadLength > maxFrame ? "its response is longer than the interface sends" : "";
    if (op.patchCount > kXdpMaxPatches)
        return "more than " + std::to_string(kXdpMaxPatches) + " modifiers";
    if (Reach(op) > kXdpMaxReach)
        return "a modifier reaches past byte " + std::to_string(kXdpMaxReach);
    if (op.writtenCount > kXdpMaxWritten)
        return "its modifiers write more than " + std::to_string(kXdpMaxWritten) +
               " separate ranges";
    if (CopyBytes(op) > kXdpMaxCopyBytes)
        return "its copies read more than " + std::to_string(kXdpMaxCopyBytes) + " bytes";
    return "";
}

XdpAnswerProgram BuildXdpAnswerProgram(const PortTable& table, uint16_t port, uint32_t maxFrame,
                                       const XdpMaps& maps, const FilterEmitter& emitFilter) {
    XdpAnswerProgram out;
    Assembler a;
    const Assembler::Label pass = a.NewLabel(), aborted = a.NewLabel();
    a.Mov64(R6, R1);
    a.Load(Size::k32, R7, R6, 0);
    a.Load(Size::k32, R8, R6, 4);
    a.StoreImm(Size::k64, R10, kChosen, 0);

    // Every filter runs: a frame two responders take is answered by the capture path, which
    // answers it for both.
    for (size_t i = 0; i < table.responders.size(); ++i) {
        const ResponderOp& r = table.responders[i];
        out.refusals.push_back(XdpRefusal(r, port, maxFrame));
        out.slots.push_back(out.refusals.back().empty() ? static_cast<int32_t>(out.hooked++) : -1);
        const Assembler::Label match = a.NewLabel(), next = a.NewLabel();
        emitFilter(a, r, match, next, kFilterStackTop);
        // A filter that takes no frame (libpcap reduces "ip and not ip" to that) never jumps.
        if (a.Referenced(match)) {
            a.Bind(match);
            a.Load(Size::k64, R0, R10, kChosen);
            a.JumpIf(Cond::kNe, R0, 0, pass);
            // Responders the capture path answers for take the frame as well: any index will
            // do, as long as no hooked responder's slot + 1 is it.
            a.StoreImm(Size::k64, R10, kChosen, out.slots.back() >= 0 ? out.slots.back() + 1 : -1);
        }
        a.Bind(next);
    }

    std::vector<Assembler::Label> answers;
    a.Load(Size::k64, R0, R10, kChosen);
    for (size_t i = 0; i < table.responders.size(); ++i) {
        if (out.slots[i] < 0)
            continue;
        answers.push_back(a.NewLabel());
        a.JumpIf(Cond::kEq, R0, out.slots[i] + 1, answers.back());
    }
    a.Bind(pass);
    Return(a, kXdpPass);

    for (size_t i = 0, n = 0; i < table.responders.size(); ++i) {
        if (out.slots[i] < 0)
            continue;
        a.Bind(answers[n++]);
        EmitAnswer(a, table.responders[i].profiles[0], out.slots[i], maps, pass, aborted);
    }
    if (a.Referenced(aborted)) {
        a.Bind(aborted);
        Return(a, kXdpAborted);
    }
    out.insns = a.Finish();
    return out;
}

}  // namespace orx::il::ebpf
