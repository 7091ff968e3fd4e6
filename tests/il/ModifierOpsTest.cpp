// The operations of a patched response (SET_VALUE, COPY, ADD) against expected bytes: order,
// masks that select bits, carries, frames shorter than the modifiers' reach, checksums after
// copies, and the modifiers the test port refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <orx/il/FramePump.h>
#include <orx/il/IlServer.h>
#include <orx/il/MemoryFrames.h>
#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Ones(size_t n) {
    return Bytes(n, 0xFF);
}

FrameResponseModifier_s Set(uint32_t offset, Bytes mask, Bytes value) {
    return {SET_VALUE, offset, std::move(mask), std::move(value)};
}
FrameResponseModifier_s Copy(uint32_t offset, uint32_t from, Bytes mask) {
    return {COPY, offset, std::move(mask), copy_from_to_value(from)};
}
FrameResponseModifier_s Add(uint32_t offset, Bytes mask, Bytes value) {
    return {ADD, offset, std::move(mask), std::move(value)};
}

class ModifierOpsTest : public ::testing::Test {
  protected:
    ModifierOpsTest() : il({0}) {}

    // Installs one responder (handle 1, every frame) answering with the received frame patched
    // by `mods`; the port's error text, empty when it accepts.
    std::string Configure(std::vector<FrameResponseModifier_s> mods) {
        respProfile_s profile = Profile(0, {});
        profile.modifierArray = std::move(mods);
        Message r = il.Handle(ConfigRequest(0, {Config(1, "", {profile})}));
        std::vector<errorMsg_s> errors;
        parse_resp_ConfigResponder(&r, &errors);
        return errors.empty() ? std::string() : errors[0].errorString;
    }

    Bytes Answer(const Bytes& frame, std::vector<FrameResponseModifier_s> mods) {
        std::string error = Configure(std::move(mods));
        EXPECT_EQ(error, "");
        il.Handle(Request(0, create_req_Start, {1}));
        MemoryFrameSource source(std::vector<StoredFrame>{{frame, 0}});
        MemoryFrameSink sink;
        FramePump pump;
        pump.AddSource(*il.Engine(0), source);
        pump.AddSink(0, sink);
        pump.RunToEnd();
        EXPECT_EQ(sink.Frames().size(), 1u);
        return sink.Frames().empty() ? Bytes{} : sink.Frames()[0].bytes;
    }

    IlServer il;
};

// Bytes 0, 1, 2, ...: a frame that is not IP, so no checksum is touched.
Bytes Counting(size_t n) {
    Bytes f(n);
    for (size_t i = 0; i < n; ++i)
        f[i] = uint8_t(i);
    return f;
}

struct Case {
    const char* what;
    size_t length;  // of the received frame
    std::vector<FrameResponseModifier_s> mods;
    // What the response differs in from the received frame, written in this order.
    std::vector<std::pair<size_t, Bytes>> edits;
};

