/*
 * Shared helpers for reading a stored value as a given kind, plus a macro that defines the typed
 * get_member_* readers for an owner class. Each generated reader calls OWNER::require with the
 * forwarded arguments and checks the result's kind through expect_kind. It then either unwraps the
 * value (numbers, bools and strings through get()) or returns a pointer to the value object itself
 * (binary, array, struct, date, file) or to the Message a message value wraps. A mismatch throws
 * Tm_type_mismatch_exception carrying both kinds and a text built from WHAT, which is evaluated
 * only on that failing path. PARAMS is a parenthesised parameter list and ARGS the matching
 * parenthesised argument list, so one macro serves owners whose readers take different keys.
 */
#pragma once

#include <string>

#include <orx/msglib/TmException.h>
#include <orx/msglib/TmTypes.h>
#include <orx/msglib/TmValue.h>

namespace orx::msglib::detail {

// Builds the error text as `what`, then the name of the stored kind, then the name of the
// requested kind, both from tm_kind_name. Being [[noreturn]] lets value-returning callers skip a
// return after calling it.
[[noreturn]] inline void kind_mismatch(const Tm_value& value, int kind, const std::string& what) {
    // The stored kind goes first and the requested kind second, so a handler can tell them apart
    // without parsing the text.
    throw Tm_type_mismatch_exception(
        value.get_kind(), kind,
        what + " is " + tm_kind_name(value.get_kind()) + ", read as " + tm_kind_name(kind));
}

// Checks that a value read as `kind` is one, naming it in the error; returns it cast. what()
// gives the text naming the value, composed only when the check fails.
template <class V, class What>
const V& expect_kind(const Tm_value& value, int kind, What&& what) {
    // Kinds must match exactly and nothing is widened: an int16 value read through the int32
    // reader throws rather than converting. The branch is marked unlikely because readers normally
    // ask for the stored kind.
    if (value.get_kind() != kind) [[unlikely]] {
        // what() runs only here, so a successful read builds no string; a lambda capturing by
        // reference is enough because it runs before expect_kind returns.
        kind_mismatch(value, kind, what());
    }
    // The static_cast relies on the check above: the caller must pair V with the class whose
    // get_kind reports `kind`. The result is a reference into the value require gave, not a copy.
    return static_cast<const V&>(value);
}

}  // namespace orx::msglib::detail

// Typed readers by name shared by Tm_struct and Message; OWNER::require(ARGS) gives the value
// and WHAT the text naming it.
#define ORX_TM_NAMED_READERS(OWNER, PARAMS, ARGS, WHAT)                                       \
    int8_t OWNER::get_member_int8 PARAMS const {                                              \
        return orx::msglib::detail::expect_kind<Tm_int8>(require ARGS, TMK_INT8,              \
                                                         [&] { return WHAT; })                \
            .get();                                                                           \
    }                                                                                         \
    uint8_t OWNER::get_member_uint8 PARAMS const {                                            \
        return orx::msglib::detail::expect_kind<Tm_uint8>(require ARGS, TMK_UINT8,            \
                                                          [&] { return WHAT; })               \
            .get();                                                                           \
    }                                                                                         \
    int16_t OWNER::get_member_int16 PARAMS const {                                            \
        return orx::msglib::detail::expect_kind<Tm_int16>(require ARGS, TMK_INT16,            \
                                                          [&] { return WHAT; })               \
            .get();                                                                           \
    }                                                                                         \
    uint16_t OWNER::get_member_uint16 PARAMS const {                                          \
        return orx::msglib::detail::expect_kind<Tm_uint16>(require ARGS, TMK_UINT16,          \
                                                           [&] { return WHAT; })              \
            .get();                                                                           \
    }                                                                                         \
    int32_t OWNER::get_member_int32 PARAMS const {                                            \
        return orx::msglib::detail::expect_kind<Tm_int32>(require ARGS, TMK_INT32,            \
                                                          [&] { return WHAT; })               \
            .get();                                                                           \
    }                                                                                         \
    uint32_t OWNER::get_member_uint32 PARAMS const {                                          \
        return orx::msglib::detail::expect_kind<Tm_uint32>(require ARGS, TMK_UINT32,          \
                                                           [&] { return WHAT; })              \
            .get();                                                                           \
    }                                                                                         \
    int64_t OWNER::get_member_int64 PARAMS const {                                            \
        return orx::msglib::detail::expect_kind<Tm_int64>(require ARGS, TMK_INT64,            \
                                                          [&] { return WHAT; })               \
            .get();                                                                           \
    }                                                                                         \
    uint64_t OWNER::get_member_uint64 PARAMS const {                                          \
        return orx::msglib::detail::expect_kind<Tm_uint64>(require ARGS, TMK_UINT64,          \
                                                           [&] { return WHAT; })              \
            .get();                                                                           \
    }                                                                                         \
    double OWNER::get_member_double PARAMS const {                                            \
        return orx::msglib::detail::expect_kind<Tm_double>(require ARGS, TMK_DOUBLE,          \
                                                           [&] { return WHAT; })              \
            .get();                                                                           \
    }                                                                                         \
    bool OWNER::get_member_bool PARAMS const {                                                \
        return orx::msglib::detail::expect_kind<Tm_bool>(require ARGS, TMK_BOOL,              \
                                                         [&] { return WHAT; })                \
            .get();                                                                           \
    }                                                                                         \
    const std::string& OWNER::get_member_string PARAMS const {                                \
        return orx::msglib::detail::expect_kind<Tm_string>(require ARGS, TMK_STRING,          \
                                                           [&] { return WHAT; })              \
            .get();                                                                           \
    }                                                                                         \
    const Tm_binary* OWNER::get_member_binary PARAMS const {                                  \
        return &orx::msglib::detail::expect_kind<Tm_binary>(require ARGS, TMK_BINARY,         \
                                                            [&] { return WHAT; });            \
    }                                                                                         \
    const Tm_array* OWNER::get_member_array PARAMS const {                                    \
        return &orx::msglib::detail::expect_kind<Tm_array>(require ARGS, TMK_ARRAY,           \
                                                           [&] { return WHAT; });             \
    }                                                                                         \
    const Tm_struct* OWNER::get_member_struct PARAMS const {                                  \
        return &orx::msglib::detail::expect_kind<Tm_struct>(require ARGS, TMK_STRUCT,         \
                                                            [&] { return WHAT; });            \
    }                                                                                         \
    const Tm_date* OWNER::get_member_date PARAMS const {                                      \
        return &orx::msglib::detail::expect_kind<Tm_date>(require ARGS, TMK_DATE,             \
                                                          [&] { return WHAT; });              \
    }                                                                                         \
    const Tm_file* OWNER::get_member_file PARAMS const {                                      \
        return &orx::msglib::detail::expect_kind<Tm_file>(require ARGS, TMK_FILE,             \
                                                          [&] { return WHAT; });              \
    }                                                                                         \
    const Message* OWNER::get_member_message PARAMS const {                                   \
        return &orx::msglib::detail::expect_kind<Tm_message_value>(require ARGS, TMK_MESSAGE, \
                                                                   [&] { return WHAT; })      \
                    .get();                                                                   \
    }
