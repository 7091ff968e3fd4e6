#pragma once

// The daemon's end of the ZeroMQ transport: serves one software test port on a ROUTER socket.
// Requests are answered by the IL (or by a handler a request name is diverted to), responses go
// back to the peer that asked. Each peer is a host with a session of its own on the IL (its
// configurations, its results, the ports it holds), and the notifications of that session go to
// that peer only. A peer silent for longer than its lease is taken for gone: its session ends,
// which removes its configurations and frees its ports. CURVE clients can be checked against an
// allow-list through ZAP. A request whose host has stopped waiting for its answer before the
// daemon could start it is answered with a fault and never carried out. Everything runs on the
// thread that calls Serve; tests run it in process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <zmq.hpp>

#include <orx/transport/CurveKeys.h>

#include <orx/il/IlServer.h>

class Message;

namespace orx::transport {

// How the endpoint is secured: CURVE with the daemon's key pair (none: no CURVE), and the client
// keys let in when there is an allow-list (none: any client that knows the daemon's public key).
struct ServerSecurity {
    CurveKeyPair server;
    std::map<std::string, std::string> allowed;  // Z85 public key -> the file it came from
    std::string allowDir;
    bool Curve() const { return !server.Empty(); }
};

class ZmqIlServer {
  public:
    // Answers a diverted request; call it once, on Serve's thread, at once or later.
    using Reply = std::function<void(const Message& response)>;
    using Handler = std::function<void(const Message& request, Reply reply)>;

    // How long a host keeps its session without a request (hosts renew it every 2 s).
    static constexpr std::chrono::milliseconds kDefaultLease{10000};

    explicit ZmqIlServer(orx::il::IlServer& il, std::chrono::milliseconds lease = kDefaultLease);
    ~ZmqIlServer();
    ZmqIlServer(const ZmqIlServer&) = delete;
    ZmqIlServer& operator=(const ZmqIlServer&) = delete;

    // Binds and returns the endpoint bound (with the port the system picked for port 0). Raises
    // std::runtime_error naming the endpoint when it cannot be bound.
    std::string Bind(const std::string& endpoint, const ServerSecurity& security = {});
    // Requests named `name` go to `handler` instead of the IL.
    void Divert(const std::string& name, Handler handler);
    // Called on every turn of the loop; returns how many milliseconds the loop may wait at most
    // before it is called again.
    void SetIdle(std::function<int64_t()> idle) { m_idle = std::move(idle); }
    // Serves until `stop` is set (looked at every 100 ms at least).
    void Serve(const std::atomic<bool>& stop);

  private:
    struct Peer {
        orx::il::IlServer::SessionId session = 0;
        std::chrono::steady_clock::time_point lastSeen;
    };
    void Authenticate();
    void Receive();
    // True when a request whose host waits `waitMs` for the answer can no longer be answered
    // in time: it is then answered with a fault and not carried out.
    bool TooLate(uint32_t waitMs) const;
    // The peer's session, opened at its first request.
    Peer& Session(const std::string& peer, zmq::message_t& first);
    // Ends the sessions of peers silent past the lease.
    void ExpireLeases();
    // False when the peer has gone (it is then forgotten) or does not read (queue full).
    bool Send(const std::string& peer, const std::string& tag, const std::vector<uint8_t>& body);
    void Answer(const std::string& peer, const std::string& tag, const std::vector<uint8_t>& body);

    orx::il::IlServer& m_il;
    std::chrono::milliseconds m_lease;
    std::map<std::string, Handler> m_diverted;
    std::function<int64_t()> m_idle;
    zmq::context_t m_context{1};
    zmq::socket_t m_router{m_context, zmq::socket_type::router};
    zmq::socket_t m_zap{m_context, zmq::socket_type::rep};
    bool m_zapBound = false;
    std::map<std::string, std::string> m_allowed;
    std::string m_allowDir;
    std::map<std::string, Peer> m_peers;
    // When the ROUTER was last found with nothing to read.
    std::chrono::steady_clock::time_point m_emptyAt = std::chrono::steady_clock::now();
    // Peers whose lease ran out, told so at their next request.
    std::map<std::string, std::string> m_expired;
};

}  // namespace orx::transport
