/*
 * Answers host requests for an IL that serves a fixed set of ports, whether they arrive as decoded
 * messages or as encoded bytes. Impl bundles the responders, link table, sessions and clock.
 * Answer first records the calling session, then looks the request name up in a static handler
 * table. It runs the handler and copies the request's name, sequence number and destination onto
 * the result. Each thrown error is turned into a failed response with a fault code. Notification
 * polling walks every session, and SQL runs and polls share one strictly increasing stamp source.
 */
#include <orx/il/IlServer.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include <orx/framework/NamedLogger.h>
#include <orx/il/LinkTable.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include "Responders.h"
#include "ResultStore.h"
#include "Sessions.h"
#include "Subscriptions.h"

namespace orx::il {

using namespace responder_1_bll;
using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;
using orx::framework::LOG_DEBUG;
using orx::framework::LOG_ERROR;

namespace {

// Used by Failed for every fault and by Answer for a debug line per answered request.
constinit orx::framework::NamedLogger g_serverLog{"il.server"};

// A fresh identity for each IL made: 16 hex digits.
std::string NewInstance() {
    std::random_device random;
    // Two 32-bit draws are combined so that the high and low halves come from separate calls; the
    // first is widened before the shift so it is not lost.
    uint64_t value = (uint64_t{random()} << 32) ^ random();
    char text[17];
    // %016llx zero-pads to exactly 16 hex digits, so 17 bytes hold the text and its terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The request edge: a configuration as the host sent it, in the IL's own terms. Its byte runs
// are moved, not copied.
ResponderConfig ConfigOf(respConfig_s&& sent) {
    using Modifier = ResponderConfig::Modifier;
    // The wire opcode is stored directly as a Modifier below, so this fails the build if the IL's
    // enumerators ever stop matching the protocol's values.
    static_assert(uint16_t{Modifier::kSetValue} == SET_VALUE && uint16_t{Modifier::kCopy} == COPY &&
                  uint16_t{Modifier::kAdd} == ADD);
    // Profiles start empty and are filled from responseArray below, one per sent profile in the
    // same order.
    ResponderConfig config{sent.configHandle, std::move(sent.filterExpr), sent.vifHandle, {}};
    config.profiles.reserve(sent.responseArray.size());
    for (respProfile_s& p : sent.responseArray) {
        ResponderConfig::Profile& profile = config.profiles.emplace_back(
            ResponderConfig::Profile{std::move(p.payload), p.portIndex, p.delay, {}});
        profile.modifiers.reserve(p.modifierArray.size());
        for (FrameResponseModifier_s& m : p.modifierArray) {
            uint32_t from = 0;
            std::optional<uint32_t> copyFrom;
            // Only COPY modifiers get a copy-from position, and only when copy_from_of_value
            // accepts the value; any other opcode, or a value it rejects, leaves copyFrom empty.
            // This reads m.Value before the push_back below moves it out.
            if (m.Opcode == COPY && copy_from_of_value(m.Value, &from))
                copyFrom = from;
            profile.modifiers.push_back(
                Modifier{m.Opcode, m.Offset, std::move(m.Mask), std::move(m.Value), copyFrom});
        }
    }
    return config;
}

}  // namespace

struct IlServer::Impl {
    Clock clock;
    Responders responders;
    LinkTable links;
    Sessions sessions;
    int64_t lastStamp = 0;
    // Fixed at construction, so every answer from one IlServer reports the same identity and a new
    // server reports a new one.
    const std::string instance = NewInstance();
    std::string version;
    bool replays = false;
    uint32_t leaseMs = 0;
    // The session of the request being answered.
    SessionId session = kLocalSession;
    // Back-reference to the owning server, used by Hello to list the served ports.
    const IlServer& server;

    // Sessions is built with references to the responders, links and clock members. It relies on
    // those members being declared, and so constructed, before it.
    Impl(const std::vector<uint16_t>& ports, Clock c, const IlServer& s)
        : clock(std::move(c)), responders(ports), sessions(responders, links, clock), server(s) {}

    Sessions::Session& Current() { return sessions.Get(session); }

    using Handler = void (Impl::*)(const Message& request, Message& response);
    static const std::map<std::string, Handler, std::less<>>& Handlers();

