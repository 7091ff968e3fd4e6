/*
 * Builds and parses the diagnostic messages exchanged with the IL: show responders, links, replay,
 * replay ended, stop replay, hello, lease and release. Each record type is described once by a
 * Describe template. RecordWriter walks that description to add members to a message or to a
 * nested Tm_struct, and RecordReader walks the same description to read them back from either one.
 * Parsers of responses first call Member, which checks that the message is a successful response
 * to the expected request, and they turn library exceptions into DiagError with a text that says
 * where the failure was. Every Create function calls Begin first, then adds members, and calls
 * create_send_member_string_meta last.
 */
#include <orx/il/Diag.h>

#include <concepts>
#include <memory>
#include <type_traits>

#include <orx/msglib/Message.h>
#include <orx/msglib/TmArray.h>
#include <orx/msglib/TmException.h>
#include <orx/msglib/TmStruct.h>

namespace orx::il::diag {

namespace {

// Clearing first lets a reused Message start with no members left over from earlier content; the
// type and request name set here are what Member and ParseReplayEnded check on the other side.
void Begin(Message* m, TMT type, const char* name) {
    m->clear_all();
    m->set_use_send_member_string(true);
    m->set_msg_type(type);
    m->set_request_name(name);
}

// The structures of array member `name`, each checked to be a structure.
template <typename Fn>
void EachStruct(const Tm_value* value, const std::string& where, Fn&& fn) {
    // Fails on a missing or non-array member with `where`. A Tm_exception from `fn` is rethrown as
    // DiagError with the element's index added, as in "links[2]: ...". A DiagError thrown by `fn`
    // passes through unchanged.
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

// A failed response is checked first, so its fault text is reported rather than a type mismatch.
// The returned pointer is only reached after the type, request name and member presence have all
// been checked; a negative index means the member is absent.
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

// Records --------------------------------------------------------------------------------------
// Each record is described once, by a Describe function that names its members in wire order;
// RecordWriter adds them to a structure or a message, RecordReader reads them back. Members a
// later version added are read only when present, as an older IL's answer lacks them:
// w.Optional(name, member) one of them, w.Since(first, members) several that came together.
// w.Details(first, members): what an answer for the counters only leaves out.

template <class R, class V>
concept view_of = std::same_as<std::remove_const_t<R>, V>;

// view_of strips const, so one template serves both sides: the writer passes a const view and
// reads its members, and the reader passes a mutable one and fills it.
template <class W, view_of<ProfileView> R>
void Describe(W& w, R& p) {
    w("port", p.port);
    w("delay", p.delayUs);
    w("payload", p.payload);
    w("modifierCount", p.modifierCount);
}

template <class W, view_of<ResponderView> R>
void Describe(W& w, R& r) {
    w("handle", r.handle);
    w("port", r.port);
    w("running", r.running);
    w("matched", r.matched);
    w("transmitted", r.transmitted);
    w("rate", r.rate);
    // The reader tests only "turnaroundSamples". When it is present, all eight members are read,
    // and a missing one among them fails. The writer always sends all eight.
    w.Since("turnaroundSamples", [&] {
        auto& c = r.responses;
        w("turnaroundSamples", c.turnaround.samples);
        w("turnaroundP50", c.turnaround.p50Ns);
        w("turnaroundP99", c.turnaround.p99Ns);
        w("turnaroundMax", c.turnaround.maxNs);
        w("notSentTooShort", c.tooShort);
        w("notSentRefused", c.refused);
        w("notSentTooLarge", c.tooLarge);
        w("notSentQueuedAtStop", c.queuedAtStop);
    });
    // When "xdp" is absent, the reader leaves r.xdp as it was. In Records that is the
    // value-initialized default.
    w.Optional("xdp", r.xdp);
    // An answer to a request for the counters only has no filter and no profiles.
    w.Details("filter", [&] {
        w("filter", r.filter);
        w("vifHandle", r.vifHandle);
        w("profiles", r.profiles);
    });
}

template <class W, view_of<DispatchKeyView> R>
void Describe(W& w, R& k) {
    w("key", k.key);
    w("responders", k.responders);
    w("values", k.values);
}

template <class W, view_of<PortDispatchView> R>
void Describe(W& w, R& p) {
    w("port", p.port);
    w("running", p.running);
    w("indexed", p.indexed);
    w("keys", p.keys);
    w("alwaysRun", p.alwaysRun);
}

template <class W, view_of<LinkView> R>
void Describe(W& w, R& l) {
    w("port", l.port);
    w("interface", l.interface);
    w("received", l.received);
    w("captureDropped", l.captureDropped);
    w("interfaceDropped", l.interfaceDropped);
    w("transmitted", l.transmitted);
    w("transmitFailed", l.transmitFailed);
    w("error", l.error);
    w.Optional("tooLong", l.tooLong);
    w.Optional("interfaceLosses", l.interfaceLosses);
    w.Optional("unmatched", l.unmatched);
    w.Optional("xdp", l.xdp);
}

template <class W, view_of<ReplayPortView> R>
void Describe(W& w, R& p) {
    w("port", p.port);
    w("framesRead", p.framesRead);
    w("framesWritten", p.framesWritten);
    w.Optional("unmatched", p.unmatched);
}

template <class W, view_of<ServedPortView> R>
void Describe(W& w, R& p) {
    w("port", p.port);
    w("interface", p.interface);
    w("holder", p.holder);
    w("responders", p.responders);
}

// Records whose members are a message's.

template <class W, view_of<HelloView> R>
void Describe(W& w, R& h) {
    w("host", h.host);
    w("ports", h.ports);
    w("takeOver", h.takeOver);
}

template <class W, view_of<DaemonView> R>
void Describe(W& w, R& d) {
    w("ports", d.ports);
    w("instance", d.instance);
    w("version", d.version);
    w("leaseMs", d.leaseMs);
    w("replays", d.replays);
}

template <class W, view_of<ReplayEndView> R>
void Describe(W& w, R& e) {
    w("ports", e.ports);
    w("error", e.error);
    w("stopped", e.stopped);
}

// Where nested arrays of a record are, in error texts.
std::string Label(const ResponderView& r) {
    return "responders[handle " + std::to_string(r.handle) + "]";
}
std::string Label(const PortDispatchView& p) {
    return "ports[port " + std::to_string(p.port) + "]";
}

// Detects std::vector and exposes its element type, so the writer and reader can tell arrays from
// scalar members at compile time.
template <class T>
struct VectorOf : std::false_type {};
template <class E>
struct VectorOf<std::vector<E>> : std::true_type {
    using Element = E;
};

// Writing: members go into a structure or into a message's members.

struct StructSink {
    // `names` is the message's send-member-string catalog. Each nested Tm_struct is built with it,
    // so structures at every depth use the same catalog.
    Tm_struct& s;
    Tm_catalog<std::string>* names;
    template <class T>
    void Add(const char* name, const T& value) {
        s.add_member(name, value);
    }
    void Own(const char* name, Tm_value* value) { s.add_member_and_own(name, value); }
};

struct MessageSink {
    Message* m;
    Tm_catalog<std::string>* names;
    template <class T>
    void Add(const char* name, const T& value) {
        m->add_member(TMG_MEMBERS, name, value);
    }
    void Own(const char* name, Tm_value* value) { m->add_member_and_own(TMG_MEMBERS, name, value); }
};

// operator() picks the wire form by type: a byte vector becomes Tm_binary, any other vector
// becomes a Tm_array of numbers or of nested structures, and everything else is added as a scalar.
// Arrays and structures are held in unique_ptr until ownership passes to add_member_and_own, so
// nothing is leaked if building them throws first.
template <class Sink>
struct RecordWriter {
    Sink sink;
    // A request for the counters only leaves out the responders' details.
    bool countersOnly = false;

    template <class T>
    void operator()(const char* name, const T& value) {
        if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
            sink.Add(name, Tm_binary(value));
        } else if constexpr (VectorOf<T>::value) {
            using E = typename VectorOf<T>::Element;
            auto list = std::make_unique<Tm_array>();
            for (const E& e : value) {
                if constexpr (std::is_arithmetic_v<E>) {
                    list->add_member(e);
                } else {
                    list->add_member_and_own(Struct(e));
                }
            }
            sink.Own(name, list.release());
        } else {
            sink.Add(name, value);
        }
    }
    // The writer always sends optional and later-added members; only the reader has to cope with
    // their absence.
    template <class T>
    void Optional(const char* name, const T& value) {
        (*this)(name, value);
    }
    template <class Fn>
    void Since(const char*, Fn&& members) {
        members();
    }
    template <class Fn>
    void Details(const char*, Fn&& members) {
        if (!countersOnly)
            members();
    }

    // The nested writer inherits countersOnly, so responders inside an array also leave out their
    // details.
    template <class R>
    Tm_struct* Struct(const R& record) {
        auto s = std::make_unique<Tm_struct>(sink.names);
        RecordWriter<StructSink> nested{StructSink{*s, sink.names}, countersOnly};
        Describe(nested, record);
        return s.release();
    }
};

// A record's members added to the message's.
template <class R>
void Write(Message* m, const R& record) {
    // countersOnly keeps its default of false here, so Details members are always written for
    // these records.
    RecordWriter<MessageSink> w{MessageSink{m, m->get_send_member_string(TMG_MEMBERS)}};
    Describe(w, record);
}

// Reading: members come from a structure (a failure is the structure's, which the array around
// it names) or from a message (a failure names the message).

struct StructSource {
    // Guard adds nothing here. A Tm_exception goes up to EachStruct, which names the element
    // index, or to Numbers, which rethrows it unchanged.
    const Tm_struct& s;
    bool Has(const char* name) const { return s.has_member(name); }
    const Tm_value* Find(const char* name) const { return s.find_member(name); }
    template <class T>
    void Get(const char* name, T& out) const {
        // The getter is chosen by the member's type. The final branch handles the byte vector, the
        // only type not matched above.
        if constexpr (std::is_same_v<T, bool>)
            out = s.get_member_bool(name);
        else if constexpr (std::is_same_v<T, uint16_t>)
            out = s.get_member_uint16(name);
        else if constexpr (std::is_same_v<T, uint32_t>)
            out = s.get_member_uint32(name);
        else if constexpr (std::is_same_v<T, uint64_t>)
            out = s.get_member_uint64(name);
        else if constexpr (std::is_same_v<T, int64_t>)
            out = s.get_member_int64(name);
        else if constexpr (std::is_same_v<T, std::string>)
            out = s.get_member_string(name);
        else
            out = s.get_member_binary(name)->bytes();
    }
    template <class Fn>
    void Guard(const char*, Fn&& read) const {
        read();
    }
};

// Reads directly from the message's members. A failure is located by `prefix`, and also by the
// member name when namesMember is set. Otherwise, an array failure uses `arrays` followed by the
// array's name.
struct MessageSource {
    const Message& m;
    // Put before the text of a member's failure: the message, and whether the member is named.
    std::string prefix;
    bool namesMember = false;
    // Put before an array's name where its elements are told of (unless the member is named).
    std::string arrays;
    bool Has(const char* name) const { return m.has_member(TMG_MEMBERS, name); }
    const Tm_value* Find(const char* name) const { return m.find_member(TMG_MEMBERS, name); }
    template <class T>
    void Get(const char* name, T& out) const {
        if constexpr (std::is_same_v<T, bool>)
            out = m.get_member_bool(TMG_MEMBERS, name);
        else if constexpr (std::is_same_v<T, uint16_t>)
            out = m.get_member_uint16(TMG_MEMBERS, name);
        else if constexpr (std::is_same_v<T, uint32_t>)
            out = m.get_member_uint32(TMG_MEMBERS, name);
        else if constexpr (std::is_same_v<T, uint64_t>)
            out = m.get_member_uint64(TMG_MEMBERS, name);
        else if constexpr (std::is_same_v<T, int64_t>)
            out = m.get_member_int64(TMG_MEMBERS, name);
        else if constexpr (std::is_same_v<T, std::string>)
            out = m.get_member_string(TMG_MEMBERS, name);
        else
            out = m.get_member_binary(TMG_MEMBERS, name)->bytes();
    }
    std::string Where(const char* name) const {
        // For example, with namesMember set and prefix "req: ", "ports" gives "req: member
        // \"ports\"". Without it and with `arrays` empty, the result is just "ports".
        return namesMember ? prefix + "member \"" + name + "\"" : arrays + name;
    }
    template <class Fn>
    void Guard(const char* name, Fn&& read) const {
        try {
            read();
        } catch (const Tm_exception& e) {
            // When namesMember is false, the text is only the prefix and the library's message,
            // with no member name.
            throw DiagError(prefix + (namesMember ? "member \"" + std::string(name) + "\": " : "") +
                            e.what());
        }
    }
};

// Vectors are cleared before reading, so a reused record does not keep old elements. Byte vectors
// are excluded from array handling and are read through Get's binary branch.
template <class Source, class R>
struct RecordReader {
    Source source;
    R& record;

