#include <orx/il/Diag.h>

#include <memory>

#include <orx/msglib/Message.h>
#include <orx/msglib/TmArray.h>
#include <orx/msglib/TmException.h>
#include <orx/msglib/TmStruct.h>

namespace orx::il::diag {

namespace {

void Begin(Message* m, TMT type, const char* name) {
    m->clear_all();
    m->set_use_send_member_string(true);
    m->set_msg_type(type);
    m->set_request_name(name);
}

// The structures of array member `name`, each checked to be a structure.
template <typename Fn>
void EachStruct(const Tm_value* value, const std::string& where, Fn&& fn) {
    if (value == nullptr || value->get_kind() != TMK_ARRAY)
        throw DiagError(where + " is not an array");
    const auto& array = static_cast<const Tm_array&>(*value);
    for (int i = 0; i < array.get_member_count(); ++i) {
        const Tm_value* v = array.get_member(i);
        std::string at = where + "[" + std::to_string(i) + "]";
        if (v == nullptr || v->get_kind() != TMK_STRUCT)
            throw DiagError(at + " is not a structure");
        try {
            fn(static_cast<const Tm_struct&>(*v));
        } catch (const Tm_exception& e) {
            throw DiagError(at + ": " + e.what());
        }
    }
}

// A response to `request` whose member `member` holds one structure per item, as `fill` makes
// it.
template <typename T, typename Fill>
void ArrayResponse(Message* m, const char* request, const char* member, const std::vector<T>& items,
                   Fill&& fill) {
    Begin(m, TMT_RESPONSE, request);
    Tm_catalog<std::string>* names = m->get_send_member_string(TMG_MEMBERS);
    auto list = std::make_unique<Tm_array>();
    for (const T& item : items) {
        auto s = std::make_unique<Tm_struct>(names);
        fill(*s, item);
        list->add_member_and_own(s.release());
    }
    m->add_member_and_own(TMG_MEMBERS, member, list.release());
    m->create_send_member_string_meta();
}

const Tm_value* Member(const Message& response, const char* expected, const char* member) {
    if (response.get_msg_type() == TMT_FAILED_RESPONSE) {
        throw DiagError(response.get_request_name() + " failed: " + FaultText(response));
    }
    if (response.get_msg_type() != TMT_RESPONSE || response.get_request_name() != expected) {
        throw DiagError(std::string("expected a response to ") + expected + ", got \"" +
                        response.get_request_name() + "\" of type " +
                        std::to_string(response.get_msg_type()));
    }
    int index = response.get_member_index(TMG_MEMBERS, member);
    if (index < 0)
        throw DiagError(std::string(expected) + " response has no member \"" + member + "\"");
    return response.get_member(TMG_MEMBERS, index);
}

}  // namespace

std::string FaultText(const Message& response) {
    if (response.get_msg_type() != TMT_FAILED_RESPONSE ||
        !response.has_member(TMG_MEMBERS, "faultString")) {
        return "";
    }
    try {
        return response.get_member_string(TMG_MEMBERS, "faultString");
    } catch (const Tm_exception&) {
        return "(fault text is not a string)";
    }
}

void CreateShowRequest(Message* message, uint32_t destination, bool countersOnly) {
    Begin(message, TMT_REQUEST, kShowResponders);
    message->set_destination(destination);
    if (countersOnly)
        message->add_member(TMG_MEMBERS, "countersOnly", true);
    message->create_send_member_string_meta();
}

bool ParseShowRequest(const Message& request) {
    if (!request.has_member(TMG_MEMBERS, "countersOnly"))
        return false;
    try {
        return request.get_member_bool(TMG_MEMBERS, "countersOnly");
    } catch (const Tm_exception& e) {
        throw DiagError(request.get_request_name() + ": member \"countersOnly\": " + e.what());
    }
}

void CreateShowResponse(Message* message, const std::vector<ResponderView>& responders,
                        const std::vector<PortDispatchView>& ports, bool countersOnly) {
    Begin(message, TMT_RESPONSE, kShowResponders);
    Tm_catalog<std::string>* names = message->get_send_member_string(TMG_MEMBERS);
    auto list = std::make_unique<Tm_array>();
    for (const ResponderView& r : responders) {
        auto s = std::make_unique<Tm_struct>(names);
        s->add_member("handle", r.handle);
        s->add_member("port", r.port);
        s->add_member("running", r.running);
        s->add_member("matched", r.matched);
        s->add_member("transmitted", r.transmitted);
        s->add_member("rate", r.rate);
        const ResponseCountsView& c = r.responses;
        s->add_member("turnaroundSamples", c.turnaround.samples);
        s->add_member("turnaroundP50", c.turnaround.p50Ns);
        s->add_member("turnaroundP99", c.turnaround.p99Ns);
        s->add_member("turnaroundMax", c.turnaround.maxNs);
        s->add_member("notSentTooShort", c.tooShort);
        s->add_member("notSentRefused", c.refused);
        s->add_member("notSentTooLarge", c.tooLarge);
        s->add_member("notSentQueuedAtStop", c.queuedAtStop);
        if (countersOnly) {
            list->add_member_and_own(s.release());
            continue;
        }
        s->add_member("filter", r.filter);
        s->add_member("vifHandle", r.vifHandle);
        auto profiles = std::make_unique<Tm_array>();
        for (const ProfileView& p : r.profiles) {
            auto ps = std::make_unique<Tm_struct>(names);
            ps->add_member("port", p.port);
            ps->add_member("delay", p.delayUs);
            ps->add_member("payload", Tm_binary(p.payload));
            ps->add_member("modifierCount", p.modifierCount);
            profiles->add_member_and_own(ps.release());
        }
        s->add_member_and_own("profiles", profiles.release());
        list->add_member_and_own(s.release());
    }
    message->add_member_and_own(TMG_MEMBERS, "responders", list.release());
    if (countersOnly) {
        message->create_send_member_string_meta();
        return;
    }
    auto portList = std::make_unique<Tm_array>();
    for (const PortDispatchView& p : ports) {
        auto s = std::make_unique<Tm_struct>(names);
        s->add_member("port", p.port);
        s->add_member("running", p.running);
        s->add_member("indexed", p.indexed);
        auto keys = std::make_unique<Tm_array>();
        for (const DispatchKeyView& k : p.keys) {
            auto ks = std::make_unique<Tm_struct>(names);
            ks->add_member("key", k.key);
            ks->add_member("responders", k.responders);
            ks->add_member("values", k.values);
            keys->add_member_and_own(ks.release());
        }
        s->add_member_and_own("keys", keys.release());
        auto always = std::make_unique<Tm_array>();
        for (uint32_t h : p.alwaysRun)
            always->add_member(h);
        s->add_member_and_own("alwaysRun", always.release());
        portList->add_member_and_own(s.release());
    }
    message->add_member_and_own(TMG_MEMBERS, "ports", portList.release());
    message->create_send_member_string_meta();
}

std::vector<ResponderView> ParseShowResponse(const Message& response) {
    std::vector<ResponderView> out;
    EachStruct(
        Member(response, kShowResponders, "responders"), "responders", [&](const Tm_struct& s) {
            ResponderView r;
            r.handle = s.get_member_uint32("handle");
            r.port = s.get_member_uint16("port");
            r.running = s.get_member_bool("running");
            r.matched = s.get_member_uint64("matched");
            r.transmitted = s.get_member_uint64("transmitted");
            r.rate = s.get_member_uint32("rate");
            // An older IL does not send them.
            if (s.has_member("turnaroundSamples")) {
                ResponseCountsView& c = r.responses;
                c.turnaround.samples = s.get_member_uint64("turnaroundSamples");
                c.turnaround.p50Ns = s.get_member_int64("turnaroundP50");
                c.turnaround.p99Ns = s.get_member_int64("turnaroundP99");
                c.turnaround.maxNs = s.get_member_int64("turnaroundMax");
                c.tooShort = s.get_member_uint64("notSentTooShort");
                c.refused = s.get_member_uint64("notSentRefused");
                c.tooLarge = s.get_member_uint64("notSentTooLarge");
                c.queuedAtStop = s.get_member_uint64("notSentQueuedAtStop");
            }
            // An answer to a request for the counters only has no filter and no profiles.
            if (s.has_member("filter")) {
                r.filter = s.get_member_string("filter");
                r.vifHandle = s.get_member_uint32("vifHandle");
                std::string where = "responders[handle " + std::to_string(r.handle) + "].profiles";
                EachStruct(s.find_member("profiles"), where, [&](const Tm_struct& p) {
                    ProfileView v;
                    v.port = p.get_member_uint16("port");
                    v.delayUs = p.get_member_uint32("delay");
                    const Tm_binary* payload = p.get_member_binary("payload");
                    v.payload = payload->bytes();
                    v.modifierCount = p.get_member_uint32("modifierCount");
                    r.profiles.push_back(std::move(v));
                });
            }
            out.push_back(std::move(r));
        });
    return out;
}

std::vector<PortDispatchView> ParseShowDispatch(const Message& response) {
    std::vector<PortDispatchView> out;
    // Checks the response as ParseShowResponse does; an answer without "ports" has none.
    Member(response, kShowResponders, "responders");
    if (response.get_member_index(TMG_MEMBERS, "ports") < 0)
        return out;
    EachStruct(Member(response, kShowResponders, "ports"), "ports", [&](const Tm_struct& s) {
        PortDispatchView p;
        p.port = s.get_member_uint16("port");
        p.running = s.get_member_uint32("running");
        p.indexed = s.get_member_uint32("indexed");
        std::string where = "ports[port " + std::to_string(p.port) + "]";
        EachStruct(s.find_member("keys"), where + ".keys", [&](const Tm_struct& k) {
            p.keys.push_back(DispatchKeyView{k.get_member_string("key"),
                                             k.get_member_uint32("responders"),
                                             k.get_member_uint32("values")});
        });
        const Tm_value* always = s.find_member("alwaysRun");
        if (always == nullptr || always->get_kind() != TMK_ARRAY)
            throw DiagError(where + ".alwaysRun is not an array");
        const auto& array = static_cast<const Tm_array&>(*always);
        for (int i = 0; i < array.get_member_count(); ++i)
            p.alwaysRun.push_back(array.get_member_uint32(i));
        out.push_back(std::move(p));
    });
    return out;
}

void CreateLinksRequest(Message* message) {
    Begin(message, TMT_REQUEST, kShowLinks);
    message->create_send_member_string_meta();
}

void CreateLinksResponse(Message* message, const std::vector<LinkView>& links) {
    ArrayResponse(message, kShowLinks, "links", links, [](Tm_struct& s, const LinkView& l) {
        s.add_member("port", l.port);
        s.add_member("interface", l.interface);
        s.add_member("received", l.received);
        s.add_member("captureDropped", l.captureDropped);
        s.add_member("interfaceDropped", l.interfaceDropped);
        s.add_member("transmitted", l.transmitted);
        s.add_member("transmitFailed", l.transmitFailed);
        s.add_member("error", l.error);
        s.add_member("tooLong", l.tooLong);
        s.add_member("interfaceLosses", l.interfaceLosses);
        s.add_member("unmatched", l.unmatched);
    });
}

std::vector<LinkView> ParseLinksResponse(const Message& response) {
    std::vector<LinkView> out;
    EachStruct(Member(response, kShowLinks, "links"), "links", [&](const Tm_struct& s) {
        LinkView l;
        l.port = s.get_member_uint16("port");
        l.interface = s.get_member_string("interface");
        l.received = s.get_member_uint64("received");
        l.captureDropped = s.get_member_uint64("captureDropped");
        l.interfaceDropped = s.get_member_uint64("interfaceDropped");
        l.transmitted = s.get_member_uint64("transmitted");
        l.transmitFailed = s.get_member_uint64("transmitFailed");
        l.error = s.get_member_string("error");
        // A daemon of an earlier version does not send it.
        if (s.has_member("tooLong"))
            l.tooLong = s.get_member_uint64("tooLong");
        if (s.has_member("interfaceLosses"))
            l.interfaceLosses = s.get_member_uint64("interfaceLosses");
        if (s.has_member("unmatched"))
            l.unmatched = s.get_member_uint64("unmatched");
        out.push_back(std::move(l));
    });
    return out;
}

void CreateReplayRequest(Message* message) {
    Begin(message, TMT_REQUEST, kReplay);
    message->create_send_member_string_meta();
}

namespace {

void AddReplayPorts(Message* m, const std::vector<ReplayPortView>& ports) {
    Tm_catalog<std::string>* names = m->get_send_member_string(TMG_MEMBERS);
    auto list = std::make_unique<Tm_array>();
    for (const ReplayPortView& p : ports) {
        auto s = std::make_unique<Tm_struct>(names);
        s->add_member("port", p.port);
        s->add_member("framesRead", p.framesRead);
        s->add_member("framesWritten", p.framesWritten);
        s->add_member("unmatched", p.unmatched);
        list->add_member_and_own(s.release());
    }
    m->add_member_and_own(TMG_MEMBERS, "ports", list.release());
}

std::vector<ReplayPortView> ReplayPorts(const Message& m) {
    std::vector<ReplayPortView> out;
    EachStruct(m.find_member(TMG_MEMBERS, "ports"), m.get_request_name() + ": ports",
               [&](const Tm_struct& s) {
                   ReplayPortView p{s.get_member_uint16("port"), s.get_member_uint64("framesRead"),
                                    s.get_member_uint64("framesWritten")};
                   // An older daemon does not send it.
                   if (s.has_member("unmatched"))
                       p.unmatched = s.get_member_uint64("unmatched");
                   out.push_back(p);
               });
    return out;
}

}  // namespace

void CreateReplayResponse(Message* message) {
    Begin(message, TMT_RESPONSE, kReplay);
    message->add_member(TMG_MEMBERS, "notifies", true);
    message->create_send_member_string_meta();
}

std::optional<ReplayEndView> ParseReplayResponse(const Message& response) {
    if (response.get_member_index(TMG_MEMBERS, "notifies") < 0) {
        // A daemon that answers once the replay has finished.
        ReplayEndView end;
        Member(response, kReplay, "ports");
        end.ports = ReplayPorts(response);
        return end;
    }
    const Tm_value* notifies = Member(response, kReplay, "notifies");
    if (notifies->get_kind() != TMK_BOOL || !response.get_member_bool(TMG_MEMBERS, "notifies"))
        throw DiagError(std::string(kReplay) + " response: \"notifies\" is not true");
    return std::nullopt;
}

void CreateReplayEnded(Message* message, uint32_t replaySeq, const ReplayEndView& end) {
    Begin(message, TMT_REQUEST, kReplayEnded);
    message->set_seq_num(replaySeq);
    AddReplayPorts(message, end.ports);
    message->add_member(TMG_MEMBERS, "error", end.error);
    message->add_member(TMG_MEMBERS, "stopped", end.stopped);
    message->create_send_member_string_meta();
}

ReplayEndView ParseReplayEnded(const Message& notification) {
    if (notification.get_msg_type() != TMT_REQUEST ||
        notification.get_request_name() != kReplayEnded) {
        throw DiagError(std::string("expected ") + kReplayEnded + ", got \"" +
                        notification.get_request_name() + "\" of type " +
                        std::to_string(notification.get_msg_type()));
    }
    ReplayEndView end;
    end.ports = ReplayPorts(notification);
    try {
        end.error = notification.get_member_string(TMG_MEMBERS, "error");
        end.stopped = notification.get_member_bool(TMG_MEMBERS, "stopped");
    } catch (const Tm_exception& e) {
        throw DiagError(std::string(kReplayEnded) + ": " + e.what());
    }
    return end;
}

void CreateStopReplayRequest(Message* message) {
    Begin(message, TMT_REQUEST, kStopReplay);
    message->create_send_member_string_meta();
}

void CreateStopReplayResponse(Message* message, bool stopping) {
    Begin(message, TMT_RESPONSE, kStopReplay);
    message->add_member(TMG_MEMBERS, "stopping", stopping);
    message->create_send_member_string_meta();
}

bool ParseStopReplayResponse(const Message& response) {
    const Tm_value* v = Member(response, kStopReplay, "stopping");
    if (v->get_kind() != TMK_BOOL)
        throw DiagError(std::string(kStopReplay) + " response: \"stopping\" is not a bool");
    return response.get_member_bool(TMG_MEMBERS, "stopping");
}

namespace {

// A request's member read as `read` does it, with the request named when it is missing or of
// another type.
template <typename Read>
auto RequestMember(const Message& request, const char* member, Read&& read) {
    try {
        return read(request);
    } catch (const Tm_exception& e) {
        throw DiagError(request.get_request_name() + ": member \"" + member + "\": " + e.what());
    }
}

// A message of one member.
template <typename T>
void OneMember(Message* m, TMT type, const char* name, const char* member, const T& value) {
    Begin(m, type, name);
    m->add_member(TMG_MEMBERS, member, value);
    m->create_send_member_string_meta();
}

std::vector<uint16_t> PortArray(const Tm_value* value, const std::string& where) {
    if (value == nullptr || value->get_kind() != TMK_ARRAY)
        throw DiagError(where + " is not an array");
    const auto& array = static_cast<const Tm_array&>(*value);
    std::vector<uint16_t> out;
    for (int i = 0; i < array.get_member_count(); ++i) {
        try {
            out.push_back(array.get_member_uint16(i));
        } catch (const Tm_exception& e) {
            throw DiagError(where + "[" + std::to_string(i) + "]: " + e.what());
        }
    }
    return out;
}

}  // namespace

void CreateHelloRequest(Message* message, const HelloView& hello) {
    Begin(message, TMT_REQUEST, kHello);
    message->add_member(TMG_MEMBERS, "host", hello.host);
    auto ports = std::make_unique<Tm_array>();
    for (uint16_t p : hello.ports)
        ports->add_member(p);
    message->add_member_and_own(TMG_MEMBERS, "ports", ports.release());
    message->add_member(TMG_MEMBERS, "takeOver", hello.takeOver);
    message->create_send_member_string_meta();
}

HelloView ParseHelloRequest(const Message& request) {
    HelloView hello;
    hello.host = RequestMember(
        request, "host", [](const Message& m) { return m.get_member_string(TMG_MEMBERS, "host"); });
    hello.ports = PortArray(request.find_member(TMG_MEMBERS, "ports"),
                            request.get_request_name() + ": member \"ports\"");
    hello.takeOver = RequestMember(request, "takeOver", [](const Message& m) {
        return m.get_member_bool(TMG_MEMBERS, "takeOver");
    });
    return hello;
}

void CreateHelloResponse(Message* message, const DaemonView& daemon) {
    ArrayResponse(message, kHello, "ports", daemon.ports,
                  [](Tm_struct& s, const ServedPortView& p) {
                      s.add_member("port", p.port);
                      s.add_member("interface", p.interface);
                      s.add_member("holder", p.holder);
                      s.add_member("responders", p.responders);
                  });
    message->add_member(TMG_MEMBERS, "instance", daemon.instance);
    message->add_member(TMG_MEMBERS, "version", daemon.version);
    message->add_member(TMG_MEMBERS, "leaseMs", daemon.leaseMs);
    message->add_member(TMG_MEMBERS, "replays", daemon.replays);
    message->create_send_member_string_meta();
}

DaemonView ParseHelloResponse(const Message& response) {
    DaemonView d;
    EachStruct(Member(response, kHello, "ports"), "ports", [&](const Tm_struct& s) {
        d.ports.push_back(
            ServedPortView{s.get_member_uint16("port"), s.get_member_string("interface"),
                           s.get_member_string("holder"), s.get_member_uint32("responders")});
    });
    try {
        d.instance = response.get_member_string(TMG_MEMBERS, "instance");
        d.version = response.get_member_string(TMG_MEMBERS, "version");
        d.leaseMs = response.get_member_uint32(TMG_MEMBERS, "leaseMs");
        d.replays = response.get_member_bool(TMG_MEMBERS, "replays");
    } catch (const Tm_exception& e) {
        throw DiagError(std::string(kHello) + " response: " + e.what());
    }
    return d;
}

void CreateLeaseRequest(Message* message) {
    Begin(message, TMT_REQUEST, kLease);
    message->create_send_member_string_meta();
}

void CreateLeaseResponse(Message* message, const std::string& instance) {
    OneMember(message, TMT_RESPONSE, kLease, "instance", instance);
}

std::string ParseLeaseResponse(const Message& response) {
    const Tm_value* v = Member(response, kLease, "instance");
    if (v->get_kind() != TMK_STRING)
        throw DiagError(std::string(kLease) + " response: \"instance\" is not a string");
    return response.get_member_string(TMG_MEMBERS, "instance");
}

void CreateReleaseRequest(Message* message, bool keep) {
    OneMember(message, TMT_REQUEST, kRelease, "keep", keep);
}

bool ParseReleaseRequest(const Message& request) {
    return RequestMember(request, "keep",
                         [](const Message& m) { return m.get_member_bool(TMG_MEMBERS, "keep"); });
}

void CreateReleaseResponse(Message* message, uint32_t removed) {
    OneMember(message, TMT_RESPONSE, kRelease, "removed", removed);
}

uint32_t ParseReleaseResponse(const Message& response) {
    Member(response, kRelease, "removed");
    try {
        return response.get_member_uint32(TMG_MEMBERS, "removed");
    } catch (const Tm_exception& e) {
        throw DiagError(std::string(kRelease) + " response: " + e.what());
    }
}

}  // namespace orx::il::diag
