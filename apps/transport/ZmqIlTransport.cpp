#include <orx/transport/ZmqIlTransport.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <zmq.hpp>

#include <orx/framework/NamedLogger.h>
#include <orx/il/IlServer.h>
#include <orx/msglib/Codec.h>
#include <orx/text/Text.h>
#include <orx/transport/IlEndpoint.h>
#include <orx/transport/ZmqEnvelope.h>

namespace orx::transport {

using orx::framework::LOG_DEBUG;
using orx::framework::LOG_ERROR;
using orx::framework::LOG_WARN;

namespace {

// The transport's log lines (the "il.transport.zmq" logger).
constinit orx::framework::NamedLogger g_zmqLog{"il.transport.zmq"};

// A routing id of this host's own, kept across reconnections (ZeroMQ reserves ids that begin
// with a zero byte).
std::string NewRoutingId() {
    std::random_device random;
    char id[32];
    std::snprintf(id, sizeof id, "host-%08x%08x%08x", random(), random(), random());
    return id;
}

// The request's name, or what to call it when it does not decode.
std::string RequestName(const std::vector<uint8_t>& request) {
    try {
        return ::orx::msglib::decode(request.data(), request.size()).get_request_name();
    } catch (const std::exception&) {
        return "(undecodable request)";
    }
}

// The failed response an answer to `request` would have been.
std::vector<uint8_t> FailedAnswer(const std::vector<uint8_t>& request, const std::string& why) {
    try {
        Message decoded = ::orx::msglib::decode(request.data(), request.size());
        return ::orx::msglib::encode(
            orx::il::FailedResponse(&decoded, orx::il::FAULT_INTERNAL, why));
    } catch (const std::exception&) {
        return ::orx::msglib::encode(
            orx::il::FailedResponse(nullptr, orx::il::FAULT_INTERNAL, why));
    }
}

}  // namespace

size_t MaxMessageBytes(size_t configured) {
    if (configured > 0)
        return configured;
    const char* env = std::getenv("FRHOST_MAX_MESSAGE_MIB");
    if (env == nullptr || *env == '\0')
        return size_t{64} << 20;
    const std::string text = env;
    if (text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) < 1 || std::stoul(text) > 2047) {
        throw std::runtime_error("FRHOST_MAX_MESSAGE_MIB=\"" + text +
                                 "\": expected a number of MiB from 1 to 2047");
    }
    return static_cast<size_t>(std::stoul(text)) << 20;
}

// The sockets: `dealer`, `wakeIn` and `monitor` belong to the I/O thread; `wakeOut` is used
// under m_mutex by Send and the destructor. The context goes last.
struct ZmqIlTransport::Io {
    zmq::context_t context{1};
    zmq::socket_t dealer{context, zmq::socket_type::dealer};
    zmq::socket_t wakeIn{context, zmq::socket_type::pair};
    zmq::socket_t wakeOut{context, zmq::socket_type::pair};
    zmq::socket_t monitor{context, zmq::socket_type::pair};
};

ZmqIlTransport::ZmqIlTransport(std::string endpoint, Options options)
    : m_endpoint(std::move(endpoint)),
      m_curve(!options.serverKey.empty()),
      m_sendWithin(options.sendWithin),
      m_io(std::make_unique<Io>()) {
    if (m_curve) {
        std::string why = CheckCurveKey(options.serverKey);
        if (!why.empty())
            throw std::runtime_error("server key of IL endpoint \"" + m_endpoint + "\": " + why);
        RequireCurve("CURVE to IL endpoint \"" + m_endpoint + "\"");
        if (options.clientKey.Empty())
            options.clientKey = NewCurveKeyPair();
    }
    std::string id = std::to_string(reinterpret_cast<uintptr_t>(this));
    try {
        m_io->dealer.set(zmq::sockopt::linger, 0);
        m_io->dealer.set(zmq::sockopt::routing_id, NewRoutingId());
        // Requests go only to a connection whose handshake has completed; until then (and after
        // it breaks) they wait in the I/O thread's queue, where their time is kept.
        m_io->dealer.set(zmq::sockopt::immediate, true);
        // A daemon whose machine vanishes without closing the connection is noticed too.
        envelope::NoticeVanishedPeers(m_io->dealer);
        // A daemon (or what poses as one) cannot make the host take more than this at once.
        m_io->dealer.set(zmq::sockopt::maxmsgsize,
                         static_cast<int64_t>(MaxMessageBytes(options.maxMessageBytes)));
        if (m_curve) {
            m_io->dealer.set(zmq::sockopt::curve_serverkey, options.serverKey);
            m_io->dealer.set(zmq::sockopt::curve_publickey, options.clientKey.publicKey);
            m_io->dealer.set(zmq::sockopt::curve_secretkey, options.clientKey.secretKey);
        }
        m_io->wakeIn.set(zmq::sockopt::linger, 0);
        m_io->wakeOut.set(zmq::sockopt::linger, 0);
        m_io->monitor.set(zmq::sockopt::linger, 0);
        m_io->wakeIn.bind("inproc://wake-" + id);
        m_io->wakeOut.connect("inproc://wake-" + id);
        std::string monitor = "inproc://monitor-" + id;
        if (zmq_socket_monitor(
                m_io->dealer.handle(), monitor.c_str(),
                ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_HANDSHAKE_SUCCEEDED |
                    ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
                    ZMQ_EVENT_HANDSHAKE_FAILED_AUTH) != 0) {
            throw zmq::error_t();
        }
        m_io->monitor.connect(monitor);
        m_io->dealer.connect(m_endpoint);
    } catch (const zmq::error_t& e) {
        throw std::runtime_error("cannot connect to IL endpoint \"" + m_endpoint +
                                 "\": " + e.what());
    }
    m_thread = std::thread([this] { Run(); });
}

