// Decodes arbitrary bytes; a message that decodes is read through every accessor, walked with
// visitors and re-encoded, and must decode again to an equal message with the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>
#include <orx/msglib/TmArray.h>
#include <orx/msglib/TmStruct.h>
#include "FuzzMessages.h"

namespace {

using fuzz::broken;

// Visits everything, counting, and refuses every seventh event of the array it walks (not of
// arrays nested in it, whose resume position the outer walk does not keep), so that walks stop
// and resume.
class Walker : public Tm_visitor {
  public:
    // Events counted so far across every round of a walk. A string, binary or file adds its size
    // on top of the one that each event adds, so the points where the walk is refused move with
    // the content.
    size_t seen = 0;
    // Array nesting as this visitor sees it. Refusals happen only while depth is 0 or 1, that is,
    // for events of the walked array itself, including the start of a nested array but not its end
    // or contents.
    int depth = 0;
    bool visit_int8(int8_t) override { return tick(); }
    bool visit_uint8(uint8_t) override { return tick(); }
    bool visit_int16(int16_t) override { return tick(); }
    bool visit_uint16(uint16_t) override { return tick(); }
    bool visit_int32(int32_t) override { return tick(); }
    bool visit_uint32(uint32_t) override { return tick(); }
    bool visit_int64(int64_t) override { return tick(); }
    bool visit_uint64(uint64_t) override { return tick(); }
    bool visit_double(double) override { return tick(); }
    bool visit_bool(bool) override { return tick(); }
    // Example: with seen at 3, a four-byte string adds 5 and seen becomes 8. The multiple 7 is
    // passed over, so no refusal happens there.
    bool visit_string(const std::string& s) override { return tick(s.size()); }
    bool visit_binary(const Tm_binary& b) override { return tick(b.size()); }
    bool visit_file(const Tm_file& f) override { return tick(f.get_content().size()); }
    // The start is counted at the outer depth before depth rises. A refused start leaves depth
    // unchanged for the retry.
    bool start_array(const Tm_array&) override {
        if (!tick()) {
            return false;
        }
        ++depth;
        return true;
    }
    // Depth falls only when the end is accepted. A refused end is offered again on resume with
    // depth still raised.
    bool end_array(const Tm_array&) override {
        if (!tick()) {
            return false;
        }
        --depth;
        return true;
    }

