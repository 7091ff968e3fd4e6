#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>
#include <orx/msglib/TmStruct.h>

namespace msgsets_test {

// What the far side sees: the message through the codec.
inline Message over_wire(const Message& m) {
    return orx::msglib::decode(orx::msglib::encode(m));
}

// "kind" of a value as the tests spell it: uint16, string, struct, uint8[] (numbers), array.
inline std::string kind_of(const Tm_value& v) {
    int tmv = -1, count = 0;
    if (v.get_kind() == TMK_ARRAY)
        return static_cast<const Tm_array&>(v).contiguous_data(tmv, count)
                   ? std::string(tm_kind_name(tmv)) + "[]"
                   : "array";
    return tm_kind_name(v.get_kind());
}

// "name:kind name:kind ..." of a structure's members (or group 1 of a message), in order.
template <class S, class... G>
std::string layout(const S& s, G... group) {
    std::string out;
    for (int i = 0; i < s.get_member_count(group...); ++i)
        out += (i ? " " : "") + s.get_member_name(group..., i) + ":" +
               kind_of(*s.get_member(group..., i));
    return out;
}
inline std::string layout(const Message& m) {
    return layout(m, TMG_MEMBERS);
}

// Sends record r as a structure; gives the far side's layout and the record read back from it.
template <class R, class ToStruct, class FromStruct>
std::pair<std::string, R> send_record(const R& r, ToStruct to_struct, FromStruct from_struct) {
    Message m;
    m.set_use_send_member_string(true);
    auto* catalog = m.get_send_member_string(TMG_MEMBERS);
    m.add_member_and_own(TMG_MEMBERS, "record",
                         to_struct(new Tm_prenamed_struct(catalog), &r, true, catalog));
    const Message back = over_wire(m);
    R out{};
    from_struct(back.get_member_struct(TMG_MEMBERS, "record"), &out);
    return {layout(*back.get_member_struct(TMG_MEMBERS, "record")), out};
}

// Builds a message with create(&m, args..., true), checks what the far side receives (name,
// member layout) and that parse reads the same values back from it. Gives the far side's message.
template <class Create, class Parse, class... A>
Message expect_round_trip(const std::string& name, const std::string& expected_layout,
                          Create create, Parse parse, const A&... args) {
    Message m;
    create(&m, args..., true);
    Message back = over_wire(m);
    EXPECT_EQ(back.get_request_name() + " " + layout(back), name + " " + expected_layout);
    std::tuple<A...> read{};
    std::apply([&](auto&... out) { parse(&back, &out...); }, read);
    EXPECT_EQ(read, std::tuple<A...>(args...)) << name;
    return back;
}

template <class F>
std::string error_of(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace msgsets_test
