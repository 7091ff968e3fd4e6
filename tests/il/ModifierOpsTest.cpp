// Responses patched from the received frame: the operations (SET_VALUE, COPY, ADD) against
// expected bytes, the IPv4, ICMP, ICMPv6, UDP and TCP checksums repaired after them, and the
// modifiers the test port refuses. Expected checksums were computed apart with RFC 1071.

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;
using Bytes = std::vector<uint8_t>;

namespace {

// `frame` with "OFFSET:HEX" edits written over it, in order, as far as the frame reaches; hex
// after a blank goes on where the edit before it ended.
Bytes Edited(Bytes frame, std::string_view edits) {
    size_t at = 0;
    while (!edits.empty()) {
        std::string_view word = edits.substr(0, edits.find(' '));
        edits.remove_prefix(std::min(edits.size(), word.size() + 1));
        if (size_t colon = word.find(':'); colon != std::string_view::npos) {
            at = std::stoul(std::string(word.substr(0, colon)));
            word.remove_prefix(colon + 1);
        }
        for (uint8_t b : Hex(word)) {
            if (at < frame.size())
                frame[at] = b;
            ++at;
        }
    }
    return frame;
}

Bytes Ones(size_t n) {
    return Bytes(n, 0xFF);
}

// Modifiers as text, separated by commas: "set OFFSET HEX", "add OFFSET HEX", "copy OFFSET FROM
// COUNT"; a set or add with "&MASK" after its value, a copy with "&MASK" for its count. The mask
// is all ones otherwise.
std::vector<FrameResponseModifier_s> Mods(const std::string& text) {
    std::vector<FrameResponseModifier_s> mods;
    std::istringstream in(text);
    std::string op, arg;
    FrameResponseModifier_s m;
    while (in >> op >> m.Offset) {
        m.Opcode = op == "copy" ? COPY : op == "add" ? ADD : SET_VALUE;
        uint32_t from = 0;
        if (m.Opcode == COPY)
            in >> from;
        in >> arg;
        if (arg.ends_with(','))
            arg.pop_back();
        const size_t amp = arg.find('&');
        const Bytes value = m.Opcode == COPY ? Bytes{} : Hex(arg.substr(0, amp));
        m.Value = m.Opcode == COPY ? copy_from_to_value(from) : value;
        m.Mask = amp != std::string::npos ? Hex(arg.substr(amp + 1))
                 : m.Opcode == COPY       ? Ones(std::stoul(arg))
                                          : Ones(value.size());
        mods.push_back(m);
    }
    return mods;
}

// Bytes 0, 1, 2, ...: a frame that is not IP, so no checksum is touched.
Bytes Counting(size_t n) {
    Bytes f(n);
    std::iota(f.begin(), f.end(), 0);
    return f;
}

class ModifierOpsTest : public IlTest {
  protected:
    // Installs one responder (handle 1, every frame) answering with `payload`, or with the
    // received frame patched by `mods`; the port's error text, empty when it accepts.
    std::string Refusal(std::vector<FrameResponseModifier_s> mods, Bytes payload = {}) {
        const auto errors =
            Configure(0, {Config(1, "", {Profile(0, std::move(payload), 0, std::move(mods))})});
        return errors.empty() ? std::string() : errors[0].errorString;
    }

