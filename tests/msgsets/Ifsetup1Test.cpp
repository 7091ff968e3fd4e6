/*
 * Round-trips the interface-setup requests that travel under responder_1 names through the codec,
 * and checks that a fixed-size address of the wrong size is refused. sample_stack builds a stack
 * with one layer of each of several kinds, including IPv6, so the parse on the far side must
 * restore every list and the order of the descriptors. A response for a library parameter of a
 * type other than CREATEDEFAULTROUTE is also parsed to see what a reader gets when no value member
 * is sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MsgsetTest.h"
#include "responder_1.h"

namespace {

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
    eth.VpnSiteId = 1ull << 60;
    ifs::VlanIf_s vlan;
    vlan.NetworkInterface = base;
    vlan.IdStep = -1;
    vlan.IdList = {100, 200, 4095};
    ifs::Ipv6If_s v6;
    // Only the last byte is set, so the address is fifteen zero bytes and a 1, and the list holds
    // that same address.
    v6.Address.address[15] = 1;
    v6.AddrList = {v6.Address};
    ifs::VxlanIf_s vx;
    vx.VniStep = -2;
    vx.VniList = {5000, 5001};
    // Four descriptors in order; VXLAN is now at index 3.
    s.ifDescriptors = {{ETHII, 0}, {VLAN, 0}, {IPv6, 0}, {VXLAN, 0}};
    s.EthIIInterfaceList = {eth};
    s.VlanInterfaceList = {vlan};
    s.Ipv6InterfaceList = {v6};
    s.VxlanInterfaceList = {vx};
    s.GroupInterfaceList = {ifs::GroupIf_s{base, 9, {1, 2}}};
    return s;
}

TEST(IfSetup1, InterfaceRequestsTravelUnderResponderNames) {
    const NetworkInterfaceStack_s stack = sample_stack();
    Message back = expect_round_trip("responder_1.ConfigInterfacesWithIlHandle",
                                     "ilHandleList:uint32[] ifStackList:array optionList:uint32[]",
                                     r1::create_req_ConfigInterfacesWithIlHandle,
                                     parse_req_ConfigInterfacesWithIlHandle, Handles{1, 2},
                                     Stacks{stack, {}}, Handles{DONTCREATEVIF | SETARPNOEXPIRE});
    // The kind of each layer travels as its name.
    const Tm_struct* first =
        back.get_member_array(TMG_MEMBERS, "ifStackList")->get_member_struct(0);
    // Index 3 because the IPv6 layer sits before VXLAN.
    EXPECT_EQ(
        first->get_member_array("ifDescriptors")->get_member_struct(3)->get_member_string("ifType"),
        "VXLAN");
    EXPECT_EQ(
        msgsets_test::layout(*first->get_member_array("VlanInterfaceList")->get_member_struct(0)),
        "NetworkInterface:struct VlanId:uint16 IdStep:int16 IdList:uint16[] "
        "IdRepeatCount:uint16 Priority:uint8 Cfi:uint8 Tpid:uint16");
    expect_round_trip("responder_1.SetGroupMembership", "groupConfigList:array",
                      r1::create_req_SetGroupMembership, parse_req_SetGroupMembership,
                      std::vector<GroupMemberConfig_s>{{7, {{1, 0, 2}, {3, 1, 4}}}, {8, {}}});
    expect_round_trip("responder_1.SetInterfaceLibParams", "paramList:array",
                      r1::create_req_SetInterfaceLibParams, parse_req_SetInterfaceLibParams,
                      std::vector<ifSetupLibParam_t>{{CREATEDEFAULTROUTE, true}});
    // A library parameter of another type carries no member; reading one sets the type and
    // leaves the value.
    Message resp;
    // The entry is built from the number 3 cast to the parameter type, with the value true.
    create_resp_GetInterfaceLibParams(&resp, {{static_cast<ifSetupLibParamType_t>(3), true}}, true);
    std::vector<ifSetupLibParam_t> got;
    parse_resp_GetInterfaceLibParams(&resp, &got);
    // The value comes back false because no member carried it, even though true was sent.
    EXPECT_EQ(got, (std::vector<ifSetupLibParam_t>{{CREATEDEFAULTROUTE, false}}));
}

// Seven bytes where a MAC address has six; from_struct must refuse them with a text naming the
// member, its record and both sizes.
TEST(IfSetup1, AddressesMustHaveTheirSize) {
    Message m;
    auto* catalog = m.get_send_member_string(TMG_MEMBERS);
    auto* mac = new Tm_struct(catalog);
    const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
    mac->add_member_and_own(
        "address",
        new Tm_copy_backed_array<unsigned char, const unsigned char*>(seven, 7, TMV_UINT8),
        catalog);
    m.add_member_and_own(TMG_MEMBERS, "mac", mac);
    ifs::MacAddress_s out;
    EXPECT_EQ(msgsets_test::error_of([&] {
                  ifs::MacAddress_t_from_struct(m.get_member_struct(TMG_MEMBERS, "mac"), &out);
              }),
              "member 'address' of MacAddress_s holds 7 bytes, expected 6");
}

}  // namespace