TEST_F(ModifierOpsTest, OperationsGiveTheExpectedBytes) {
    const Case cases[] = {
        {"two copies swap two fields",
         64,
         {Copy(0, 6, Ones(6)), Copy(6, 0, Ones(6))},
         {{0, {6, 7, 8, 9, 10, 11}}, {6, {0, 1, 2, 3, 4, 5}}}},
        {"a copy reads the frame as received, not as patched",
         64,
         {Set(20, Ones(2), {0xAA, 0xBB}), Copy(30, 20, Ones(2))},
         {{20, {0xAA, 0xBB}}, {30, {20, 21}}}},
        {"modifiers act in order on what earlier ones wrote",
         64,
         {Set(40, Ones(2), {0x12, 0xFF}), Add(40, Ones(2), {0x00, 0x01}), Set(44, Ones(1), {0x55}),
          Copy(44, 0, Ones(1))},
         {{40, {0x13, 0x00}}, {44, {0}}}},
        {"ADD carries across bytes and wraps within its field",
         64,
         {Set(20, Ones(4), {0x00, 0x00, 0xFF, 0xFF}), Add(20, Ones(4), {0, 0, 0, 1}),
          Set(24, Ones(2), {0xFF, 0xFF}), Add(24, Ones(2), {0x00, 0x02})},
         {{20, {0x00, 0x01, 0x00, 0x00}}, {24, {0x00, 0x01}}}},
        {"ack = seq + 1 is a copy then an add; an add of FF decrements",
         64,
         {Copy(30, 20, Ones(4)), Add(30, Ones(4), {0, 0, 0, 1}), Add(22, Ones(1), {0xFF}),
          Add(0, Ones(1), {0xFF})},
         {{30, {20, 21, 22, 24}}, {22, {21}}, {0, {0xFF}}}},
        {"masks select bits",
         64,
         {Set(20, {0xF0}, {0xAB}), Copy(21, 30, {0x0F}), Add(22, {0xF0}, {0x01}),
          Add(23, {0xF0}, {0x0F}), Set(24, Ones(2), {0x1F, 0xFA}),
          Add(24, {0x0F, 0xF0}, {0x00, 0x01}), Add(26, {0x0F, 0xF0}, {0x00, 0x11})},
         // 0x14 -> A4; 0x15 -> 1E; high nibble 1 + 1; 1 + F wraps to 0; the field FF across a
         // hole wraps to 00; the field A1 (of 1A 1B) plus 11 is B2.
         {{20, {0xA4, 0x1E, 0x26, 0x07}}, {24, {0x10, 0x0A, 0x1B, 0x2B}}}},
        {"a frame shorter than the reach is neither read nor written past its end",
         20,
         {Add(10, Ones(8), {0, 0, 0, 0, 0, 0, 0, 1}),  // ends at 18: applies
          Add(16, Ones(8), {0, 0, 0, 0, 0, 0, 0, 1}),  // ends at 24: left out whole
          Set(18, Ones(4), {0xA0, 0xB0, 0xC0, 0xD0}),  // bytes 18 and 19
          Copy(0, 17, Ones(6)),                        // sources 17 to 19, as received
          Copy(15, 2, Ones(8)),                        // targets 15 to 19
          Copy(19, 30, Ones(1)), Copy(30, 0, Ones(1))},
         {{17, {0x12}}, {18, {0xA0, 0xB0}}, {0, {17, 18, 19}}, {15, {2, 3, 4, 5, 6}}}},
    };
    for (const Case& c : cases) {
        Bytes expected = Counting(c.length);
        for (const auto& [at, bytes] : c.edits)
            std::copy(bytes.begin(), bytes.end(), expected.begin() + long(at));
        expected.resize(std::max<size_t>(expected.size(), 60), 0);  // padded on transmit
        EXPECT_EQ(Answer(Counting(c.length), c.mods), expected) << c.what;
    }
}

// --- Checksums after copies ------------------------------------------------------------------

uint32_t Sum(const Bytes& f, size_t from, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 2)
        sum += uint32_t(f[from + i]) << 8 | (i + 1 < n ? f[from + i + 1] : 0);
    return sum;
}

