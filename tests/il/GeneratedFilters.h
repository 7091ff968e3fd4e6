/*
 * Generates random tcpdump filter expressions and random Ethernet frames from one seeded Mersenne
 * Twister, drawing addresses, ports and VLAN ids from tiny ranges so that the filters often match
 * the frames. Expression builds on one or two Base clauses, with optional negation and an optional
 * `or` or `and`. Frame writes an Ethernet header, zero to two tags and one of several payload
 * kinds. It then pads the frame and may corrupt or truncate it. All randomness goes through `rng`,
 * so one seed and one order of calls always give the same sequence.
 */
#pragma once

// Generated tcpdump expressions and frames that meet them: small value ranges (a few addresses,
// ports and VLANs), ARP, IPv4 (options, ICMP, UDP, TCP), IPv6 (UDP, TCP, ICMPv6), zero to two
// tags, random bytes, flipped bytes and frames cut short.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace gentest {

// Lowercase hex with a 0x prefix and no padding, e.g. 0x0806 gives "0x806"; 16 chars hold "0x", at
// most 8 digits and the terminator.
inline std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Small value ranges, so that filters and frames meet.
struct Generator {
    std::mt19937 rng;
    explicit Generator(uint32_t seed) : rng(seed) {}
    // Uniform in [0, n-1]; callers here pass n of at least 1, and Frame calls it with sizes only
    // after padding.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    // Pick(100) is 0..99, so Chance(30) holds for 30 of the 100 values; 0 is never true and 100
    // always is.
    bool Chance(int percent) { return Pick(100) < static_cast<uint32_t>(percent); }
    uint32_t Address() { return 0x0A000000u + Pick(8); }
    uint16_t Port() { return static_cast<uint16_t>(5000 + Pick(6)); }
    int Vlan() { return 5 + static_cast<int>(Pick(3)); }

    std::string Base() {
        const std::string port = std::to_string(Port());
        // 24 outcomes: cases 0 to 22, and default for 23. The port is drawn before the switch even
        // when the case does not use it.
        switch (Pick(24)) {
            case 0:
                return "arp and arp[24:4] = " + Hex(Address());
            case 1:
                return std::string(Chance(50) ? "udp dst port " : "udp port ") + port;
            case 2:
                return std::string(Chance(50) ? "tcp src port " : "tcp port ") + port;
            case 3:
                return "vlan " + std::to_string(Vlan()) + " and udp dst port " + port;
            case 4:
                return Chance(50) ? "vlan and arp" : "vlan and vlan and ip";
            case 5:
                return Chance(50) ? "icmp[icmptype] = icmp-echo" : "icmp and icmp[1] = 0";
            case 6:
                return Chance(50) ? "tcp[13] & 2 != 0"
                                  : "tcp[tcpflags] & (tcp-syn|tcp-ack) = tcp-syn";
            case 7:
                return std::string(Chance(50) ? "len > " : "len <= ") +
                       std::to_string(40 + Pick(60));
            case 8:
                // IP total length minus the header length (IHL times 4), i.e. the bytes after the
                // IP header.
                return "ip[2:2] - ((ip[0]&0xf)<<2) > " + std::to_string(20 + Pick(30));
            case 9:
                return "ether[" + std::to_string(Pick(64)) + ":4] = " + Hex(Address());
            case 10:
                return "ether[" + std::to_string(Pick(64)) + ":4] & 0xffffff00 = 0x0a000000";
            case 11:
                return "ether[" + std::to_string(Pick(70)) + ":2] > " + std::to_string(Pick(70000));
            case 12:
                return "ip6 and udp dst port " + port;
            case 13:
                return Chance(50) ? "ip6 and tcp[13] & 0x10 != 0" : "icmp6";
            case 14:
                return std::string(Chance(50) ? "src host " : "dst net ") + "10.0.0." +
                       std::to_string(Pick(8)) + (Chance(50) ? "" : "/30");
            case 15:
                return "udp[8:2] = " + std::to_string(Pick(3));
            case 16:
                return "ip[0] & 0xf > 5";
            case 17:
                return Chance(50) ? "ether broadcast" : "ether multicast";
            // Division and modulo by constants and by frame bytes (which may be zero), shifts
            // by frame bytes (which may reach 32 or more).
            case 18:
                return "udp[0:2] % " + std::to_string(2 + Pick(5)) + " = 1";
            case 19:
                return "ip[2:2] / ip[" + std::to_string(Pick(12)) + "] > " +
                       std::to_string(Pick(4));
            case 20:
                return "ip[2:2] % ip[" + std::to_string(Pick(12)) + "] = 0";
            case 21:
                return "(ip[8] >> ip[" + std::to_string(Pick(12)) + "]) + (ip[9] << ip[1]) > 0";
            case 22:
                return "tcp[" + std::to_string(Pick(40)) +
                       ":4] & 0xff00 = 0 and ip[6:2] & 0x1fff = 0";
            default:
                // 0x88b5 is also the ethertype of Frame's header-only payload.
                return "ether proto " + Hex(Chance(50) ? 0x0806 : 0x88b5);
        }
    }
    // Negated 20% of the time; joined with `or` 20% of the time, else with `and` 20% of the rest
    // (16% overall).
    std::string Expression() {
        std::string e = Base();
        if (Chance(20))
            e = "not (" + e + ")";
        if (Chance(20))
            e = "(" + e + ") or (" + Base() + ")";
        else if (Chance(20))
            e = "(" + e + ") and (" + Base() + ")";
        return e;
    }

