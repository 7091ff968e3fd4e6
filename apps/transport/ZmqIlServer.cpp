#include <orx/transport/ZmqIlServer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <orx/framework/Logger.h>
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
void Log(int level, const std::string& text) {
    static BLLLogger* logger = BLLLoggerFactory::GetInstance()->GetLogger("frild");
    logger->Log(level, text, __FILE__, __LINE__);
}

}  // namespace

ZmqIlServer::ZmqIlServer(orx::il::IlServer& il, std::chrono::milliseconds lease)
    : m_il(il), m_lease(lease) {}

ZmqIlServer::~ZmqIlServer() {
    // The sessions' notifications come here: they end with the server.
    for (const auto& [id, peer] : m_peers)
        m_il.EndSession(peer.session);
}

std::string ZmqIlServer::Bind(const std::string& endpoint, const ServerSecurity& security) {
    m_router.set(zmq::sockopt::linger, 0);
    // Sends to a peer that has gone fail instead of vanishing, so the peer is forgotten.
    m_router.set(zmq::sockopt::router_mandatory, 1);
    // A host whose machine vanishes without closing the connection is forgotten too.
    m_router.set(zmq::sockopt::heartbeat_ivl, 2000);
    m_router.set(zmq::sockopt::heartbeat_timeout, 6000);
    // A host that reconnects (it keeps its routing id) gets its session back at once.
    m_router.set(zmq::sockopt::router_handover, 1);
    if (security.Curve()) {
        m_router.set(zmq::sockopt::curve_server, true);
        m_router.set(zmq::sockopt::curve_secretkey, security.server.secretKey);
        // libzmq asks the handler bound here about every CURVE client of this context: it
        // checks the allow-list, if any, and names each host by its public key.
        m_allowed = security.allowed;
        m_allowDir = security.allowDir;
        m_zap.set(zmq::sockopt::linger, 0);
        m_zap.bind("inproc://zeromq.zap.01");
        m_router.set(zmq::sockopt::zap_domain, "frild");
        m_zapBound = true;
    }
    try {
        m_router.bind(endpoint);
    } catch (const zmq::error_t& e) {
        throw std::runtime_error("cannot bind " + endpoint + ": " + e.what());
    }
    return m_router.get(zmq::sockopt::last_endpoint);
}

void ZmqIlServer::Divert(const std::string& name, Handler handler) {
    m_diverted[name] = std::move(handler);
}

void ZmqIlServer::Serve(const std::atomic<bool>& stop) {
    zmq::pollitem_t items[] = {{m_router.handle(), 0, ZMQ_POLLIN, 0},
                               {m_zap.handle(), 0, ZMQ_POLLIN, 0}};
    const int count = m_zapBound ? 2 : 1;
    while (!stop.load()) {
        ExpireLeases();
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
        if (items[0].revents & ZMQ_POLLIN)
            Receive();
        else
            m_emptyAt = std::chrono::steady_clock::now();
    }
}

