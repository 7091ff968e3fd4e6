// A declared host and a hand-written configuration in one scenario: one that answers a request
// the host answers too is refused, naming where and which host; one that adds an answer the host
// does not give, or answers on another VLAN or port, is taken.
#include <gtest/gtest.h>

#include <string>

#include <orx/framework/HandleRegistry.h>
#include <orx/scenario/ScenarioBuilder.h>
#include "PluginTestModel.h"

using namespace plugintest;
using orx::scenario::ScenarioError;
using orx::scenario::ScenarioLoader;

namespace {

// A request from 192.0.2.1 (02:00:00:00:00:0b) in VLAN `vlan` (none: 0): `pdus` after the
// Ethernet header.
std::string Frame(int vlan, const std::string& dstMac, const std::string& pdus) {
    std::string xml = R"(<frame><pdu name=\"eth1\" type=\"ethernet:EthernetII\"><dstMac>)" +
                      dstMac + R"(</dstMac><srcMac>02:00:00:00:00:0b</srcMac>)";
    if (vlan)
        xml += R"(<vlans><Vlan name=\"v\"><id>)" + std::to_string(vlan) + "</id></Vlan></vlans>";
    return "\"" + xml + "</pdu>" + pdus + "</frame>\"";
}
std::string ArpFor(int vlan, const std::string& target) {
    return Frame(vlan, "ff:ff:ff:ff:ff:ff",
                 R"(<pdu name=\"arp1\" type=\"arp:ARP\"><operation>1</operation>)"
                 R"(<senderHwAddr>02:00:00:00:00:0b</senderHwAddr>)"
                 R"(<senderPAddr>192.0.2.1</senderPAddr><targetPAddr>)" +
                     target + "</targetPAddr></pdu>");
}
std::string UdpTo(int vlan, int port) {
    return Frame(vlan, "02:00:00:00:00:0a",
                 R"(<pdu name=\"ip1\" type=\"ipv4:IPv4\"><sourceAddr>192.0.2.1</sourceAddr>)"
                 R"(<destAddr>192.0.2.2</destAddr></pdu><pdu name=\"udp1\" type=\"udp:Udp\">)"
                 R"(<sourcePort>40000</sourcePort><destPort>)" +
                     std::to_string(port) + "</destPort></pdu>");
}

// Ports p1 and p2, a hand-written configuration on `port` whose filter frame is `frame`, and
// host web1 on p1: 192.0.2.2 in VLAN 100, answering ARP and UDP echo on port 7.
std::string Scenario(const std::string& port, const std::string& frame) {
    auto Port = [&](const std::string& name) {
        std::string text = R"({"class": "Port", "name": ")" + name + "\"";
        if (name == port) {
            text += R"(, "children": [{"class": "Probe", "name": "mine", "children": [
                {"class": "ProbeFrameResponseConfig", "name": "hand", "Filter": "udp or arp",
                 "FrameConfig": )" +
                    frame + "}]}]";
        }
        return text + "}";
    };
    return R"({"objects": [)" + Port("p1") + ", " + Port("p2") + R"(],
      "hosts": [{"name": "web1", "port": "p1", "mac": "02:00:00:00:00:0a", "ipv4": "192.0.2.2",
        "vlan": 100, "answer": ["arp"], "udp": {"echo": [7]}}]})";
}

class HostClaimsTest : public PluginModel {};

TEST_F(HostClaimsTest, AConfigurationAnsweringWhatAHostAnswersIsRefused) {
    const struct {
        const char* what;
        std::string port, frame;
        const char* host;  // the configuration of web1 that answers it; null: taken
    } cases[] = {
        {"ARP for the host in its VLAN", "p1", ArpFor(100, "192.0.2.2"), "arp"},
        {"UDP to its echo port", "p1", UdpTo(100, 7), "udp-echo"},
        {"UDP to another of its ports", "p1", UdpTo(100, 53), nullptr},
        {"ARP for another address", "p1", ArpFor(100, "192.0.2.3"), nullptr},
        {"ARP for its address untagged", "p1", ArpFor(0, "192.0.2.2"), nullptr},
        {"ARP for its address on another port", "p2", ArpFor(100, "192.0.2.2"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = Scenario(c.port, c.frame);
        const size_t before = CHandleRegistry::Instance().Count();
        try {
            orx::scenario::Scenario s = ScenarioLoader::LoadText(text, ".", "test.json");
            EXPECT_EQ(c.host, nullptr) << "taken";
            EXPECT_NE(s.FindObject("hand"), NULL_HANDLE);
            CProject::Instance().Reset();
        } catch (const ScenarioError& e) {
            ASSERT_NE(c.host, nullptr) << e.what();
            EXPECT_EQ(e.GetJsonPath(), (c.port == "p1" ? "objects[0]" : "objects[1]") +
                                           std::string(".children[0].children[0].FrameConfig"));
            EXPECT_THAT(e.GetReason(),
                        HasSubstr("host \"web1\" (hosts[0]) on p1 answers this request too, by "
                                  "its configuration \"" +
                                  std::string(c.host) + "\""));
            // Nothing of the scenario remains.
            EXPECT_EQ(CHandleRegistry::Instance().Count(), before);
        }
    }
}

}  // namespace
