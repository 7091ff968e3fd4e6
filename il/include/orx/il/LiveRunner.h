#pragma once

// Answers frames on live interfaces (LiveInterface): one thread per port.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orx/il/Diag.h>
#include <orx/il/LinkTable.h>
#include <orx/il/LiveInterface.h>

namespace orx::il {

class PortEngine;
struct PortTable;

// Whether a live port answers in the kernel's XDP hook what can be answered there: where the
// interface and the kernel allow it and its answers are known to leave (auto: not on a veth,
// whose peer drops them unless it runs GRO or an XDP program, which cannot be seen from here);
// wherever the kernel allows it (on); or never (off). With auto and on, a hook whose answers
// the interface drops is taken out (its answers counted as refused).
enum class XdpMode : uint8_t { kAuto, kOn, kOff };

// "auto", "on" or "off"; raises std::invalid_argument naming `text` otherwise.
XdpMode ParseXdpMode(const std::string& text);

// A port answered on a live interface.
struct LivePort {
    uint16_t port = 0;
    std::string interface;
    size_t bufferBytes = LiveInterface::kDefaultBufferBytes;
    XdpMode xdp = XdpMode::kAuto;
    // Whether frames no running responder wants are refused in the kernel (PreFilter), where
    // eBPF programs may be loaded; off: every frame reaches the responders.
    bool preFilter = true;
};

// Answers frames on live interfaces: one thread per port, each polling a FramePump whose sinks
// are every port's interface (a profile may transmit on another port). A port whose interface
// fails shows its error (in Links()) while the other ports go on, looks for the interface every
// second and answers again once it is back (up, or created again under its name); Links()
// counts such losses. While it lives its ports' counters are kept in the link table it is given
// (IlServer::LiveLinks), written as they change.
// Each port's capture socket runs a PreFilter, so that frames no running responder wants are
// refused before they are copied into the capture ring; they count as received and unmatched
// all the same. When the port's responder table is published the pre-filter goes at once (every
// frame then reaches the responders, as without one) and its successor is built and verified on
// a thread of the runner's own. No pre-filter (one log line says why) where eBPF programs cannot
// be loaded, a filter has no translation, or while every frame must reach the responders
// (unmatched frames kept, frames traced).
class LiveRunner {
  public:
    // `engines`: the frame path of each port (IlServer::Engines); every port given must have
    // one. The engines and `links` must outlive the runner. Opens the interfaces; raises
    // PcapError or std::invalid_argument (unknown port) naming what is wrong.
    LiveRunner(const std::vector<LivePort>& ports, const std::map<uint16_t, PortEngine*>& engines,
               LinkTable& links);
    ~LiveRunner();
    LiveRunner(const LiveRunner&) = delete;
    LiveRunner& operator=(const LiveRunner&) = delete;

    void Start();
    // Stops the threads once they have answered what the kernel already took in (at most a
    // fraction of a second), and transmits the responses still waiting; idempotent.
    void Stop();
    const std::vector<std::unique_ptr<LiveInterface>>& Interfaces() const { return m_ifaces; }
    // Each port's counters, in the order given. Any thread.
    std::vector<LinkView> Links() const;
    // Why the frames of the `index`th port given are not pre-filtered now; "" while they are.
    // Any thread.
    std::string PreFilterOff(size_t index) const;

  private:
    struct Port;
    void Run(Port& port);
    // `table` is about to be published on the port: its pre-filter goes until the builder made
    // the next one.
    void Rebuild(Port& port, const PortTable* table);
    // Builds the pre-filters asked for until the runner goes.
    void BuildPreFilters();
    // Why the port's frames cannot be pre-filtered now ("" when they can); m_filterMutex held.
    std::string PreFilterWhy(const Port& port) const;
    // Sets or removes the port's pre-filter as it may run now; m_filterMutex held.
    void ApplyPreFilter(Port& port);
    // Counts the frames the port's pre-filter refused since the last call as unmatched.
    void FoldRefused(Port& port);
    LinkView ViewOf(const Port& port) const;
    // The port's XDP hook when `mode` asks for one and eBPF programs may be loaded; else
    // LinkView::xdp says why not (and one log line).
    void CreateHook(Port& port, XdpMode mode);
    // Puts the hook in the interface's XDP hook, or says why it cannot be (as CreateHook).
    void StartHook(Port& port);
    // Adds what the port's hook answered to the counters; takes the hook out when the
    // interface dropped its answers, or while every frame must reach the frame path.
    void FoldHook(Port& port);
    // Writes the counters of every port that changed since they were last written to the link
    // table. Any port's thread may change any interface's transmit counters, so each writes
    // them all; one at a time, so that a row never goes back to older values.
    void Publish();

    LinkTable& m_links;
    std::vector<std::unique_ptr<LiveInterface>> m_ifaces;
    std::vector<std::unique_ptr<Port>> m_ports;
    std::mutex m_publishMutex;
    std::vector<LinkView> m_published;  // guarded by m_publishMutex: as last written, by port
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
    // The ports' pre-filter state, and the builder's work.
    mutable std::mutex m_filterMutex;
    std::condition_variable m_buildWake;
    bool m_buildStop = false;  // guarded by m_filterMutex
    std::thread m_builder;
};

}  // namespace orx::il
