#include <orx/il/LiveRunner.h>

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_link.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include <orx/framework/NamedLogger.h>
#include <orx/il/FramePump.h>
#include <orx/il/PortEngine.h>
#include <orx/il/PreFilter.h>
#include <orx/il/XdpHook.h>

namespace orx::il {

using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;

namespace {

constinit orx::framework::NamedLogger g_liveRunLog{"il.live"};

// How often a port whose interface failed looks for it again.
constexpr std::chrono::milliseconds kReopenEvery{1000};

// The longest frame an interface sends: its MTU and an Ethernet header (what a packet socket
// takes); a standard Ethernet frame when the MTU cannot be read.
uint32_t MaxFrame(const std::string& name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int mtu = 1500;
    if (fd >= 0 && ::ioctl(fd, SIOCGIFMTU, &request) == 0)
        mtu = request.ifr_mtu;
    if (fd >= 0)
        ::close(fd);
    return static_cast<uint32_t>(mtu) + 14;
}

// The name of the interface's driver ("veth"); "" when it cannot be read.
std::string Driver(const std::string& name) {
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&info);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string driver;
    if (fd >= 0 && ::ioctl(fd, SIOCETHTOOL, &request) == 0)
        driver = info.driver;
    if (fd >= 0)
        ::close(fd);
    return driver;
}

// Frames the interface dropped on transmit (its tx_dropped counter); 0 when it cannot be read.
uint64_t TxDropped(const std::string& name) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return 0;
    uint64_t dropped = 0;
    for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_PACKET &&
            a->ifa_data != nullptr && name == a->ifa_name) {
            dropped = static_cast<const rtnl_link_stats*>(a->ifa_data)->tx_dropped;
            break;
        }
    }
    ::freeifaddrs(all);
    return dropped;
}

}  // namespace

XdpMode ParseXdpMode(const std::string& text) {
    if (text == "auto")
        return XdpMode::kAuto;
    if (text == "on")
        return XdpMode::kOn;
    if (text == "off")
        return XdpMode::kOff;
    throw std::invalid_argument("\"" + text + "\" is no XDP mode: give auto, on or off");
}

struct LiveRunner::Port {
    Port(uint16_t port, PortEngine* engine, LiveInterface* iface)
        : port(port), engine(engine), iface(iface) {}
    const uint16_t port;
    PortEngine* const engine;
    LiveInterface* const iface;
    // Null without a pre-filter; `unavailable` says why.
    std::unique_ptr<PreFilter> preFilter;
    std::string unavailable;
    // Guarded by LiveRunner::m_filterMutex: the filters of the latest table while its program
    // waits to be built (`serial` counts the tables), and that program once built (null:
    // `builtWhy` says why).
    std::optional<std::vector<PreFilter::Filter>> pending;
    uint64_t serial = 0;
    bool rebuilding = false;
    std::shared_ptr<ebpf::Program> built;
    std::string builtWhy;
    std::shared_ptr<ebpf::Program> attached;
    bool everyFrame = false;   // engine->NeedsEveryFrame() when last applied
    std::string logged = "-";  // the state last logged ("" on)
    // Refused frames folded into the engine's unmatched count (port's thread only) and that
    // count for other threads.
    uint64_t folded = 0;
    std::atomic<uint64_t> refused{0};
    // The port's XDP hook (auto, where eBPF programs may be loaded); it answers only while
    // `xdpState` is "on".
    XdpMode xdp = XdpMode::kAuto;
    std::unique_ptr<XdpHook> hook;
    std::string xdpState;      // LinkView::xdp as of the last start
    uint64_t hookVersion = 0;  // of the responders last written to the link table
    uint64_t txDropped = 0;    // the interface's transmit drops when last read
    bool hookAside = false;    // taken out while every frame must reach the frame path
};

namespace {

const PortTable kNoTable;

}  // namespace

LinkView LiveRunner::ViewOf(const Port& p) const {
    const LiveInterface& i = *p.iface;
    // Frames the pre-filter refused and frames the hook answered were received (and the
    // hook's answers sent) as well.
    const uint64_t refused = p.refused.load(std::memory_order_relaxed);
    const uint64_t hooked = p.hook ? p.hook->Answered() : 0;
    std::string xdp = p.xdpState;
    if (p.hook && xdp == "on") {
        if (std::string fault = p.hook->Fault(); !fault.empty())
            xdp = "off: " + fault;
    }
    return LinkView{p.port,
                    i.Name(),
                    i.Received() + refused + hooked,
                    i.CaptureDropped(),
                    i.InterfaceDropped(),
                    i.Sent() + hooked,
                    i.SendErrors(),
                    i.Error(),
                    p.engine->TooLong(),
                    i.Losses(),
                    p.engine->Unmatched(),
                    std::move(xdp)};
}

