#pragma once

// Hosts declared by their addresses (a scenario's "hosts"): each becomes a Probe, named after
// the host, under its port, holding one ordinary frame-response configuration per answer, each
// a reply built from the request (the received frame patched by COPY, SET_VALUE and ADD
// modifiers) for the host's encapsulation. They are validated, applied and counted as
// hand-written configurations are.
//
//   {"name": "web1", "port": "port1", "mac": "02:00:00:00:00:0a", "ipv4": "192.0.2.2",
//    "ipv6": "2001:db8::2", "vlan": 100, "answer": ["arp", "ping", "nd", "ping6"],
//    "tcp": {"open": [80, 443], "others": "reset"}, "udp": {"echo": [7]}}

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <orx/scenario/ScenarioReader.h>

namespace orx::scenario {

struct HostDeclaration {
    std::string name;
    std::string port;  // the Port object's name
    std::string path;  // "hosts[0]"
    std::optional<std::array<uint8_t, 6>> mac;
    // Addresses: one (first == last) or a range of hosts, inclusive.
    bool hasIpv4 = false;
    uint32_t ipv4First = 0, ipv4Last = 0;
    bool hasIpv6 = false;
    std::array<uint8_t, 16> ipv6First{};  // a range varies in the last 32 bits only
    uint32_t ipv6LastLow = 0;             // the last 32 bits of the range's last address
    std::vector<uint16_t> vlans;          // outer first; empty: untagged
    uint16_t outerTpid = 0x8100;          // of the outer tag when there are two
    bool arp = false, ping = false, nd = false, ping6 = false;
    std::vector<uint16_t> tcpOpen;
    bool tcpReset = false;  // other TCP ports: RST-ACK (false: ignored)
    std::vector<uint16_t> udpEcho;

    bool Ipv4Range() const { return ipv4First != ipv4Last; }
    bool Ipv6Range() const;
};

// Reads the "hosts" array; raises ScenarioError naming the JSON path of what is wrong (a bad
// address, MAC, VLAN or port, a range of more than 65,536 hosts, two hosts claiming one address
// on one port and VLAN).
std::vector<HostDeclaration> ReadHosts(const nlohmann::ordered_json& hosts,
                                       const std::string& source);

// Addresses as text ("192.0.2.2", "2001:db8::2"), and an IPv6 address's last 32 bits.
std::string Ipv4Text(uint32_t address);
std::string Ipv6Text(const std::array<uint8_t, 16>& address);
uint32_t Low32(const std::array<uint8_t, 16>& address);

// The Probe a host becomes, its objects' paths under the host's.
ObjectDescription ExpandHost(const HostDeclaration& host);

}  // namespace orx::scenario
