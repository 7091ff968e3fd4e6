#include <orx/transport/ZmqIlServer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <orx/framework/NamedLogger.h>
#include <orx/il/IlServer.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>
#include <orx/transport/ZmqEnvelope.h>

namespace orx::transport {

using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;
using orx::framework::LOG_INFO;
using orx::framework::LOG_WARN;

namespace {

// Log lines of the daemon (the "frild" logger).
constinit orx::framework::NamedLogger g_serverLog{"frild"};

// An answer handed to libzmq without a copy; its bytes are counted as queued for its peer until
// libzmq has written them out and frees it (on its I/O thread).
struct QueuedAnswer {
    std::vector<uint8_t> bytes;
    std::shared_ptr<std::atomic<size_t>> peer, total;
};

extern "C" void FreeQueuedAnswer(void*, void* hint) {
    auto* answer = static_cast<QueuedAnswer*>(hint);
    answer->peer->fetch_sub(answer->bytes.size());
    answer->total->fetch_sub(answer->bytes.size());
    delete answer;
}

// The uid in the ZAP address of an ipc peer (":uid:gid:pid" where libzmq has SO_PEERCRED).
std::optional<long> PeerUid(const std::string& address) {
    if (address.size() < 2 || address[0] != ':')
        return std::nullopt;
    size_t end = address.find(':', 1);
    std::string uid = address.substr(1, end == std::string::npos ? end : end - 1);
    if (uid.empty() || uid.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stol(uid);
}

// What a monitor's handshake failure says, for the log.
std::string HandshakeFailure(uint16_t event, uint32_t value) {
    if (event == ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL)
        return std::string("handshake failed: ") + std::strerror(static_cast<int>(value));
    if (event == ZMQ_EVENT_HANDSHAKE_FAILED_AUTH)
        return "refused by authentication (status " + std::to_string(value) + ")";
    switch (value) {
        case ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH:
            return "handshake failed: the client's security mechanism is not the endpoint's "
                   "(a client without CURVE on a CURVE endpoint, or the other way round)";
        case ZMQ_PROTOCOL_ERROR_ZMTP_CRYPTOGRAPHIC:
            return "handshake failed: CURVE keys do not match (a wrong server key or a bad "
                   "client secret)";
        case ZMQ_PROTOCOL_ERROR_ZMTP_UNEXPECTED_COMMAND:
        case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_UNSPECIFIED:
            return "handshake failed: malformed ZMTP from the peer";
        default: {
            char code[16];
            std::snprintf(code, sizeof code, "0x%x", value);
            return std::string("ZMTP protocol error ") + code;
        }
    }
}

}  // namespace

ZmqIlServer::ZmqIlServer(orx::il::IlServer& il, std::chrono::milliseconds lease)
    : m_il(il), m_lease(lease) {}

ZmqIlServer::~ZmqIlServer() {
    // The sessions' notifications come here: they end with the server.
    for (const auto& [id, peer] : m_peers)
        m_il.EndSession(peer.session);
}

std::string ZmqIlServer::Bind(const std::string& endpoint, const ServerSecurity& security,
                              const ServerLimits& limits) {
    m_limits = limits;
    m_router.set(zmq::sockopt::linger, 0);
    // A message claiming more is refused at its header, before anything is read or reserved.
    m_router.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(limits.maxMessageBytes));
    // Sends to a peer that has gone fail instead of vanishing, so the peer is forgotten.
    m_router.set(zmq::sockopt::router_mandatory, 1);
    // A host whose machine vanishes without closing the connection is forgotten too.
    envelope::NoticeVanishedPeers(m_router);
    // A host that reconnects (it keeps its routing id) gets its session back at once.
    m_router.set(zmq::sockopt::router_handover, 1);
    if (security.Curve()) {
        m_router.set(zmq::sockopt::curve_server, true);
        m_router.set(zmq::sockopt::curve_secretkey, security.server.secretKey);
        m_allowed = security.allowed;
        m_allowDir = security.allowDir;
    }
    // libzmq asks the handler bound here about every client of this context, with or without
    // CURVE; with a ZAP domain set it also refuses old unversioned ZMTP peers outright (a
    // request that is no ZeroMQ at all, an HTTP POST say, never reaches the daemon).
    m_insecure = security.insecure;
    m_ipc = endpoint.rfind("ipc://", 0) == 0;
    m_ipcGroup = security.ipcGroup.has_value();
    m_zap.set(zmq::sockopt::linger, 0);
    m_zap.bind("inproc://zeromq.zap.01");
    m_router.set(zmq::sockopt::zap_domain, "frild");
    m_zapBound = true;
    if (m_ipc && !m_ipcGroup && !m_insecure) {
        // Where libzmq can read a peer's credentials, only the daemon's user and root are let
        // in (the socket file's mode says the same; this holds for abstract sockets too).
        for (int uid : {static_cast<int>(::geteuid()), 0}) {
            if (zmq_setsockopt(m_router.handle(), ZMQ_IPC_FILTER_UID, &uid, sizeof uid) != 0)
                break;
        }
    }
    const std::string monitor =
        "inproc://frild-monitor-" + std::to_string(reinterpret_cast<uintptr_t>(this));
    if (zmq_socket_monitor(m_router.handle(), monitor.c_str(),
                           ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL |
                               ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
                               ZMQ_EVENT_HANDSHAKE_FAILED_AUTH | ZMQ_EVENT_DISCONNECTED) != 0) {
        throw std::runtime_error(std::string("cannot monitor the endpoint: ") +
                                 zmq_strerror(zmq_errno()));
    }
    m_monitor.set(zmq::sockopt::linger, 0);
    m_monitor.connect(monitor);
    // The socket file is made owner-only from the start (no moment where others could connect);
    // with a group, it is given to the group before its members get read and write.
    const bool file = m_ipc && endpoint.size() > 6 && endpoint[6] != '@';
    const mode_t mask = file ? ::umask(0177) : 0;
    try {
        m_router.bind(endpoint);
    } catch (const zmq::error_t& e) {
        if (file)
            ::umask(mask);
        throw std::runtime_error("cannot bind " + endpoint + ": " + e.what());
    }
    if (file)
        ::umask(mask);
    std::string bound = m_router.get(zmq::sockopt::last_endpoint);
    if (file) {
        const std::string path = bound.substr(6);
        if (m_ipcGroup && ::chown(path.c_str(), static_cast<uid_t>(-1),
                                  static_cast<gid_t>(*security.ipcGroup)) != 0) {
            throw std::runtime_error("cannot give " + path + " to group " +
                                     std::to_string(*security.ipcGroup) + ": " +
                                     std::strerror(errno));
        }
        if (::chmod(path.c_str(), m_ipcGroup ? 0660 : 0600) != 0)
            throw std::runtime_error("cannot chmod " + path + ": " + std::strerror(errno));
    }
    return bound;
}

void ZmqIlServer::Divert(const std::string& name, Handler handler) {
    m_diverted[name] = std::move(handler);
}

void ZmqIlServer::Serve(const std::atomic<bool>& stop) {
    zmq::pollitem_t items[] = {{m_router.handle(), 0, ZMQ_POLLIN, 0},
                               {m_zap.handle(), 0, ZMQ_POLLIN, 0},
                               {m_monitor.handle(), 0, ZMQ_POLLIN, 0}};
    const int count = m_zapBound ? 3 : 1;
    while (!stop.load()) {
        ExpireLeases();
        for (const std::string& line : m_limiter.Flush())
            ORX_LOG(g_serverLog, LOG_WARN, line);
        int64_t due = m_il.PollNotifications();
        int64_t waitMs = 100;  // also how soon a stop is noticed
        if (due != orx::il::IlServer::kNever)
            waitMs = std::clamp<int64_t>((due - m_il.Now() + 999) / 1000, 0, waitMs);
        if (m_idle)
            waitMs = std::clamp<int64_t>(m_idle(), 0, waitMs);
        try {
            zmq::poll(items, count, std::chrono::milliseconds(waitMs));
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR)
                throw;
            continue;
        }
        if (count > 1 && (items[1].revents & ZMQ_POLLIN))
            Authenticate();
        if (count > 2 && (items[2].revents & ZMQ_POLLIN))
            Monitor();
        if (items[0].revents & ZMQ_POLLIN)
            Receive();
        else
            m_emptyAt = std::chrono::steady_clock::now();
    }
}

