/*
 * Builds and reads the responder set's own requests and answers, gives byte-level helpers for COPY
 * and ADD modifiers, and builds statistics and interface-setup requests under responder_1 names.
 * The set's own requests go through begin, put and finish with a name from the request namespace.
 * Readers fill a local vector and move it into the output only after get returns. Requests of the
 * other two sets are built by those sets' builders inside carried, which prepares the message,
 * runs the builder and then stamps the responder name on it. Notification readers hand the message
 * straight to the statistics readers.
 */
#include "responder_1.h"

#include <bit>

namespace responder_1_bll {

using namespace orx::msgsets::wire;

// Names for the modifier opcodes, ended by the {0, nullptr} entry. The real codes are 16 to 18, so
// the terminator's 0 collides with none of them.
const tm_enum_map em_EnumOperType[] = {
    {SET_VALUE, "SET_VALUE"}, {COPY, "COPY"}, {ADD, "ADD"}, {0, nullptr}};

// Most significant byte first: from = 0x00000102 gives {0x00, 0x00, 0x01, 0x02}. Each cast keeps
// only the low eight bits of the shifted value.
std::vector<uint8_t> copy_from_to_value(uint32_t from) {
    return {static_cast<uint8_t>(from >> 24), static_cast<uint8_t>(from >> 16),
            static_cast<uint8_t>(from >> 8), static_cast<uint8_t>(from)};
}

// Inverse of copy_from_to_value. A Value of any length other than kCopyFromBytes returns false and
// leaves *from unchanged; {0x00, 0x00, 0x01, 0x02} gives 258.
bool copy_from_of_value(const std::vector<uint8_t>& value, uint32_t* from) {
    if (value.size() != kCopyFromBytes)
        return false;
    *from = uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 | uint32_t{value[2]} << 8 |
            uint32_t{value[3]};
    return true;
}

bool add_value_fits_mask(const std::vector<uint8_t>& value, const std::vector<uint8_t>& mask,
                         uint64_t* bits) {
    // count is the number of bits the Mask selects, whether or not they are contiguous. Only this
    // count matters, not where the bits sit.
    uint64_t count = 0;
    for (uint8_t b : mask)
        count += static_cast<uint64_t>(std::popcount(b));
    // bits is written before the check, so the caller gets the count even when the result is
    // false.
    if (bits != nullptr)
        *bits = count;
    // Bit i counts up from the least significant bit of the last Value byte, matching right
    // alignment: byte value.size()-1-i/8, bit i%8. Any set bit at position count or above fails.
    // Example: Mask {0x0F} gives count 4; Value {0x0F} passes, and Value {0x10} fails at i = 4. A
    // Value of at most count bits never enters the loop and passes, and an empty Mask allows only
    // all-zero Values.
    for (uint64_t i = count; i < 8 * value.size(); ++i) {
        if (value[value.size() - 1 - i / 8] >> (i % 8) & 1)
            return false;
    }
    return true;
}

// Member lists of the responder records, in the same order as the struct fields in the header.
ORX_MSGSET_RECORD_WIRE(FrameResponseModifier, Opcode, Offset, Mask, Value)
ORX_MSGSET_RECORD_WIRE(respProfile, payload, portIndex, delay, modifierArray)
ORX_MSGSET_RECORD_WIRE(respConfig, configHandle, filterExpr, vifHandle, responseArray)
ORX_MSGSET_RECORD_WIRE(errorMsg, configHandle, errorString)
ORX_MSGSET_RECORD_WIRE(FrameResponseResults, PrimaryHandle, MatchedRxFrameCount, TxFrameCount,
                       SecondaryHandle, RxFrameRate)

namespace {

// Shared by remove, start, stop and clear: each of these requests is a single handleList member
// under the given name.
void handle_request(Message* m, const char* name, const std::vector<uint32_t>& handles, bool copy) {
    begin(m, TMT_REQUEST, name);
    put(m, "handleList", handles, copy);
    finish(m);
}

// A named response with no members, used by the same four requests.
void empty_response(Message* m, const char* name) {
    begin(m, TMT_RESPONSE, name);
    finish(m);
}

// get fills a local vector first, so if it throws, *handles keeps its old contents. On success the
// old contents are replaced, not appended to.
void read_handles(const Message* m, std::vector<uint32_t>* handles) {
    std::vector<uint32_t> read;
    get(m, "handleList", &read);
    *handles = std::move(read);
}

// A request of another set: built by that set, then named here.
template <class Build>
void carried(Message* m, const char* name, Build build) {
    // A null message is rejected, with the request name in the text, before the other set's
    // builder runs.
    if (m == nullptr) {
        throw Tm_exception(std::string("no message to build for ") + name);
    }
    // Set before the carried builder runs, so that builder already works on a message with this
    // setting.
    m->set_use_send_member_string(true);
    build();
    // Naming comes last, after the builder has run with its own name, which is null for the
    // statistics set. If the builder throws, this helper leaves the message without the responder
    // name.
    m->set_request_name(name);
}

}  // namespace

void create_req_ConfigResponder(Message* m, const std::vector<respConfig_s>& configs, bool copy) {
    // The answer to this request is built under the same request name.
    begin(m, TMT_REQUEST, request::ConfigResponder);
    put(m, "configList", configs, copy);
    finish(m);
}

// No type check before reading, unlike parse_resp_ConfigResponder. The result is moved in only
// after get returns, so a throwing get leaves *configs untouched.
void parse_req_ConfigResponder(const Message* m, std::vector<respConfig_s>* configs) {
    std::vector<respConfig_s> read;
    get(m, "configList", &read);
    *configs = std::move(read);
}

void create_resp_ConfigResponder(Message* m, const std::vector<errorMsg_s>& errors, bool copy) {
    begin(m, TMT_RESPONSE, request::ConfigResponder);
    put(m, "errorList", errors, copy);
    finish(m);
}

void parse_resp_ConfigResponder(const Message* m, std::vector<errorMsg_s>* errors) {
    // Checks that the message is a response before reading errorList.
    expect_type(m, TMT_RESPONSE);
    std::vector<errorMsg_s> read;
    get(m, "errorList", &read);
    *errors = std::move(read);
}

void create_req_RemoveResponder(Message* m, const std::vector<uint32_t>& handles, bool copy) {
    // The four handle-list requests differ only in their name. Their readers are identical, so a
    // reader cannot tell one of these requests from another.
    handle_request(m, request::RemoveResponder, handles, copy);
}
void create_req_Start(Message* m, const std::vector<uint32_t>& handles, bool copy) {
    handle_request(m, request::Start, handles, copy);
}
void create_req_Stop(Message* m, const std::vector<uint32_t>& handles, bool copy) {
    handle_request(m, request::Stop, handles, copy);
}
void create_req_ClearResult(Message* m, const std::vector<uint32_t>& handles, bool copy) {
    handle_request(m, request::ClearResult, handles, copy);
}
void parse_req_RemoveResponder(const Message* m, std::vector<uint32_t>* handles) {
    read_handles(m, handles);
}
void parse_req_Start(const Message* m, std::vector<uint32_t>* handles) {
    read_handles(m, handles);
}
void parse_req_Stop(const Message* m, std::vector<uint32_t>* handles) {
    read_handles(m, handles);
}
void parse_req_ClearResult(const Message* m, std::vector<uint32_t>* handles) {
    read_handles(m, handles);
}
void create_resp_RemoveResponder(Message* m) {
    empty_response(m, request::RemoveResponder);
}
void create_resp_Start(Message* m) {
    empty_response(m, request::Start);
}
void create_resp_Stop(Message* m) {
    empty_response(m, request::Stop);
}
void create_resp_ClearResult(Message* m) {
    empty_response(m, request::ClearResult);
}
void parse_resp_RemoveResponder(const Message* m) {
    // The empty answers have nothing to read; only the type is checked, not the request name.
    expect_type(m, TMT_RESPONSE);
}
void parse_resp_Start(const Message* m) {
    expect_type(m, TMT_RESPONSE);
}
void parse_resp_Stop(const Message* m) {
    expect_type(m, TMT_RESPONSE);
}
void parse_resp_ClearResult(const Message* m) {
    expect_type(m, TMT_RESPONSE);
}

// Statistics ------------------------------------------------------------------------------------

namespace st = Stats_1_bll;

void create_req_DoSQL(Message* m, const std::vector<std::string>& commands, bool copy) {
    // The lambda captures by reference; carried runs it at once, while the captured arguments are
    // still alive.
    carried(m, request::DoSQL, [&] { st::create_req_DoSQL(m, commands, copy); });
}
void create_req_DoSQLFaster(Message* m, const std::vector<std::string>& commands, bool copy) {
    carried(m, request::DoSQLFaster, [&] { st::create_req_DoSQLFaster(m, commands, copy); });
}
void create_req_DoSQLDatabase(Message* m, const std::string& dbName,
                              const std::vector<std::string>& commands, bool copy) {
    carried(m, request::DoSQLDatabase,
            [&] { st::create_req_DoSQLDatabase(m, dbName, commands, copy); });
}
void create_req_DoSQLDatabaseFaster(Message* m, const std::string& dbName,
                                    const std::vector<std::string>& commands, bool copy) {
    carried(m, request::DoSQLDatabaseFaster,
            [&] { st::create_req_DoSQLDatabaseFaster(m, dbName, commands, copy); });
}
void create_req_RequestDoSQLNotification(Message* m, uint32_t id, uint32_t intervalMS,
                                         const std::vector<std::string>& commands, bool copy) {
    carried(m, request::RequestDoSQLNotification,
            [&] { st::create_req_RequestDoSQLNotification(m, id, intervalMS, commands, copy); });
}
void create_req_RequestDoSQLNotificationFaster(Message* m, uint32_t id, uint32_t intervalMS,
                                               const std::vector<std::string>& commands,
                                               bool copy) {
    carried(m, request::RequestDoSQLNotificationFaster, [&] {
        st::create_req_RequestDoSQLNotificationFaster(m, id, intervalMS, commands, copy);
    });
}
void create_req_DeleteDoSQLNotification(Message* m, uint32_t id, bool copy) {
    carried(m, request::DeleteDoSQLNotification,
            [&] { st::create_req_DeleteDoSQLNotification(m, id, copy); });
}
void create_req_DeleteDoSQLNotificationFaster(Message* m, uint32_t id, bool copy) {
    carried(m, request::DeleteDoSQLNotificationFaster,
            [&] { st::create_req_DeleteDoSQLNotificationFaster(m, id, copy); });
}
void create_req_EnableDoSQLNotification(Message* m, uint32_t id, bool enable, bool copy) {
    carried(m, request::EnableDoSQLNotification,
            [&] { st::create_req_EnableDoSQLNotification(m, id, enable, copy); });
}
void create_req_EnableDoSQLNotificationFaster(Message* m, uint32_t id, bool enable, bool copy) {
    carried(m, request::EnableDoSQLNotificationFaster,
            [&] { st::create_req_EnableDoSQLNotificationFaster(m, id, enable, copy); });
}
void create_req_RequestTableEventNotification(Message* m, uint32_t id, uint32_t intervalMS,
                                              const st::tableEventProperties_s& props, bool copy) {
    carried(m, request::RequestTableEventNotification,
            [&] { st::create_req_RequestTableEventNotification(m, id, intervalMS, props, copy); });
}
void create_req_DeleteTableEventNotification(Message* m, uint32_t id, bool copy) {
    carried(m, request::DeleteTableEventNotification,
            [&] { st::create_req_DeleteTableEventNotification(m, id, copy); });
}
void create_req_EnableTableEventNotification(Message* m, uint32_t id, bool enable, bool copy) {
    carried(m, request::EnableTableEventNotification,
            [&] { st::create_req_EnableTableEventNotification(m, id, enable, copy); });
}

void create_req_DoSQLNotify(Message* m, uint32_t id,
                            const std::vector<st::commandResult_s>& results, bool copy) {
    carried(m, request::DoSQLNotify, [&] { st::create_req_DoSQLNotify(m, id, results, copy); });
}
void create_req_DoSQLNotifyFaster(Message* m, uint32_t id,
                                  const std::vector<st::commandResultFaster_s>& results,
                                  bool copy) {
    carried(m, request::DoSQLNotifyFaster,
            [&] { st::create_req_DoSQLNotifyFaster(m, id, results, copy); });
}
void create_req_TableEventNotify(Message* m, uint32_t id, const st::tableEventData_s& data,
                                 bool copy) {
    carried(m, request::TableEventNotify,
            [&] { st::create_req_TableEventNotify(m, id, data, copy); });
}
void parse_req_DoSQLNotify(const Message* m, uint32_t* id,
                           std::vector<st::commandResult_s>* results) {
    // The statistics reader is used as it is, because reading involves only the id and results
    // members, not the request name.
    st::parse_req_DoSQLNotify(m, id, results);
}
void parse_req_DoSQLNotifyFaster(const Message* m, uint32_t* id,
                                 std::vector<st::commandResultFaster_s>* results) {
    st::parse_req_DoSQLNotifyFaster(m, id, results);
}
void parse_req_TableEventNotify(const Message* m, uint32_t* id, st::tableEventData_s* data) {
    st::parse_req_TableEventNotify(m, id, data);
}

// Interface setup -------------------------------------------------------------------------------

namespace ifs = IFSETUP_1_bll;

void create_req_SetInterfaceLibParams(Message* m, const std::vector<ifs::ifSetupLibParam_t>& params,
                                      bool copy) {
    // Interface-setup requests are wrapped the same way: each keeps the interface-setup set's
    // members and gets its responder_1 name last.
    carried(m, request::SetInterfaceLibParams,
            [&] { ifs::create_req_SetInterfaceLibParams(m, params, copy); });
}
void create_req_GetInterfaceLibParams(Message* m,
                                      const std::vector<ifs::ifSetupLibParamType_t>& types,
                                      bool copy) {
    carried(m, request::GetInterfaceLibParams,
            [&] { ifs::create_req_GetInterfaceLibParams(m, types, copy); });
}
void create_req_ConfigInterfaces(Message* m,
                                 const std::vector<ifs::NetworkInterfaceStack_s>& stacks,
                                 bool copy) {
    carried(m, request::ConfigInterfaces,
            [&] { ifs::create_req_ConfigInterfaces(m, stacks, copy); });
}
void create_req_ConfigInterfacesWithIlHandle(
    Message* m, const std::vector<uint32_t>& ilHandles,
    const std::vector<ifs::NetworkInterfaceStack_s>& stacks, const std::vector<uint32_t>& options,
    bool copy) {
    // Handles, stacks and options go to the interface-setup builder unchanged; this wrapper adds
    // no member of its own.
    carried(m, request::ConfigInterfacesWithIlHandle, [&] {
        ifs::create_req_ConfigInterfacesWithIlHandle(m, ilHandles, stacks, options, copy);
    });
}
void create_req_DeleteInterfaces(Message* m, const std::vector<uint32_t>& ilHandles, bool copy) {
    carried(m, request::DeleteInterfaces,
            [&] { ifs::create_req_DeleteInterfaces(m, ilHandles, copy); });
}
void create_req_GetInterfaces(Message* m, const std::vector<uint32_t>& ifHandles, bool copy) {
    carried(m, request::GetInterfaces, [&] { ifs::create_req_GetInterfaces(m, ifHandles, copy); });
}
void create_req_GetStackedInterfaces(Message* m, const std::vector<uint32_t>& ifHandles,
                                     bool copy) {
    carried(m, request::GetStackedInterfaces,
            [&] { ifs::create_req_GetStackedInterfaces(m, ifHandles, copy); });
}
void create_req_UpdateInterfaces(Message* m, const std::vector<uint32_t>& ifHandles,
                                 const std::vector<ifs::NetworkInterfaceStack_s>& stacks,
                                 const std::vector<uint32_t>& options, bool copy) {
    carried(m, request::UpdateInterfaces,
            [&] { ifs::create_req_UpdateInterfaces(m, ifHandles, stacks, options, copy); });
}
void create_req_AttachInterfaces(Message* m, const std::vector<uint32_t>& ifHandles, bool copy) {
    carried(m, request::AttachInterfaces,
            [&] { ifs::create_req_AttachInterfaces(m, ifHandles, copy); });
}
void create_req_DetachInterfaces(Message* m, const std::vector<uint32_t>& ifHandles, bool copy) {
    carried(m, request::DetachInterfaces,
            [&] { ifs::create_req_DetachInterfaces(m, ifHandles, copy); });
}
void create_req_SetGroupMembership(Message* m, const std::vector<ifs::GroupMemberConfig_s>& configs,
                                   bool copy) {
    // The group-membership configs are passed straight through to the interface-setup builder,
    // which puts every member of the message.
    carried(m, request::SetGroupMembership,
            [&] { ifs::create_req_SetGroupMembership(m, configs, copy); });
}

}  // namespace responder_1_bll