    Bytes Answer(const Bytes& frame, std::vector<FrameResponseModifier_s> mods,
                 Bytes payload = {}) {
        EXPECT_EQ(Refusal(std::move(mods), std::move(payload)), "");
        Start({1});
        const auto out = Replay(*il, {{frame, 0}})[0];
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? Bytes{} : out[0].bytes;
    }
};

// The received frames, with right checksums. Ethernet from 02:00:00:00:07:01 to
// 00:10:94:00:00:02; IPv4 10.0.7.1 > 10.0.0.2 or IPv6 2001:db8::7:1 > 2001:db8::2.
const std::string kEth = "001094000002 020000000701 ";
const std::string kAddr6 = "20010db8000000000000000000070001 20010db8000000000000000000000002 ";
// IPv4 (at 14), ICMP echo request (at 34).
const std::string kIcmp4 =
    kEth + "0800 4500 0020 1c46 4000 4001 0395 0a000701 0a000002 0800 20fe 1234 0007 61626364";
// Two tags, IPv6 (at 22), ICMPv6 echo request (at 62).
const std::string kIcmp6 = kEth + "88a8 000a 8100 0064 86dd 6000 0000 000c 3a40 " + kAddr6 +
                           "8000 4d3b 1234 0007 61626364";
// One tag, IPv4 (at 18), UDP 40000 > 53 (at 38).
const std::string kUdp4Tagged = kEth +
                                "8100 0064 0800 4500 0023 1c46 4000 4011 0382 0a000701 0a000002 "
                                "9c40 0035 000f f76f 71756572790001";
// IPv4 (at 14), UDP 5000 > 7 (at 34).
const std::string kUdp4 =
    kEth + "0800 4500 0020 1c46 4000 4011 0385 0a000701 0a000002 1388 0007 000c 0372 6563686f";
// IPv6 (at 14), UDP (at 54) without a checksum.
const std::string kUdp6NoSum =
    kEth + "86dd 6000 0000 000c 1140 " + kAddr6 + "1388 0007 000c 0000 6563686f";
// A SYN from port 50000 to 80 over IPv6 (TCP at 54).
const std::string kSyn6 =
    kEth + "86dd 6000 0000 0014 0640 " + kAddr6 + "c350 0050 123456ff 00000000 5002 7210 b582 0000";
// A SYN from port 50000 to 80 over IPv4 (TCP at 34).
const std::string kSyn4 = kEth +
                          "0800 4500 0028 1c46 4000 4006 0388 0a000701 0a000002 c350 0050 123456ff "
                          "00000000 5002 7210 f5fb 0000";

// The addresses swapped by copies: MACs, then IPv4 (at 26 and 30) or IPv6 (at 22 and 38).
std::string Swapped(bool v6) {
    return v6 ? "copy 0 6 6, copy 6 0 6, copy 22 38 16, copy 38 22 16, "
              : "copy 0 6 6, copy 6 0 6, copy 26 30 4, copy 30 26 4, ";
}

// A SYN answered with a SYN-ACK: ports swapped, ack = seq + 1, our sequence number and flags, and
// the TTL or hop limit decremented by an ADD of FF.
std::string SynAck(bool v6) {
    const int l4 = v6 ? 54 : 34;
    auto at = [l4](int delta) { return std::to_string(l4 + delta); };
    return Swapped(v6) + "copy " + at(0) + " " + at(2) + " 2, copy " + at(2) + " " + at(0) +
           " 2, copy " + at(8) + " " + at(4) + " 4, add " + at(8) + " 00000001, set " + at(4) +
           " a0000000, set " + at(13) + " 12, add " + (v6 ? "21" : "22") + " ff";
}

struct Case {
    const char* what;
    Bytes frame;
    std::string mods;
    const char* edits;  // what the response differs in from the received frame
};

TEST_F(ModifierOpsTest, PatchedResponsesGiveTheExpectedBytes) {
    const Bytes udp4Tagged = Hex(kUdp4Tagged), icmp6 = Hex(kIcmp6);
    const std::string cut = "set 26 01, set 30 09090909, set 38 7777";
    const Case cases[] = {
        // The operations, on a frame that is not IP.
        {"two copies swap two fields", Counting(64), "copy 0 6 6, copy 6 0 6",
         "0:060708090a0b 000102030405"},
        {"a copy reads the frame as received, not as patched", Counting(64),
         "set 20 aabb, copy 30 20 2", "20:aabb 30:1415"},
        {"modifiers act in order on what earlier ones wrote", Counting(64),
         "set 40 12ff, add 40 0001, set 44 55, copy 44 0 1", "40:1300 44:00"},
        {"ADD carries across bytes and wraps within its field", Counting(64),
         "set 20 0000ffff, add 20 00000001, set 24 ffff, add 24 0002", "20:00010000 0001"},
        {"ack = seq + 1 is a copy then an add; an add of FF decrements", Counting(64),
         "copy 30 20 4, add 30 00000001, add 22 ff, add 0 ff", "30:14151618 22:15 0:ff"},
        // 0x14 -> A4; 0x15 -> 1E; high nibble 1 + 1; 1 + F wraps to 0; the field FF across a
        // hole wraps to 00; the field A1 (of 1A 1B) plus 11 is B2.
        {"masks select bits", Counting(64),
         "set 20 ab&f0, copy 21 30 &0f, add 22 01&f0, add 23 0f&f0, set 24 1ffa, "
         "add 24 0001&0ff0, add 26 0011&0ff0",
         "20:a41e2607 100a1b2b"},
        {"in a frame shorter than their reach SET and COPY write what fits", Counting(20),
         "copy 14 2 8, set 18 a0b0c0d0, add 12 0000000000000001, copy 0 17 6, copy 19 30 1, "
         "copy 30 0 1",
         "0:111213 14:02030405a0b1"},
        // Checksums after copies and adds.
        {"an ICMP echo request becomes its reply", Hex(kIcmp4), Swapped(false) + "set 34 00",
         "0:020000000701 001094000002 26:0a000002 0a000701 34:00 00 28fe"},
        {"an ICMPv6 echo request behind two tags becomes its reply", Hex(kIcmp6),
         "copy 0 6 6, copy 6 0 6, copy 30 46 16, copy 46 30 16, set 62 81",
         "0:020000000701 001094000002 30:20010db8000000000000000000000002 "
         "20010db8000000000000000000070001 62:81 00 4c3b"},
        {"a SYN over IPv4 becomes a SYN-ACK", Hex(kSyn4), SynAck(false),
         "0:020000000701 001094000002 22:3f 24:0488 0a000002 0a000701 34:0050 c350 a0000000 "
         "12345700 5012 7210 55ea"},
        {"a SYN over IPv6 becomes a SYN-ACK", Hex(kSyn6), SynAck(true),
         "0:020000000701 001094000002 21:3f 20010db8000000000000000000000002 "
         "20010db8000000000000000000070001 54:0050 c350 a0000000 12345700 5012 7210 1571"},
        {"UDP behind a tag: ports swapped and a new TTL", udp4Tagged,
         "copy 38 40 2, copy 40 38 2, set 26 ff", "26:ff 28:4481 38:0035 9c40"},
        {"UDP: a new destination address alone", Hex(kUdp4), "set 30 0a000009",
         "24:037e 30:0a000009 40:036b"},
        {"UDP over IPv6 received without a checksum gets one", Hex(kUdp6NoSum),
         "copy 54 56 2, copy 56 54 2", "54:0007 1388 000c c2f8"},
        {"UDP over IPv4 without a checksum stays without one", Edited(Hex(kUdp4), "40:0000"),
         "copy 34 36 2, copy 36 34 2, set 22 09", "22:09 24:3a85 34:0007 1388"},
        {"a UDP sum of all ones goes out as FFFF", Hex(kUdp4), "set 44 6be1", "40:ffff 44:6be1"},
        // Checksums of other layouts.
        {"IPv4 options before UDP",
         Hex(kEth + "8100 0064 0800 4600 0025 1c46 4000 4011 6e7b 0a000701 0a000002 "
                    "94040000 9c40 0035 000d 3f56 0102030405"),
         "copy 42 44 2, copy 44 42 2, set 26 ff", "26:ff 28:af7a 42:0035 9c40"},
        {"IPv6 hop-by-hop, destination options and an atomic fragment header before UDP",
         Hex(kEth + "8100 0064 86dd 6000 0000 002d 0040 " + kAddr6 +
             "3c00010400000000 2c01000000000000 0000000000000000 1100000000001234 "
             "9c40 0035 000d fedc 0102030405"),
         "copy 90 92 2, copy 92 90 2, set 92 0036", "90:0035 0036 000d 9ae7"},
        {"an IPv6 fragment that is not the first holds data, not a transport header",
         Hex(kEth + "86dd 6000 0000 0015 2c40 " + kAddr6 +
             "110005b800001234 9c40 0035 000d fedc 0102030405"),
         "set 62 eeee", "62:eeee"},
        {"an IPv4 first fragment: the header is repaired, the transport sum left",
         Edited(Hex(kUdp4), "20:2000"), "set 22 20, set 36 0009", "22:20 24:4385 36:0009"},
        {"a patch that writes the ICMP checksum keeps it; the IPv4 header is repaired", Hex(kIcmp4),
         "set 22 01, set 34 00, set 36 1234", "22:01 24:4295 34:00 36:1234"},
        {"a masked write to the IPv4 checksum keeps the bits it left", Hex(kIcmp4),
         "set 22 01, set 24 000a&000f", "22:01 25:9a"},
        {"checksums stay when no covered byte changed (wrong ones received on purpose)",
         Edited(Hex(kIcmp4 + " 000000000000"), "24:ba 36:de"),
         "set 0 010203040506, set 34 08, set 46 ffff", "0:010203040506 46:ffff"},
        // Frames too short or malformed for their checksums: patched, nothing repaired.
        {"cut inside the IPv4 header", Bytes(&udp4Tagged[0], &udp4Tagged[30]), cut, "26:01"},
        {"cut inside UDP", Bytes(&udp4Tagged[0], &udp4Tagged[48]), cut,
         "26:01 30:09090909 38:7777"},
        {"IHL 4", Edited(udp4Tagged, "18:44"), cut, "26:01 30:09090909 38:7777"},
        {"a total length shorter than the header", Edited(udp4Tagged, "20:000c"), cut,
         "26:01 30:09090909 38:7777"},
        {"cut inside the IPv6 header", Bytes(&icmp6[0], &icmp6[52]), "set 30 09, set 48 0909",
         "30:09 48:0909"},
        {"a UDP length past the packet: only the IPv4 header is repaired",
         Edited(udp4Tagged, "42:00c8"), cut, "26:01 28:4171 09090909 38:7777"},
    };
    for (const Case& c : cases) {
        Bytes expected = Edited(c.frame, c.edits);
        expected.resize(std::max<size_t>(expected.size(), 60), 0);  // padded on transmit
        EXPECT_EQ(orx::text::HexEncode(Answer(c.frame, Mods(c.mods))),
                  orx::text::HexEncode(expected))
            << c.what;
    }
}

TEST_F(ModifierOpsTest, APayloadResponseGoesOutAsGivenWithoutRepair) {
    const Bytes payload = Edited(Hex(kIcmp4), "36:dfe1");  // a wrong checksum, as built
    Bytes expected = payload;
    expected.resize(60, 0);
    EXPECT_EQ(Answer(Hex(kIcmp4), Mods("set 34 00"), payload), expected);
}

TEST_F(ModifierOpsTest, RefusesWhatItCannotApplyNamingProfileAndModifier) {
    const std::pair<FrameResponseModifier_s, std::string> refused[] = {
        {{19, 0, {0xFF}, {0x01}},
         "unknown opcode 19 (the operations are SET_VALUE = 16, COPY = 17, ADD = 18)"},
        {{SET_VALUE, 0, Ones(2), {0x01}}, "Mask has 2 bytes but Value has 1"},
        {{COPY, 0, Ones(2), {0, 6}},
         "COPY Value has 2 bytes; it carries the source offset, 4 bytes big-endian"},
        {Mods("add 0 10&f0")[0], "ADD Value 10 does not fit the 4 bit(s) under its Mask F0"},
        {Mods("add 0 0002&0001")[0],
         "ADD Value 0002 does not fit the 1 bit(s) under its Mask 0001"},
        {Mods("set 65530 000000000000")[0],
         "Offset 65530 with a Mask of 6 byte(s) reaches past the largest frame (65535 bytes)"},
        {Mods("copy 0 65534 2")[0],
         "COPY source From 65534 with a Mask of 2 byte(s) reaches past the largest frame (65535 "
         "bytes)"},
        {Mods("copy 4294967295 0 1")[0],
         "Offset 4294967295 with a Mask of 1 byte(s) reaches past the largest frame (65535 "
         "bytes)"},
    };
    for (const auto& [mod, why] : refused)
        EXPECT_EQ(Refusal({Mods("set 0 01")[0], mod}), "profile 1, modifier 2: " + why);
    // Up to the limits, accepted.
    std::vector<FrameResponseModifier_s> limits =
        Mods("set 65533 0102, copy 0 65534 1, add 0 0f&f0");
    limits.push_back({ADD, 0, {}, {}});
    EXPECT_EQ(Refusal(limits), "");
}

}  // namespace