LiveRunner::LiveRunner(const std::vector<LivePort>& ports,
                       const std::map<uint16_t, PortEngine*>& engines, LinkTable& links)
    : m_links(links) {
    std::string unavailable;  // why no eBPF program may be loaded: asked once
    bool asked = false;
    for (const LivePort& p : ports) {
        auto engine = engines.find(p.port);
        if (engine == engines.end() || engine->second == nullptr) {
            throw std::invalid_argument("interface " + p.interface + ": port " +
                                        std::to_string(p.port) + " is not served by this IL");
        }
        for (const auto& known : m_ports) {
            if (known->port == p.port)
                throw std::invalid_argument("port " + std::to_string(p.port) +
                                            " is given more than one interface");
        }
        m_ifaces.push_back(std::make_unique<LiveInterface>(p.interface, p.bufferBytes));
        m_ports.push_back(std::make_unique<Port>(p.port, engine->second, m_ifaces.back().get()));
        Port& port = *m_ports.back();
        if (!p.preFilter) {
            port.unavailable = "not wanted";
        } else {
            if (!asked) {
                unavailable = ebpf::Unavailable();
                asked = true;
            }
            port.unavailable =
                unavailable.empty() ? "" : "eBPF programs cannot be loaded: " + unavailable;
            if (port.unavailable.empty()) {
                try {
                    port.preFilter = std::make_unique<PreFilter>();
                } catch (const ebpf::EbpfError& e) {
                    port.unavailable = e.what();
                }
            }
        }
    }
    for (size_t i = 0; i < ports.size(); ++i)
        CreateHook(*m_ports[i], ports[i].xdp);
    m_builder = std::thread([this] { BuildPreFilters(); });
    for (auto& p : m_ports) {
        p->engine->SetPublishHook([this, port = p.get()](const PortTable* t) {
            Rebuild(*port, t);
            if (port->hook)
                port->hook->Publishing(t ? *t : kNoTable);
        });
    }
    m_published = Links();
    for (const LinkView& link : m_published)
        m_links.Write(link);
}

LiveRunner::~LiveRunner() {
    Stop();
    for (const auto& p : m_ports) {
        p->engine->SetPublishHook({});
        m_links.Remove(p->port);
    }
    {
        std::lock_guard lock(m_filterMutex);
        m_buildStop = true;
    }
    m_buildWake.notify_all();
    m_builder.join();
}

void LiveRunner::Rebuild(Port& port, const PortTable* table) {
    std::lock_guard lock(m_filterMutex);
    if (port.preFilter) {
        port.pending = PreFilter::FiltersOf(table);
        ++port.serial;
        port.rebuilding = true;
        port.built.reset();
        m_buildWake.notify_all();
    }
    ApplyPreFilter(port);
}

void LiveRunner::BuildPreFilters() {
    std::unique_lock lock(m_filterMutex);
    for (;;) {
        Port* port = nullptr;
        m_buildWake.wait(lock, [&] {
            for (auto& p : m_ports) {
                if (p->pending)
                    port = p.get();
            }
            return m_buildStop || port != nullptr;
        });
        if (m_buildStop)
            return;
        const std::vector<PreFilter::Filter> filters = std::move(*port->pending);
        port->pending.reset();
        const uint64_t serial = port->serial;
        lock.unlock();
        std::shared_ptr<ebpf::Program> program;
        std::string why;
        try {
            program = std::make_shared<ebpf::Program>(
                ebpf::ProgramType::kSocketFilter, port->preFilter->Build(filters), "orx_prefilter");
        } catch (const std::exception& e) {
            why = e.what();
        }
        lock.lock();
        // A table published meanwhile waits for a program of its own.
        if (serial == port->serial) {
            port->built = std::move(program);
            port->builtWhy = why;
            port->rebuilding = false;
            ApplyPreFilter(*port);
        }
    }
}

std::string LiveRunner::PreFilterWhy(const Port& port) const {
    if (!port.unavailable.empty())
        return port.unavailable;
    if (port.everyFrame)
        return "unmatched frames are being kept or frames traced";
    if (port.rebuilding)
        return "being rebuilt for the responders just published";
    return port.builtWhy;
}