    // The port a responder request concerns; it becomes the session's if no other host holds
    // it.
    uint16_t Claim(const Message& request) {
        // Port throws Refused for an unserved or absent port before anything is claimed, so a bad
        // request leaves ownership unchanged.
        uint16_t port = Port(request);
        sessions.Claim(session, port);
        return port;
    }

    uint16_t Port(const Message& request) const {
        uint32_t d = request.get_destination();
        // The range test comes before the narrowing cast, so that 65537, for example, is refused
        // rather than silently treated as port 1.
        if (d > UINT16_MAX || !responders.Serves(static_cast<uint16_t>(d))) {
            throw Refused(
                request.get_request_name() + ": port " +
                (d == Message::kNoDestination ? std::string("(none)") : std::to_string(d)) +
                " is not served by this IL");
        }
        return static_cast<uint16_t>(d);
    }
    // SQL requests concern the IL's one database; a destination, when given, must be ours.
    uint32_t SqlPort(const Message& request) const {
        // Without a destination, nothing is checked and kNoDestination is handed on. With one, the
        // port must be served and pass the session check, but unlike Claim it is not taken.
        if (request.get_destination() == Message::kNoDestination)
            return Message::kNoDestination;
        uint16_t port = Port(request);
        sessions.Check(session, port);
        return port;
    }

    // Configuration refusals come back per handle in the response body instead of failing the
    // whole request; only an unserved port or a parse error fails it.
    void ConfigResponder(const Message& req, Message& resp) {
        uint16_t port = Claim(req);
        std::vector<respConfig_s> sent;
        parse_req_ConfigResponder(&req, &sent);
        std::vector<ResponderConfig> configs;
        configs.reserve(sent.size());
        for (respConfig_s& c : sent)
            configs.push_back(ConfigOf(std::move(c)));
        std::vector<errorMsg_s> errors;
        for (Responders::Refusal& r : responders.Configure(session, port, std::move(configs)))
            errors.push_back(errorMsg_s{r.handle, std::move(r.error)});
        create_resp_ConfigResponder(&resp, errors, true);
    }
    void RemoveResponder(const Message& req, Message& resp) {
        uint16_t port = Claim(req);
        std::vector<uint32_t> handles;
        parse_req_RemoveResponder(&req, &handles);
        // Only the handles that Remove reports back have their stored results dropped from the
        // calling session's result store.
        for (uint32_t h : responders.Remove(session, port, handles, request::RemoveResponder))
            Current().store->Remove(h);
        create_resp_RemoveResponder(&resp);
    }
    void Start(const Message& req, Message& resp) {
        uint16_t port = Claim(req);
        std::vector<uint32_t> handles;
        parse_req_Start(&req, &handles);
        responders.SetRunning(session, port, handles, true, request::Start);
        create_resp_Start(&resp);
    }
    void Stop(const Message& req, Message& resp) {
        uint16_t port = Claim(req);
        std::vector<uint32_t> handles;
        parse_req_Stop(&req, &handles);
        responders.SetRunning(session, port, handles, false, request::Stop);
        create_resp_Stop(&resp);
    }
    // Clearing a port's results also starts its live-interface counters afresh for this host.
    void ClearResult(const Message& req, Message& resp) {
        uint16_t port = Claim(req);
        std::vector<uint32_t> handles;
        parse_req_ClearResult(&req, &handles);
        responders.Clear(session, port, handles, request::ClearResult);
        // Runs after the responder results are cleared, for the same session and port.
        sessions.ClearLinks(session, port);
        create_resp_ClearResult(&resp);
    }

    void DoSQL(const Message& req, Message& resp) {
        // Called only for its checks; the port it returns is not needed here.
        SqlPort(req);
        std::vector<std::string> commands;
        Stats_1_bll::parse_req_DoSQL(&req, &commands);
        Stats_1_bll::create_resp_DoSQL(
            &resp, Current().subscriptions->RunFull(commands, Stamp(), 0), true);
    }
    void DoSQLFaster(const Message& req, Message& resp) {
        SqlPort(req);
        std::vector<std::string> commands;
        Stats_1_bll::parse_req_DoSQLFaster(&req, &commands);
        Stats_1_bll::create_resp_DoSQLFaster(
            &resp, Current().subscriptions->RunCompact(commands, Stamp(), 0), true);
    }
    // The IL keeps one database: every dbName addresses it.
    void DoSQLDatabase(const Message& req, Message& resp) {
        SqlPort(req);
        std::string db;
        std::vector<std::string> commands;
        Stats_1_bll::parse_req_DoSQLDatabase(&req, &db, &commands);
        Stats_1_bll::create_resp_DoSQLDatabase(
            &resp, Current().subscriptions->RunFull(commands, Stamp(), 0), true);
    }
    void DoSQLDatabaseFaster(const Message& req, Message& resp) {
        SqlPort(req);
        std::string db;
        std::vector<std::string> commands;
        Stats_1_bll::parse_req_DoSQLDatabaseFaster(&req, &db, &commands);
        Stats_1_bll::create_resp_DoSQLDatabaseFaster(
            &resp, Current().subscriptions->RunCompact(commands, Stamp(), 0), true);
    }