  private:
    // Returns false when the new total is a multiple of 7 at depth 0 or 1. Example: seen 5, an int
    // makes 6 and passes, the next makes 7 and is refused, and the retry of that event makes 8 and
    // passes, because seen never resets.
    bool tick(size_t n = 0) {
        seen += n + 1;
        return depth > 1 || seen % 7 != 0;
    }
};

// Declared ahead because walk_array, walk_struct, walk_value and walk_message call one another on
// nested values.
void walk_value(const Tm_value& v);

void walk_message(const Message& m);

// Walks an array with refusals, resuming each time, and checks that nothing is skipped.
void walk_array(const Tm_array& a) {
    const int count = a.get_member_count();
    Walker w;
    int rounds = 0;
    // Each refusal ends accept with false, and the walk resumes at the saved position with the
    // same Walker. Its count keeps growing, so the retried event is not refused again.
    while (!a.accept(w)) {
        const int p = w.saved_position();
        // A position outside 0..count+1 means the walk is not advancing, and so do more rounds
        // than 4*count+8 (20 for three members).
        if (p < 0 || p > count + 1 || ++rounds > 4 * count + 8) {
            broken("array walk: bad saved position or no progress");
        }
        w.resume_at(p);
        w.depth = p > 0 ? 1 : 0;  // a resumed walk does not announce its start again
    }
    // After the walk, every member is read through the accessor its reported kind selects.
    // Containers are walked recursively; leaves are only read.
    for (int i = 0; i < count; ++i) {
        const int kind = a.get_member_value_type(i);
        switch (kind) {
            case TMK_INT8:
                (void)a.get_member_int8(i);
                break;
            case TMK_UINT8:
                (void)a.get_member_uint8(i);
                break;
            case TMK_INT16:
                (void)a.get_member_int16(i);
                break;
            case TMK_UINT16:
                (void)a.get_member_uint16(i);
                break;
            case TMK_INT32:
                (void)a.get_member_int32(i);
                break;
            case TMK_UINT32:
                (void)a.get_member_uint32(i);
                break;
            case TMK_INT64:
                (void)a.get_member_int64(i);
                break;
            case TMK_UINT64:
                (void)a.get_member_uint64(i);
                break;
            case TMK_DOUBLE:
                (void)a.get_member_double(i);
                break;
            case TMK_BOOL:
                (void)a.get_member_bool(i);
                break;
            case TMK_STRING:
                (void)a.get_member_string(i);
                break;
            case TMK_BINARY:
                (void)a.get_member_binary(i)->size();
                break;
            case TMK_ARRAY:
                walk_array(*a.get_member_array(i));
                break;
            case TMK_STRUCT:
                walk_value(*a.get_member_struct(i));
                break;
            case TMK_DATE:
                (void)a.get_member_date(i)->get_microseconds();
                break;
            case TMK_FILE:
                (void)a.get_member_file(i)->get_name();
                break;
            case TMK_MESSAGE:
                walk_message(*a.get_member_message(i));
                break;
            // A kind not listed here is reported, not skipped.
            default:
                broken("array element of unknown kind");
        }
        // Uses a fresh visitor per item, so its count starts at zero. Whether it is refused is not
        // checked, only that the call returns.
        Walker single;
        (void)a.item_accept(i, single);
    }
}

// Each member must be found by its own name. The typed getter is chosen by the kind of what
// find_member returns, so getter and name refer to the same member. Only five kinds have a getter
// tried here.
void walk_struct(const Tm_struct& s) {
    for (int i = 0; i < s.get_member_count(); ++i) {
        const std::string& name = s.get_member_name(i);
        const Tm_value* first = s.find_member(name);
        if (first == nullptr) {
            broken("structure member not found by its own name");
        }
        switch (first->get_kind()) {
            case TMK_UINT32:
                (void)s.get_member_uint32(name);
                break;
            case TMK_STRING:
                (void)s.get_member_string(name);
                break;
            case TMK_ARRAY:
                (void)s.get_member_array(name);
                break;
            case TMK_STRUCT:
                (void)s.get_member_struct(name);
                break;
            case TMK_BOOL:
                (void)s.get_member_bool(name);
                break;
            default:
                break;
        }
        // The member at index i is then walked in full, whichever member the name lookup found.
        walk_value(*s.get_member(i));
    }
}

// A whole-value visit comes first, with its result ignored; then containers are descended into by
// kind.
void walk_value(const Tm_value& v) {
    Walker w;
    (void)v.accept(w);
    switch (v.get_kind()) {
        case TMK_ARRAY:
            walk_array(static_cast<const Tm_array&>(v));
            break;
        case TMK_STRUCT:
            walk_struct(static_cast<const Tm_struct&>(v));
            break;
        case TMK_MESSAGE:
            walk_message(static_cast<const Tm_message_value&>(v).get());
            break;
        default:
            break;
    }
    std::unique_ptr<Tm_value> copy(v.clone());
    // Equality is checked in both directions, so an equals that holds only one way is caught.
    if (!copy->equals(v) || !v.equals(*copy)) {
        broken("clone differs from its original");
    }
}

// Same scheme as walk_struct, but across every group and for every kind, with an unknown kind
// reported.
void walk_message(const Message& m) {
    (void)m.get_request_name();
    for (TMG g : m.get_groups()) {
        for (int i = 0; i < m.get_member_count(g); ++i) {
            const std::string& name = m.get_member_name(g, i);
            const Tm_value* first = m.find_member(g, name);
            if (first == nullptr) {
                broken("message member not found by its own name");
            }
            switch (first->get_kind()) {
                case TMK_INT8:
                    (void)m.get_member_int8(g, name);
                    break;
                case TMK_UINT8:
                    (void)m.get_member_uint8(g, name);
                    break;
                case TMK_INT16:
                    (void)m.get_member_int16(g, name);
                    break;
                case TMK_UINT16:
                    (void)m.get_member_uint16(g, name);
                    break;
                case TMK_INT32:
                    (void)m.get_member_int32(g, name);
                    break;
                case TMK_UINT32:
                    (void)m.get_member_uint32(g, name);
                    break;
                case TMK_INT64:
                    (void)m.get_member_int64(g, name);
                    break;
                case TMK_UINT64:
                    (void)m.get_member_uint64(g, name);
                    break;
                case TMK_DOUBLE:
                    (void)m.get_member_double(g, name);
                    break;
                case TMK_BOOL:
                    (void)m.get_member_bool(g, name);
                    break;
                case TMK_STRING:
                    (void)m.get_member_string(g, name);
                    break;
                case TMK_BINARY:
                    (void)m.get_member_binary(g, name);
                    break;
                case TMK_ARRAY:
                    (void)m.get_member_array(g, name);
                    break;
                case TMK_STRUCT:
                    (void)m.get_member_struct(g, name);
                    break;
                case TMK_DATE:
                    (void)m.get_member_date(g, name);
                    break;
                case TMK_FILE:
                    (void)m.get_member_file(g, name);
                    break;
                case TMK_MESSAGE:
                    (void)m.get_member_message(g, name);
                    break;
                default:
                    broken("message member of unknown kind");
            }
            walk_value(*m.get_member(g, i));
        }
    }
}

// What a decoded message must bear: every member reachable, and encoding, decoding and copying
// that change nothing.
void check_message(const Message& m) {
    walk_message(m);
    // A Tm_exception from the decode below is not caught anywhere. A message that encodes but
    // cannot be decoded again therefore ends the run.
    std::vector<uint8_t> once = orx::msglib::encode(m);
    Message again = orx::msglib::decode(once);
    if (!again.equals(m)) {
        broken("re-encoded message decodes to a different message");
    }
    // Equal messages are not enough: the second encoding must match the first byte for byte.
    if (orx::msglib::encode(again) != once) {
        broken("encoding is not stable across a round trip");
    }
    // The copy constructor must give a message equal to the original that also encodes to the same
    // bytes.
    Message copy(m);
    if (!copy.equals(m) || orx::msglib::encode(copy) != once) {
        broken("copied message differs from its original");
    }
}

}  // namespace

// Input that does not decode is dropped. Every decoded message goes through check_message, and
// problems surface only through broken or an escaping exception, never through the return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::optional<Message> m = fuzz::DecodeInput(data, size))
        check_message(*m);
    return 0;
}
