/*
 * Tests msglib values away from the codec: enum maps convert numbers and names both ways, and
 * typed readers on messages, structures and arrays check type, then range. Failures throw
 * exceptions whose text names the member or index, and whose fields carry the types or bounds
 * involved. Prenamed structures name members by index in a catalog shared with their message.
 * Visitor walks over owning and packed arrays stop at a refused event and save a position from
 * which a later accept resumes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <orx/msglib/Message.h>
#include <orx/msglib/TmEnum.h>

namespace {

// A null-terminated list, so clear() gives indices 0..3 and index 4 is out of range.
const char* const kRecordNames[] = {"handle", "filter", "payload", "children", nullptr};

// Checks that statement throws E and that its text contains needle.
template <class E, class F>
E expect_throw(F statement, const std::string& needle) {
    // The exception is returned so that callers can check fields such as actual(), expected() or
    // high(); an empty needle matches any text.
    try {
        statement();
    } catch (const E& e) {
        EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
        return e;
    }
    ADD_FAILURE() << "no exception containing '" << needle << "'";
    // Throwing here stops the caller, which would otherwise use an exception that was never
    // caught.
    throw std::logic_error("unreachable");
}

TEST(MsglibEnums, ConvertsBothWaysAndNamesUnknowns) {
    tm_enum_map map[] = {{0, "STRING"}, {11, "NULL"}, {0, nullptr}};
    EXPECT_STREQ(tms_enum_to_string(11, map), "NULL");
    // Lookups match the name exactly, so "string" is not found even though "STRING" is.
    EXPECT_EQ(tms_string_to_enum("NULL", map), 11);
    expect_throw<Tm_exception>([&] { tms_enum_to_string(5, map); }, "value 5 has no name");
    expect_throw<Tm_exception>([&] { tms_string_to_enum("string", map); },
                               "name 'string' is not in the value map");
    expect_throw<Tm_exception>([&] { tms_string_to_enum(nullptr, map); }, "null name");
}

TEST(MsglibMessage, TypedReadersFindMembersAndRefuseWrongTypes) {
    Message m;
    m.add_member(TMG_MEMBERS, "count", 42u);
    m.add_member(TMG_MEMBERS, "name", "abc");
    m.add_member(TMG_MEMBERS, "flag", true);
    m.add_member(TMG_MEMBERS, "big", int64_t{-5});

    // get_member_name takes a position in order of addition, so 3 is the fourth member, "big".
    EXPECT_EQ(
        std::tuple(m.get_member_uint32(TMG_MEMBERS, "count"),
                   m.get_member_string(TMG_MEMBERS, "name"), m.get_member_bool(TMG_MEMBERS, "flag"),
                   m.get_member_int64(TMG_MEMBERS, "big"), m.get_member_name(TMG_MEMBERS, 3)),
        std::tuple(42u, "abc", true, -5, "big"));
    auto e = expect_throw<Tm_type_mismatch_exception>(
        [&] { m.get_member_uint16(TMG_MEMBERS, "count"); },
        "member 'count' of group 1 is uint32, read as uint16");
    // Besides the text, the exception carries both types as TMV numbers.
    EXPECT_EQ(std::pair(e.actual(), e.expected()), std::pair(int(TMV_UINT32), int(TMV_UINT16)));
    expect_throw<Tm_exception>([&] { m.get_member_array(TMG_MEMBERS, "errorList"); },
                               "no member 'errorList' in group 1");
    // Group numbers run 0..15, so 16 is out of range.
    expect_throw<Tm_out_of_range_exception>([&] { m.get_member_count(static_cast<TMG>(16)); },
                                            "index 16");
}

TEST(MsglibStruct, PrenamedStructNamesByIndexInTheSharedCatalog) {
    Message m;
    Tm_catalog<std::string>* catalog = m.get_send_member_string(TMG_MEMBERS);
    auto* s = new Tm_prenamed_struct(catalog);
    s->clear(kRecordNames);
    s->add_member(0, 7u, catalog);
    // Members may skip indices: here 0 and 2 are set and 1 ("filter") is not.
    s->add_member_and_own(2, new Tm_packed_array(TMV_UINT8, "\x01\x02", 2), catalog);
    expect_throw<Tm_out_of_range_exception>([&] { s->add_member(4, 1, catalog); },
                                            "index 4 out of range 0..3");
    m.add_member_and_own(TMG_MEMBERS, "record", s);
    const Tm_struct* r = m.get_member_struct(TMG_MEMBERS, "record");
    EXPECT_EQ(r->get_member_uint32("handle"), 7u);
    expect_throw<Tm_type_mismatch_exception>([&] { r->get_member_uint32("payload"); },
                                             "is array, read as uint32");
    // A clone keeps its names readable after the message is gone.
    std::unique_ptr<Tm_value> copy(r->clone());
    // Assigning a fresh message drops the original's catalog, yet the clone still reads its names.
    // Position 1 is the second member present, "payload", not catalog entry 1.
    m = Message();
    EXPECT_EQ(static_cast<Tm_struct&>(*copy).get_member_name(1), "payload");
}

TEST(MsglibArray, OwningAndPackedArraysCheckTypeThenRange) {
    Tm_array owning;
    owning.add_member(uint16_t{5});
    owning.add_member("text");
    expect_throw<Tm_type_mismatch_exception>([&] { owning.get_member_uint32(0); },
                                             "array element 0 is uint16, read as uint32");
    // With two elements the valid range is 0..1, so index 2 is refused.
    expect_throw<Tm_out_of_range_exception>([&] { owning.get_member_string(2); }, "0..1");

    Tm_packed_array packed(TMV_UINT8);
    expect_throw<Tm_type_mismatch_exception>([&] { packed.get_member_uint32(0); },
                                             "packed uint8 array read as uint32");
    // An empty array reports high() as count - 1, that is -1.
    EXPECT_EQ(
        expect_throw<Tm_out_of_range_exception>([&] { packed.get_member_uint8(0); }, "").high(),
        -1);
    packed.add_member(uint8_t{9});
    // A matching value object is accepted, but its number joins the packed storage, so get_member
    // returns no object for it.
    packed.add_member_and_own(new Tm_uint8(10));
    expect_throw<Tm_type_mismatch_exception>([&] { packed.add_member(1u); }, "add_member(uint32)");
    EXPECT_EQ(packed.get_member(1), nullptr);

    // Same numbers compare equal whether held as objects or packed; clones are deep.
    Tm_array objects;
    objects.add_member(uint8_t{9});
    objects.add_member(uint8_t{10});
    // Equality compares element values, in both directions, whatever form holds them.
    EXPECT_TRUE(objects.equals(packed) && packed.equals(objects));
    std::unique_ptr<Tm_value> copy(packed.clone());
    packed.clear();
    EXPECT_EQ(static_cast<Tm_array&>(*copy).get_member_uint8(1), 10);
    // Packed bool bytes must be 0 or 1; 2 is refused when the array is built.
    EXPECT_THROW(Tm_packed_array(TMV_BOOL, "\x02", 1), Tm_exception);
}

// Records what it sees as text, refusing the event whose number (from 1) is given.
class Recorder : public Tm_visitor {
  public:
    std::string log;
    // 1-based number of the event to refuse; 0 refuses none, because the counter is at least 1
    // when compared.
    int refuse = 0;

    // Appended rather than "u" + std::to_string(v): GCC 12 at -O3 reports a false -Wrestrict.
    bool visit_uint32(uint32_t v) override {
        return note(std::string("u").append(std::to_string(v)));
    }
    bool start_array(const Tm_array&) override { return note("["); }
    bool end_array(const Tm_array&) override { return note("]"); }

  private:
    int events_ = 0;
    bool note(const std::string& what) {
        // Events are counted across walks, so a resumed walk is never refused again.
        const bool refused = ++events_ == refuse;
        log += (refused ? "!" : "") + what + " ";
        return !refused;
    }
};

// Both array kinds walk the same way.
class MsglibArrayWalk : public ::testing::TestWithParam<bool> {};

TEST_P(MsglibArrayWalk, RefusalSavesPositionAndResumeContinuesThere) {
    // The parameter picks a packed (true) or an owning (false) array of the same two numbers.
    std::unique_ptr<Tm_array> a(GetParam() ? new Tm_packed_array(TMV_UINT32) : new Tm_array);
    a->add_member(10u);
    a->add_member(11u);
    // Refused at the start, at element 1 or at the end: the position saved is 0, the element's
    // index + 1 or count + 1, and resuming there goes on from the refused event.
    const std::tuple<int, int, const char*> cases[] = {
        {1, 0, "![ [ u10 u11 ] "},
        {3, 2, "[ u10 !u11 u11 ] "},
        {4, 3, "[ u10 u11 !] ] "},
    };
    // Positions are 0 for the start, i + 1 for element i and count + 1 for the end. With refuse 3
    // the events are "[" (1), u10 (2) and u11 (3), so 2 is saved and resuming there repeats u11,
    // then "]".
    for (const auto& [refuse, saved, log] : cases) {
        Recorder r;
        r.refuse = refuse;
        EXPECT_FALSE(a->accept(r));
        EXPECT_EQ(r.saved_position(), saved) << refuse;
        r.resume_at(saved);
        EXPECT_TRUE(a->accept(r) && r.log == log) << r.log;
    }
    Recorder past;
    past.resume_at(9);  // beyond count + 1: neither elements nor end
    EXPECT_TRUE(a->accept(past));
    EXPECT_EQ(past.log, "");
    // Index 2 is past the last element of two, so it is refused even from a visitor that has
    // finished.
    EXPECT_THROW(a->item_accept(2, past), Tm_out_of_range_exception);
}

INSTANTIATE_TEST_SUITE_P(OwningAndPacked, MsglibArrayWalk, ::testing::Values(false, true));

}  // namespace
