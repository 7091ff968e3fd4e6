/*
 * Keeps one session per connected host, each with its own result store and subscriptions, plus a
 * map of which session holds each port and since when. The constructor and Open create sessions.
 * Hello, Claim and Take give sessions ports, removing an earlier holder's configurations on that
 * port and leaving that holder a notice. Release and End give everything back. Link counters from
 * the shared table are shown to each session relative to a baseline captured when it took or
 * cleared the port. Session kLocal is never refused, never holds a port and is never erased.
 */
#include "Sessions.h"

#include <chrono>

#include <orx/framework/NamedLogger.h>
#include <orx/text/Text.h>

namespace orx::il {

namespace {

constinit orx::framework::NamedLogger g_sessionsLog{"il.sessions"};

// HH:MM:SS of a time in microseconds since the epoch.
std::string TimeOfDay(int64_t us) {
    return orx::text::TimeOfDay(
        std::chrono::system_clock::time_point(std::chrono::microseconds(us)));
}

// Makes each counter count from the baseline: a link reading 150 received against a base of 100
// shows 50.
void Subtract(LinkView& link, const LinkView& base) {
    link.received -= base.received;
    link.captureDropped -= base.captureDropped;
    link.interfaceDropped -= base.interfaceDropped;
    link.transmitted -= base.transmitted;
    link.transmitFailed -= base.transmitFailed;
    link.tooLong -= base.tooLong;
    link.interfaceLosses -= base.interfaceLosses;
    link.unmatched -= base.unmatched;
}

}  // namespace

Sessions::Session::Session(Sessions& sessions, Id id, Sink notify) : sink(std::move(notify)) {
    Reset(sessions, id);
}

// The old subscriptions go first because they refer to the store being replaced; replacing the
// store first would leave them holding a destroyed one. The link source looks the session up by id
// at each call, so it reads the holds and baseline as they are at that moment.
void Sessions::Session::Reset(Sessions& sessions, Id id) {
    subscriptions.reset();
    store = std::make_unique<ResultStore>();
    subscriptions = std::make_unique<Subscriptions>(sessions.m_responders, *store, id);
    subscriptions->SetSink(sink);
    subscriptions->SetLinkSource([&sessions, id] { return sessions.Links(id); });
}

Sessions::Sessions(Responders& responders, const LinkTable& links, Clock clock)
    : m_responders(responders), m_links(links), m_clock(std::move(clock)) {
    // The local session gets an empty sink, so its notifications go nowhere; opened sessions are
    // numbered from 1 and do not collide with it.
    m_sessions.emplace(kLocal, std::make_unique<Session>(*this, kLocal, Sink{}));
}

Sessions::Session& Sessions::Get(Id id) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        throw Refused("this host's session has ended (its lease ran out): its ports are free");
    return *it->second;
}

Sessions::Id Sessions::Open(std::string peer, Sink sink) {
    Id id = m_next++;
    auto session = std::make_unique<Session>(*this, id, std::move(sink));
    session->peer = std::move(peer);
    m_sessions.emplace(id, std::move(session));
    return id;
}

// An unknown id gives 0. The session stays in the map, so later requests still find it with its
// peer, host and notice. Its holds go, its store and subscriptions are replaced by empty ones, and
// its baselines are dropped, all before the listener hears of it.
size_t Sessions::Release(Id id, bool keep) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return 0;
    size_t count = m_responders.RemoveSession(id, Responders::kAnyPort, keep);
    std::erase_if(m_holds, [id](const auto& h) { return h.second.session == id; });
    Session& s = *it->second;
    // Nothing of the session's goes on running.
    s.Reset(*this, id);
    s.linkBase.clear();
    if (m_released)
        m_released(id);
    return count;
}

size_t Sessions::End(Id id) {
    // The local session is released but never erased, so Get(kLocal) keeps working.
    if (id == kLocal)
        return Release(id, false);
    // Released while still in the map, so the listener and Who can still find it.
    size_t count = Release(id, false);
    m_sessions.erase(id);
    return count;
}

std::string Sessions::Who(Id id) const {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return "a host that has gone";
    const Session& s = *it->second;
    // With no host, the peer alone names it; a host "bench" with an empty peer gives "host bench".
    if (s.host.empty())
        return "a host at " + s.peer;
    return "host " + s.host + (s.peer.empty() ? "" : " at " + s.peer);
}

std::string Sessions::Holder(uint16_t port) const {
    auto it = m_holds.find(port);
    if (it == m_holds.end())
        return "";
    return Who(it->second.session) + " since " + TimeOfDay(it->second.since);
}

