#pragma once

// Control-side state of the responders: compiled configurations, running flags, counter
// baselines, and the tables published to the port engines.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <orx/il/Diag.h>
#include <orx/il/IlTypes.h>
#include <orx/il/PortEngine.h>
#include "ResponderConfig.h"
#include "ResultStore.h"

typedef struct pcap pcap_t;  // libpcap's handle, as <pcap/pcap.h> declares it

namespace orx::il {

struct CompiledConfig;

// Every configuration belongs to the session (host) that configured it: handles of different
// sessions never meet, so two hosts numbering their objects alike keep their own responders.
// Session 0 is the local host of an in-process IL.
class Responders {
  public:
    using Session = uint32_t;
    // The owner of configurations a host left behind on purpose (stopped, removed when another
    // host takes their port).
    static constexpr Session kNobody = 0xFFFFFFFFu;

    explicit Responders(const std::vector<uint16_t>& ports);
    ~Responders();

    bool Serves(uint16_t port) const { return m_engines.count(port) != 0; }
    // "ports 0 to 3", "port 0": what this IL serves, for refusals.
    std::string ServedText() const;
    PortEngine* Engine(uint16_t port);

    // A configuration refused, and why.
    struct Refusal {
        uint32_t handle = 0;
        std::string error;
    };
    // Installs every configuration that compiles; returns the refused ones.
    std::vector<Refusal> Configure(Session session, uint16_t port,
                                   std::vector<ResponderConfig> configs);
    // Each returns the handles it acted on; handles unknown on `port` are logged, under the name
    // of the `request` that named them, and skipped.
    std::vector<uint32_t> Remove(Session session, uint16_t port,
                                 const std::vector<uint32_t>& handles, const char* request);
    std::vector<uint32_t> SetRunning(Session session, uint16_t port,
                                     const std::vector<uint32_t>& handles, bool running,
                                     const char* request);
    std::vector<uint32_t> Clear(Session session, uint16_t port,
                                const std::vector<uint32_t>& handles, const char* request);
    // Removes every configuration of `session` (on `port` only, unless kAnyPort); returns how
    // many. With `keepStopped` they stay, stopped, and belong to no session any more.
    static constexpr uint32_t kAnyPort = 0xFFFFFFFFu;
    size_t RemoveSession(Session session, uint32_t port = kAnyPort, bool keepStopped = false);
    // Removes the configurations of every session but `session` on `port`; returns how many.
    size_t RemoveOthers(Session session, uint16_t port);
    // How many configurations `port` holds, of any session.
    size_t Count(uint16_t port) const;

    // Writes the rows of `session` whose values changed since the last sync, stamped `stamp`.
    void Sync(Session session, ResultStore& store, int64_t stamp);
    std::vector<CounterSnapshot> Snapshot() const;
    // Every configuration of `session` on `port` (all ports when `all`), in port then handle
    // order.
    std::vector<ResponderView> Describe(Session session, bool all, uint16_t port) const;
    // How the running responders of `port` (every served port when `all`) are dispatched, as
    // last published; in port order.
    std::vector<PortDispatchView> DescribeDispatch(bool all, uint16_t port) const;

  private:
    struct Responder {
        uint32_t handle = 0;
        uint16_t port = 0;
        Session session = 0;
        bool running = false;
        std::shared_ptr<const CompiledConfig> config;
        std::shared_ptr<ResponderCounters> counters;
        // Reported = raw - base (modulo 2^64): ClearResult and moves never write the counters
        // the frame path owns.
        CounterValues base;
        bool written = false;
        uint64_t lastMatched = 0, lastTransmitted = 0;
        uint32_t lastRate = 0;
        uint64_t lastTurnaroundSamples = 0;
        uint64_t lastNotSent = 0;
        uint32_t lastVif = 0;
    };

    std::shared_ptr<const CompiledConfig> Compile(ResponderConfig config, std::string& error) const;
    CounterSnapshot Read(const Responder& r) const;
    void Publish(uint16_t port);
    Responder* Find(Session session, uint16_t port, uint32_t handle, const char* request);

    std::map<uint16_t, std::unique_ptr<PortEngine>> m_engines;
    // By session, then handle: handle order is table order (a port serves one session).
    using Key = std::pair<Session, uint32_t>;
    std::map<Key, Responder> m_responders;
    std::map<uint16_t, PortDispatchView> m_dispatchViews;
    pcap_t* m_compiler = nullptr;  // pcap_open_dead's: compiles the filters
};

}  // namespace orx::il