    template <class T>
    void operator()(const char* name, T& out) {
        if constexpr (VectorOf<T>::value && !std::is_same_v<T, std::vector<uint8_t>>) {
            using E = typename VectorOf<T>::Element;
            out.clear();
            if constexpr (std::is_arithmetic_v<E>) {
                Numbers(name, out);
            } else {
                EachStruct(source.Find(name), Where(name), [&](const Tm_struct& s) {
                    E element{};
                    RecordReader<StructSource, E> nested{StructSource{s}, element};
                    Describe(nested, element);
                    out.push_back(std::move(element));
                });
            }
        } else {
            source.Guard(name, [&] { source.Get(name, out); });
        }
    }
    // An absent member leaves `out` untouched, so the record's earlier or default value stays.
    template <class T>
    void Optional(const char* name, T& out) {
        if (source.Has(name))
            (*this)(name, out);
    }
    template <class Fn>
    void Since(const char* first, Fn&& members) {
        if (source.Has(first))
            members();
    }
    // As with Since, the presence of the first member decides. An answer for the counters only
    // lacks "filter" and so skips the whole group.
    template <class Fn>
    void Details(const char* first, Fn&& members) {
        Since(first, members);
    }

    // For a structure, the location is built from the record this reader fills. For a message,
    // MessageSource::Where decides.
    std::string Where(const char* name) const {
        if constexpr (std::is_same_v<Source, StructSource>)
            return Label(record) + "." + name;
        else
            return source.Where(name);
    }