// Answers libzmq's ZAP requests (RFC 27): a CURVE client is let in when its public key is one of
// the allowed ones.
void ZmqIlServer::Authenticate() {
    envelope::Parts parts;
    while (envelope::Receive(m_zap, parts)) {
        // [version][request id][domain][address][routing id][mechanism][client key]
        std::string requestId = parts.size() > 1 ? parts[1].to_string() : std::string();
        std::string status = "400", text = "client key not allowed", user;
        if (parts.size() != 7 || parts[0].to_string() != "1.0" || parts[5].to_string() != "CURVE" ||
            parts[6].size() != 32) {
            status = "500";
            text = "unexpected authentication request";
            Log(LOG_WARN,
                "unexpected ZAP request (" + std::to_string(parts.size()) + " parts) refused");
        } else {
            char key[41] = {};
            zmq_z85_encode(key, static_cast<const uint8_t*>(parts[6].data()), 32);
            auto it = m_allowed.find(key);
            if (m_allowed.empty() || it != m_allowed.end()) {
                status = "200";
                text = "OK";
                user = key;
                if (it != m_allowed.end())
                    Log(LOG_INFO, "host at " + parts[3].to_string() + " let in with " + it->second);
            } else {
                Log(LOG_WARN, "host at " + parts[3].to_string() + " refused: its CURVE key " + key +
                                  " is not in " + m_allowDir);
            }
        }
        for (const std::string& frame : {std::string("1.0"), requestId, status, text, user})
            (void)m_zap.send(zmq::buffer(frame), zmq::send_flags::sndmore);
        (void)m_zap.send(zmq::message_t(), zmq::send_flags::none);
    }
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
            Log(LOG_WARN, why);
            continue;
        }
        // The routing id is the ROUTER's own part; the connection's metadata is on the others.
        Peer& peer = Session(request.peer, parts[1]);
        if (request.message && request.waitMs && TooLate(*request.waitMs)) {
            const Message& m = *request.message;
            const std::string text = m.get_request_name() + " #" + std::to_string(m.get_seq_num()) +
                                     " was not carried out: its host stopped waiting for the "
                                     "answer after " +
                                     std::to_string(*request.waitMs) +
                                     " ms, before this daemon could start it";
            Log(LOG_WARN, text + " (" + m_il.SessionWho(peer.session) + ")");
            Answer(request.peer, request.tag,
                   msglib::encode(orx::il::FailedResponse(&m, orx::il::FAULT_REFUSED, text)));
            continue;
        }
        if (request.message) {
            auto diverted = m_diverted.find(request.message->get_request_name());
            if (diverted != m_diverted.end()) {
                diverted->second(*request.message,
                                 [this, peer = request.peer, tag = request.tag](const Message& m) {
                                     Answer(peer, tag, msglib::encode(m));
                                 });
                continue;
            }
        }
        Answer(request.peer, request.tag,
               request.message ? msglib::encode(m_il.Handle(*request.message, peer.session))
                               : m_il.HandleEncoded(request.data, request.size, peer.session));
    }
}

bool ZmqIlServer::TooLate(uint32_t waitMs) const {
    // The request was not there when the socket was last found empty, so it came after that:
    // counting its wait from then, the daemon never starts it later than its host waits.
    return std::chrono::steady_clock::now() > m_emptyAt + std::chrono::milliseconds(waitMs);
}

ZmqIlServer::Peer& ZmqIlServer::Session(const std::string& id, zmq::message_t& first) {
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
        auto session = m_il.OpenSession(
            who, [this, id](std::vector<uint8_t> bytes) { Send(id, std::string(), bytes); });
        if (auto expired = m_expired.find(id); expired != m_expired.end()) {
            m_il.SetSessionNotice(session, expired->second);
            m_expired.erase(expired);
        }
        it = m_peers.emplace(id, Peer{session, now}).first;
    }
    it->second.lastSeen = now;
    return it->second;
}

void ZmqIlServer::ExpireLeases() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (now - it->second.lastSeen <= m_lease) {
            ++it;
            continue;
        }
        const auto seconds = std::chrono::duration<double>(m_lease).count();
        std::string who = m_il.SessionWho(it->second.session);
        size_t removed = m_il.EndSession(it->second.session);
        char text[32];
        std::snprintf(text, sizeof text, "%g", seconds);
        Log(LOG_WARN, who + " was silent for " + text + " s: its " + std::to_string(removed) +
                          " configuration(s) removed, its ports free");
        // Bounded: a host that never comes back leaves one line at most.
        if (m_expired.size() > 1000)
            m_expired.clear();
        m_expired[it->first] = "this host was silent for more than " + std::string(text) +
                               " s, so its session ended: its configurations were removed and "
                               "its ports freed";
        it = m_peers.erase(it);
    }
}

bool ZmqIlServer::Send(const std::string& peer, const std::string& tag,
                       const std::vector<uint8_t>& body) {
    try {
        return envelope::SendToPeer(m_router, peer, tag, body);
    } catch (const zmq::error_t& e) {
        if (e.num() != EHOSTUNREACH)
            throw;
    }
    // The peer has gone; its session ends with its lease, unless it comes back.
    (void)peer;
    return false;
}

void ZmqIlServer::Answer(const std::string& peer, const std::string& tag,
                         const std::vector<uint8_t>& body) {
    if (!Send(peer, tag, body))
        Log(LOG_WARN, "response dropped: its peer has gone or does not read");
}

}  // namespace orx::transport
