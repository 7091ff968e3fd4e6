/*
 * Keeps one port's XDP answer program in the interface's hook. Publishing builds a Generation from
 * a PortTable (its own counters map, the program, and the responder counters each slot credits)
 * and Install swaps it in, retiring the previous one; Fold later reads the per-CPU counts of the
 * current and recently retired generations and credits them to the responders. Attach, Reattach
 * and Detach put the current program into or out of the hook. Abandon takes the hook out for good.
 * Every method that touches shared state holds m_mutex, and m_version is bumped each time the
 * responder list is replaced or cleared.
 */
#include <orx/il/XdpHook.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/if_link.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <orx/framework/NamedLogger.h>
#include <orx/il/ClassicToEbpf.h>
#include "ChecksumStage.h"
#include "XdpAnswerProgram.h"

namespace orx::il {

namespace {

constinit orx::framework::NamedLogger g_xdpLog{"il.xdp"};

using Clock = std::chrono::steady_clock;
// A replaced program may still be finishing frames on other CPUs for a moment; its counts are
// folded for this long after it left the hook.
constexpr auto kRetiredFor = std::chrono::seconds(1);

// The translator is handed a stack top kClassicStackBytes below the one this filter was given.
void TranslateFilter(ebpf::Assembler& a, const ResponderOp& r, ebpf::Assembler::Label match,
                     ebpf::Assembler::Label noMatch, int16_t stackTop) {
    ebpf::TranslateClassic(reinterpret_cast<const ebpf::ClassicInsn*>(r.filter), r.filterLength,
                           ebpf::PacketAccess::kDirect, a, match, noMatch,
                           static_cast<int16_t>(stackTop - ebpf::kClassicStackBytes));
}

// Turns the positive errno of an attach into a message; any other code falls back to strerror.
std::string AttachError(int error) {
    switch (error) {
        case EOPNOTSUPP:
            return "the interface's driver has no native XDP";
        case EBUSY:
        case EEXIST:
            return "another XDP program is in the interface's hook";
        case EPERM:
            return "no permission to attach XDP programs";
        default:
            return std::strerror(error);
    }
}

}  // namespace

struct XdpHook::Stage {
    explicit Stage(const ebpf::PerCpuArray& scratch) : stage(scratch) {}
    ebpf::ChecksumStage stage;
};

// One published program. The counters map gets at least one entry even for a table with no
// responders. `folded` holds the per-slot sum already credited, so each fold adds only what is
// new.
struct XdpHook::Generation {
    explicit Generation(uint32_t slots)
        : counters("orx_answers", 8, std::max<uint32_t>(slots, 1)) {}
    ebpf::PerCpuArray counters;
    std::optional<ebpf::Program> program;
    std::vector<ResponderCounters*> slots;  // by slot
    std::vector<uint64_t> folded;           // by slot: the sum already added
    // Keep the counters the slots point to alive.
    std::vector<std::shared_ptr<const void>> owners;
    Clock::time_point retiredAt{};
};

// Creates a one-entry program array and stores the checksum stage's descriptor at key 0, where
// answer programs tail-call it. Either kernel refusal throws EbpfError.
XdpHook::XdpHook(uint16_t port, uint32_t maxFrame)
    : m_port(port), m_maxFrame(maxFrame), m_scratch(ebpf::ChecksumStage::NewScratch()) {
    const int stages = bpf_map_create(BPF_MAP_TYPE_PROG_ARRAY, "orx_stages", 4, 4, 1, nullptr);
    if (stages < 0)
        throw ebpf::EbpfError(
            std::string("the kernel refused the XDP stage map: ") + std::strerror(errno), errno);
    m_stages = ebpf::Fd(stages);
    m_stage = std::make_unique<Stage>(m_scratch);
    const uint32_t key = 0;
    const int fd = m_stage->stage.Fd();
    if (bpf_map_update_elem(m_stages.Get(), &key, &fd, BPF_ANY) != 0)
        throw ebpf::EbpfError(
            std::string("the kernel refused the checksum stage: ") + std::strerror(errno), errno);
}

XdpHook::~XdpHook() {
    Detach();
}

// Never throws: a failed build or put is caught and recorded as m_fault, and a successful one
// clears it. An abandoned hook ignores new tables.
void XdpHook::Publishing(const PortTable& table) noexcept {
    if (std::lock_guard lock(m_mutex); m_abandoned)
        return;
    try {
        ebpf::XdpMaps maps;
        maps.scratch = m_scratch.Fd();
        maps.stages = m_stages.Get();
        // A slot for every responder the hook may answer for: at most all of them.
        auto next = std::make_unique<Generation>(static_cast<uint32_t>(table.responders.size()));
        maps.counters = next->counters.Fd();
        ebpf::XdpAnswerProgram built =
            ebpf::BuildXdpAnswerProgram(table, m_port, m_maxFrame, maps, TranslateFilter);
        next->program.emplace(ebpf::ProgramType::kXdp, built.insns,
                              "orx_port" + std::to_string(m_port));
        // built.slots[i] is either -1 or a slot below built.hooked, so every hooked responder
        // lands in its own entry.
        next->slots.resize(built.hooked);
        next->folded.assign(built.hooked, 0);
        std::vector<XdpResponder> responders;
        for (size_t i = 0; i < table.responders.size(); ++i) {
            if (built.slots[i] >= 0)
                next->slots[built.slots[i]] = table.responders[i].counters;
            responders.push_back(
                XdpResponder{table.responders[i].counters->handle, built.refusals[i]});
        }
        // The slot pointers stay valid as long as this generation keeps the table's owners.
        next->owners = table.owners;
        Install(std::move(next));
        std::lock_guard lock(m_mutex);
        m_responders = std::move(responders);
        m_fault.clear();
        m_version.fetch_add(1, std::memory_order_release);
    } catch (const std::exception& e) {
        // The frames go to the capture path, which answers every responder.
        std::string fault = std::string("port ") + std::to_string(m_port) +
                            ": the XDP hook does not answer (" + e.what() + ")";
        {
            std::lock_guard lock(m_mutex);
            // The hook is emptied, but the old generation is retired rather than dropped, so
            // frames it already answered are still folded.
            TakeOutLocked();
            if (m_current) {
                m_current->retiredAt = Clock::now();
                m_retired.push_back(std::move(m_current));
            }
            m_responders.clear();
            m_version.fetch_add(1, std::memory_order_release);
            // The same fault twice in a row is logged only once.
            if (fault == m_fault)
                return;
            m_fault = fault;
        }
        ORX_LOG_WARN(g_xdpLog, fault);
    }
}

// When an interface is set, the new program must enter the hook first. If that fails, the
// exception leaves m_current and the hook unchanged, and `next` is destroyed.
void XdpHook::Install(std::unique_ptr<Generation> next) {
    std::lock_guard lock(m_mutex);
    if (m_ifindex != 0) {
        if (const int error = PutLocked(m_ifindex, *next->program, XDP_FLAGS_UPDATE_IF_NOEXIST))
            throw ebpf::EbpfError("cannot put the program in the XDP hook: " + AttachError(error),
                                  error);
    }
    if (m_current) {
        m_current->retiredAt = Clock::now();
        m_retired.push_back(std::move(m_current));
    }
    m_current = std::move(next);
}

// Throws the abandonment's reason once abandoned. A second Attach while an interface is set does
// nothing.
void XdpHook::Attach(int ifindex) {
    std::lock_guard lock(m_mutex);
    if (m_abandoned)
        throw std::runtime_error(m_fault);
    if (m_ifindex != 0)
        return;
    if (m_current) {
        if (const int error = PutLocked(ifindex, *m_current->program, XDP_FLAGS_UPDATE_IF_NOEXIST))
            throw ebpf::EbpfError(AttachError(error), error);
    }
    // Without a program yet (the current table's could not be built), the next one built goes
    // in.
    m_ifindex = ifindex;
}

// Forgets that a program is attached, so the put below does not demand the old one be in place. A
// failure is only logged, and ifindex 0 just records that there is no interface.
void XdpHook::Reattach(int ifindex) {
    std::lock_guard lock(m_mutex);
    if (m_abandoned)
        return;
    m_ifindex = ifindex;
    m_attached = false;
    if (!m_current || ifindex == 0)
        return;
    if (const int error = PutLocked(ifindex, *m_current->program, 0))
        ORX_LOG_WARN(g_xdpLog, "port " + std::to_string(m_port) +
                                   ": the XDP hook cannot go back into the interface's hook: " +
                                   AttachError(error));
}

void XdpHook::Detach() {
    std::lock_guard lock(m_mutex);
    TakeOutLocked();
    m_ifindex = 0;
}

// Returns 0 or a positive errno. When ours is attached, XDP_FLAGS_REPLACE with the current
// program's descriptor makes the kernel refuse if the hook holds anything else.
int XdpHook::PutLocked(int ifindex, const ebpf::Program& program, uint32_t flags) {
    LIBBPF_OPTS(bpf_xdp_attach_opts, opts);
    // Ours in place of ours, and nobody else's.
    if (m_attached) {
        opts.old_prog_fd = m_current->program->Fd();
        flags = XDP_FLAGS_REPLACE;
    }
    if (const int rc = bpf_xdp_attach(ifindex, program.Fd(), XDP_FLAGS_DRV_MODE | flags, &opts);
        rc != 0)
        return -rc;
    m_attached = true;
    return 0;
}

// Detaches only while our program is attached, naming it so that another program is left alone.
// The detach result is not checked.
void XdpHook::TakeOutLocked() {
    if (!m_attached)
        return;
    LIBBPF_OPTS(bpf_xdp_attach_opts, opts);
    opts.old_prog_fd = m_current->program->Fd();
    bpf_xdp_detach(m_ifindex, XDP_FLAGS_DRV_MODE, &opts);
    m_attached = false;
}

// Counts are cumulative. With a per-CPU sum of 10 and 7 folded, a delta of 3 is credited as one
// answer with 3 matches and 3 transmitted. Each credit is remembered in m_lastFold.
uint64_t XdpHook::FoldLocked(Generation& g, int64_t nowNs) {
    uint64_t total = 0;
    for (uint32_t s = 0; s < g.slots.size(); ++s) {
        const uint64_t sum = g.counters.Sum(s)[0];
        const uint64_t delta = sum - g.folded[s];
        if (delta == 0)
            continue;
        g.folded[s] = sum;
        ResponderCounters& c = *g.slots[s];
        m_lastFold.emplace_back(&c, delta);
        c.BeginAnswer();
        c.Match(nowNs, static_cast<uint32_t>(delta));
        c.Transmitted(delta);
        c.EndAnswer();
        total += delta;
    }
    return total;
}

// m_lastOwners keeps alive the counters that m_lastFold points to until the next fold.
uint64_t XdpHook::Fold(int64_t nowNs) {
    std::lock_guard lock(m_mutex);
    m_lastFold.clear();
    m_lastOwners.clear();
    uint64_t total = 0;
    if (m_current) {
        total += FoldLocked(*m_current, nowNs);
        m_lastOwners.insert(m_lastOwners.end(), m_current->owners.begin(), m_current->owners.end());
    }
    const auto now = Clock::now();
    std::erase_if(m_retired, [&](const std::unique_ptr<Generation>& g) {
        total += FoldLocked(*g, nowNs);
        m_lastOwners.insert(m_lastOwners.end(), g->owners.begin(), g->owners.end());
        // Each retired generation is folded on every call. It is erased only once it has been
        // retired longer than kRetiredFor, after this final fold.
        return now - g->retiredAt > kRetiredFor;
    });
    if (total)
        m_answered.fetch_add(total, std::memory_order_relaxed);
    return total;
}

// Detach takes the mutex itself, so it runs before the lock here. Each count credited by the last
// fold is then also reported as refused at the same counters.
void XdpHook::Abandon(const std::string& why) {
    Detach();
    std::lock_guard lock(m_mutex);
    for (const auto& [counters, n] : m_lastFold)
        counters->Refused(n);
    m_lastFold.clear();
    m_lastOwners.clear();
    m_responders.clear();
    m_fault = why;
    m_abandoned = true;
    m_version.fetch_add(1, std::memory_order_release);
    ORX_LOG_WARN(g_xdpLog,
                 "port " + std::to_string(m_port) + ": the XDP hook is taken out: " + why);
}

std::vector<XdpResponder> XdpHook::Responders() const {
    std::lock_guard lock(m_mutex);
    return m_responders;
}

std::string XdpHook::Fault() const {
    std::lock_guard lock(m_mutex);
    return m_fault;
}

// Test-runs the current program on `frame`. Throws with the recorded fault when no program was
// ever built.
ebpf::TestRun XdpHook::Run(const std::vector<uint8_t>& frame) const {
    std::lock_guard lock(m_mutex);
    if (!m_current)
        throw std::logic_error("XdpHook::Run without a program: " + m_fault);
    return m_current->program->Run(frame);
}

}  // namespace orx::il