    // Faster selects which parser reads the request and is passed on to the subscriptions. Both
    // variants answer with the same response builder.
    template <bool Faster>
    void RequestNotification(const Message& req, Message& resp) {
        uint32_t port = SqlPort(req);
        uint32_t id = 0, interval = 0;
        std::vector<std::string> commands;
        if (Faster) {
            Stats_1_bll::parse_req_RequestDoSQLNotificationFaster(&req, &id, &interval, &commands);
        } else {
            Stats_1_bll::parse_req_RequestDoSQLNotification(&req, &id, &interval, &commands);
        }
        // The current clock reading is handed over together with the interval.
        Current().subscriptions->AddSql(port, id, Faster, interval, std::move(commands), clock());
        Stats_1_bll::create_resp_RequestDoSQLNotification(&resp);
    }
    template <bool Faster>
    void DeleteNotification(const Message& req, Message& resp) {
        uint32_t port = SqlPort(req);
        uint32_t id = 0;
        if (Faster) {
            Stats_1_bll::parse_req_DeleteDoSQLNotificationFaster(&req, &id);
        } else {
            Stats_1_bll::parse_req_DeleteDoSQLNotification(&req, &id);
        }
        Current().subscriptions->DeleteSql(port, id, Faster);
        Stats_1_bll::create_resp_DeleteDoSQLNotification(&resp);
    }
    template <bool Faster>
    void EnableNotification(const Message& req, Message& resp) {
        uint32_t port = SqlPort(req);
        uint32_t id = 0;
        bool enable = false;
        if (Faster) {
            Stats_1_bll::parse_req_EnableDoSQLNotificationFaster(&req, &id, &enable);
        } else {
            Stats_1_bll::parse_req_EnableDoSQLNotification(&req, &id, &enable);
        }
        Current().subscriptions->EnableSql(port, id, Faster, enable, clock());
        Stats_1_bll::create_resp_EnableDoSQLNotification(&resp);
    }
    void RequestTableEvent(const Message& req, Message& resp) {
        uint32_t port = SqlPort(req);
        uint32_t id = 0, interval = 0;
        Stats_1_bll::tableEventProperties_s props;
        Stats_1_bll::parse_req_RequestTableEventNotification(&req, &id, &interval, &props);
        Current().subscriptions->AddTable(port, id, interval, props, clock());
        Stats_1_bll::create_resp_RequestTableEventNotification(&resp);
    }
    void DeleteTableEvent(const Message& req, Message& resp) {
        uint32_t port = SqlPort(req);
        uint32_t id = 0;
        Stats_1_bll::parse_req_DeleteTableEventNotification(&req, &id);
        Current().subscriptions->DeleteTable(port, id);
        Stats_1_bll::create_resp_DeleteTableEventNotification(&resp);
    }
    void EnableTableEvent(const Message& req, Message& resp) {
        uint32_t port = SqlPort(req);
        uint32_t id = 0;
        bool enable = false;
        Stats_1_bll::parse_req_EnableTableEventNotification(&req, &id, &enable);
        Current().subscriptions->EnableTable(port, id, enable, clock());
        Stats_1_bll::create_resp_EnableTableEventNotification(&resp);
    }
    // The responders' views, each saying how its port's XDP hook answers for it.
    std::vector<ResponderView> Described(SessionId s, bool all, uint16_t port) const {
        std::vector<ResponderView> out = responders.Describe(s, all, port);
        for (ResponderView& v : out)
            v.xdp = links.Hook(v.port, v.handle);
        return out;
    }