// Answers libzmq's ZAP requests (RFC 27): a CURVE client is let in when its public key is one of
// the allowed ones; a client without CURVE as RefuseNull says.
void ZmqIlServer::Authenticate() {
    envelope::Parts parts;
    while (envelope::Receive(m_zap, parts)) {
        // [version][request id][domain][address][routing id][mechanism][credentials...]
        std::string requestId = parts.size() > 1 ? parts[1].to_string() : std::string();
        std::string status = "400", text, user;
        const std::string mechanism = parts.size() > 5 ? parts[5].to_string() : std::string();
        const std::string address = parts.size() > 3 ? parts[3].to_string() : std::string();
        if (parts.size() < 6 || parts[0].to_string() != "1.0") {
            status = "500";
            text = "unexpected authentication request";
            Limited(LOG_WARN, "zap",
                    "unexpected ZAP request (" + std::to_string(parts.size()) + " parts) refused");
        } else if (mechanism == "NULL" && parts.size() == 6) {
            text = RefuseNull(address);
            if (text.empty()) {
                status = "200";
                text = "OK";
            } else {
                Refused(address, text);
            }
        } else if (mechanism == "CURVE" && parts.size() == 7 && parts[6].size() == 32) {
            char key[41] = {};
            zmq_z85_encode(key, static_cast<const uint8_t*>(parts[6].data()), 32);
            auto it = m_allowed.find(key);
            if (m_allowed.empty() || it != m_allowed.end()) {
                status = "200";
                text = "OK";
                user = key;
                if (it != m_allowed.end() && m_limiter.First(address, it->second))
                    ORX_LOG(g_serverLog, LOG_INFO,
                            "host at " + address + " let in with " + it->second);
            } else {
                text = "client key not allowed";
                Refused(address, std::string("its CURVE key ") + key + " is not in " + m_allowDir);
            }
        } else {
            text = "mechanism not accepted";
            Refused(address, "it uses the " + mechanism + " mechanism");
        }
        for (const std::string& frame : {std::string("1.0"), requestId, status, text, user})
            (void)m_zap.send(zmq::buffer(frame), zmq::send_flags::sndmore);
        (void)m_zap.send(zmq::message_t(), zmq::send_flags::none);
    }
}