std::string LiveRunner::PreFilterOff(size_t index) const {
    std::lock_guard lock(m_filterMutex);
    const Port& port = *m_ports.at(index);
    if (std::string why = PreFilterWhy(port); !why.empty())
        return why;
    return port.attached ? "" : "the interface refused it";
}

void LiveRunner::ApplyPreFilter(Port& port) {
    port.everyFrame = port.engine->NeedsEveryFrame();
    std::string why = PreFilterWhy(port);
    std::shared_ptr<ebpf::Program> want = why.empty() ? port.built : nullptr;
    if (want != port.attached) {
        const std::string refused = port.iface->SetSocketFilter(want ? want->Fd() : -1);
        if (refused.empty()) {
            port.attached = want;
        } else if (want) {
            why = refused;
            if (port.iface->SetSocketFilter(-1).empty())
                port.attached.reset();
        } else {
            why = refused;
        }
    }
    // A rebuild takes a moment: only what lasts is logged.
    if (why != port.logged && (!port.rebuilding || port.everyFrame)) {
        const std::string name =
            "port " + std::to_string(port.port) + " (" + port.iface->Name() + ")";
        if (why.empty())
            ORX_LOG_INFO(g_liveRunLog,
                         name + ": frames no running responder wants are refused in the kernel");
        else
            ORX_LOG_INFO(g_liveRunLog, name +
                                           ": every received frame reaches the responders, "
                                           "no filter in the kernel: " +
                                           why);
        port.logged = why;
    }
}

void LiveRunner::FoldRefused(Port& port) {
    if (!port.preFilter)
        return;
    uint64_t total = port.folded;
    try {
        total = port.preFilter->Refused();
    } catch (const ebpf::EbpfError& e) {
        ORX_LOG_WARN(g_liveRunLog, "port " + std::to_string(port.port) +
                                       ": cannot read the count of refused frames: " + e.what());
        return;
    }
    if (total > port.folded) {
        port.engine->CountRefused(total - port.folded);
        port.folded = total;
        port.refused.store(total, std::memory_order_relaxed);
    }
}

void LiveRunner::CreateHook(Port& p, XdpMode mode) {
    p.xdp = mode;
    if (mode == XdpMode::kOff)
        return;
    try {
        p.hook = std::make_unique<XdpHook>(p.port, MaxFrame(p.iface->Name()));
    } catch (const std::exception& e) {
        p.xdpState = std::string("off: ") + e.what();
        ORX_LOG_WARN(g_liveRunLog,
                     "port " + std::to_string(p.port) + " (" + p.iface->Name() +
                         "): no XDP hook, every frame goes to the capture path: " + e.what());
    }
}

void LiveRunner::StartHook(Port& p) {
    if (!p.hook)
        return;
    try {
        const unsigned ifindex = ::if_nametoindex(p.iface->Name().c_str());
        if (ifindex == 0)
            throw std::runtime_error("interface " + p.iface->Name() + " not found");
        if (p.xdp == XdpMode::kAuto && Driver(p.iface->Name()) == "veth")
            throw std::runtime_error(
                "a veth drops what the hook sends unless its peer runs GRO or an XDP program, "
                "which cannot be seen from here (--xdp " +
                std::to_string(p.port) + "=on uses the hook anyway)");
        p.txDropped = TxDropped(p.iface->Name());
        p.hook->Attach(static_cast<int>(ifindex));
        p.xdpState = "on";
        ORX_LOG_INFO(g_liveRunLog, "port " + std::to_string(p.port) + " (" + p.iface->Name() +
                                       "): answers in the XDP hook what can be answered there");
    } catch (const std::exception& e) {
        p.hook->Detach();
        p.xdpState = std::string("off: ") + e.what();
        ORX_LOG_WARN(g_liveRunLog,
                     "port " + std::to_string(p.port) + " (" + p.iface->Name() +
                         "): no XDP hook, every frame goes to the capture path: " + e.what());
    }
}

void LiveRunner::FoldHook(Port& p) {
    if (!p.hook || p.xdpState != "on")
        return;
    // While every frame must reach the frame path (traced, unmatched ones kept), the hook steps
    // aside.
    if (const bool aside = p.engine->NeedsEveryFrame(); aside != p.hookAside) {
        p.hookAside = aside;
        if (aside)
            p.hook->Detach();
        else
            p.hook->Reattach(static_cast<int>(::if_nametoindex(p.iface->Name().c_str())));
    }
    const uint64_t answered = p.hook->Fold(LiveInterface::NowNs());
    const uint64_t dropped = TxDropped(p.iface->Name());
    // A veth whose peer has neither GRO nor an XDP program drops every frame the hook sends,
    // and says so only in its transmit drops: then the capture path answers instead.
    const uint32_t droppedNow = static_cast<uint32_t>(dropped - p.txDropped);  // 32-bit counter
    if (answered != 0 && droppedNow >= answered)
        p.hook->Abandon(
            "the interface dropped the answers the hook sent (a veth whose peer has "
            "neither GRO nor an XDP program does)");
    p.txDropped = dropped;
}

