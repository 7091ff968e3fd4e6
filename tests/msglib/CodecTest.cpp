#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <orx/msglib/Codec.h>

namespace {

using Bytes = std::vector<uint8_t>;

std::string decode_error(const Bytes& b) {
    try {
        orx::msglib::decode(b);
    } catch (const Tm_exception& e) {
        return e.what();
    }
    return "decoded";
}

template <class T>
Tm_packed_array* packed(std::vector<T> values) {
    return new Tm_packed_array(tm_simple_traits<T>::tmv, values.data(),
                               static_cast<int>(values.size()));
}

// Packed arrays of each type in turn, holding -1 (or its wrap-around) and 1.
template <class... T>
void add_packed(Tm_array* arrays) {
    (arrays->add_member_and_own(packed<T>({static_cast<T>(-1), T{1}})), ...);
}

// One member of every kind, in two groups.
Message every_kind() {
    Message m;
    m.set_use_send_member_string(true);
    m.set_msg_type(TMT_FAILED_RESPONSE);
    m.set_request_name("x.All");
    m.set_seq_num(0xFFFFFFFF);
    const TMG g = TMG_MEMBERS;
    m.add_member(g, "i8", int8_t{-128});
    m.add_member(g, "u8", uint8_t{255});
    m.add_member(g, "i16", int16_t{-32768});
    m.add_member(g, "u16", uint16_t{65535});
    m.add_member(g, "i32", std::numeric_limits<int32_t>::min());
    m.add_member(g, "u32", 0xFFFFFFFFu);
    m.add_member(g, "i64", std::numeric_limits<int64_t>::min());
    m.add_member(g, "u64", std::numeric_limits<uint64_t>::max());
    m.add_member(g, "dbl", -0.25);
    m.add_member(g, "no", false);
    m.add_member(g, "str", std::string("with\0nul", 8));
    m.add_member(g, "long", std::string(128, 'x'));  // a length of two varint bytes
    m.add_member(g, "bin", Tm_binary("\x00\xff", 2));
    m.add_member_and_own(g, "date", new Tm_date(1700000000123456));
    m.add_member_and_own(g, "file", new Tm_file("a.txt", {'h', 'i'}));
    Message inner;
    inner.set_request_name("inner");
    inner.add_member(TMG_MEMBERS, "n", 1u);
    m.add_member_and_own(g, "msg", new Tm_message_value(std::move(inner)));
    m.add_member(TMG_META, "meta", "kept");
    // Every simple type as a packed array, objects, empty arrays and a struct from a private
    // catalog (its names travel in full).
    auto* arrays = new Tm_array;
    add_packed<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, double>(
        arrays);
    auto* bools = new Tm_packed_array(TMV_BOOL);
    bools->add_member(true);
    bools->add_member(false);
    arrays->add_member_and_own(bools);
    arrays->add_member_and_own(new Tm_array);
    auto* mixed = new Tm_array;
    mixed->add_member(uint16_t{1});
    mixed->add_member("s");
    auto* own = new Tm_struct;
    own->add_member("private", true);
    mixed->add_member_and_own(own);
    arrays->add_member_and_own(mixed);
    m.add_member_and_own(g, "arrays", arrays);
    // Records of one prenamed layout, whose names the catalog carries once.
    const char* const names[] = {"configHandle", "portIndex", nullptr};
    auto* records = new Tm_array;
    for (unsigned r = 0; r < 3; ++r) {
        auto* record = new Tm_prenamed_struct;
        record->clear(names);
        record->add_member(0, r, m.get_send_member_string(g));
        record->add_member(1, static_cast<unsigned short>(r), m.get_send_member_string(g));
        records->add_member_and_own(record);
    }
    m.add_member_and_own(g, "records", records);
    m.create_send_member_string_meta();
    return m;
}

// Names go by the catalog (each once) or inline with every member.
class MsglibRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(MsglibRoundTrip, KeepsEveryKindNameOrderAndEnvelope) {
    Message m = every_kind();
    m.set_use_send_member_string(GetParam());
    const Bytes bytes = orx::msglib::encode(m);
    Message d = orx::msglib::decode(bytes);
    EXPECT_TRUE(d.equals(m));
    const std::string name = "portIndex";
    int names = 0;
    for (auto it = bytes.begin();
         (it = std::search(it, bytes.end(), name.begin(), name.end())) != bytes.end(); ++it)
        ++names;
    EXPECT_EQ(names, GetParam() ? 1 : 3);
    EXPECT_EQ(d.get_msg_type(), TMT_FAILED_RESPONSE);
    EXPECT_EQ(d.get_request_name() + " " + std::to_string(d.get_seq_num()), "x.All 4294967295");
    EXPECT_EQ(d.get_destination(), Message::kNoDestination);
    EXPECT_EQ(d.get_member_string(TMG_META, "meta"), "kept");
    EXPECT_EQ(d.get_member_string(TMG_MEMBERS, "str").size(), 8u);
    // Packed arrays stay packed, of their own element type.
    const Tm_array* arrays = d.get_member_array(TMG_MEMBERS, "arrays");
    for (int t = TMV_INT8; t <= TMV_DOUBLE; ++t) {
        int tmv = -1, count = -1;
        EXPECT_NE(arrays->get_member_array(t)->contiguous_data(tmv, count), nullptr);
        EXPECT_EQ(tmv, t);
    }
    EXPECT_TRUE(arrays->get_member_array(11)->get_member_struct(2)->get_member_bool("private"));
    EXPECT_EQ(orx::msglib::encode(d),
              orx::msglib::encode(orx::msglib::decode(orx::msglib::encode(d))));
}

INSTANTIATE_TEST_SUITE_P(NamesByCatalogOrInline, MsglibRoundTrip, ::testing::Bool());

// Hand-made encodings: the envelope of an empty request, then groups.
Bytes envelope(uint8_t groups) {
    Bytes b = {'T', 'M', 'S', 'G', 1, 1, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, groups};
    return b;
}
// Group 1 with catalog {"a"} and one member "a" whose value is value_bytes.
Bytes one_member(const Bytes& value_bytes) {
    Bytes b = envelope(1);
    Bytes g = {1, 1, 1, 'a', 1, 1};
    b.insert(b.end(), g.begin(), g.end());
    b.insert(b.end(), value_bytes.begin(), value_bytes.end());
    return b;
}

TEST(MsglibCodec, RefusesMalformedInputNamingWhatAndWhere) {
    // The hand-made form is what the encoder writes.
    Message u;
    u.set_use_send_member_string(true);
    u.add_member(TMG_MEMBERS, "a", 5u);
    ASSERT_EQ(orx::msglib::encode(u), one_member({TMK_UINT32, 5, 0, 0, 0}));

    EXPECT_EQ(decode_error({}),
              "message decode: truncated input: magic needs 4 bytes, 0 left "
              "at byte offset 0");
    EXPECT_EQ(decode_error({'X', 'M', 'S', 'G', 1}),
              "message decode: bad magic (not a message) at byte offset 0");
    Bytes trailing = one_member({TMK_BOOL, 1, 0xAA, 0xBB});
    EXPECT_EQ(decode_error(trailing),
              "message decode: 2 trailing bytes after the message at byte offset 25");
    EXPECT_EQ(decode_error(one_member({99})),
              "message decode: unknown value tag 99 at byte offset 23");
    EXPECT_EQ(decode_error(one_member({TMK_BOOL, 2})),
              "message decode: bool value 2 is neither 0 nor 1 at byte offset 24");
    EXPECT_EQ(decode_error(one_member({TMK_ARRAY, 1})),
              "message decode: array length 1 exceeds the remaining 0 bytes at byte offset 24");
    EXPECT_EQ(decode_error(one_member({TMK_ARRAY, 0xC0, 0x84, 0x3D})),  // 1,000,000 elements
              "message decode: array length 1000000 exceeds the remaining 0 bytes at byte "
              "offset 24");
    EXPECT_EQ(decode_error(one_member({orx::msglib::kTagPackedArray, TMV_UINT32, 2, 1, 0, 0, 0})),
              "message decode: packed array length 2 exceeds the remaining 4 bytes at byte "
              "offset 25");
    for (uint8_t fifth : {0x7f, 0x10})
        EXPECT_EQ(decode_error(one_member({TMK_STRING, 0xff, 0xff, 0xff, 0xff, fifth})),
                  "message decode: string length does not fit in 32 bits at byte offset 24");
    EXPECT_EQ(decode_error(envelope(17)),
              "message decode: group count 17 is larger than 16 at byte offset 16");
    EXPECT_EQ(decode_error(one_member({orx::msglib::kTagPackedArray, 12, 0})),
              "message decode: unknown packed element type 12 at byte offset 24");
    Bytes bad_ref = envelope(1);
    bad_ref.insert(bad_ref.end(), {1, 1, 1, 'a', 1, 2, TMK_BOOL, 0});
    EXPECT_EQ(decode_error(bad_ref),
              "message decode: member name index 1 is outside the catalog of 1 names at byte "
              "offset 22");
    Bytes dup = envelope(1);
    dup.insert(dup.end(), {1, 2, 1, 'a', 1, 'a', 0});
    EXPECT_EQ(decode_error(dup), "message decode: duplicate catalog name 'a' at byte offset 21");
    Bytes version = envelope(0);
    version[4] = 2;
    EXPECT_EQ(decode_error(version), "message decode: unsupported wire version 2 at byte offset 4");
    Bytes groups = envelope(2);
    groups.insert(groups.end(), {1, 0, 0, 1, 0, 0});
    EXPECT_EQ(decode_error(groups),
              "message decode: group id 1 is not ascending at byte offset 20");
}

TEST(MsglibCodec, EveryTruncationAndNestingBeyondTheLimitIsRefused) {
    Bytes full = orx::msglib::encode(every_kind());
    for (size_t n = 0; n < full.size(); ++n) {
        Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        std::string error = decode_error(cut);
        EXPECT_NE(error.find("at byte offset"), std::string::npos) << n << ": " << error;
    }
    // Arrays nested 63 deep (64 levels with the message) decode; one more is refused, and the
    // encoder refuses to write such a message at all.
    auto nested = [](int n) {
        Bytes b = one_member({});
        for (int i = 1; i < n; ++i)
            b.insert(b.end(), {TMK_ARRAY, 1});
        b.insert(b.end(), {TMK_ARRAY, 0});
        return b;
    };
    EXPECT_EQ(decode_error(nested(63)), "decoded");
    EXPECT_EQ(decode_error(nested(64)),
              "message decode: values nested deeper than 64 levels at byte offset 149");
    auto* top = new Tm_array;
    Tm_array* cur = top;
    for (int i = 0; i < 70; ++i) {
        auto* next = new Tm_array;
        cur->add_member_and_own(next);
        cur = next;
    }
    Message m;
    m.add_member_and_own(TMG_MEMBERS, "deep", top);
    EXPECT_THROW(orx::msglib::encode(m), Tm_exception);
}

// A message's decoded values take memory in proportion to its bytes: many tiny values (empty
// arrays and structures, here and in nested messages) are refused before they are all built,
// while as many bytes of ordinary values decode.
TEST(MsglibCodec, DecodedSizeIsBoundedByTheInputLength) {
    auto varint = [](Bytes& b, size_t v) {
        for (; v >= 0x80; v >>= 7)
            b.push_back(static_cast<uint8_t>(v | 0x80));
        b.push_back(static_cast<uint8_t>(v));
    };
    auto bomb = [&](uint8_t empty_kind, int n) {
        Bytes b = one_member({TMK_ARRAY});
        varint(b, static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            b.insert(b.end(), {empty_kind, 0});
        return b;
    };
    for (uint8_t kind : {uint8_t{TMK_ARRAY}, uint8_t{TMK_STRUCT}}) {
        const std::string error = decode_error(bomb(kind, 2000000));
        EXPECT_NE(error.find("decoded values would take more than"), std::string::npos) << error;
        EXPECT_NE(error.find("per byte of the 4000027-byte message"), std::string::npos) << error;
        // Fewer of them fit in the allowance every message has.
        EXPECT_EQ(decode_error(bomb(kind, 100000)), "decoded");
    }
    // The same bomb inside a nested message counts against the outer message's budget.
    Bytes inner = bomb(TMK_ARRAY, 2000000);
    Bytes outer = one_member({TMK_MESSAGE});
    varint(outer, inner.size());
    outer.insert(outer.end(), inner.begin(), inner.end());
    EXPECT_NE(decode_error(outer).find("decoded values would take more than"), std::string::npos);

    // Ordinary values of the same size decode: numbers, strings, packed arrays.
    Message ok;
    auto* numbers = new Tm_array;
    for (int i = 0; i < 2000000; ++i)  // 10 MB, past the allowance
        numbers->add_member_and_own(new Tm_uint32(static_cast<uint32_t>(i)));
    ok.add_member_and_own(TMG_MEMBERS, "numbers", numbers);
    auto* strings = new Tm_array;
    for (int i = 0; i < 100000; ++i)
        strings->add_member_and_own(new Tm_string("name-" + std::to_string(i)));
    ok.add_member_and_own(TMG_MEMBERS, "strings", strings);
    ok.add_member_and_own(TMG_MEMBERS, "packed", packed(std::vector<uint8_t>(1000000, 7)));
    const Bytes bytes = orx::msglib::encode(ok);
    EXPECT_EQ(decode_error(bytes), "decoded");
}

// Decoded messages keep their values and the lists inside them (structure members, array
// elements, packed numbers) in the message's arena: such lists grow like heap ones, and copies,
// clones and messages decoded on other threads outlive the arena they came from.
TEST(MsglibArena, ContainersGrowPastAnyBlockAndWhatIsTakenOutOutlivesTheArena) {
    Message m;
    Tm_arena& arena = m.get_arena();
    auto* s = new (arena) Tm_struct(m.get_send_member_string(TMG_MEMBERS), arena);
    s->reserve(2);
    auto* a = new (arena) Tm_array(arena);
    for (int i = 0; i < 3000; ++i) {
        // Appended rather than "m" + std::to_string(i): GCC 12 at -O3 reports a false -Wrestrict.
        s->add_member(std::string("m").append(std::to_string(i)), i);
        a->add_member(std::to_string(i));
    }
    // More than one arena block in one request, then growth past it.
    const uint32_t first[] = {5, 6, 7};
    auto* q = new (arena) Tm_packed_array(TMV_UINT32, first, 3, arena);
    for (uint32_t i = 0; i < 60000; ++i)
        q->add_member(i);
    a->add_member_and_own(new Tm_packed_array(TMV_UINT8, "\x01\x02", 2));
    s->add_member_and_own("a", a);
    m.add_member_and_own(TMG_MEMBERS, "s", s);
    m.add_member_and_own(TMG_MEMBERS, "q", q);
    EXPECT_EQ(q->get_member_uint32(60002), 59999u);

    const Bytes bytes = orx::msglib::encode(m);
    std::unique_ptr<Tm_value> clone;
    std::unique_ptr<Message> copy;
    Message moved;
    {
        Message d = orx::msglib::decode(bytes);
        clone.reset(d.get_member_struct(TMG_MEMBERS, "s")->clone());
        copy = std::make_unique<Message>(d);
        moved = std::move(d);  // the arena goes along with the values
    }
    EXPECT_TRUE(clone->equals(*s) && copy->equals(m) && moved.equals(m));
    std::vector<Message> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Later decodes reuse the blocks of earlier ones; the last one leaves the thread.
        threads.emplace_back([&bytes, &result] {
            for (int round = 0; round < 3; ++round)
                result = orx::msglib::decode(bytes);
        });
    }
    for (auto& t : threads)
        t.join();
    for (const Message& result : results)
        EXPECT_TRUE(result.equals(m));
    results.clear();  // blocks made on the threads are freed or cached here
    EXPECT_TRUE(orx::msglib::decode(bytes).equals(m));

    // Requests the arena cannot serve are refused, not wrapped around to a tiny block.
    EXPECT_THROW(arena.allocate(std::numeric_limits<size_t>::max() - 4), std::bad_alloc);
    Tm_arena_allocator<uint64_t> alloc(&arena);
    EXPECT_THROW(static_cast<void>(alloc.allocate(std::numeric_limits<size_t>::max() / 4)),
                 std::bad_array_new_length);
}

}  // namespace
