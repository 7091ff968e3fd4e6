#pragma once

// The host's transport to a software test port served by frild over ZeroMQ. A DEALER socket
// lives on an I/O thread of its own: Send only queues the request and wakes that thread, which
// sends it, matches each response to its callback and hands notifications to the notification
// callback. Nothing here waits for the daemon: a daemon that is down, dies or never answers
// leaves requests outstanding, and the host's RPC manager turns them into timeout faults.
//
// The wire is ZmqEnvelope.h's; frild sends a host the notifications of its own subscriptions.
// The transport keeps one routing id for its life, so that frild knows the host again when it
// reconnects.
//
// A host session (KeepAlive) renews its lease with a small request every period and is lost for
// good when the connection breaks, the keep-alive goes unanswered for two periods while nothing
// moves on a TCP connection (a keep-alive waits behind a long request on a slow link), or the
// host's keep-alive callback says so (a restarted daemon, ports taken over): from then on every
// request, outstanding or new, fails at once with why, and the failures are counted by request
// name instead of logged one by one.
//
// Reconnection: requests go out only on a connection whose handshake has completed
// (ZMQ_IMMEDIATE); until then they wait here, and one that could not go out within its time is
// dropped, so that a daemon started later never acts on a request the host has given up on. A
// connection that breaks takes its unsent messages with it. Tags are never reused by one
// transport, so an answer from a daemon that has since been replaced matches no new request.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <orx/framework/Rpc.h>
#include <orx/transport/CurveKeys.h>
#include <orx/transport/LinkProgress.h>

namespace orx::transport {

struct ZmqIlOptions {
    // The daemon's CURVE public key (Z85); empty: no CURVE.
    std::string serverKey;
    // This host's CURVE key pair; empty: a fresh pair for this connection.
    CurveKeyPair clientKey;
    // How long a request may wait for a connection; 0: the RPC manager's default timeout.
    std::chrono::milliseconds sendWithin{0};
    // Largest message taken from the daemon (larger ones close the connection unread); 0: the
    // environment's FRHOST_MAX_MESSAGE_MIB, else 64 MiB.
    size_t maxMessageBytes = 0;
};

// The largest message of option `configured`, or of FRHOST_MAX_MESSAGE_MIB (1 to 2047), or
// 64 MiB; raises std::runtime_error naming the variable when its value is no such number.
size_t MaxMessageBytes(size_t configured);

class ZmqIlTransport final : public orx::framework::IlTransport {
  public:
    // A request whose response has not come after this long is forgotten (its callback is
    // never called; the RPC manager has long reported it as timed out).
    static constexpr std::chrono::seconds kForgetAfter{600};

    using Options = ZmqIlOptions;

    // Connects (ZeroMQ connects lazily, so a daemon that is not up yet is fine). Raises
    // std::runtime_error naming the endpoint when it is malformed, or what is wrong with a key.
    explicit ZmqIlTransport(std::string endpoint, Options options = {});
    // Stops the I/O thread; callbacks of outstanding requests are not called.
    ~ZmqIlTransport() override;

    bool Send(std::vector<uint8_t> request, ResponseCallback done) override;
    // The daemon is told how long the host still waits as the request leaves; it does not
    // start the request once that time has passed.
    bool SendWaiting(std::vector<uint8_t> request, ResponseCallback done,
                     std::chrono::steady_clock::time_point giveUpAt) override;
    void SetNotificationCallback(NotificationCallback callback) override;
    std::string Describe() const override { return m_endpoint; }
    // Why requests are not being answered now: no connection yet, connection lost, CURVE
    // handshake failed; empty once a handshake has succeeded.
    std::string Problem() const override;
    bool Lost() const override { return LostState().has_value(); }

    // Requests sent and not yet answered (or forgotten).
    size_t Outstanding() const;

    // Sends `request` every `every` while connected; `answer` gets each answer (on the I/O
    // thread: keep it short; it may call MarkLost).
    using KeepAliveAnswer = std::function<void(const std::vector<uint8_t>& response)>;
    void KeepAlive(std::vector<uint8_t> request, std::chrono::milliseconds every,
                   KeepAliveAnswer answer);
    // The daemon is gone for this host, for `reason`; the first reason stays.
    void MarkLost(const std::string& reason);
    struct LostInfo {
        std::chrono::system_clock::time_point when;
        std::string reason;
    };
    // Set once the session is lost.
    std::optional<LostInfo> LostState() const;
    // Requests that failed without an answer (dropped before they could be sent, or failed
    // because the daemon was lost), by request name.
    std::map<std::string, size_t> FailedRequests() const;

  private:
    struct Io;
    struct Outgoing {
        uint64_t tag;
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point sendBy;
        // When the host stops waiting for the answer; the daemon is told how long is left.
        // kNoWait: the daemon is told nothing and carries it out whenever it comes.
        std::chrono::steady_clock::time_point giveUpAt;
    };
    static constexpr std::chrono::steady_clock::time_point kNoWait =
        std::chrono::steady_clock::time_point::max();
    void Run();
    // Sends what it can of `unsent`, in order; drops the requests whose time has passed.
    void SendQueued(std::deque<Outgoing>& unsent);
    void ReceiveAll();
    void OnMonitorEvent(uint16_t event, uint32_t value);
    void KeepAliveTurn(std::chrono::steady_clock::time_point now);
    // Once lost: fails `unsent` and every outstanding request with the reason.
    void FailAll(std::deque<Outgoing>& unsent);
    // Counts a request that failed without an answer; true for the first of its name.
    bool CountFailed(const std::vector<uint8_t>& request);

    std::string m_endpoint;
    bool m_curve = false;
    std::chrono::milliseconds m_sendWithin;
    std::unique_ptr<Io> m_io;
    mutable std::mutex m_mutex;
    std::deque<Outgoing> m_queue;
    // Connection state, from the socket monitor's events.
    enum class Link { Never, Connecting, Ready, Lost } m_link = Link::Never;
    std::string m_handshakeProblem;  // why the last handshake failed; cleared when one succeeds
    bool m_failedHandshake = false;  // the current connection's failure is known already
    struct Pending {
        ResponseCallback done;
        std::chrono::steady_clock::time_point sent;
        std::vector<uint8_t> request;  // kept only while a session may be lost
    };
    std::vector<uint8_t> m_keepAlive;
    std::chrono::milliseconds m_keepAliveEvery{0};
    KeepAliveAnswer m_keepAliveAnswer;
    std::chrono::steady_clock::time_point m_keepAliveNext;
    std::chrono::steady_clock::time_point m_keepAliveWaiting;  // sent, not answered; epoch: none
    std::chrono::steady_clock::time_point m_keepAliveSince;    // the first of those unanswered
    LinkProgress m_progress;  // the connection's bytes, while a keep-alive waits
    std::optional<LostInfo> m_lost;
    std::map<std::string, size_t> m_failed;
    std::map<uint64_t, Pending> m_pending;
    NotificationCallback m_notify;
    uint64_t m_nextTag = 1;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace orx::transport