ZmqIlTransport::~ZmqIlTransport() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        try {
            (void)m_io->wakeOut.send(zmq::str_buffer("x"), zmq::send_flags::dontwait);
        } catch (const zmq::error_t&) {
        }
    }
    m_thread.join();
}

bool ZmqIlTransport::Send(std::vector<uint8_t> request, ResponseCallback done) {
    return SendWaiting(std::move(request), std::move(done),
                       std::chrono::steady_clock::now() +
                           orx::framework::CRpcManager::Instance().GetDefaultTimeout());
}

bool ZmqIlTransport::SendWaiting(std::vector<uint8_t> request, ResponseCallback done,
                                 std::chrono::steady_clock::time_point giveUpAt) {
    auto now = std::chrono::steady_clock::now();
    auto within = m_sendWithin.count() > 0
                      ? m_sendWithin
                      : orx::framework::CRpcManager::Instance().GetDefaultTimeout();
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return false;
    uint64_t tag = m_nextTag++;
    // A session that may be lost keeps the request, to fail it by name.
    m_pending.emplace(tag,
                      Pending{std::move(done), now,
                              m_keepAliveEvery.count() > 0 ? request : std::vector<uint8_t>{}});
    m_queue.push_back(
        Outgoing{tag, std::move(request), std::min(now + within, giveUpAt), giveUpAt});
    // A full wake pipe means the I/O thread has wake-ups waiting already.
    try {
        (void)m_io->wakeOut.send(zmq::str_buffer("w"), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
    }
    return true;
}

void ZmqIlTransport::SetNotificationCallback(NotificationCallback callback) {
    std::lock_guard lock(m_mutex);
    m_notify = std::move(callback);
}

size_t ZmqIlTransport::Outstanding() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

std::string ZmqIlTransport::Problem() const {
    std::lock_guard lock(m_mutex);
    if (m_link == Link::Ready)
        return "";
    if (!m_handshakeProblem.empty())
        return m_handshakeProblem;
    switch (m_link) {
        case Link::Never:
            return "no connection: nothing accepts connections at " + m_endpoint;
        case Link::Connecting:
            return "connected to " + m_endpoint + " but the handshake has not completed";
        default:
            return "the connection to " + m_endpoint + " was lost; reconnecting";
    }
}

void ZmqIlTransport::KeepAlive(std::vector<uint8_t> request, std::chrono::milliseconds every,
                               KeepAliveAnswer answer) {
    {
        std::lock_guard lock(m_mutex);
        m_keepAlive = std::move(request);
        m_keepAliveEvery = every;
        m_keepAliveAnswer = std::move(answer);
        m_keepAliveNext = std::chrono::steady_clock::now() + every;
        // Requests already outstanding are kept by name too, once they fail.
    }
    try {
        std::lock_guard lock(m_mutex);
        (void)m_io->wakeOut.send(zmq::str_buffer("k"), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
    }
}

void ZmqIlTransport::MarkLost(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    if (!m_lost)
        m_lost = LostInfo{std::chrono::system_clock::now(), reason};
    try {
        (void)m_io->wakeOut.send(zmq::str_buffer("l"), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
    }
}

std::optional<ZmqIlTransport::LostInfo> ZmqIlTransport::LostState() const {
    std::lock_guard lock(m_mutex);
    return m_lost;
}

std::map<std::string, size_t> ZmqIlTransport::FailedRequests() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

bool ZmqIlTransport::CountFailed(const std::vector<uint8_t>& request) {
    std::string name = RequestName(request);
    std::lock_guard lock(m_mutex);
    return m_failed[name]++ == 0;
}

void ZmqIlTransport::FailAll(std::deque<Outgoing>& unsent) {
    std::map<uint64_t, Pending> failed;
    std::string why;
    std::vector<uint8_t> keepAlive;
    {
        std::lock_guard lock(m_mutex);
        failed.swap(m_pending);
        keepAlive = m_keepAlive;
        why = "frild at " + m_endpoint + " lost at " + orx::text::TimeOfDay(m_lost->when) + ": " +
              m_lost->reason;
    }
    unsent.clear();
    for (auto& [tag, pending] : failed) {
        // The keep-alive is the transport's own: not a request of the host's to report.
        if (pending.request != keepAlive)
            CountFailed(pending.request);
        if (!pending.done)
            continue;
        try {
            pending.done(FailedAnswer(pending.request, why));
        } catch (const std::exception& e) {
            ORX_LOG_ERROR(g_zmqLog,
                          "callback of a failed request to " + m_endpoint + " failed: " + e.what());
        }
    }
}

void ZmqIlTransport::KeepAliveTurn(std::chrono::steady_clock::time_point now) {
    std::unique_lock lock(m_mutex);
    if (m_keepAliveEvery.count() == 0 || m_lost || m_link != Link::Ready)
        return;
    const auto never = std::chrono::steady_clock::time_point{};
    if (m_keepAliveWaiting != never && now - m_keepAliveWaiting > 2 * m_keepAliveEvery) {
        // A keep-alive waits behind whatever was sent before it: while the connection still
        // carries bytes (a long request on a slow link), the daemon is alive and the wait starts
        // again.
        const auto ms = [now](std::chrono::steady_clock::time_point since) {
            return std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
        };
        const std::optional<uint64_t> moved = m_progress.SinceMark();
        if (m_progress.Moved()) {
            ORX_LOG(g_zmqLog, LOG_DEBUG,
                    "frild at " + m_endpoint + ": no answer to the keep-alive for " +
                        ms(m_keepAliveSince) + " ms, but " + std::to_string(moved.value_or(0)) +
                        " bytes moved on the connection meanwhile: waiting on");
            m_keepAliveWaiting = now;
        } else {
            std::string reason = "no answer to the keep-alive for " + ms(m_keepAliveSince) + " ms";
            if (m_progress.Fd() >= 0) {
                reason += m_keepAliveSince == m_keepAliveWaiting
                              ? " and nothing moved on the connection"
                              : ", nothing moved on the connection for the last " +
                                    ms(m_keepAliveWaiting) + " ms";
            }
            m_lost = LostInfo{std::chrono::system_clock::now(), reason};
            ORX_LOG(g_zmqLog, LOG_WARN, "frild at " + m_endpoint + ": " + reason);
            return;
        }
    }
    if (now < m_keepAliveNext)
        return;
    m_keepAliveNext = now + m_keepAliveEvery;
    if (m_keepAliveWaiting == never) {
        m_keepAliveWaiting = m_keepAliveSince = now;
        m_progress.Mark();
    }
    uint64_t tag = m_nextTag++;
    m_pending.emplace(tag, Pending{[this](std::vector<uint8_t> response) {
                                       KeepAliveAnswer answer;
                                       {
                                           std::lock_guard lock(m_mutex);
                                           m_keepAliveWaiting = {};
                                           answer = m_keepAliveAnswer;
                                       }
                                       if (answer)
                                           answer(response);
                                   },
                                   now, m_keepAlive});
    // Sent without a wait: a daemon carries a lease out however late it comes (behind a large
    // request, or one that took long to apply), since it still proves this host alive and
    // refusing it would make the host take a busy daemon for a lost one.
    m_queue.push_back(Outgoing{tag, m_keepAlive, now + m_keepAliveEvery, kNoWait});
}

void ZmqIlTransport::OnMonitorEvent(uint16_t event, uint32_t value) {
    std::lock_guard lock(m_mutex);
    const std::string at = "frild at " + m_endpoint;
    // Each new problem is logged once (a daemon that keeps refusing does not flood the log).
    struct LogChange {
        const std::string& problem;
        const std::string before;
        const Link link;
        const Link& now;
        const std::string& at;
        ~LogChange() {
            if (!problem.empty() && problem != before)
                ORX_LOG(g_zmqLog, LOG_WARN, problem);
            if (link == Link::Ready && now == Link::Lost)
                ORX_LOG(g_zmqLog, LOG_WARN, "the connection to " + at + " was lost");
        }
    } logChange{m_handshakeProblem, m_handshakeProblem, m_link, m_link, at};
    switch (event) {
        case ZMQ_EVENT_CONNECTED:
            m_link = Link::Connecting;
            m_failedHandshake = false;
            // The event's value is the connection's socket (not TCP on ipc: not followed).
            m_progress.Watch(static_cast<int>(value));
            break;
        case ZMQ_EVENT_HANDSHAKE_SUCCEEDED:
            m_link = Link::Ready;
            m_handshakeProblem.clear();
            break;
        case ZMQ_EVENT_HANDSHAKE_FAILED_AUTH:
            m_handshakeProblem =
                value == 400
                    ? at + " refused this host's CURVE key: it is not in frild's "
                           "--curve-allow directory"
                    : at + " refused this host with authentication status " + std::to_string(value);
            m_failedHandshake = true;
            break;
        case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
            if (value == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH) {
                m_handshakeProblem =
                    m_curve ? at + " does not use CURVE, but the module's \"il\" has a serverKey"
                            : at + " requires CURVE: the module's \"il\" needs its serverKey";
            } else if (value == ZMQ_PROTOCOL_ERROR_ZMTP_CRYPTOGRAPHIC) {
                m_handshakeProblem = "the CURVE handshake with " + at +
                                     " failed: is the module's serverKey frild's public key?";
            } else {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08x", value);
                m_handshakeProblem =
                    "the handshake with " + at + " failed with ZeroMQ protocol error " + code;
            }
            m_failedHandshake = true;
            break;
        case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
        case ZMQ_EVENT_DISCONNECTED:
            m_progress.Forget();
            if (m_link == Link::Ready) {
                m_link = Link::Lost;
                // A session does not survive its connection: the daemon may be another one by
                // the time a connection is made again.
                if (m_keepAliveEvery.count() > 0 && !m_lost)
                    m_lost = LostInfo{std::chrono::system_clock::now(), "connection lost"};
            } else if (!m_failedHandshake) {
                // A CURVE server drops a client whose hello it cannot read without a word; a
                // mismatch of mechanisms is reported as such, so this is the likely cause.
                m_handshakeProblem = m_curve ? at + " closed the connection during the CURVE "
                                                    "handshake: is the module's serverKey frild's "
                                                    "public key?"
                                             : at + " closed the connection before the handshake "
                                                    "completed";
                m_failedHandshake = true;
            }
            break;
        default:
            break;
    }
}

void ZmqIlTransport::Run() {
    std::deque<Outgoing> unsent;  // in the order sent; the I/O thread's own
    auto lastPrune = std::chrono::steady_clock::now();
    for (;;) {
        zmq::pollitem_t items[] = {
            {m_io->dealer.handle(), 0,
             static_cast<short>(ZMQ_POLLIN | (unsent.empty() ? 0 : ZMQ_POLLOUT)), 0},
            {m_io->wakeIn.handle(), 0, ZMQ_POLLIN, 0},
            {m_io->monitor.handle(), 0, ZMQ_POLLIN, 0}};
        // Waiting requests are looked at often enough to be dropped close to their time, and a
        // session's keep-alive often enough to keep its period.
        bool keepAlive = false;
        {
            std::lock_guard lock(m_mutex);
            keepAlive = m_keepAliveEvery.count() > 0;
        }
        auto waitMs = std::chrono::milliseconds(!unsent.empty() ? 50 : keepAlive ? 100 : 1000);
        try {
            zmq::poll(items, 3, waitMs);
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR) {
                ORX_LOG_ERROR(g_zmqLog, "poll on " + m_endpoint + " failed: " + e.what());
                return;
            }
        }
        if (items[1].revents & ZMQ_POLLIN) {
            zmq::message_t drop;
            while (m_io->wakeIn.recv(drop, zmq::recv_flags::dontwait)) {
            }
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            while (!m_queue.empty()) {
                unsent.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        if (items[2].revents & ZMQ_POLLIN) {
            for (;;) {
                zmq::message_t event, address;
                if (!m_io->monitor.recv(event, zmq::recv_flags::dontwait))
                    break;
                if (event.more())
                    (void)m_io->monitor.recv(address);
                if (event.size() < 6)
                    continue;
                uint16_t id = 0;
                uint32_t value = 0;
                std::memcpy(&id, event.data(), sizeof id);
                std::memcpy(&value, static_cast<const char*>(event.data()) + 2, sizeof value);
                OnMonitorEvent(id, value);
            }
        }
        if (items[0].revents & ZMQ_POLLIN)
            ReceiveAll();
        KeepAliveTurn(std::chrono::steady_clock::now());
        bool lost = false;
        {
            std::lock_guard lock(m_mutex);
            lost = m_lost.has_value();
            while (!m_queue.empty()) {
                unsent.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        if (lost)
            FailAll(unsent);
        if (!unsent.empty())
            SendQueued(unsent);
        auto now = std::chrono::steady_clock::now();
        if (now - lastPrune > std::chrono::seconds(10)) {
            lastPrune = now;
            std::lock_guard lock(m_mutex);
            std::erase_if(m_pending,
                          [now](const auto& p) { return now - p.second.sent > kForgetAfter; });
        }
    }
}

void ZmqIlTransport::SendQueued(std::deque<Outgoing>& unsent) {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> dropped;
    std::erase_if(unsent, [&](Outgoing& o) {
        if (o.sendBy > now)
            return false;
        dropped.emplace_back(o.tag, std::move(o.bytes));
        return true;
    });
    while (!unsent.empty()) {
        Outgoing& o = unsent.front();
        bool sent = false;
        try {
            std::optional<uint32_t> waitMs;
            if (o.giveUpAt != kNoWait) {
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(o.giveUpAt - now).count();
                waitMs = static_cast<uint32_t>(
                    std::clamp<int64_t>(wait, 0, std::numeric_limits<uint32_t>::max()));
            }
            sent = envelope::SendRequest(m_io->dealer, o.tag, o.bytes, waitMs);
        } catch (const zmq::error_t& e) {
            ORX_LOG_ERROR(g_zmqLog, "cannot send to " + m_endpoint + ": " + e.what());
            dropped.emplace_back(o.tag, std::move(o.bytes));
            sent = true;  // dropped: it would fail again
        }
        if (!sent)
            break;  // no connection ready, or its queue is full: wait for the socket
        unsent.pop_front();
    }
    if (dropped.empty())
        return;
    std::string problem = Problem();
    for (auto& [tag, bytes] : dropped) {
        // Nothing will answer it: the RPC manager reports it when its timeout ends.
        {
            std::lock_guard lock(m_mutex);
            m_pending.erase(tag);
        }
        // One line for the first of each kind; the others are counted (FailedRequests). A
        // warning, not an error: the request's own failure, when its timeout ends, is what the
        // user is shown, and it names the same problem.
        if (!CountFailed(bytes))
            continue;
        ORX_LOG(g_zmqLog, LOG_WARN,
                "request " + std::to_string(tag) + " (" + RequestName(bytes) + ") to " +
                    m_endpoint + " dropped, not sent in time" +
                    (problem.empty() ? std::string(" (the daemon is not reading)")
                                     : " (" + problem + ")") +
                    "; later ones of its kind are counted, not logged");
    }
}

void ZmqIlTransport::ReceiveAll() {
    envelope::Parts parts;
    envelope::Incoming incoming;
    for (;;) {
        try {
            if (!envelope::Receive(m_io->dealer, parts))
                break;
        } catch (const zmq::error_t& e) {
            ORX_LOG_ERROR(g_zmqLog, "cannot receive from " + m_endpoint + ": " + e.what());
            break;
        }
        std::string why;
        if (!envelope::ReadIncoming(parts, incoming, why)) {
            ORX_LOG_ERROR(g_zmqLog, why + " from " + m_endpoint);
            continue;
        }
        try {
            if (incoming.notification) {
                NotificationCallback notify;
                {
                    std::lock_guard lock(m_mutex);
                    notify = m_notify;
                }
                if (notify)
                    notify(std::move(incoming.bytes));
                continue;
            }
            ResponseCallback done;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_pending.find(incoming.tag);
                if (it != m_pending.end()) {
                    done = std::move(it->second.done);
                    m_pending.erase(it);
                }
            }
            if (done) {
                done(std::move(incoming.bytes));
            } else {
                ORX_LOG(g_zmqLog, LOG_DEBUG,
                        "late or unknown response " + std::to_string(incoming.tag) + " from " +
                            m_endpoint + " dropped");
            }
        } catch (const std::exception& e) {
            // A callback that throws must not take the I/O thread down with it.
            ORX_LOG_ERROR(g_zmqLog, std::string("callback for a message from ") + m_endpoint +
                                        " failed: " + e.what());
        }
    }
}

}  // namespace orx::transport
