#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <orx/msglib/Codec.h>

// Decoded messages keep their values and the lists inside them (structure members, array
// elements, packed numbers) in the message's arena. These cases check that such storage never
// outlives the arena and that arena containers grow like heap ones.
namespace {

// count records of {handle, filter, payload}: large enough for many arena blocks.
std::vector<uint8_t> records(int count) {
    Message m;
    auto* list = new Tm_array;
    std::vector<uint8_t> payload(100);
    for (int r = 0; r < count; ++r) {
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(r + static_cast<int>(i));
        auto* s = new Tm_struct;
        s->add_member("filter", "a filter longer than a short string " + std::to_string(r));
        s->add_member_and_own("payload", new Tm_packed_array(TMV_UINT8, payload.data(), r % 100));
        list->add_member_and_own(s);
    }
    m.add_member_and_own(TMG_MEMBERS, "list", list);
    return msglib::encode(m);
}

void expect_record(const Tm_struct& s, int r) {
    EXPECT_EQ(s.get_member_string("filter"),
              "a filter longer than a short string " + std::to_string(r));
    const Tm_array* payload = s.get_member_array("payload");
    ASSERT_EQ(payload->get_member_count(), r % 100);
    EXPECT_EQ(payload->get_member_uint8(r % 100 - 1), static_cast<uint8_t>(r + r % 100 - 1));
}

TEST(MsglibArena, CopiesClonesAndMessagesDecodedOnOtherThreadsOutliveTheirArena) {
    const std::vector<uint8_t> bytes = records(600);
    std::unique_ptr<Tm_value> list, record;
    std::unique_ptr<Message> copy;
    {
        Message d = msglib::decode(bytes);
        list.reset(d.get_member_array(TMG_MEMBERS, "list")->clone());
        record.reset(d.get_member_array(TMG_MEMBERS, "list")->get_member_struct(7)->clone());
        copy = std::make_unique<Message>(d);
        Message moved;
        moved = std::move(d);  // the arena goes along with the values
        expect_record(*moved.get_member_array(TMG_MEMBERS, "list")->get_member_struct(9), 9);
    }
    expect_record(*static_cast<const Tm_array&>(*list).get_member_struct(599), 599);
    expect_record(static_cast<const Tm_struct&>(*record), 7);
    expect_record(*copy->get_member_array(TMG_MEMBERS, "list")->get_member_struct(3), 3);

    std::vector<Message> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Later decodes reuse the blocks of earlier ones; the last one leaves the thread.
        threads.emplace_back([&bytes, &result] {
            for (int round = 0; round < 3; ++round)
                result = msglib::decode(bytes);
        });
    }
    for (auto& t : threads)
        t.join();
    for (const Message& m : results)
        expect_record(*m.get_member_array(TMG_MEMBERS, "list")->get_member_struct(599), 599);
    results.clear();  // blocks made on the threads are freed or cached here
    const Message again = msglib::decode(bytes);
    expect_record(*again.get_member_array(TMG_MEMBERS, "list")->get_member_struct(321), 321);
}

TEST(MsglibArena, ContainersInAnArenaGrowPastTheirReserveAndAnyBlock) {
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
    m.add_member_and_own(TMG_MEMBERS, "s", s);
    m.add_member_and_own(TMG_MEMBERS, "a", a);
    m.add_member_and_own(TMG_MEMBERS, "q", q);
    EXPECT_TRUE(msglib::decode(msglib::encode(m)).equals(m));
    EXPECT_EQ(q->get_member_uint32(60002), 59999u);

    // Requests the arena cannot serve are refused, not wrapped around to a tiny block.
    EXPECT_THROW(arena.allocate(std::numeric_limits<size_t>::max() - 4), std::bad_alloc);
    Tm_arena_allocator<uint64_t> alloc(&arena);
    EXPECT_THROW(static_cast<void>(alloc.allocate(std::numeric_limits<size_t>::max() / 4)),
                 std::bad_array_new_length);
}

}  // namespace
