#pragma once

// The daemon's end of the ZeroMQ transport: serves one software test port on a ROUTER socket.
// Requests are answered by the IL (or by a handler a request name is diverted to), responses go
// back to the peer that asked. Each peer is a host with a session of its own on the IL (its
// configurations, its results, the ports it holds), and the notifications of that session go to
// that peer only. A peer silent for longer than its lease is taken for gone: its session ends,
// which removes its configurations and frees its ports. A peer whose TCP connection is still
// receiving its bytes meanwhile (a long request on a slow link) is not silent. A request whose
// host has stopped waiting for its answer before the daemon could start it is answered with a
// fault and never carried out.
//
// Every connection is checked through ZAP: CURVE clients against the allow-list, if any; clients
// without CURVE are let in only on an ipc endpoint (and there only when they run as the
// daemon's user or root, unless the socket was opened to a group) or when the endpoint is
// served insecure. Old unversioned ZMTP peers are refused by libzmq once ZAP is on. Messages
// larger than the limit are refused by libzmq before they are read in full, and what is queued
// for each peer is bounded in bytes: answers past the bound are dropped (a peer that does not
// read cannot make the daemon buffer without end). Refusals, handshake failures and drops are
// logged rate-limited. Everything runs on the thread that calls Serve; tests run it in process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <zmq.hpp>

#include <orx/transport/CurveKeys.h>
#include <orx/transport/LinkProgress.h>
#include <orx/transport/LogLimiter.h>

#include <orx/il/IlServer.h>

class Message;

namespace orx::transport {

// How the endpoint is secured: CURVE with the daemon's key pair (none: no CURVE), and the client
// keys let in when there is an allow-list (none: any client that knows the daemon's public key).
struct ServerSecurity {
    CurveKeyPair server;
    std::map<std::string, std::string> allowed;  // Z85 public key -> the file it came from
    std::string allowDir;
    // Clients without CURVE are let in on any endpoint (otherwise on ipc only).
    bool insecure = false;
    // An ipc socket file is made owner-only (0600); with a group, 0660 and owned by that group,
    // whose members may then connect too.
    std::optional<unsigned> ipcGroup;
    bool Curve() const { return !server.Empty(); }
};

// Memory the server may take for its peers' messages.
struct ServerLimits {
    static constexpr size_t kDefaultMaxMessage = 64u << 20;
    // A message larger than this is refused (its connection is closed); answers larger than it
    // are replaced by a failure.
    size_t maxMessageBytes = kDefaultMaxMessage;
    // Bytes queued for one peer beyond which its answers are dropped (one answer of any size
    // goes to a peer with nothing queued), and for all peers together.
    size_t maxQueuedPerPeer = 32u << 20;
    size_t maxQueuedTotal = 128u << 20;
};

class ZmqIlServer {
  public:
    // Answers a diverted request; call it once, on Serve's thread, at once or later.
    using Reply = std::function<void(const Message& response)>;
    // `session`: the requesting host's session on the IL, to Notify it later.
    using Handler = std::function<void(const Message& request, orx::il::IlServer::SessionId session,
                                       Reply reply)>;

    // How long a host keeps its session without a request (hosts renew it every 2 s).
    static constexpr std::chrono::milliseconds kDefaultLease{10000};

    explicit ZmqIlServer(orx::il::IlServer& il, std::chrono::milliseconds lease = kDefaultLease);
    ~ZmqIlServer();
    ZmqIlServer(const ZmqIlServer&) = delete;
    ZmqIlServer& operator=(const ZmqIlServer&) = delete;

    // Binds and returns the endpoint bound (with the port the system picked for port 0). Raises
    // std::runtime_error naming the endpoint when it cannot be bound.
    std::string Bind(const std::string& endpoint, const ServerSecurity& security = {},
                     const ServerLimits& limits = {});
    // Requests named `name` go to `handler` instead of the IL.
    void Divert(const std::string& name, Handler handler);
    // Sends `notification` to the host of `session`, as its subscriptions' notifications go
    // (on Serve's thread). Later: the host does not read what it was sent (try again); Gone:
    // its session has ended or its connection is closed.
    enum class Notified { Sent, Later, Gone };
    Notified Notify(orx::il::IlServer::SessionId session, const Message& notification);
    // Called on every turn of the loop; returns how many milliseconds the loop may wait at most
    // before it is called again.
    void SetIdle(std::function<int64_t()> idle) { m_idle = std::move(idle); }
    // Serves until `stop` is set (looked at every 100 ms at least).
    void Serve(const std::atomic<bool>& stop);

  private:
    using Counter = std::shared_ptr<std::atomic<size_t>>;
    struct Peer {
        orx::il::IlServer::SessionId session = 0;
        std::chrono::steady_clock::time_point lastSeen;
        Counter queued;  // bytes handed to libzmq for this peer and not yet written out
        // Its connection's bytes received since its last message.
        LinkProgress progress{LinkProgress::Count::Received};
    };
    enum class Sent { Yes, Gone, Full, Backlog };
    void Authenticate();
    // Whether a client without CURVE at ZAP address `address` may come in; else why not.
    std::string RefuseNull(const std::string& address) const;
    void Refused(const std::string& peer, const std::string& reason);
    void Monitor();
    // Logs through the limiter: a line per kind and second at most.
    void Limited(int level, const std::string& kind, const std::string& text);
    void Receive();
    // True when a request whose host waits `waitMs` for the answer can no longer be answered
    // in time: it is then answered with a fault and not carried out.
    bool TooLate(uint32_t waitMs) const;
    // The peer's session, opened at its first request; `fd` is the socket the request came on
    // (-1: not known).
    Peer& Session(const std::string& peer, zmq::message_t& first, int fd);
    // Ends the sessions of peers silent past the lease whose connection is not receiving
    // either.
    void ExpireLeases();
    // The socket a received part came on; -1 when libzmq does not say.
    static int SourceFd(zmq::message_t& part);
    // Whether the message went out; it does not when the peer has gone, does not read (libzmq's
    // queue is full) or has more than its share of bytes queued.
    Sent Send(const std::string& peer, const std::string& tag, std::vector<uint8_t> body);
    void Answer(const std::string& peer, const std::string& tag, std::vector<uint8_t> body);

    orx::il::IlServer& m_il;
    std::chrono::milliseconds m_lease;
    std::map<std::string, Handler> m_diverted;
    std::function<int64_t()> m_idle;
    zmq::context_t m_context{1};
    zmq::socket_t m_router{m_context, zmq::socket_type::router};
    zmq::socket_t m_zap{m_context, zmq::socket_type::rep};
    zmq::socket_t m_monitor{m_context, zmq::socket_type::pair};
    bool m_zapBound = false;
    bool m_insecure = false;
    bool m_ipc = false;
    bool m_ipcGroup = false;
    ServerLimits m_limits;
    Counter m_queuedTotal = std::make_shared<std::atomic<size_t>>(0);
    LogLimiter m_limiter;
    std::map<std::string, std::string> m_allowed;
    std::string m_allowDir;
    std::map<std::string, Peer> m_peers;
    // When the ROUTER was last found with nothing to read.
    std::chrono::steady_clock::time_point m_emptyAt = std::chrono::steady_clock::now();
    // Peers whose lease ran out, told so at their next request.
    std::map<std::string, std::string> m_expired;
};

}  // namespace orx::transport