std::string ZmqIlServer::RefuseNull(const std::string& address) const {
    if (!m_ipc) {
        return m_insecure ? std::string()
                          : "it connects without CURVE (the endpoint needs CURVE keys)";
    }
    if (m_insecure || m_ipcGroup)
        return "";  // the socket file's group decides who may connect
    // Where libzmq gives the peer's uid, only the daemon's user and root are let in (the socket
    // file's mode says the same; this holds for abstract sockets too).
    std::optional<long> uid = PeerUid(address);
    if (!uid || *uid == 0 || *uid == static_cast<long>(::geteuid()))
        return "";
    return "its uid " + std::to_string(*uid) + " is not the daemon's (" +
           std::to_string(::geteuid()) + ")";
}

void ZmqIlServer::Refused(const std::string& peer, const std::string& reason) {
    // An ipc address ends with the pid: the peer is its uid and gid.
    std::string who = peer;
    if (!who.empty() && who[0] == ':')
        who = "uid:gid " + who.substr(1, who.rfind(':') - 1);
    if (who.empty())
        who = "a local endpoint";
    if (m_limiter.First(who, reason))
        Limited(LOG_WARN, "refused", "host at " + who + " refused: " + reason);
}

void ZmqIlServer::Monitor() {
    envelope::Parts parts;
    while (envelope::Receive(m_monitor, parts)) {
        if (parts.size() != 2 || parts[0].size() < 6)
            continue;
        uint16_t event = 0;
        uint32_t value = 0;
        std::memcpy(&event, parts[0].data(), 2);
        std::memcpy(&value, static_cast<const char*>(parts[0].data()) + 2, 4);
        const std::string where = parts[1].to_string();
        if (event == ZMQ_EVENT_DISCONNECTED) {
            Limited(LOG_INFO, "disconnect", "a connection on " + where + " closed");
        } else if (event != ZMQ_EVENT_HANDSHAKE_FAILED_AUTH) {  // ZAP has said why already
            Limited(LOG_WARN, "handshake " + std::to_string(event) + "/" + std::to_string(value),
                    "connection on " + where + " refused: " + HandshakeFailure(event, value));
        }
    }
}

void ZmqIlServer::Limited(int level, const std::string& kind, const std::string& text) {
    if (std::optional<std::string> line = m_limiter.Line(kind, text))
        ORX_LOG(g_serverLog, level, *line);
}

