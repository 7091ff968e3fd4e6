/*
 * Tests the read-only arrays that present a run of numbers from an iterator as a message array, in
 * two kinds: a view that reads through the iterator on every access and a copy that takes the
 * values when it is built. The tests check that changes and non-numeric reads are refused with
 * fixed texts, that integer reads check the element type before the index, and that bool and
 * double reads convert any element. They also check that construction rejects negative counts and
 * types that do not match the iterator, and that a walk goes through the base array's refusal and
 * resume logic. A local Recorder visitor and the fault helper turn visits and exceptions into
 * strings the tests can compare.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <orx/msgsets/BackedArray.h>
#include "MsgsetTest.h"

namespace {

using msgsets_test::error_of;
using U32View = Tm_backed_array<std::vector<uint32_t>::const_iterator>;
using U32Copy = Tm_copy_backed_array<uint32_t, std::vector<uint32_t>::const_iterator>;
using U8View = Tm_backed_array<std::vector<uint8_t>::const_iterator>;

// Records what a walk sees, refusing the event with the given running number.
class Recorder : public Tm_visitor {
  public:
    // Running number (from 1) of the event to refuse; the default 0 refuses none, since the first
    // event is already number 1.
    int refuse_at = 0;
    // Accepted events, each followed by a space; a refused event is not written, so after a resume
    // it appears once.
    std::string seen;
    bool visit_int8(int8_t v) override { return event("i" + std::to_string(v)); }
    bool start_array(const Tm_array&) override { return event("["); }
    bool end_array(const Tm_array&) override { return event("]"); }

  private:
    bool event(const std::string& what) {
        // Every event is counted, refused or not, so after a refusal the count passes refuse_at
        // and the resumed walk is not refused again.
        if (++n_ == refuse_at)
            return false;
        seen += what + " ";
        return true;
    }
    int n_ = 0;
};

// Each call is checked by the what() text that error_of returns; the count is still 2 after all of
// them, so no refused change touched the array.
TEST(BackedArray, RefusesChangesAndNonNumericReadsWithTheirTexts) {
    std::vector<uint32_t> v{1, 2};
    U32View view(v.begin(), 2, TMV_UINT32);
    U32Copy copy(v.begin(), 2, TMV_UINT32);
    const std::string suffix = " is not supported by backed arrays";
    for (Tm_array* a : {static_cast<Tm_array*>(&view), static_cast<Tm_array*>(&copy)}) {
        EXPECT_EQ(error_of([&] { a->clear(); }), "clear()" + suffix);
        EXPECT_EQ(error_of([&] { a->add_member(uint32_t(3)); }), "add_member()" + suffix);
        EXPECT_EQ(error_of([&] { a->add_member(std::string("x")); }), "add_member()" + suffix);
        EXPECT_EQ(error_of([&] { a->add_member_and_own(new Tm_uint32(3)); }),
                  "add_member_and_own()" + suffix);
        EXPECT_EQ(error_of([&] { a->get_member_string(0); }), "get_member_string()" + suffix);
        EXPECT_EQ(error_of([&] { a->get_member_array(0); }), "get_member_array()" + suffix);
        EXPECT_EQ(error_of([&] { a->get_member_struct(0); }), "get_member_struct()" + suffix);
        EXPECT_EQ(error_of([&] { a->get_member_binary(0); }), "get_member_binary()" + suffix);
        EXPECT_EQ(error_of([&] { a->get_member_message(0); }), "get_member_message()" + suffix);
        EXPECT_EQ(a->get_member_count(), 2);
    }
    // The view refuses reserve; the copy keeps the base array's (a hint that does nothing here).
    EXPECT_EQ(error_of([&] { view.reserve(4); }), "reserve()" + suffix);
    EXPECT_NO_THROW(copy.reserve(4));
}

// What a read raises: "mismatch <actual> <expected>", "range <index> <low>..<high>" or "none".
template <class F>
std::string fault(F f) {
    try {
        f();
    } catch (const Tm_type_mismatch_exception& e) {
        // Both type codes are printed as numbers, so the expected strings are built from the TMV
        // constants the same way.
        return "mismatch " + std::to_string(e.actual()) + " " + std::to_string(e.expected());
    } catch (const Tm_out_of_range_exception& e) {
        return "range " + std::to_string(e.index()) + " " + std::to_string(e.low()) + ".." +
               std::to_string(e.high());
    }
    return "none";
}

TEST(BackedArray, IntegerReadsCheckTypeThenRange) {
    std::vector<uint8_t> payload{0, 7, 255};
    U8View a(payload.begin(), 3, TMV_UINT8);
    // Element 2 holds 255, the largest uint8, and reads back unchanged.
    EXPECT_EQ(a.get_member_uint8(2), 255);
    EXPECT_EQ(fault([&] { a.get_member_uint32(0); }),
              "mismatch " + std::to_string(TMV_UINT8) + " " + std::to_string(TMV_UINT32));
    // The type is checked before the index.
    EXPECT_EQ(fault([&] { a.get_member_int8(99); }).substr(0, 8), "mismatch");
    // The valid range is 0 up to count - 1, so index 3 of three elements is reported against 0..2.
    EXPECT_EQ(fault([&] { a.get_member_uint8(3); }), "range 3 0..2");
    EXPECT_EQ(fault([&] { a.get_member_value_type(-1); }), "range -1 0..2");
    EXPECT_EQ(a.get_member_value_type(1), TMV_UINT8);
    std::vector<uint32_t> none;
    U32View empty(none.begin(), 0, TMV_UINT32);
    // With no elements the high bound is 0 - 1 = -1, so every index, even 0, is out of range.
    EXPECT_EQ(fault([&] { empty.get_member_uint32(0); }), "range 0 0..-1");
}

TEST(BackedArray, BoolAndDoubleConvertAnyElement) {
    std::vector<uint8_t> flags{0, 2};
    U8View a(flags.begin(), 2, TMV_UINT8);
    std::vector<int64_t> big{-5, int64_t(1) << 40};
    Tm_copy_backed_array<int64_t, std::vector<int64_t>::const_iterator> b(big.begin(), 2,
                                                                          TMV_INT64);
    // Any nonzero element reads as true: 2 gives true and 2.0, and -5 gives true; 1 << 40 is
    // 1099511627776, which a double holds exactly.
    EXPECT_EQ(std::tuple(a.get_member_bool(0), a.get_member_bool(1), a.get_member_double(1),
                         b.get_member_double(0), b.get_member_double(1), b.get_member_bool(0)),
              std::tuple(false, true, 2.0, -5.0, 1099511627776.0, true));
    // These conversions still check the index: 2 and -1 both lie outside 0..1.
    EXPECT_EQ(fault([&] { a.get_member_bool(2); }) + ", " + fault([&] { b.get_member_double(-1); }),
              "range 2 0..1, range -1 0..1");
}

TEST(BackedArray, ConstructionRefusesNegativeCountsAndForeignTypes) {
    std::vector<uint32_t> v{1};
    EXPECT_THROW(U32View(v.begin(), -1, TMV_UINT32), Tm_exception);
    EXPECT_THROW(U32Copy(v.begin(), -1, TMV_UINT32), Tm_exception);
    // The declared type must match the iterator's element type, so uint32 elements declared as
    // TMV_UINT8 are refused.
    EXPECT_THROW(U32View(v.begin(), 1, TMV_UINT8), Tm_exception);
}

TEST(BackedArray, ViewFollowsTheVectorCopyKeepsItsValues) {
    std::vector<uint32_t> v{10, 20};
    U32View view(v.begin(), 2, TMV_UINT32);
    U32Copy copy(v.begin(), 2, TMV_UINT32);
    // The view reads v at each access and sees 21, while the copy kept the 20 it took when it was
    // built.
    v[1] = 21;
    EXPECT_EQ(std::pair(view.get_member_uint32(1), copy.get_member_uint32(1)), std::pair(21u, 20u));
    std::unique_ptr<Tm_value> view_clone(view.clone());
    std::unique_ptr<Tm_value> copy_clone(copy.clone());
    // Each clone keeps the kind of its source: the view's clone still reads v and shows 11, and
    // the copy's clone shows 10.
    v[0] = 11;
    EXPECT_EQ(std::pair(static_cast<Tm_array&>(*view_clone).get_member_uint32(0),
                        static_cast<Tm_array&>(*copy_clone).get_member_uint32(0)),
              std::pair(11u, 10u));
    EXPECT_EQ(error_of([&] { static_cast<Tm_array&>(*view_clone).reserve(1); }),
              "reserve() is not supported by backed arrays");
    // These backed arrays compare unequal even to themselves and to their own clone.
    EXPECT_FALSE(view.equals(view));
    EXPECT_FALSE(copy.equals(*copy_clone));
}

// The walk (refusals, saved positions) is the base array's: each element reaches its type's
// operation.
TEST(BackedArray, ElementsReachTheirTypesOperations) {
    std::vector<int8_t> small{-3, 4};
    Tm_backed_array<std::vector<int8_t>::const_iterator> a(small.begin(), 2, TMV_INT8);
    Recorder r;
    // Events run [ (1), i-3 (2), i4 (3), ] (4), so event 3 is the second element.
    r.refuse_at = 3;  // the second element
    EXPECT_FALSE(a.accept(r));
    // The saved position is that element's index + 1, so the resumed walk reruns the refused
    // element and then the end.
    r.resume_at(r.saved_position());
    EXPECT_TRUE(a.accept(r));
    EXPECT_EQ(r.seen, "[ i-3 i4 ] ");
    // Index 2 is past the last index 1, so visiting it throws.
    EXPECT_THROW(a.item_accept(2, r), Tm_out_of_range_exception);
}

}  // namespace