std::string Sessions::Held(uint16_t port) const {
    return "port " + std::to_string(port) + " is held by " + Holder(port);
}

void Sessions::Check(Id id, uint16_t port) const {
    // The local session passes every check, and any session passes for its own port or a free one.
    if (id == kLocal)
        return;
    auto it = m_holds.find(port);
    if (it != m_holds.end() && it->second.session != id)
        throw Refused(Held(port));
}

void Sessions::Take(Id id, uint16_t port) {
    auto it = m_holds.find(port);
    // Taking one's own port again keeps the original time and baseline.
    if (it != m_holds.end() && it->second.session == id)
        return;
    if (it != m_holds.end()) {
        Id previous = it->second.session;
        // Only the previous holder's configurations on this port go; its other ports and holds
        // stay.
        size_t removed = m_responders.RemoveSession(previous, port);
        if (auto p = m_sessions.find(previous); p != m_sessions.end()) {
            Session& s = *p->second;
            s.linkBase.erase(port);
            // When several ports are taken from the same session, the notices accumulate,
            // separated by semicolons.
            if (!s.notice.empty())
                s.notice += "; ";
            s.notice += "port " + std::to_string(port) + " was taken over by " + Who(id) + " at " +
                        TimeOfDay(m_clock());
            // Every answer fails for it from now on: nothing of its goes on either.
            if (m_released)
                m_released(previous);
        }
        ORX_LOG_WARN(g_sessionsLog, "port " + std::to_string(port) + " taken over by " + Who(id) +
                                        " from " + Who(previous) + ": its " +
                                        std::to_string(removed) + " configuration(s) removed");
    } else if (size_t left = m_responders.RemoveOthers(id, port); left > 0) {
        ORX_LOG_INFO(g_sessionsLog, "port " + std::to_string(port) + " taken by " + Who(id) +
                                        ": the " + std::to_string(left) +
                                        " configuration(s) a host left on it removed");
    }
    // The hold records the take time, and the baseline restarts so the new holder counts from
    // zero.
    m_holds[port] = Hold{id, m_clock()};
    ClearLinks(id, port);
}

void Sessions::Claim(Id id, uint16_t port) {
    if (id == kLocal)
        return;
    Check(id, port);
    Take(id, port);
}

void Sessions::Hello(Id id, const HelloView& hello) {
    Session& s = Get(id);
    // An empty host keeps the name given by an earlier hello.
    if (!hello.host.empty())
        s.host = hello.host;
    if (id == kLocal)
        return;
    std::string refused;
    // Every port is checked before any is taken, so either all are taken or none. The refusal
    // names each port in the way, joined by semicolons.
    for (uint16_t port : hello.ports) {
        std::string why;
        if (!m_responders.Serves(port)) {
            why = "port " + std::to_string(port) + " is not served (this IL serves " +
                  m_responders.ServedText() + ")";
        } else if (auto it = m_holds.find(port);
                   !hello.takeOver && it != m_holds.end() && it->second.session != id) {
            why = Held(port);
        }
        if (!why.empty())
            refused += (refused.empty() ? "" : "; ") + why;
    }
    if (!refused.empty())
        throw Refused(refused);
    // A port listed twice is taken once, because the second Take finds it already held by this
    // session.
    for (uint16_t port : hello.ports)
        Take(id, port);
}

void Sessions::ClearLinks(Id id, uint16_t port) {
    // Throws Refused for an ended session. The baseline is the port's current counters. If the
    // port has no live row, no baseline is kept and Links shows raw counters. If there are several
    // rows, the last one read wins.
    Session& s = Get(id);
    s.linkBase.erase(port);
    for (const LinkView& link : m_links.Read()) {
        if (link.port == port)
            s.linkBase[port] = link;
    }
}

std::vector<LinkView> Sessions::Links(Id id) const {
    std::vector<LinkView> out;
    auto self = m_sessions.find(id);
    for (LinkView& link : m_links.Read()) {
        auto hold = m_holds.find(link.port);
        // Non-local sessions skip ports another session holds. Free ports are shown to every
        // session, and the local session sees all.
        if (id != kLocal && hold != m_holds.end() && hold->second.session != id)
            continue;
        // A session that has ended gets raw counters, since it has no baseline to subtract.
        if (self != m_sessions.end()) {
            if (auto base = self->second->linkBase.find(link.port);
                base != self->second->linkBase.end()) {
                Subtract(link, base->second);
            }
        }
        out.push_back(std::move(link));
    }
    return out;
}

}  // namespace orx::il