void ZmqIlServer::Receive() {
    envelope::Parts parts;
    for (;;) {
        if (!envelope::Receive(m_router, parts)) {
            m_emptyAt = std::chrono::steady_clock::now();
            return;
        }
        envelope::FramedRequest request;
        std::string why;
        if (!envelope::ReadRequest(parts, request, why)) {
            Limited(LOG_WARN, "malformed", why);
            continue;
        }
        // The routing id is the ROUTER's own part; the connection's metadata is on the others.
        Peer& peer = Session(request.peer, parts[1], SourceFd(parts[1]));
        if (request.message && request.waitMs && TooLate(*request.waitMs)) {
            const Message& m = *request.message;
            const std::string text = m.get_request_name() + " #" + std::to_string(m.get_seq_num()) +
                                     " was not carried out: its host stopped waiting for the "
                                     "answer after " +
                                     std::to_string(*request.waitMs) +
                                     " ms, before this daemon could start it";
            ORX_LOG(g_serverLog, LOG_WARN, text + " (" + m_il.SessionWho(peer.session) + ")");
            Answer(request.peer, request.tag,
                   orx::msglib::encode(orx::il::FailedResponse(&m, orx::il::FAULT_REFUSED, text)));
            continue;
        }
        if (request.message) {
            auto diverted = m_diverted.find(request.message->get_request_name());
            if (diverted != m_diverted.end()) {
                diverted->second(*request.message, peer.session,
                                 [this, peer = request.peer, tag = request.tag](const Message& m) {
                                     Answer(peer, tag, orx::msglib::encode(m));
                                 });
                continue;
            }
        }
        std::vector<uint8_t> answer =
            request.message ? orx::msglib::encode(m_il.Handle(*request.message, peer.session))
                            : m_il.HandleEncoded(request.data, request.size, peer.session);
        if (answer.size() > m_limits.maxMessageBytes && request.message) {
            // The host would refuse it unread: it is told why instead.
            const std::string why =
                "the answer of " + std::to_string(answer.size()) + " bytes is larger than the " +
                std::to_string(m_limits.maxMessageBytes) + "-byte message limit";
            Limited(LOG_WARN, "large", request.message->get_request_name() + ": " + why);
            answer = orx::msglib::encode(
                orx::il::FailedResponse(&*request.message, orx::il::FAULT_REFUSED, why));
        }
        Answer(request.peer, request.tag, std::move(answer));
    }
}

bool ZmqIlServer::TooLate(uint32_t waitMs) const {
    // The request was not there when the socket was last found empty, so it came after that:
    // counting its wait from then, the daemon never starts it later than its host waits.
    return std::chrono::steady_clock::now() > m_emptyAt + std::chrono::milliseconds(waitMs);
}

ZmqIlServer::Peer& ZmqIlServer::Session(const std::string& id, zmq::message_t& first, int fd) {
    auto now = std::chrono::steady_clock::now();
    auto it = m_peers.find(id);
    if (it == m_peers.end()) {
        // Metadata a connection may lack (ipc has no address, only CURVE a user id).
        auto property = [&first](const char* name) -> std::string {
            try {
                const char* value = first.gets(name);
                return value ? value : "";
            } catch (const zmq::error_t&) {
                return "";
            }
        };
        std::string who = property("Peer-Address");
        if (who.empty())
            who = "a local endpoint";
        if (std::string key = property("User-Id"); !key.empty())
            who += ", CURVE key " + key;
        auto session = m_il.OpenSession(who, [this, id](std::vector<uint8_t> bytes) {
            Send(id, std::string(), std::move(bytes));
        });
        if (auto expired = m_expired.find(id); expired != m_expired.end()) {
            m_il.SetSessionNotice(session, expired->second);
            m_expired.erase(expired);
        }
        it =
            m_peers.emplace(id, Peer{session, now, std::make_shared<std::atomic<size_t>>(0)}).first;
    }
    Peer& peer = it->second;
    peer.lastSeen = now;
    // What moved so far came as whole messages; a reconnected host comes on another socket.
    if (fd >= 0 && fd != peer.progress.Fd())
        peer.progress.Watch(fd);
    else
        peer.progress.Mark();
    return peer;
}