uint16_t Complement(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void Put16(Bytes& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

// An untagged IPv4 or IPv6 frame with its IPv4 header checksum and its ICMP, ICMPv6, UDP or TCP
// checksum computed here.
Bytes WithChecksums(Bytes f) {
    const size_t ip = 14;
    const bool v6 = f[12] == 0x86;
    size_t l4 = ip + 40, length = size_t(f[ip + 4]) << 8 | f[ip + 5];
    uint8_t protocol = f[ip + 6];
    if (!v6) {
        Put16(f, ip + 10, 0);
        Put16(f, ip + 10, Complement(Sum(f, ip, 20)));
        l4 = ip + 20;
        length = (size_t(f[ip + 2]) << 8 | f[ip + 3]) - 20;
        protocol = f[ip + 9];
    }
    const size_t field = l4 + (protocol == 6 ? 16 : protocol == 17 ? 6 : 2);
    Put16(f, field, 0);
    uint32_t sum = Sum(f, l4, length);
    if (protocol != 1)
        sum += (v6 ? Sum(f, ip + 8, 32) : Sum(f, ip + 12, 8)) + protocol + uint32_t(length);
    uint16_t checksum = Complement(sum);
    Put16(f, field, protocol == 17 && checksum == 0 ? 0xFFFF : checksum);
    return f;
}

const Bytes kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x07, 0x01};
const Bytes kOurMac = {0x00, 0x10, 0x94, 0x00, 0x00, 0x02};

// A request from the peer to us: Ethernet, then IPv4 (10.0.7.1 > 10.0.0.2) or IPv6
// (2001:db8::7:1 > 2001:db8::2), then `l4`; checksums right.
Bytes Request(bool v6, uint8_t protocol, const Bytes& l4) {
    Bytes f = kOurMac;
    f.insert(f.end(), kPeerMac.begin(), kPeerMac.end());
    const size_t n = l4.size();
    if (v6) {
        f.insert(f.end(), {0x86, 0xDD, 0x60, 0, 0, 0, uint8_t(n >> 8), uint8_t(n), protocol, 64});
        for (uint8_t last : {0x01, 0x02}) {
            f.insert(f.end(), {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               uint8_t(last == 1 ? 7 : 0), last});
        }
    } else {
        f.insert(f.end(), {0x08,
                           0x00,
                           0x45,
                           0,
                           uint8_t((n + 20) >> 8),
                           uint8_t(n + 20),
                           0x1C,
                           0x46,
                           0x40,
                           0,
                           64,
                           protocol,
                           0,
                           0,
                           10,
                           0,
                           7,
                           1,
                           10,
                           0,
                           0,
                           2});
    }
    f.insert(f.end(), l4.begin(), l4.end());
    return WithChecksums(f);
}

// The addresses of a frame swapped by copies (MACs, and IPv4 or IPv6 addresses).
std::vector<FrameResponseModifier_s> SwapAddresses(bool v6) {
    const uint32_t src = v6 ? 22 : 26, dst = v6 ? 38 : 30, n = v6 ? 16 : 4;
    return {Copy(0, 6, Ones(6)), Copy(6, 0, Ones(6)), Copy(src, dst, Ones(n)),
            Copy(dst, src, Ones(n))};
}

TEST_F(ModifierOpsTest, ChecksumsAreRecomputedAfterCopiesAndAdds) {
    // Echo requests become replies: addresses swapped, type set.
    const Bytes echo = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'a', 'b', 'c', 'd'};
    Bytes request = Request(false, 1, echo);
    auto mods = SwapAddresses(false);
    mods.push_back(Set(34, Ones(1), {0}));
    Bytes reply = Answer(request, mods);
    reply.resize(request.size());
    EXPECT_EQ(reply, WithChecksums(reply));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), kPeerMac);
    EXPECT_EQ(Bytes(reply.begin() + 26, reply.begin() + 34), (Bytes{10, 0, 0, 2, 10, 0, 7, 1}));
    EXPECT_EQ(reply[34], 0);

    // A SYN becomes a SYN-ACK: ports swapped, ack = seq + 1, our sequence number and flags set;
    // the TCP checksum covers the pseudo-header's swapped addresses.
    const Bytes syn = {0xC3, 0x50, 0x00, 0x50, 0x12, 0x34, 0x56, 0xFF, 0, 0,
                       0,    0,    0x50, 0x02, 0x72, 0x10, 0,    0,    0, 0};
    for (bool v6 : {false, true}) {
        request = Request(v6, 6, syn);
        const uint32_t l4 = v6 ? 54 : 34;
        mods = SwapAddresses(v6);
        mods.insert(mods.end(), {Copy(l4, l4 + 2, Ones(2)), Copy(l4 + 2, l4, Ones(2)),
                                 Copy(l4 + 8, l4 + 4, Ones(4)), Add(l4 + 8, Ones(4), {0, 0, 0, 1}),
                                 Set(l4 + 4, Ones(4), {0xA0, 0, 0, 0}),
                                 Set(l4 + 13, {0xFF}, {0x12}), Add(v6 ? 21 : 22, Ones(1), {0xFF})});
        reply = Answer(request, mods);
        reply.resize(request.size());
        EXPECT_EQ(reply, WithChecksums(reply)) << (v6 ? "IPv6" : "IPv4");
        EXPECT_EQ(
            Bytes(reply.begin() + l4, reply.begin() + l4 + 14),
            (Bytes{0x00, 0x50, 0xC3, 0x50, 0xA0, 0, 0, 0, 0x12, 0x34, 0x57, 0x00, 0x50, 0x12}));
        EXPECT_EQ(reply[v6 ? 21 : 22], 63);  // hop limit / TTL decremented
    }

    // UDP over IPv6 reflected: addresses and ports swapped.
    request = Request(true, 17, {0x13, 0x88, 0x00, 0x07, 0x00, 0x0C, 0, 0, 'e', 'c', 'h', 'o'});
    mods = SwapAddresses(true);
    mods.insert(mods.end(), {Copy(54, 56, Ones(2)), Copy(56, 54, Ones(2))});
    reply = Answer(request, mods);
    EXPECT_EQ(reply, WithChecksums(reply));
    EXPECT_EQ(reply[22 + 15], 0x02);
    EXPECT_EQ(reply[38 + 14], 0x07);

    // A copy that writes the checksum itself is kept as written.
    request = Request(false, 1, echo);
    mods = {Set(34, Ones(1), {0}), Copy(36, 38, Ones(2))};
    reply = Answer(request, mods);
    EXPECT_EQ(reply[36], 0x12);
    EXPECT_EQ(reply[37], 0x34);
}

