// Modifiers by field name in scenario files: the loader resolves "Field", "FromField" and the
// field's Value against the configuration's FrameConfig into the plain modifier the plug-in
// sends, and refuses what cannot be resolved, naming the JSON path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orx/framework/HandleRegistry.h>
#include <orx/msgsets/responder_1.h>
#include <orx/scenario/ScenarioBuilder.h>
#include <orx/text/Text.h>
#include "PluginTestModel.h"

using namespace plugintest;
using orx::scenario::ScenarioError;
using orx::scenario::ScenarioLoader;

namespace {

// The modifiers' JSON path, followed by the index.
const std::string kModifiers = "objects[0].children[0].children[0].children[0].children[";

// An Ethernet header with two VLAN tags (the second unnamed), IPv4 and TCP: the tags move the
// IPv4 header to 22 and TCP to 42.
const char* kTaggedTcp = R"(<frame><pdu name=\"eth1\" type=\"ethernet:EthernetII\"><vlans>)"
                         R"(<Vlan name=\"vlan1\"><id>100</id></Vlan><Vlan/></vlans></pdu>)"
                         R"(<pdu name=\"ip1\" type=\"ipv4:IPv4\"/>)"
                         R"(<pdu name=\"tcp1\" type=\"tcp:Tcp\"/></frame>)";

class ModifierFieldsTest : public PluginModel {
  protected:
    // A scenario with one configuration whose FrameConfig is `frame` (a JSON value) and whose
    // profile patches the received frame with `modifiers` (the members after "class").
    static std::string ScenarioText(const std::string& frame,
                                    const std::vector<std::string>& modifiers) {
        std::string text = R"({"objects": [{"class": "Port", "name": "p", "children": [
            {"class": "Probe", "children": [{"class": "ProbeFrameResponseConfig", "Filter": "arp",
             "FrameConfig": )" +
                           frame +
                           R"(, "children": [{"class": "FrameResponseProfile", "name": "reply",
             "UseRxFrame": true, "children": [)";
        for (size_t i = 0; i < modifiers.size(); ++i) {
            text += (i ? ", " : "") + std::string(R"({"class": "FrameResponseModifier", )") +
                    modifiers[i] + "}";
        }
        return text + "]}]}]}]}]}";
    }
    static std::string File(const std::string& name) {
        return R"({"file": ")" + std::string(ORX_EXAMPLES_DIR) + "/frames/" + name + R"("})";
    }

    // What each modifier of the loaded profile sends: "SET 14 0fff 0064" (offset, mask and
    // value as the record carries them), "COPY 0 ffffffffffff <-6".
    static std::vector<std::string> Load(const std::string& text) {
        orx::scenario::Scenario s = ScenarioLoader::LoadText(text, ".", "test.json");
        auto* profile = CHandleRegistry::Instance().Find(s.FindObject("reply"));
        std::vector<Modifier*> modifiers;
        profile->GetObjects(modifiers, Modifier::CLASS_ID());
        std::vector<std::string> sent;
        for (const Modifier* m : modifiers) {
            struct {
                std::vector<uint8_t> Mask, Value;
            } record;
            m->DataToIdl(record);
            const uint16_t op = m->GetOpcode();
            std::string line = (op == responder_1_bll::COPY  ? "COPY "
                                : op == responder_1_bll::ADD ? "ADD "
                                                             : "SET ") +
                               std::to_string(m->GetOffset()) + " " +
                               orx::text::HexEncode(record.Mask);
            line += op == responder_1_bll::COPY ? " <-" + std::to_string(m->GetFrom())
                                                : " " + orx::text::HexEncode(record.Value);
            sent.push_back(line);
        }
        CProject::Instance().Reset();
        return sent;
    }

    // Loads a scenario that must fail; nothing of it may remain.
    static ScenarioError LoadFails(const std::string& text) {
        const size_t before = CHandleRegistry::Instance().Count();
        try {
            ScenarioLoader::LoadText(text, ".", "test.json");
        } catch (const ScenarioError& e) {
            EXPECT_EQ(CHandleRegistry::Instance().Count(), before) << e.what();
            return e;
        }
        CProject::Instance().Reset();
        ADD_FAILURE() << "loaded: " << text;
        return ScenarioError("", "", "");
    }
};

// README's recipes written by field name send the bytes of the same recipes written by offset,
// and nested, partial and variable-length fields take their places in the filter frame.
TEST_F(ModifierFieldsTest, NamesResolveToTheOffsetsMasksAndValuesOfTheFilterFrame) {
    const std::string mac = R"("02:00:00:00:00:0a")";
    const struct {
        const char* what;
        std::string frame;
        std::vector<std::string> named, offsets;
    } recipes[] = {
        {"ARP reply (the 10-byte target copy as its two fields)",
         File("host-arp-request.xml"),
         {R"("Opcode": "COPY", "Field": "eth1.dstMac", "FromField": "eth1.srcMac")",
          R"("Field": "eth1.srcMac", "Value": )" + mac, R"("Field": "arp1.operation", "Value": 2)",
          R"("Field": "arp1.senderHwAddr", "Value": "02000000000A")",
          R"("Opcode": 17, "Field": "arp1.senderPAddr", "FromField": "arp1.targetPAddr")",
          R"("Opcode": "COPY", "Field": "arp1.targetHwAddr", "FromField": "arp1.senderHwAddr")",
          R"("Opcode": "COPY", "Field": "arp1.targetPAddr", "FromField": "arp1.senderPAddr")"},
         {R"("Opcode": "COPY", "Offset": 0, "Mask": "FFFFFFFFFFFF", "From": 6)",
          R"("Offset": 6, "Mask": "FFFFFFFFFFFF", "Value": "02000000000A")",
          R"("Offset": 20, "Mask": "FFFF", "Value": "0002")",
          R"("Offset": 22, "Mask": "FFFFFFFFFFFF", "Value": "02000000000A")",
          R"("Opcode": "COPY", "Offset": 28, "Mask": "FFFFFFFF", "From": 38)",
          R"("Opcode": "COPY", "Offset": 32, "Mask": "FFFFFFFFFFFF", "From": 22)",
          R"("Opcode": "COPY", "Offset": 38, "Mask": "FFFFFFFF", "From": 28)"}},
        {"ICMP echo reply",
         File("host-echo-request.xml"),
         {R"("Opcode": "COPY", "Field": "eth1.dstMac", "FromField": "eth1.srcMac")",
          R"("Opcode": "COPY", "Field": "eth1.srcMac", "FromField": "eth1.dstMac")",
          R"("Opcode": "COPY", "Field": "ip1.sourceAddr", "FromField": "ip1.destAddr")",
          R"("Opcode": "COPY", "Field": "ip1.destAddr", "FromField": "ip1.sourceAddr")",
          R"("Field": "ip1.ttl", "Value": 64)", R"("Field": "icmp1.type", "Value": "00")"},
         {R"("Opcode": "COPY", "Offset": 0, "Mask": "FFFFFFFFFFFF", "From": 6)",
          R"("Opcode": "COPY", "Offset": 6, "Mask": "FFFFFFFFFFFF", "From": 0)",
          R"("Opcode": "COPY", "Offset": 26, "Mask": "FFFFFFFF", "From": 30)",
          R"("Opcode": "COPY", "Offset": 30, "Mask": "FFFFFFFF", "From": 26)",
          R"("Offset": 22, "Mask": "FF", "Value": "40")",
          R"("Offset": 34, "Mask": "FF", "Value": "00")"}},
    };
    for (const auto& r : recipes) {
        const std::vector<std::string> named = Load(ScenarioText(r.frame, r.named));
        EXPECT_EQ(named.size(), r.named.size()) << r.what;
        EXPECT_EQ(named, Load(ScenarioText(r.frame, r.offsets))) << r.what;
    }

    const struct {
        std::string frame;
        std::vector<std::string> named, sent;
    } cases[] = {
        // Tags by the path the PDU library gives them, an unnamed one by its type and place;
        // fields short of whole bytes get partial masks, SET_VALUE its value under the mask's
        // bits, ADD its addend right-aligned; a copy of a partial field keeps its bits.
        {std::string("\"") + kTaggedTcp + "\"",
         {R"("Field": "eth1.vlans.vlan1.id", "Value": 100)",
          R"("Field": "eth1.vlans.vlan1.pri", "Value": 5)",
          R"("Field": "eth1.vlans.Vlan2.cfi", "Value": 1)", R"("Field": "ip1.flags", "Value": 2)",
          R"("Opcode": "ADD", "Field": "ip1.fragOffset", "Value": 1)",
          R"("Opcode": "ADD", "Field": "ip1.ttl", "Value": 255)",
          R"("Opcode": "COPY", "Field": "tcp1.reserved", "FromField": "ip1.ihl")",
          R"("Opcode": "COPY", "Field": "tcp1.ackNum", "FromField": "tcp1.seqNum")",
          R"("Field": "eth1.etherType", "Value": "0x86dd")"},
         {"SET 14 0fff 0064", "SET 14 e0 a0", "SET 18 10 10", "SET 28 e0 40", "ADD 28 1fff 0001",
          "ADD 30 ff ff", "COPY 54 0f <-22", "COPY 50 ffffffff <-46", "SET 20 ffff 86dd"}},
        // IPv6 addresses as written, in the neighbour solicitation the emulated host answers.
        {File("host-neighbor-solicitation.xml"),
         {R"("Opcode": "COPY", "Field": "ip1.destAddr", "FromField": "ip1.sourceAddr")",
          R"("Field": "ip1.sourceAddr", "Value": "2001:db8::2")",
          R"("Field": "ip1.flowLabel", "Value": 1)", R"("Field": "icmp1.type", "Value": 136)",
          R"("Field": "icmp1.data", "Value": "0a")"},
         {"COPY 38 ffffffffffffffffffffffffffffffff <-22",
          "SET 22 ffffffffffffffffffffffffffffffff 20010db8000000000000000000000002",
          "SET 15 0fffff 000001", "SET 54 ff 88",
          "SET 62 " + std::string(48, 'f') + " " + std::string(46, '0') + "0a"}},
        // Offsets are those of the frame the port receives: a written preamble is not part of
        // it.
        {R"("<frame><pdu name=\"eth1\" type=\"ethernet:EthernetII\"><preamble>55555555555555d5)"
         R"(</preamble></pdu><pdu name=\"ip1\" type=\"ipv4:IPv4\"/></frame>")",
         {R"("Field": "eth1.srcMac", "Value": "02:00:00:00:00:0a")",
          R"("Field": "ip1.destAddr", "Value": "192.0.2.2")"},
         {"SET 6 ffffffffffff 02000000000a", "SET 30 ffffffff c0000202"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Load(ScenarioText(c.frame, c.named)), c.sent) << c.frame;
}

TEST_F(ModifierFieldsTest, WhatCannotBeResolvedIsRefusedNamingItsJsonPath) {
    const std::string echo = File("host-echo-request.xml");
    const std::string twoIps = R"("<frame><pdu name=\"a\" type=\"ipv4:IPv4\"/>)"
                               R"(<pdu name=\"a\" type=\"ipv4:IPv4\"/></frame>")";
    const std::string preamble =
        R"("<frame><pdu name=\"eth1\" type=\"ethernet:EthernetII\"><preamble>55555555555555d5)"
        R"(</preamble></pdu><pdu name=\"c1\" type=\"custom:Custom\"/></frame>")";
    const struct {
        std::string frame, modifier;
        const char *key, *reason;  // the modifier's key the error names, a part of the reason
    } cases[] = {
        {echo, R"("Field": "ip2.ttl")", "Field",
         "the configuration's FrameConfig has no PDU named \"ip2\"; its PDUs are eth1, ip1 and "
         "icmp1"},
        {echo, R"("Field": "ip1.dst")", "Field",
         "PDU \"ip1\" (ipv4:IPv4) has no \"dst\"; it holds version, ihl, tos, totalLength, "
         "identification, flags, fragOffset, ttl, protocol, checksum, sourceAddr and destAddr"},
        {echo, R"("Field": "eth1.vlans.vlan1.id")", "Field",
         "\"eth1.vlans\" has no \"vlan1\"; it holds nothing"},
        {echo, R"("Field": "eth1")", "Field", "expected a PDU name and a field name"},
        {echo, R"("Field": "eth1.vlans")", "Field", "\"eth1.vlans\" is not a field"},
        {echo, R"("Field": "ip1.ttl.x")", "Field", "\"ip1.ttl\" is a field; it has no \"x\""},
        {echo, R"("Field": 22)", "Field", "expected a field name such as \"ip1.destAddr\""},
        {twoIps, R"("Field": "a.ttl")", "Field", "\"a\" names 2 elements"},
        {preamble, R"("Field": "eth1.preamble")", "Field", "lies in the preamble"},
        {preamble, R"("Field": "c1.pattern")", "Field", "has no bits"},
        {echo, R"("Field": "ip1.ttl", "Value": 256)", "Value",
         "the value 256 does not fit the 8 bits of \"ip1.ttl\""},
        {echo, R"("Field": "ip1.ttl", "Value": "64 hops")", "Value",
         "expected a number or hex for the value of \"ip1.ttl\" (8 bits), got \"64 hops\""},
        {echo, R"("Opcode": "ADD", "Field": "ip1.ttl", "Value": -1)", "Value",
         "an ADD of 255 takes one off"},
        {echo, R"("Field": "ip1.destAddr", "Value": 3221225986)", "Value",
         "give the value of \"ip1.destAddr\" (32 bits) as an IPv4 address or hex"},
        {echo, R"("Field": "ip1.destAddr", "Value": "02:00:00:00:00:0a")", "Value",
         "expected an IPv4 address or hex"},
        {echo, R"("Field": "ip1.ttl", "Offset": 22)", "Offset", "give either \"Field\" or"},
        {echo, R"("Field": "ip1.ttl", "FromField": "ip1.tos")", "FromField",
         "this modifier's Opcode is SET_VALUE"},
        {echo, R"("Opcode": "COPY", "Offset": 0, "Mask": "FF", "FromField": "ip1.tos")",
         "FromField", "\"FromField\" goes with \"Field\""},
        {echo, R"("Opcode": "COPY", "Field": "ip1.ttl", "FromField": "ip1.tos", "From": 1)", "From",
         "give either \"FromField\" or \"From\""},
        {echo, R"("Opcode": "COPY", "Field": "ip1.destAddr", "FromField": "eth1.srcMac")",
         "FromField", "\"eth1.srcMac\" has 48 bits and \"ip1.destAddr\" 32"},
        {echo, R"("Opcode": "COPY", "Field": "ip1.ihl", "FromField": "ip1.version")", "FromField",
         "\"ip1.version\" starts at bit 0 of its byte and \"ip1.ihl\" at bit 4"},
        {R"("<frame><pdu type=\"nope\"/></frame>")", R"("Field": "ip1.ttl")", "Field",
         "does not parse: line 1: unknown PDU type 'nope'"},
    };
    for (const auto& c : cases) {
        const ScenarioError e = LoadFails(ScenarioText(c.frame, {"\"name\": \"m\"", c.modifier}));
        EXPECT_EQ(e.GetJsonPath(), kModifiers + "1]." + c.key) << e.what();
        EXPECT_NE(e.GetReason().find(c.reason), std::string::npos) << e.what();
    }

    // The configuration must have a FrameConfig of its own, and the modifier a configuration.
    std::string noFrame = ScenarioText("\"\"", {R"("Field": "ip1.ttl")"});
    noFrame.replace(noFrame.find("\"FrameConfig\": \"\", "), 19, "");
    ScenarioError e = LoadFails(noFrame);
    EXPECT_EQ(e.GetJsonPath(), kModifiers + "0].Field");
    EXPECT_EQ(e.GetReason(),
              "the configuration objects[0].children[0].children[0] has no FrameConfig to look "
              "the field up in");
    e = LoadFails(R"({"objects": [{"class": "FrameResponseModifier", "Field": "ip1.ttl"}]})");
    EXPECT_EQ(e.GetJsonPath(), "objects[0].Field");
    EXPECT_NE(e.GetReason().find("a child of a FrameResponseProfile"), std::string::npos);
}

}  // namespace