void ZmqIlServer::ExpireLeases() {
    auto now = std::chrono::steady_clock::now();
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(m_lease).count());
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        Peer& peer = it->second;
        if (now - peer.lastSeen <= m_lease) {
            ++it;
            continue;
        }
        // A host whose request is still arriving (a long one on a slow link) is not silent:
        // its keep-alives wait behind it.
        const std::optional<uint64_t> moved = peer.progress.SinceMark();
        if (peer.progress.Moved()) {
            Limited(LOG_INFO, "arriving",
                    m_il.SessionWho(peer.session) + " sent no whole message for " + text +
                        " s, but its connection received " + std::to_string(moved.value_or(0)) +
                        " bytes meanwhile: its session is kept");
            peer.lastSeen = now;
            ++it;
            continue;
        }
        std::string why;
        if (moved) {
            why = " (its connection is open but received " + std::to_string(*moved) +
                  " bytes in that time)";
        } else if (peer.progress.Fd() >= 0) {
            why = " (its connection has closed)";
        }
        std::string who = m_il.SessionWho(peer.session);
        size_t removed = m_il.EndSession(peer.session);
        ORX_LOG(g_serverLog, LOG_WARN,
                who + " was silent for " + text + " s: its " + std::to_string(removed) +
                    " configuration(s) removed, its ports free" + why);
        // Bounded: a host that never comes back leaves one line at most.
        if (m_expired.size() > 1000)
            m_expired.clear();
        m_expired[it->first] = "this host was silent for more than " + std::string(text) +
                               " s, so its session ended: its configurations were removed and "
                               "its ports freed";
        it = m_peers.erase(it);
    }
}

int ZmqIlServer::SourceFd(zmq::message_t& part) {
    // Deprecated in libzmq but kept through 4.3: the socket the message was read from.
    const int fd = zmq_msg_get(part.handle(), ZMQ_SRCFD);
    return fd >= 0 ? fd : -1;
}

ZmqIlServer::Sent ZmqIlServer::Send(const std::string& peer, const std::string& tag,
                                    std::vector<uint8_t> body) {
    auto known = m_peers.find(peer);
    Counter queued =
        known != m_peers.end() ? known->second.queued : std::make_shared<std::atomic<size_t>>(0);
    const size_t size = body.size(), mine = queued->load(), all = m_queuedTotal->load();
    if ((mine > 0 && mine + size > m_limits.maxQueuedPerPeer) ||
        (all > 0 && all + size > m_limits.maxQueuedTotal)) {
        return Sent::Backlog;
    }
    try {
        if (!m_router.send(zmq::buffer(peer), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
            return Sent::Full;
        // Once the first part is queued the others go with it.
        (void)m_router.send(zmq::buffer(tag), zmq::send_flags::sndmore);
        if (size == 0) {
            (void)m_router.send(zmq::message_t(), zmq::send_flags::none);
            return Sent::Yes;
        }
        queued->fetch_add(size);
        m_queuedTotal->fetch_add(size);
        auto* hold = new QueuedAnswer{std::move(body), queued, m_queuedTotal};
        zmq::message_t part(hold->bytes.data(), size, FreeQueuedAnswer, hold);
        (void)m_router.send(part, zmq::send_flags::none);
        return Sent::Yes;
    } catch (const zmq::error_t& e) {
        if (e.num() != EHOSTUNREACH)
            throw;
    }
    // The peer has gone; its session ends with its lease, unless it comes back.
    return Sent::Gone;
}

ZmqIlServer::Notified ZmqIlServer::Notify(orx::il::IlServer::SessionId session,
                                          const Message& notification) {
    auto peer = std::find_if(m_peers.begin(), m_peers.end(),
                             [session](const auto& p) { return p.second.session == session; });
    if (peer == m_peers.end())
        return Notified::Gone;
    switch (Send(peer->first, std::string(), orx::msglib::encode(notification))) {
        case Sent::Yes:
            return Notified::Sent;
        case Sent::Gone:
            return Notified::Gone;
        case Sent::Full:
        case Sent::Backlog:
            break;
    }
    return Notified::Later;
}

void ZmqIlServer::Answer(const std::string& peer, const std::string& tag,
                         std::vector<uint8_t> body) {
    const size_t size = body.size();
    switch (Send(peer, tag, std::move(body))) {
        case Sent::Yes:
            return;
        case Sent::Gone:
            return Limited(LOG_WARN, "gone", "response dropped: its peer has gone");
        case Sent::Full:
            return Limited(LOG_WARN, "full",
                           "response dropped: its peer does not read (its queue is full)");
        case Sent::Backlog: {
            auto known = m_peers.find(peer);
            const std::string who =
                known != m_peers.end() ? m_il.SessionWho(known->second.session) : "a peer";
            return Limited(
                LOG_WARN, "backlog",
                "response of " + std::to_string(size) + " bytes to " + who +
                    " dropped: it does not read what was sent to it (" +
                    std::to_string(known != m_peers.end() ? known->second.queued->load() : 0) +
                    " bytes still queued)");
        }
    }
}

}  // namespace orx::transport