TEST_F(ModifierOpsTest, RefusesWhatItCannotApplyNamingProfileAndModifier) {
    const std::pair<FrameResponseModifier_s, std::string> refused[] = {
        {{19, 0, {0xFF}, {0x01}},
         "unknown opcode 19 (the operations are SET_VALUE = 16, COPY = 17, ADD = 18)"},
        {Set(0, Ones(2), {0x01}), "Mask has 2 bytes but Value has 1"},
        {{COPY, 0, Ones(2), {0, 6}},
         "COPY Value has 2 bytes; it carries the source offset, 4 bytes big-endian"},
        {Add(0, Ones(1), {0, 1}), "Mask has 1 bytes but Value has 2"},
        {Add(0, {0xF0}, {0x10}), "ADD Value 10 does not fit the 4 bit(s) under its Mask F0"},
        {Add(0, {0x00, 0x01}, {0x00, 0x02}),
         "ADD Value 0002 does not fit the 1 bit(s) under its Mask 0001"},
        {Set(65530, Ones(6), Bytes(6, 0)),
         "Offset 65530 with a Mask of 6 byte(s) reaches past the largest frame (65535 bytes)"},
        {Copy(0, 65534, Ones(2)),
         "COPY source From 65534 with a Mask of 2 byte(s) reaches past the largest frame (65535 "
         "bytes)"},
        {Copy(0xFFFFFFFF, 0, Ones(1)),
         "Offset 4294967295 with a Mask of 1 byte(s) reaches past the largest frame (65535 "
         "bytes)"},
    };
    for (const auto& [mod, why] : refused) {
        EXPECT_EQ(Configure({Set(0, Ones(1), {1}), mod}), "profile 1, modifier 2: " + why);
    }
    // Up to the limits, accepted.
    EXPECT_EQ(Configure({Set(65533, Ones(2), {1, 2}), Copy(0, 65534, Ones(1)),
                         Add(0, {0xF0}, {0x0F}), Add(0, {}, {})}),
              "");
}

}  // namespace