void LiveRunner::Start() {
    if (!m_threads.empty())
        return;
    m_stop = false;
    for (auto& p : m_ports)
        StartHook(*p);
    for (auto& p : m_ports)
        m_threads.emplace_back([this, port = p.get()] { Run(*port); });
}

void LiveRunner::Stop() {
    m_stop = true;
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
}

std::vector<LinkView> LiveRunner::Links() const {
    std::vector<LinkView> out;
    for (const auto& p : m_ports)
        out.push_back(ViewOf(*p));
    return out;
}

void LiveRunner::Publish() {
    std::lock_guard lock(m_publishMutex);
    for (size_t i = 0; i < m_ports.size(); ++i) {
        Port& p = *m_ports[i];
        if (p.hook && p.hook->Version() != p.hookVersion) {
            p.hookVersion = p.hook->Version();
            std::map<uint32_t, std::string> responders;
            for (const XdpResponder& r : p.hook->Responders())
                responders[r.handle] = r.refusal.empty() ? "hook" : r.refusal;
            m_links.WriteHook(p.port, std::move(responders));
        }
        LinkView now = ViewOf(p);
        if (now == m_published[i])
            continue;
        m_links.Write(now);
        m_published[i] = std::move(now);
    }
}

void LiveRunner::Run(Port& port) {
    using namespace std::chrono;
    // Drop counters are read now and then, off the frame path, and once more at the end.
    constexpr auto kStatsEvery = milliseconds(50);
    FramePump pump;
    pump.AddSource(*port.engine, *port.iface);
    for (auto& p : m_ports)
        pump.AddSink(p->port, *p->iface);
    auto nextStats = steady_clock::now();
    auto nextReopen = steady_clock::now();
    {
        std::lock_guard lock(m_filterMutex);
        ApplyPreFilter(port);
    }
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (port.iface->Failed()) {
            // The interface went away or down: responses already waiting still go out (or are
            // counted as refused) while the port looks for the interface now and then.
            pump.Poll(LiveInterface::NowNs());
            if (const auto now = steady_clock::now(); now >= nextReopen) {
                nextReopen = now + kReopenEvery;
                if (port.iface->Reopen()) {
                    // An interface made anew has an empty hook.
                    if (port.hook && port.xdpState == "on" && !port.hookAside)
                        port.hook->Reattach(
                            static_cast<int>(::if_nametoindex(port.iface->Name().c_str())));
                    Publish();
                    continue;
                }
            }
            Publish();
            std::this_thread::sleep_for(milliseconds(pump.Waiting() ? 1 : 50));
            continue;
        }
        // Short waits while responses wait for their delay; otherwise wake now and then to
        // notice Stop.
        port.iface->WaitReadable(pump.Waiting() ? 1 : 50);
        pump.Poll(LiveInterface::NowNs());
        if (const auto now = steady_clock::now(); now >= nextStats) {
            port.iface->RefreshCaptureStats();
            port.iface->CheckUp();
            FoldRefused(port);
            if (std::lock_guard lock(m_filterMutex);
                port.engine->NeedsEveryFrame() != port.everyFrame)
                ApplyPreFilter(port);
            FoldHook(port);
            nextStats = now + kStatsEvery;
        }
        Publish();
    }
    // From now on the capture path answers every frame; what the hook answered until now is
    // counted once its last frames are through (FoldHook below).
    if (port.hook)
        port.hook->Detach();
    // Frames the kernel took in before the stop are answered rather than left uncounted in
    // the ring; a link that keeps sending is cut off after a short while.
    const auto drainEnd = steady_clock::now() + milliseconds(200);
    while (!port.iface->Failed() && steady_clock::now() < drainEnd) {
        const bool readable = port.iface->WaitReadable(2 * LiveInterface::kBlockTimeoutMs);
        if (pump.Poll(LiveInterface::NowNs()) == 0 && !readable)
            break;
    }
    // What still waits for its delay does not go out early: counted as queued at stop.
    pump.Discard();
    port.iface->RefreshCaptureStats();
    FoldRefused(port);
    FoldHook(port);
    Publish();
}

}  // namespace orx::il
