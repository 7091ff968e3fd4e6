// The statistics and interface-setup message sets, whose requests travel under responder_1's
// names: their records' layouts and values through the codec.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <orx/msgsets/responder_1.h>
#include "MsgsetTest.h"

namespace stats {

using namespace Stats_1_bll;
using msgsets_test::expect_round_trip;
using msgsets_test::send_record;
namespace r1 = responder_1_bll;

// Fills every column list with its type's extreme values, plus an empty string and an empty
// binary, so the round trip checks bounds and empty elements.
row_s full_row() {
    row_s r;
    r.stringValues = {"port1", ""};
    r.int8Values = {-128, 127};
    r.uint8Values = {255};
    r.int16Values = {-32768};
    r.uint16Values = {65535};
    r.int32Values = {std::numeric_limits<int32_t>::min()};
    r.uint32Values = {0xffffffffu};
    r.int64Values = {std::numeric_limits<int64_t>::min(), -1};
    r.uint64Values = {std::numeric_limits<uint64_t>::max()};
    r.binaryValues = {Tm_binary(std::vector<uint8_t>{0, 1, 2}), Tm_binary()};
    return r;
}

// One result with three columns, a row of data and an empty row, then one default result, so
// parsing must handle both filled and empty records.
std::vector<commandResultFaster_s> faster_results() {
    commandResultFaster_s r;
    r.columnOrder = {
        {columnVal_t::UINT64, 0}, {columnVal_t::NULL_VALUE, 0}, {columnVal_t::STRING, 1}};
    r.rows = {rowFaster_s{{"a", "b"}, {-7, 1ll << 50}, {Tm_binary(std::vector<uint8_t>{9})}},
              rowFaster_s{}};
    return {r, commandResultFaster_s{}};
}

TEST(Stats1, RecordsTravelWithTheirLayoutsAndComeBackEqual) {
    const row_s row = full_row();
    const tableEventData_s data{{{columnVal_t::INT64, 0}},
                                {rowDesc_s{-9, row}},
                                {rowDesc_s{std::numeric_limits<int64_t>::min(), row_s{}}},
                                {-1, 0, std::numeric_limits<int64_t>::max()}};
    // send_record gives the far side's layout and the record read back; a failure in either names
    // the layout.
    auto expect = [](const auto& record, auto to, auto from, const std::string& layout) {
        const auto [sent, back] = send_record(record, to, from);
        EXPECT_EQ(sent, layout);
        EXPECT_EQ(back, record) << layout;
    };
    // The column kind travels as a string and its index as uint32.
    expect(columnDesc_s{columnVal_t::NULL_VALUE, 3}, columnDesc_t_to_struct,
           columnDesc_t_from_struct, "valType:string valIndex:uint32");
    // Column kinds travel by name.
    Message m;
    // Built by hand into a message so the member can be read directly and compared as text.
    const columnDesc_s null_column{columnVal_t::NULL_VALUE, 3};
    auto* catalog = m.get_send_member_string(TMG_MEMBERS);
    m.add_member_and_own(
        TMG_MEMBERS, "c",
        columnDesc_t_to_struct(new Tm_prenamed_struct(catalog), &null_column, true, catalog));
    // NULL_VALUE reaches the far side as the text NULL.
    EXPECT_EQ(m.get_member_struct(TMG_MEMBERS, "c")->get_member_string("valType"), "NULL");
    expect(faster_results()[0], commandResultFaster_t_to_struct, commandResultFaster_t_from_struct,
           "columnOrder:array rows:array");
    // Numeric lists travel as typed arrays (type[]), while the string and binary lists travel as
    // general arrays.
    expect(row, row_t_to_struct, row_t_from_struct,
           "stringValues:array int8Values:int8[] uint8Values:uint8[] int16Values:int16[] "
           "uint16Values:uint16[] int32Values:int32[] uint32Values:uint32[] "
           "int64Values:int64[] uint64Values:uint64[] binaryValues:array");
    // Row ids include the int64 minimum, -1 and the maximum, so signed 64-bit values must survive
    // both in row descriptors and in the list of deleted ids.
    expect(data, tableEventData_t_to_struct, tableEventData_t_from_struct,
           "columnOrder:array addedRows:array modifiedRows:array deletedRowIds:int64[]");
}

// The requests the host's result machinery and the test port's SQL tests do not already send.
TEST(Stats1, NotificationsTravelUnderResponderNames) {
    // One result with an INT8 column, a full row and an empty row.
    const std::vector<commandResult_s> full{{{{columnVal_t::INT8, 0}}, {full_row(), row_s{}}}};
    const tableEventData_s data{{}, {rowDesc_s{-2, full_row()}}, {}, {-5}};
    // An empty notification still yields its id and empties the output.
    Message back =
        expect_round_trip("responder_1.DoSQLNotifyFaster", "id:uint32 results:array",
                          r1::create_req_DoSQLNotifyFaster, r1::parse_req_DoSQLNotifyFaster, 78u,
                          std::vector<commandResultFaster_s>{});
    uint32_t id = 0;
    auto stale = faster_results();
    // The output already holds two results from faster_results; it comes back empty, so parse
    // replaces rather than appends.
    r1::parse_req_DoSQLNotifyFaster(&back, &id, &stale);
    EXPECT_TRUE(stale.empty());
    // Ids 5 and 6 keep each round trip distinct from the first, which used 78.
    expect_round_trip("responder_1.DoSQLNotify", "id:uint32 results:array",
                      r1::create_req_DoSQLNotify, r1::parse_req_DoSQLNotify, 5u, full);
    expect_round_trip("responder_1.TableEventNotify", "id:uint32 data:struct",
                      r1::create_req_TableEventNotify, r1::parse_req_TableEventNotify, 6u, data);
}

}  // namespace stats

