// Decodes arbitrary bytes and hands the message to every reader of the message sets: each must
// either read it or refuse it with Tm_exception, never crash, hang or allocate without bound.
// What a reader accepts must survive being built again and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <orx/msglib/Codec.h>
#include <orx/msgsets/responder_1.h>
#include "../FuzzMessages.h"

namespace {

using fuzz::broken;

// Runs a parser and ignores only Tm_exception. Any other exception, crash or hang escapes to the
// fuzzer.
template <class F>
void attempt(F f) {
    try {
        f();
    } catch (const Tm_exception&) {
    }
}

// Reads with parse, rebuilds with build, reads again: the two reads must agree.
template <class T, class Parse, class Build>
void stable(const Message& m, Parse parse, Build build) {
    // Value-initialised, so fields a parse does not set hold the same value in both records.
    T first{};
    try {
        // A refusal from the first read ends the check. It is the usual outcome, since a message
        // rarely has this request's shape.
        parse(&m, &first);
    } catch (const Tm_exception&) {
        return;
    }
    Message again;
    // From here nothing is caught. Once a record was read, building it, encoding, decoding and
    // reading it again must all succeed, or the exception ends the run.
    build(&again, first);
    Message decoded = orx::msglib::decode(orx::msglib::encode(again));
    T second{};
    parse(&decoded, &second);
    // Only operator== of the record type is needed.
    if (!(first == second)) {
        broken("a record read from a message reads back differently after a rebuild");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes the codec refuses go no further.
    std::optional<Message> decoded = fuzz::DecodeInput(data, size);
    if (!decoded)
        return 0;
    const Message& m = *decoded;
    using namespace responder_1_bll;
    namespace st = Stats_1_bll;
    namespace ifs = IFSETUP_1_bll;
    // Outputs shared by the parsers below. Each parser's result is discarded, so only whether it
    // returns or throws is tested.
    uint32_t id = 0, interval = 0;
    bool enable = false;
    std::string db;
    std::vector<uint32_t> u32a, u32b;
    std::vector<std::string> commands;
    std::vector<st::commandResult_s> results;
    std::vector<st::commandResultFaster_s> faster;
    st::tableEventData_s event;
    st::tableEventProperties_s props;
    std::vector<ifs::NetworkInterfaceStack_s> stacks;
    std::vector<ifs::ifSetupLibParam_t> params;
    std::vector<ifs::ifSetupLibParamType_t> types;
    std::vector<ifs::GroupMemberConfig_s> groups;

    stable<std::vector<respConfig_s>>(
        m, parse_req_ConfigResponder,
        [](Message* out, const auto& v) { create_req_ConfigResponder(out, v, true); });
    stable<std::vector<errorMsg_s>>(m, parse_resp_ConfigResponder, [](Message* out, const auto& v) {
        create_resp_ConfigResponder(out, v, true);
    });
    stable<std::vector<uint32_t>>(
        m, parse_req_Start, [](Message* out, const auto& v) { create_req_Start(out, v, false); });
    // Both lambdas capture id by reference. The parse stores the request's id and the build reads
    // it back, so the rebuilt request carries the same id, which the second parse writes again.
    stable<std::vector<st::commandResultFaster_s>>(
        m, [&](const Message* in, auto* out) { st::parse_req_DoSQLNotifyFaster(in, &id, out); },
        [&](Message* out, const auto& v) {
            responder_1_bll::create_req_DoSQLNotifyFaster(out, id, v, true);
        });
    stable<std::vector<st::commandResult_s>>(
        m, st::parse_resp_DoSQL,
        [](Message* out, const auto& v) { st::create_resp_DoSQL(out, v, true); });
    stable<st::tableEventData_s>(
        m, [&](const Message* in, auto* out) { st::parse_req_TableEventNotify(in, &id, out); },
        [&](Message* out, const auto& v) {
            responder_1_bll::create_req_TableEventNotify(out, id, v, true);
        });
    stable<std::vector<ifs::NetworkInterfaceStack_s>>(
        m, ifs::parse_req_ConfigInterfaces, [](Message* out, const auto& v) {
            responder_1_bll::create_req_ConfigInterfaces(out, v, true);
        });
    stable<std::vector<ifs::ifSetupLibParam_t>>(
        m, ifs::parse_req_SetInterfaceLibParams, [](Message* out, const auto& v) {
            responder_1_bll::create_req_SetInterfaceLibParams(out, v, true);
        });
    stable<std::vector<ifs::GroupMemberConfig_s>>(
        m, ifs::parse_req_SetGroupMembership, [](Message* out, const auto& v) {
            responder_1_bll::create_req_SetGroupMembership(out, v, true);
        });

    // The parsers from here on are checked only for returning or refusing with Tm_exception. Their
    // outputs are not rebuilt or compared.
    const Message* p = &m;
    attempt([&] { parse_resp_RemoveResponder(p); });
    attempt([&] { parse_req_RemoveResponder(p, &u32a); });
    attempt([&] { parse_req_Stop(p, &u32a); });
    attempt([&] { parse_req_ClearResult(p, &u32a); });
    // The responder_1_bll readers of DoSQLNotify, DoSQLNotifyFaster and TableEventNotify are tried
    // here, next to the st readers checked for stability above.
    attempt([&] { responder_1_bll::parse_req_DoSQLNotify(p, &id, &results); });
    attempt([&] { responder_1_bll::parse_req_DoSQLNotifyFaster(p, &id, &faster); });
    attempt([&] { responder_1_bll::parse_req_TableEventNotify(p, &id, &event); });
    attempt([&] { st::parse_req_DoSQLDatabaseFaster(p, &db, &commands); });
    attempt([&] { st::parse_resp_DoSQLFaster(p, &faster); });
    attempt([&] { st::parse_resp_DoSQLDatabase(p, &results); });
    attempt([&] { st::parse_req_RequestDoSQLNotificationFaster(p, &id, &interval, &commands); });
    attempt([&] { st::parse_req_EnableDoSQLNotification(p, &id, &enable); });
    attempt([&] { st::parse_req_RequestTableEventNotification(p, &id, &interval, &props); });
    attempt([&] { st::parse_resp_EnableTableEventNotification(p); });
    attempt([&] { ifs::parse_req_GetInterfaceLibParams(p, &types); });
    attempt([&] { ifs::parse_resp_GetInterfaceLibParams(p, &params); });
    attempt([&] { ifs::parse_req_ConfigInterfacesWithIlHandle(p, &u32a, &stacks, &u32b); });
    attempt([&] { ifs::parse_req_UpdateInterfaces(p, &u32a, &stacks, &u32b); });
    attempt([&] { ifs::parse_resp_GetStackedInterfaces(p, &u32a, &stacks); });
    attempt([&] { ifs::parse_resp_ConfigInterfaces(p, &u32a); });
    // Always 0. Problems surface only through broken or an escaping exception.
    return 0;
}