    void ShowResponders(const Message& req, Message& resp) {
        // No destination means every port. A given destination must be served, and Port throws for
        // it otherwise.
        uint32_t d = req.get_destination();
        if (d != Message::kNoDestination)
            Port(req);
        const bool all = d == Message::kNoDestination;
        // When ParseShowRequest returns true, the dispatch view is left out and the response is
        // built with an empty dispatch list and the extra flag set.
        if (diag::ParseShowRequest(req)) {
            diag::CreateShowResponse(&resp, Described(session, all, static_cast<uint16_t>(d)), {},
                                     true);
            return;
        }
        diag::CreateShowResponse(&resp, Described(session, all, static_cast<uint16_t>(d)),
                                 responders.DescribeDispatch(all, static_cast<uint16_t>(d)));
    }

    void ShowLinks(const Message&, Message& resp) {
        diag::CreateLinksResponse(&resp, sessions.Links(session));
    }

    void Hello(const Message& req, Message& resp) {
        // The hello is recorded for the session before the daemon view is built.
        sessions.Hello(session, diag::ParseHelloRequest(req));
        DaemonView daemon{instance, version, leaseMs, replays, {}};
        std::map<uint16_t, std::string> interfaces;
        for (const LinkView& link : sessions.Links(Sessions::kLocal))
            interfaces[link.port] = link.interface;
        for (uint16_t port : server.Ports()) {
            daemon.ports.push_back(ServedPortView{port, interfaces[port], sessions.Holder(port),
                                                  static_cast<uint32_t>(responders.Count(port))});
        }
        diag::CreateHelloResponse(&resp, daemon);
    }
    // Replies with only this IL's instance identity.
    void Lease(const Message&, Message& resp) { diag::CreateLeaseResponse(&resp, instance); }
    void Release(const Message& req, Message& resp) {
        bool keep = diag::ParseReleaseRequest(req);
        // Whatever count Release returns is narrowed to 32 bits for the wire.
        diag::CreateReleaseResponse(&resp, static_cast<uint32_t>(sessions.Release(session, keep)));
    }

    // Interface setup belongs to emulated devices, which this test port does not model.
    void Unsupported(const Message& req, Message&) {
        // Thrown as Refused, so Answer reports it as FAULT_REFUSED with this text unprefixed.
        throw Refused(req.get_request_name() +
                      " is not supported by the software test port (no interface emulation)");
    }

    // Strictly increasing, so that "StatsLastModified > previous notification time" separates
    // every sync from the one before it.
    int64_t Stamp() {
        // Example: with lastStamp 100, a clock reading of 100 or of 50 (a clock that stepped back)
        // yields 101, while a reading of 500 yields 500.
        lastStamp = std::max(lastStamp + 1, clock());
        return lastStamp;
    }

