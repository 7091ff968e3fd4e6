#include <orx/il/LiveRunner.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <orx/il/FramePump.h>
#include <orx/il/PortEngine.h>

namespace orx::il {

namespace {

// How often a port whose interface failed looks for it again.
constexpr std::chrono::milliseconds kReopenEvery{1000};

LinkView ViewOf(uint16_t port, const LiveInterface& i, const PortEngine& engine) {
    return LinkView{port,
                    i.Name(),
                    i.Received(),
                    i.CaptureDropped(),
                    i.InterfaceDropped(),
                    i.Sent(),
                    i.SendErrors(),
                    i.Error(),
                    engine.TooLong(),
                    i.Losses(),
                    engine.Unmatched(),
                    {}};
}

}  // namespace

XdpMode ParseXdpMode(const std::string& text) {
    if (text == "auto")
        return XdpMode::kAuto;
    if (text == "off")
        return XdpMode::kOff;
    throw std::invalid_argument("\"" + text + "\" is no XDP mode: give auto or off");
}

struct LiveRunner::Port {
    uint16_t port;
    PortEngine* engine;
    LiveInterface* iface;
};

LiveRunner::LiveRunner(const std::vector<LivePort>& ports,
                       const std::map<uint16_t, PortEngine*>& engines, LinkTable& links)
    : m_links(links) {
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
        m_ports.push_back(
            std::make_unique<Port>(Port{p.port, engine->second, m_ifaces.back().get()}));
    }
    m_published = Links();
    for (const LinkView& link : m_published)
        m_links.Write(link);
}

LiveRunner::~LiveRunner() {
    Stop();
    for (const auto& p : m_ports)
        m_links.Remove(p->port);
}

void LiveRunner::Start() {
    if (!m_threads.empty())
        return;
    m_stop = false;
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
        out.push_back(ViewOf(p->port, *p->iface, *p->engine));
    return out;
}

void LiveRunner::Publish() {
    std::lock_guard lock(m_publishMutex);
    for (size_t i = 0; i < m_ports.size(); ++i) {
        const Port& p = *m_ports[i];
        LinkView now = ViewOf(p.port, *p.iface, *p.engine);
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
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (port.iface->Failed()) {
            // The interface went away or down: responses already waiting still go out (or are
            // counted as refused) while the port looks for the interface now and then.
            pump.Poll(LiveInterface::NowNs());
            if (const auto now = steady_clock::now(); now >= nextReopen) {
                nextReopen = now + kReopenEvery;
                if (port.iface->Reopen()) {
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
            nextStats = now + kStatsEvery;
        }
        Publish();
    }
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
    Publish();
}

}  // namespace orx::il
