#pragma once

// One line that says what a frame is, in the words of tcpdump's one-line form with the link
// header (-e): "02:00:00:00:00:0b > ff:ff:ff:ff:ff:ff, ethertype ARP (0x0806), length 60: ARP,
// Request who-has 192.0.2.2 tell 192.0.2.1, length 46". It reads Ethernet II with 802.1Q/802.1ad
// tags, ARP, IPv4, IPv6 (its extension headers are named, not followed), ICMP, ICMPv6, UDP and
// TCP; anything else is named by its type and length. A frame cut short says where it ends
// ("[|udp]"), as tcpdump does; nothing is read past `length`.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orx::common {

std::string FrameSummary(const uint8_t* frame, size_t length);

}  // namespace orx::common