    Message Answer(const Message& request, SessionId from);
};

const std::map<std::string, IlServer::Impl::Handler, std::less<>>& IlServer::Impl::Handlers() {
    // Built once on first use; as a function-local static, its initialisation is thread-safe.
    // Names absent from this table are answered with FAULT_UNKNOWN_REQUEST.
    static const std::map<std::string, Handler, std::less<>> handlers = {
        {request::ConfigResponder, &Impl::ConfigResponder},
        {request::RemoveResponder, &Impl::RemoveResponder},
        {request::Start, &Impl::Start},
        {request::Stop, &Impl::Stop},
        {request::ClearResult, &Impl::ClearResult},
        {request::DoSQL, &Impl::DoSQL},
        {request::DoSQLFaster, &Impl::DoSQLFaster},
        {request::DoSQLDatabase, &Impl::DoSQLDatabase},
        {request::DoSQLDatabaseFaster, &Impl::DoSQLDatabaseFaster},
        {request::RequestDoSQLNotification, &Impl::RequestNotification<false>},
        {request::RequestDoSQLNotificationFaster, &Impl::RequestNotification<true>},
        {request::DeleteDoSQLNotification, &Impl::DeleteNotification<false>},
        {request::DeleteDoSQLNotificationFaster, &Impl::DeleteNotification<true>},
        {request::EnableDoSQLNotification, &Impl::EnableNotification<false>},
        {request::EnableDoSQLNotificationFaster, &Impl::EnableNotification<true>},
        {request::RequestTableEventNotification, &Impl::RequestTableEvent},
        {request::DeleteTableEventNotification, &Impl::DeleteTableEvent},
        {request::EnableTableEventNotification, &Impl::EnableTableEvent},
        {request::SetInterfaceLibParams, &Impl::Unsupported},
        {request::GetInterfaceLibParams, &Impl::Unsupported},
        {request::ConfigInterfaces, &Impl::Unsupported},
        {request::ConfigInterfacesWithIlHandle, &Impl::Unsupported},
        {request::DeleteInterfaces, &Impl::Unsupported},
        {request::GetInterfaces, &Impl::Unsupported},
        {request::GetStackedInterfaces, &Impl::Unsupported},
        {request::UpdateInterfaces, &Impl::Unsupported},
        {request::AttachInterfaces, &Impl::Unsupported},
        {request::DetachInterfaces, &Impl::Unsupported},
        {request::SetGroupMembership, &Impl::Unsupported},
        {diag::kShowResponders, &Impl::ShowResponders},
        {diag::kShowLinks, &Impl::ShowLinks},
        {diag::kHello, &Impl::Hello},
        {diag::kLease, &Impl::Lease},
        {diag::kRelease, &Impl::Release},
    };
    return handlers;
}

// With a null request, as for undecodable input, no name, sequence number or destination is
// copied. Send-member-string mode is set before the members are added, and the meta is created
// after them.
Message FailedResponse(const Message* request, FaultCode code, const std::string& text) {
    Message m;
    m.set_use_send_member_string(true);
    m.set_msg_type(TMT_FAILED_RESPONSE);
    if (request) {
        m.set_request_name(request->get_request_name());
        m.set_seq_num(request->get_seq_num());
        m.set_destination(request->get_destination());
    }
    m.add_member(TMG_MEMBERS, "faultCode", int32_t{code});
    m.add_member(TMG_MEMBERS, "faultString", text);
    m.create_send_member_string_meta();
    return m;
}

namespace {

// Every fault is logged at error level before its response is built.
Message Failed(const Message* request, FaultCode code, const std::string& text) {
    ORX_LOG_ERROR(g_serverLog, "Fault " + std::to_string(code) + ": " + text);
    return FailedResponse(request, code, text);
}

}  // namespace

Message IlServer::Impl::Answer(const Message& request, SessionId from) {
    // Set first so that even the early faults below are raised in the caller's session.
    session = from;
    const std::string& name = request.get_request_name();
    // These two faults are built outside the try; if building one throws, Handle catches it.
    if (request.get_msg_type() != TMT_REQUEST) {
        return Failed(&request, FAULT_BAD_MESSAGE,
                      "message \"" + name + "\" of type " + std::to_string(request.get_msg_type()) +
                          " is not a request");
    }
    const auto& handlers = Handlers();
    auto found = handlers.find(name);
    if (found == handlers.end()) {
        return Failed(&request, FAULT_UNKNOWN_REQUEST, "unknown request \"" + name + "\"");
    }
    Handler handler = found->second;
    try {
        // A host that lost ports to another is told so by every answer from then on: what it
        // set up here is no longer whole.
        if (const Sessions::Session& s = Current(); !s.notice.empty())
            throw Refused(s.notice);
        Message response;
        (this->*handler)(request, response);
        // Handlers build only the body; the reply is matched to its request here.
        response.set_request_name(name);
        response.set_seq_num(request.get_seq_num());
        response.set_destination(request.get_destination());
        ORX_LOG_DEBUG(g_serverLog,
                      "Answered " + name + " #" + std::to_string(request.get_seq_num()));
        return response;
    } catch (const Refused& e) {
        return Failed(&request, FAULT_REFUSED, e.what());
    } catch (const SqlError& e) {
        return Failed(&request, FAULT_SQL, name + ": " + e.what());
    } catch (const Tm_exception& e) {
        return Failed(&request, FAULT_BAD_MESSAGE, name + ": " + e.what());
    } catch (const std::exception& e) {
        return Failed(&request, FAULT_INTERNAL, name + ": " + e.what());
    }
}

IlServer::IlServer(std::vector<uint16_t> ports, Clock clock) : m_ports(std::move(ports)) {
    if (!clock) {
        // The default clock gives microseconds since the Unix epoch from the system clock.
        clock = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    // m_ports is already initialised here, and the Impl holds a reference back to this server,
    // which owns it.
    m_impl = std::make_unique<Impl>(m_ports, std::move(clock), *this);
}

IlServer::~IlServer() = default;

PortEngine* IlServer::Engine(uint16_t port) {
    return m_impl->responders.Engine(port);
}

std::map<uint16_t, PortEngine*> IlServer::Engines() {
    std::map<uint16_t, PortEngine*> out;
    // One entry per served port in ascending order; a port listed twice yields one entry.
    for (uint16_t port : m_ports)
        out.emplace(port, m_impl->responders.Engine(port));
    return out;
}

Message IlServer::Handle(const Message& request, SessionId session) {
    try {
        return m_impl->Answer(request, session);
    } catch (const std::exception& e) {
        // Only building the fault itself can get here (out of memory): report what we can.
        return Failed(&request, FAULT_INTERNAL, e.what());
    }
}

std::vector<uint8_t> IlServer::HandleEncoded(const uint8_t* data, size_t size, SessionId session) {
    Message response;
    try {
        // A decode failure becomes a FAULT_BAD_MESSAGE reply without request header fields. Errors
        // from the final encode are not caught here.
        Message request = orx::msglib::decode(data, size);
        response = Handle(request, session);
    } catch (const std::exception& e) {
        response =
            Failed(nullptr, FAULT_BAD_MESSAGE, std::string("undecodable request: ") + e.what());
    }
    return orx::msglib::encode(response);
}

void IlServer::SetNotificationSink(NotificationSink sink) {
    Sessions::Session& local = m_impl->sessions.Get(kLocalSession);
    // The sink is stored on the local session and also given to its subscriptions.
    local.sink = sink;
    local.subscriptions->SetSink(std::move(sink));
}

IlServer::SessionId IlServer::OpenSession(std::string peer, NotificationSink sink) {
    return m_impl->sessions.Open(std::move(peer), std::move(sink));
}

size_t IlServer::EndSession(SessionId session) {
    return m_impl->sessions.End(session);
}

void IlServer::SetReleaseListener(ReleaseListener listener) {
    m_impl->sessions.SetReleaseListener(std::move(listener));
}

std::string IlServer::SessionWho(SessionId session) const {
    return m_impl->sessions.Who(session);
}

void IlServer::SetSessionNotice(SessionId session, std::string notice) {
    // Once set, every later request from this session is refused with this text until it is set
    // back to empty.
    m_impl->sessions.Get(session).notice = std::move(notice);
}

void IlServer::SetDaemonInfo(std::string version, bool replays, uint32_t leaseMs) {
    m_impl->version = std::move(version);
    m_impl->replays = replays;
    m_impl->leaseMs = leaseMs;
}

const std::string& IlServer::Instance() const {
    return m_impl->instance;
}

int64_t IlServer::PollNotifications() {
    Impl& impl = *m_impl;
    int64_t next = kNever;
    // The clock is read once, so every session is polled at the same instant. Stamps are drawn
    // only when a poll asks for one, through the callback.
    const int64_t now = impl.clock();
    impl.sessions.ForEach([&](Sessions::Id, Sessions::Session& s) {
        // Returns the earliest next-due time over all sessions, or kNever when none is due.
        next = std::min(next, s.subscriptions->Poll(now, [&impl] { return impl.Stamp(); }));
    });
    return next;
}

int64_t IlServer::Now() const {
    return m_impl->clock();
}

std::vector<CounterSnapshot> IlServer::Counters() const {
    return m_impl->responders.Snapshot();
}

std::vector<ResponderView> IlServer::Describe(uint32_t port) const {
    // kAllPorts selects every port in the local session's view; any other value is narrowed to a
    // 16-bit port.
    return m_impl->Described(kLocalSession, port == kAllPorts, static_cast<uint16_t>(port));
}

std::vector<PortDispatchView> IlServer::DescribeDispatch(uint32_t port) const {
    return m_impl->responders.DescribeDispatch(port == kAllPorts, static_cast<uint16_t>(port));
}

// Gives mutable access to the same table that fills the xdp fields and link views.
LinkTable& IlServer::LiveLinks() {
    return m_impl->links;
}

std::vector<LinkView> IlServer::Links() const {
    return m_impl->links.Read();
}

}  // namespace orx::il
