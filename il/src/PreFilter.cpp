/*
 * Compiles the classic BPF filters of a port's responders into one eBPF socket program. The
 * program keeps a frame, by returning its length, when any filter accepts it. Otherwise it counts
 * the frame in `m_refused` and drops it by returning 0. FiltersOf copies the filters out of a
 * published PortTable, Build assembles the program against this object's map, and Refused reads
 * that map's count.
 */
#include <orx/il/PreFilter.h>

#include <pcap/bpf.h>

#include <cstring>

#include <orx/il/ClassicToEbpf.h>
#include <orx/il/PortEngine.h>

namespace orx::il {

using namespace ebpf;

namespace {

// FiltersOf memcpy's libpcap's bpf_insn arrays into ClassicInsn storage, which relies on the two
// types having the same size.
static_assert(sizeof(bpf_insn) == sizeof(ClassicInsn));

// Fields of struct __sk_buff (<linux/bpf.h>) and the values read there.
constexpr int16_t kSkbLen = 0, kSkbPktType = 4, kSkbVlanPresent = 20;
constexpr int32_t kPacketOutgoing = 4;
constexpr int32_t kMapLookupElem = 1;
// The counter's key, below the classic program's scratch memory.
constexpr int16_t kKeyAt = -kClassicStackBytes - 8;

}  // namespace

PreFilter::PreFilter() : m_refused("orx_refused", 8, 1) {}

uint64_t PreFilter::Refused() const {
    return m_refused.Sum(0).at(0);
}

std::vector<PreFilter::Filter> PreFilter::FiltersOf(const PortTable* table) {
    std::vector<Filter> out;
    for (const ResponderOp& r : table ? table->responders : std::vector<ResponderOp>{}) {
        Filter& f = out.emplace_back();
        f.handle = r.counters->handle;
        f.program.resize(r.filterLength);
        if (r.filterLength != 0)
            std::memcpy(f.program.data(), r.filter, r.filterLength * sizeof(ClassicInsn));
    }
    return out;
}

std::vector<Insn> PreFilter::Build(const std::vector<Filter>& filters) const {
    Assembler a;
    const Assembler::Label take = a.NewLabel(), drop = a.NewLabel();
    // R1 holds the __sk_buff context on entry; R6 keeps it across the map-lookup helper call,
    // which clobbers R1 to R5.
    a.Mov64(R6, R1);
    // A frame the port sends itself: an inbound capture never sees it.
    a.Load(Size::k32, R0, R6, kSkbPktType);
    a.JumpIf(Cond::kEq, R0, kPacketOutgoing, drop);
    a.Load(Size::k32, R0, R6, kSkbVlanPresent);
    // Frames with a VLAN tag, or longer than the engine's largest frame, are kept without running
    // any filter.
    a.JumpIf(Cond::kNe, R0, 0, take);
    a.Load(Size::k32, R0, R6, kSkbLen);
    a.JumpIf(Cond::kGt, R0, static_cast<int32_t>(PortEngine::kMaxFrameLength), take);
    for (const Filter& f : filters) {
        const Assembler::Label next = a.NewLabel();
        try {
            // Each filter jumps to `take` on accept and to `next` on reject, so filters are tried
            // in order and the first accept ends the program; their scratch memory lies above
            // kKeyAt on the stack.
            TranslateClassic(f.program.data(), f.program.size(), PacketAccess::kSkb, a, take, next,
                             -kClassicStackBytes);
        } catch (const Untranslatable& e) {
            throw Untranslatable("the filter of responder " + std::to_string(f.handle) + ": " +
                                 e.what());
        }
        a.Bind(next);
    }
    // No filter took the frame: counted, refused.
    a.StoreImm(Size::k32, R10, kKeyAt, 0);
    a.LoadMapFd(R1, m_refused.Fd());
    a.Mov64(R2, R10);
    a.Alu64(Alu::kAdd, R2, kKeyAt);
    a.Call(kMapLookupElem);
    // A failed (null) lookup skips the increment; the frame is dropped either way.
    a.JumpIf(Cond::kEq, R0, 0, drop);
    a.Load(Size::k64, R1, R0, 0);
    a.Alu64(Alu::kAdd, R1, 1);
    a.Store(Size::k64, R0, 0, R1);
    a.Bind(drop);
    a.Mov64(R0, 0);
    a.Exit();
    a.Bind(take);
    // Returning the length keeps the whole frame.
    a.Load(Size::k32, R0, R6, kSkbLen);
    a.Exit();
    return a.Finish();
}

}  // namespace orx::il
