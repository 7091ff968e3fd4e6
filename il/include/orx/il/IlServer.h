#pragma once

// The software test port: one IL serving the ports of one test module. The control path answers
// the requests of the responder message set (encoded or decoded) and sends the notifications of
// SQL and table-event subscriptions; the frame path of each port is its PortEngine, driven by a
// FramePump or by a live-interface loop.
//
// Threads: every control call (Handle*, PollNotifications, Counters) comes from one thread at a
// time (the transport's); the frame path of each port runs on one thread at a time; the two
// never wait for each other.
//
// Failed responses (message type 2) carry "faultCode" (int32, FaultCode below) and
// "faultString" (what was wrong, naming the request, member, port or handle).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <orx/il/Diag.h>
#include <orx/il/IlTypes.h>
#include <orx/il/PortEngine.h>

class Message;

namespace orx::il {

class LinkTable;

// The failed response to `request` (its name, sequence number and destination; none of them
// for a request that could not be read, null): the one way every server builds one.
Message FailedResponse(const Message* request, FaultCode code, const std::string& text);

// The SQL of DoSQL* and of notifications reads "ResponderProfileResults" and
// "LiveInterfaceResults" (one row per port answered on a live interface: Port, Interface,
// RxFrameCount, CaptureDropCount, InterfaceDropCount, TxFrameCount, TxFailCount, Error,
// StatsLastModified, RxTooLongCount, InterfaceLossCount, UnmatchedRxFrameCount) and nothing
// else, within the bounds of IlTypes.h (kSqlMax*); subscriptions within kMaxSubscriptions and
// kMinIntervalMs.

class IlServer {
  public:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
    // Control-path time in microseconds (notification intervals, StatsLastModified). Default:
    // the system clock.
    using Clock = std::function<int64_t()>;
    using NotificationSink = std::function<void(std::vector<uint8_t> encoded)>;

    explicit IlServer(std::vector<uint16_t> ports, Clock clock = {});
    ~IlServer();
    IlServer(const IlServer&) = delete;
    IlServer& operator=(const IlServer&) = delete;

    const std::vector<uint16_t>& Ports() const { return m_ports; }
    // The frame path of a served port; null for a port this IL does not serve.
    PortEngine* Engine(uint16_t port);
    // The frame paths of every served port, by port: what a LiveRunner drives.
    std::map<uint16_t, PortEngine*> Engines();

    // Hosts sharing this IL (a daemon's peers) each have a session: their configurations,
    // result database and subscriptions are their own, and a port is held by the host that
    // configures it (or takes it with ildiag.Hello, see Diag.h) until it releases it or its
    // session ends. Requests without a session are the local host's, which holds nothing and
    // is never refused.
    using SessionId = uint32_t;
    static constexpr SessionId kLocalSession = 0;
    // `peer` says how the transport knows the host (its address, its key); the session's
    // notifications go to `sink`.
    SessionId OpenSession(std::string peer, NotificationSink sink);
    // The host has gone: its configurations are removed and its ports are free. Returns how
    // many configurations it had.
    size_t EndSession(SessionId session);
    // "host NAME at ADDRESS" or "a host at ADDRESS".
    std::string SessionWho(SessionId session) const;
    // Called on the control path each time a host releases its ports (ildiag.Release), another
    // host takes one over or its session ends: what a daemon runs for that host beside the IL
    // stops with it.
    using ReleaseListener = std::function<void(SessionId session)>;
    void SetReleaseListener(ReleaseListener listener);
    // Told to the session's host by the failed answer to each of its requests from now on.
    void SetSessionNotice(SessionId session, std::string notice);
    // What ildiag.Hello tells a host besides the ports.
    void SetDaemonInfo(std::string version, bool replays, uint32_t leaseMs);
    // This IL's identity, new each time it is made: a host tells a restarted daemon by it.
    const std::string& Instance() const;

    // Answers one request of `session`. Never throws: every failure becomes a failed response.
    // The request's destination is the port index it concerns.
    std::vector<uint8_t> HandleEncoded(const uint8_t* data, size_t size,
                                       SessionId session = kLocalSession);
    Message Handle(const Message& request, SessionId session = kLocalSession);

    // The local host's notifications ("responder_1.DoSQLNotify", "...DoSQLNotifyFaster",
    // "...TableEventNotify") go to this sink, encoded, from inside PollNotifications; those of
    // other sessions to their own.
    void SetNotificationSink(NotificationSink sink);
    // Sends every notification that is due; returns the clock time at which the next one is
    // due (kNever with no enabled subscription).
    int64_t PollNotifications();
    int64_t Now() const;

    std::vector<CounterSnapshot> Counters() const;
    // What the IL holds for the local host: every configuration of `port` (all ports with
    // kAllPorts), in port then handle order. Control-path call, like Handle; also answered as
    // "ildiag.ShowResponders" (to each host, its own).
    static constexpr uint32_t kAllPorts = 0xFFFFFFFFu;
    std::vector<ResponderView> Describe(uint32_t port = kAllPorts) const;
    // How each port (or just `port`) dispatches frames to its running responders.
    std::vector<PortDispatchView> DescribeDispatch(uint32_t port = kAllPorts) const;

    // The counters of the ports answered on live interfaces, as their LiveRunner writes them;
    // read on the control path. Also answered as "ildiag.ShowLinks" and kept in the table
    // "LiveInterfaceResults".
    LinkTable& LiveLinks();
    std::vector<LinkView> Links() const;

  private:
    struct Impl;
    std::vector<uint16_t> m_ports;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orx::il