namespace ifsetup {

using namespace IFSETUP_1_bll;
namespace ifs = ifSetup_1_bll;
namespace r1 = responder_1_bll;
using msgsets_test::expect_round_trip;
using Handles = std::vector<uint32_t>;
using Stacks = std::vector<NetworkInterfaceStack_s>;

// A stack of interfaces of several shapes: addresses of fixed size, lists of them, signed steps,
// 16-bit lists, 64-bit values and a group.
NetworkInterfaceStack_s sample_stack() {
    ifs::NetworkInterface_s base;
    base.EmulatedIf.IsRange = true;
    base.TotalCount = 8;
    base.BllHandle = 10;
    NetworkInterfaceStack_s s;
    ifs::EthIIIf_s eth;
    eth.NetworkInterface = base;
    eth.SourceMac.address = {0, 0x10, 0x94, 0, 0, 2};
    eth.SrcMacList = {eth.SourceMac, ifs::MacAddress_s{{2, 0, 0, 0, 0, 1}}};
    // 1 << 60 needs more than 32 bits, so this field checks that 64-bit values keep all their
    // bits.
    eth.VpnSiteId = 1ull << 60;
    ifs::VlanIf_s vlan;
    vlan.NetworkInterface = base;
    // A negative step checks that the signed 16-bit field keeps its sign.
    vlan.IdStep = -1;
    vlan.IdList = {100, 200, 4095};
    ifs::VxlanIf_s vx;
    vx.VniStep = -2;
    vx.VniList = {5000, 5001};
    // Four descriptors in order; VXLAN is at index 2, which the test reads back below.
    s.ifDescriptors = {{ETHII, 0}, {VLAN, 0}, {VXLAN, 0}};
    s.EthIIInterfaceList = {eth};
    s.VlanInterfaceList = {vlan};
    s.VxlanInterfaceList = {vx};
    s.GroupInterfaceList = {ifs::GroupIf_s{base, 9, {1, 2}}};
    return s;
}

TEST(IfSetup1, InterfaceRequestsTravelUnderResponderNames) {
    const NetworkInterfaceStack_s stack = sample_stack();
    // Created with responder_1's creator and parsed with IFSETUP_1_bll's parser, so both must
    // agree on name and layout; the second stack is empty and the option list carries two flags
    // ORed into one value.
    Message back = expect_round_trip("responder_1.ConfigInterfacesWithIlHandle",
                                     "ilHandleList:uint32[] ifStackList:array optionList:uint32[]",
                                     r1::create_req_ConfigInterfacesWithIlHandle,
                                     parse_req_ConfigInterfacesWithIlHandle, Handles{1, 2},
                                     Stacks{stack, {}}, Handles{DONTCREATEVIF | SETARPNOEXPIRE});
    // The kind of each layer travels as its name.
    const Tm_struct* first =
        back.get_member_array(TMG_MEMBERS, "ifStackList")->get_member_struct(0);
    // Descriptor 2 is the VXLAN layer; its kind comes back as text.
    EXPECT_EQ(
        first->get_member_array("ifDescriptors")->get_member_struct(2)->get_member_string("ifType"),
        "VXLAN");
    EXPECT_EQ(
        msgsets_test::layout(*first->get_member_array("VlanInterfaceList")->get_member_struct(0)),
        "NetworkInterface:struct VlanId:uint16 IdStep:int16 IdList:uint16[] "
        "IdRepeatCount:uint16 Priority:uint8 Cfi:uint8 Tpid:uint16");
    // One group with two member entries and one with none, so nested lists of length 2 and 0 are
    // both covered.
    expect_round_trip("responder_1.SetGroupMembership", "groupConfigList:array",
                      r1::create_req_SetGroupMembership, parse_req_SetGroupMembership,
                      std::vector<GroupMemberConfig_s>{{7, {{1, 0, 2}, {3, 1, 4}}}, {8, {}}});
    // A single parameter whose type carries a bool value.
    expect_round_trip("responder_1.SetInterfaceLibParams", "paramList:array",
                      r1::create_req_SetInterfaceLibParams, parse_req_SetInterfaceLibParams,
                      std::vector<ifSetupLibParam_t>{{CREATEDEFAULTROUTE, true}});
}

TEST(IfSetup1, AddressesMustHaveTheirSize) {
    Message m;
    auto* catalog = m.get_send_member_string(TMG_MEMBERS);
    auto* mac = new Tm_struct(catalog);
    // Seven bytes where a MAC address has six.
    const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
    mac->add_member_and_own(
        "address",
        new Tm_copy_backed_array<unsigned char, const unsigned char*>(seven, 7, TMV_UINT8),
        catalog);
    m.add_member_and_own(TMG_MEMBERS, "mac", mac);
    ifs::MacAddress_s out;
    // from_struct refuses the wrong size with a text naming the member, its record and both sizes.
    EXPECT_EQ(msgsets_test::error_of([&] {
                  ifs::MacAddress_t_from_struct(m.get_member_struct(TMG_MEMBERS, "mac"), &out);
              }),
              "member 'address' of MacAddress_s holds 7 bytes, expected 6");
}

}  // namespace ifsetup