    // Big-endian, low `bytes` bytes only, e.g. Put(f, 0x0800, 2) appends 08 00.
    void Put(std::vector<uint8_t>& f, uint32_t v, int bytes) {
        while (bytes-- > 0)
            f.push_back(uint8_t(v >> (8 * bytes)));
    }
    void Ip4(std::vector<uint8_t>& f) {
        Put(f, 0x0800, 2);
        const bool options = Chance(25);
        // UDP 45%, TCP 0.55 × 0.6 = 33%, ICMP the remaining 22%.
        const uint8_t protocol = Chance(45) ? 17 : (Chance(60) ? 6 : 1);
        f.insert(f.end(), {uint8_t(options ? 0x46 : 0x45), uint8_t(Chance(80) ? 0 : Pick(64))});
        // Total length drawn apart from the bytes actually appended.
        Put(f, 28 + Pick(60), 2);
        // Byte 6 gets 0x20 and byte 7 gets 8 each 10% of the time, so "ip[6:2] & 0x1fff = 0"
        // sometimes fails.
        f.insert(f.end(), {0, 0, uint8_t(Chance(10) ? 0x20 : 0), uint8_t(Chance(10) ? 8 : 0),
                           uint8_t(Pick(70)), protocol, 0, 0});
        Put(f, Address(), 4);
        Put(f, Address(), 4);
        if (options)
            Put(f, 0x01010100, 4);
        // ICMP type 8 or 0 and code 0 or 1, with no ports after.
        if (protocol == 1) {
            f.insert(f.end(), {uint8_t(Chance(60) ? 8 : 0), uint8_t(Pick(2)), 0, 0});
            return;
        }
        Put(f, Port(), 2);
        Put(f, Port(), 2);
        // Bytes 8 and 9 after the ports become 0 and Pick(3), so "udp[8:2] = 0..2" can match.
        Put(f, Pick(3), 4);
        f.insert(f.end(), {0, uint8_t(Pick(3)), uint8_t(Chance(50) ? 0x02 : 0x10), 0});
    }
    std::vector<uint8_t> Frame() {
        // The group bit of the first byte is set, so the frame starts as multicast.
        std::vector<uint8_t> f = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01,
                                  0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        // 1/8 broadcast; otherwise 1/8 gets a first byte of 0x02, which is not multicast.
        if (Pick(8) == 0)
            std::fill(f.begin(), f.begin() + 6, 0xff);
        else if (Pick(8) == 0)
            f[0] = 0x02;
        // 30% tagged, and a quarter of those get two tags.
        for (int tags = Chance(30) ? 1 + (Chance(25) ? 1 : 0) : 0; tags > 0; --tags) {
            static const uint16_t tpids[] = {0x8100, 0x88a8, 0x9100};
            Put(f, tpids[Pick(3)], 2);
            // VLAN id 5–7 in the low bits, priority 0–7 in the top three.
            Put(f, static_cast<uint16_t>(Vlan() | (Pick(8) << 13)), 2);
        }
        switch (Pick(7)) {
            case 0:
            case 1:  // ARP request
                Put(f, 0x0806, 2);
                // Ends with the sender MAC, so the target IP lands at arp[24:4], the bytes case 0
                // of Base tests.
                f.insert(f.end(), {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 1});
                Put(f, Address(), 4);
                f.insert(f.end(), 6, 0);
                Put(f, Address(), 4);
                break;
            case 2:
            case 3:
                Ip4(f);
                break;
            case 4: {  // IPv6 UDP, TCP or ICMPv6
                Put(f, 0x86dd, 2);
                const uint8_t next = Chance(60) ? 17 : (Chance(50) ? 6 : 58);
                f.insert(f.end(), {0x60, 0, 0, 0, 0, 20, next, 64});
                f.insert(f.end(), 32, 0x20);
                Put(f, Port(), 2);
                Put(f, Port(), 2);
                Put(f, 16, 4);
                // Byte 13 holds the TCP flags (SYN or ACK) behind a data offset of 5 words.
                f.insert(f.end(), {0, 0, 0, 0, 0x50, uint8_t(Chance(50) ? 0x02 : 0x10), 0, 0});
                break;
            }
            case 5:
                Put(f, 0x88b5, 2);
                break;
            default:
                for (int i = 0, n = static_cast<int>(Pick(60)); i < n; ++i)
                    f.push_back(static_cast<uint8_t>(Pick(256)));
        }
        // Pads to at least 60 bytes, then adds one more byte 30% of the time per draw.
        while (f.size() < 60 || Chance(30))
            f.push_back(static_cast<uint8_t>(Pick(256)));
        if (Chance(10))
            f[Pick(static_cast<uint32_t>(f.size()))] ^= static_cast<uint8_t>(1 + Pick(255));
        if (Chance(15))
            f.resize(Pick(static_cast<uint32_t>(f.size()) + 1));
        return f;
    }
};

}  // namespace gentest