    // A message's array names the element that fails; a structure's is named by its own array.
    template <class E>
    void Numbers(const char* name, std::vector<E>& out) {
        // Failures are located in two ways. Inside a structure, the Tm_exception is rethrown
        // unchanged so that the EachStruct around it adds that structure's index. On a message,
        // the failing element's index is added here, as in "ports[3]: ...".
        const Tm_value* value = source.Find(name);
        const std::string where = Where(name);
        if (value == nullptr || value->get_kind() != TMK_ARRAY)
            throw DiagError(where + " is not an array");
        const auto& array = static_cast<const Tm_array&>(*value);
        for (int i = 0; i < array.get_member_count(); ++i) {
            try {
                out.push_back(Element<E>(array, i));
            } catch (const Tm_exception& e) {
                if constexpr (std::is_same_v<Source, StructSource>)
                    throw;
                else
                    throw DiagError(where + "[" + std::to_string(i) + "]: " + e.what());
            }
        }
    }

    template <class E>
    static E Element(const Tm_array& array, int i) {
        // uint16_t elements use the 16-bit getter. Every other element type goes through the
        // 32-bit getter.
        if constexpr (std::is_same_v<E, uint16_t>)
            return array.get_member_uint16(i);
        else
            return array.get_member_uint32(i);
    }
};

// Reads `record` from the members of `m`, a failure told as MessageSource says.
template <class R>
void Read(const Message& m, R& record, std::string prefix, bool namesMember,
          std::string arrays = {}) {
    // The prefix and arrays strings are moved into the source, so one reader carries the whole
    // location scheme for the record.
    RecordReader<MessageSource, R> r{
        MessageSource{m, std::move(prefix), namesMember, std::move(arrays)}, record};
    Describe(r, record);
}

// One record from each structure of an array.
template <class R>
std::vector<R> Records(const Tm_value* array, const std::string& where) {
    std::vector<R> out;
    EachStruct(array, where, [&](const Tm_struct& s) {
        // Value-initialized, so members an older answer lacks stay zero or empty.
        R record{};
        RecordReader<StructSource, R> r{StructSource{s}, record};
        Describe(r, record);
        out.push_back(std::move(record));
    });
    return out;
}

// A response to `request` whose member `member` holds one structure per item.
template <typename T>
void ArrayResponse(Message* m, const char* request, const char* member,
                   const std::vector<T>& items) {
    // The single array member is written through the same RecordWriter as records, so each item
    // becomes a nested structure.
    Begin(m, TMT_RESPONSE, request);
    RecordWriter<MessageSink> w{MessageSink{m, m->get_send_member_string(TMG_MEMBERS)}};
    w(member, items);
    m->create_send_member_string_meta();
}

}  // namespace

std::string FaultText(const Message& response) {
    // Returns an empty string when the message is not a failed response or carries no fault text.
    // A fault text that is not a string gives a fixed note instead of a throw, so callers building
    // error texts can use it safely.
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
    // The member is added only when true. ParseShowRequest reads its absence as false.
    if (countersOnly)
        message->add_member(TMG_MEMBERS, "countersOnly", true);
    message->create_send_member_string_meta();
}

bool ParseShowRequest(const Message& request) {
    // An absent member means false. A present member that is not a bool fails with the request and
    // member named.
    if (!request.has_member(TMG_MEMBERS, "countersOnly"))
        return false;
    try {
        return request.get_member_bool(TMG_MEMBERS, "countersOnly");
    } catch (const Tm_exception& e) {
        throw DiagError(request.get_request_name() + ": member \"countersOnly\": " + e.what());
    }
}

// With countersOnly, both "ports" and each responder's Details group are left out.
// ParseShowDispatch and RecordReader::Details detect this by the absence of those members.
void CreateShowResponse(Message* message, const std::vector<ResponderView>& responders,
                        const std::vector<PortDispatchView>& ports, bool countersOnly) {
    Begin(message, TMT_RESPONSE, kShowResponders);
    RecordWriter<MessageSink> w{MessageSink{message, message->get_send_member_string(TMG_MEMBERS)},
                                countersOnly};
    w("responders", responders);
    if (!countersOnly)
        w("ports", ports);
    message->create_send_member_string_meta();
}

std::vector<ResponderView> ParseShowResponse(const Message& response) {
    return Records<ResponderView>(Member(response, kShowResponders, "responders"), "responders");
}

std::vector<PortDispatchView> ParseShowDispatch(const Message& response) {
    // Checks the response as ParseShowResponse does; an answer without "ports" has none.
    Member(response, kShowResponders, "responders");
    // Member would throw on an absent "ports", so absence is tested by index first and yields an
    // empty list.
    if (response.get_member_index(TMG_MEMBERS, "ports") < 0)
        return {};
    return Records<PortDispatchView>(Member(response, kShowResponders, "ports"), "ports");
}

void CreateLinksRequest(Message* message) {
    Begin(message, TMT_REQUEST, kShowLinks);
    message->create_send_member_string_meta();
}

void CreateLinksResponse(Message* message, const std::vector<LinkView>& links) {
    ArrayResponse(message, kShowLinks, "links", links);
}

std::vector<LinkView> ParseLinksResponse(const Message& response) {
    return Records<LinkView>(Member(response, kShowLinks, "links"), "links");
}

void CreateReplayRequest(Message* message) {
    Begin(message, TMT_REQUEST, kReplay);
    message->create_send_member_string_meta();
}

void CreateReplayResponse(Message* message) {
    Begin(message, TMT_RESPONSE, kReplay);
    message->add_member(TMG_MEMBERS, "notifies", true);
    message->create_send_member_string_meta();
}

std::optional<ReplayEndView> ParseReplayResponse(const Message& response) {
    // Two answer forms exist. Without "notifies", the response carries the finished replay's
    // ports. With it, "notifies" must be a bool that is true, and nullopt is returned with no end
    // record.
    if (response.get_member_index(TMG_MEMBERS, "notifies") < 0) {
        // A daemon that answers once the replay has finished.
        ReplayEndView end;
        // Checks the type, the name and that "ports" is present before Records reads it. Without
        // this check, a failed response would be reported only as "ports is not an array".
        Member(response, kReplay, "ports");
        end.ports = Records<ReplayPortView>(response.find_member(TMG_MEMBERS, "ports"),
                                            response.get_request_name() + ": ports");
        return end;
    }
    const Tm_value* notifies = Member(response, kReplay, "notifies");
    // The kind is checked before get_member_bool, so a non-bool member produces this DiagError
    // rather than a library exception.
    if (notifies->get_kind() != TMK_BOOL || !response.get_member_bool(TMG_MEMBERS, "notifies"))
        throw DiagError(std::string(kReplay) + " response: \"notifies\" is not true");
    return std::nullopt;
}

void CreateReplayEnded(Message* message, uint32_t replaySeq, const ReplayEndView& end) {
    Begin(message, TMT_REQUEST, kReplayEnded);
    // The replay's sequence number is carried in the message header, not as a member.
    message->set_seq_num(replaySeq);
    Write(message, end);
    message->create_send_member_string_meta();
}

ReplayEndView ParseReplayEnded(const Message& notification) {
    // The type and name are checked here because this message is a request, and Member accepts
    // only responses.
    if (notification.get_msg_type() != TMT_REQUEST ||
        notification.get_request_name() != kReplayEnded) {
        throw DiagError(std::string("expected ") + kReplayEnded + ", got \"" +
                        notification.get_request_name() + "\" of type " +
                        std::to_string(notification.get_msg_type()));
    }
    ReplayEndView end;
    // Errors on scalar members read "<kReplayEnded>: ...". Errors on arrays are located by the
    // received request name, as in "<name>: ports is not an array".
    Read(notification, end, std::string(kReplayEnded) + ": ", false,
         notification.get_request_name() + ": ");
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
    // The kind is checked first, so a non-bool member fails with this text instead of a library
    // exception.
    if (v->get_kind() != TMK_BOOL)
        throw DiagError(std::string(kStopReplay) + " response: \"stopping\" is not a bool");
    return response.get_member_bool(TMG_MEMBERS, "stopping");
}

namespace {

// A request's member read as `read` does it, with the request named when it is missing or of
// another type.
template <typename Read>
auto RequestMember(const Message& request, const char* member, Read&& read) {
    // Returns whatever `read` returns, and rethrows only Tm_exception as DiagError.
    try {
        return read(request);
    } catch (const Tm_exception& e) {
        throw DiagError(request.get_request_name() + ": member \"" + member + "\": " + e.what());
    }
}

// A message of one member.
template <typename T>
void OneMember(Message* m, TMT type, const char* name, const char* member, const T& value) {
    // Follows the same Begin, add, meta order as the other builders, for messages that carry a
    // single member.
    Begin(m, type, name);
    m->add_member(TMG_MEMBERS, member, value);
    m->create_send_member_string_meta();
}

}  // namespace

void CreateHelloRequest(Message* message, const HelloView& hello) {
    Begin(message, TMT_REQUEST, kHello);
    Write(message, hello);
    message->create_send_member_string_meta();
}

HelloView ParseHelloRequest(const Message& request) {
    HelloView hello;
    // namesMember is set, so each failure names the member. The request's type and name are not
    // checked here.
    Read(request, hello, request.get_request_name() + ": ", true);
    return hello;
}

void CreateHelloResponse(Message* message, const DaemonView& daemon) {
    Begin(message, TMT_RESPONSE, kHello);
    Write(message, daemon);
    message->create_send_member_string_meta();
}

DaemonView ParseHelloResponse(const Message& response) {
    DaemonView d;
    // Confirms that the message is a successful hello response with "ports" before Read. Read's
    // failures then carry the "<kHello> response: " prefix without a member name.
    Member(response, kHello, "ports");
    Read(response, d, std::string(kHello) + " response: ", false);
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
    // The kind is checked before reading, so a non-string member gives this error and not the
    // library's.
    if (v->get_kind() != TMK_STRING)
        throw DiagError(std::string(kLease) + " response: \"instance\" is not a string");
    return response.get_member_string(TMG_MEMBERS, "instance");
}

void CreateReleaseRequest(Message* message, bool keep) {
    OneMember(message, TMT_REQUEST, kRelease, "keep", keep);
}

bool ParseReleaseRequest(const Message& request) {
    // Unlike "countersOnly", a missing "keep" is a failure, reported with the request and member
    // named.
    return RequestMember(request, "keep",
                         [](const Message& m) { return m.get_member_bool(TMG_MEMBERS, "keep"); });
}

void CreateReleaseResponse(Message* message, uint32_t removed) {
    OneMember(message, TMT_RESPONSE, kRelease, "removed", removed);
}

uint32_t ParseReleaseResponse(const Message& response) {
    // Only the response's form and the member's presence are checked here. A value that is not a
    // uint32 fails in the getter below and is wrapped.
    Member(response, kRelease, "removed");
    try {
        return response.get_member_uint32(TMG_MEMBERS, "removed");
    } catch (const Tm_exception& e) {
        throw DiagError(std::string(kRelease) + " response: " + e.what());
    }
}

}  // namespace orx::il::diag
