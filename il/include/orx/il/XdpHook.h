#pragma once

// Answers in the kernel's XDP hook for one live port: keeps the port's answer program (built
// from every table the port publishes) attached to its interface, and adds the answers the
// program counted to the responders' counters. Frames the program does not answer go on to the
// capture path as before.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <orx/il/EbpfProgram.h>
#include <orx/il/PortEngine.h>

namespace orx::il {

// Which responders of a port the hook answers for.
struct XdpResponder {
    uint32_t handle = 0;
    std::string refusal;  // "" when the hook answers for it; else why the capture path does
};

class XdpHook {
  public:
    // A hook for port `port`, whose interface sends frames of up to `maxFrame` bytes. Creates its
    // maps and loads the checksum stage; raises ebpf::EbpfError when the kernel refuses.
    XdpHook(uint16_t port, uint32_t maxFrame);
    ~XdpHook();
    XdpHook(const XdpHook&) = delete;
    XdpHook& operator=(const XdpHook&) = delete;

    // Puts the program in the XDP hook of interface `ifindex` (native mode: in the driver), and
    // each program built after it. Raises ebpf::EbpfError saying why the interface or the kernel
    // does not allow it (another program there, a driver without native XDP).
    void Attach(int ifindex);
    // After the interface was made anew (its hook is then empty): puts the program in the hook
    // of `ifindex`, whatever is there.
    void Reattach(int ifindex);
    // Takes the program out of the hook; idempotent. Programs are still built for each table,
    // ready for the next Attach or Reattach.
    void Detach();

    // On the frame path's thread (the counters' only writer): adds what the program answered
    // since the last call to its responders' counters, at `nowNs`. Returns the answers added.
    uint64_t Fold(int64_t nowNs);
    // On the frame path's thread, right after Fold: the answers that Fold added never left
    // (the interface dropped them: a veth whose peer takes no XDP frames does). They are
    // counted as refused, the hook is taken out for good (no program is built any more) and
    // Fault() says `why`.
    void Abandon(const std::string& why);
    // Answers the program sent, as folded so far. Any thread.
    uint64_t Answered() const { return m_answered.load(std::memory_order_relaxed); }
    // The current table's responders, in handle order. Any thread.
    std::vector<XdpResponder> Responders() const;
    // Moves each time Responders() may have changed. Any thread.
    uint64_t Version() const { return m_version.load(std::memory_order_acquire); }
    // Why the hook is not answering since the last table ("" while it is): a filter it cannot
    // translate, a program the kernel refused. Frames then all go to the capture path.
    std::string Fault() const;

    // The current program run once on `frame` by the kernel, as the hook would (tests).
    ebpf::TestRun Run(const std::vector<uint8_t>& frame) const;

    // Control path: builds the program of `table`, about to become the port's table (valid
    // during the call only), and puts it in the hook in place of the previous one. What cannot
    // be built takes the hook out (Fault says why) until a table whose program can be.
    void Publishing(const PortTable& table) noexcept;

  private:
    // One program built from one table, and where its counts go.
    struct Generation;
    void Install(std::unique_ptr<Generation> next);
    // m_mutex held: puts `program` in the XDP hook of `ifindex` (native mode) with `flags`, or in
    // place of m_current's program when that is there; the kernel's errno, 0 when it is in.
    int PutLocked(int ifindex, const ebpf::Program& program, uint32_t flags);
    // m_mutex held: takes m_current's program out of the hook, if it is there.
    void TakeOutLocked();
    uint64_t FoldLocked(Generation& g, int64_t nowNs);

    uint16_t m_port;
    uint32_t m_maxFrame;
    ebpf::PerCpuArray m_scratch;
    ebpf::Fd m_stages;  // the checksum stage at 0
    struct Stage;
    std::unique_ptr<Stage> m_stage;
    int m_ifindex = 0;        // the interface whose hook it is meant for; 0: none
    bool m_attached = false;  // m_current's program is in that hook

    mutable std::mutex m_mutex;  // the generations: control path against the frame path
    std::unique_ptr<Generation> m_current;
    std::vector<std::unique_ptr<Generation>> m_retired;
    std::vector<XdpResponder> m_responders;
    std::string m_fault;
    bool m_abandoned = false;  // taken out for good (Abandon)
    std::atomic<uint64_t> m_answered{0};
    // What the last Fold added, by counters (frame path only).
    std::vector<std::pair<ResponderCounters*, uint64_t>> m_lastFold;
    std::vector<std::shared_ptr<const void>> m_lastOwners;
    std::atomic<uint64_t> m_version{0};
};

}  // namespace orx::il
