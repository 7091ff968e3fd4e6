#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <orx/checksum/InternetChecksum.h>

namespace {

using namespace orx::checksum;

// The definition, word by word: what the fast sum must agree with.
uint16_t SlowSum(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i += 2) {
        const uint8_t low = i + 1 < n ? bytes[from + i + 1] : 0;
        sum += uint32_t{bytes[from + i]} << 8 | low;
    }
    return Fold(sum);
}

TEST(InternetChecksum, KnownVectors) {
    // RFC 1071's example.
    const uint8_t rfc[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(Sum(rfc, sizeof rfc), 0xDDF2);
    EXPECT_EQ(Finish(Sum(rfc, sizeof rfc)), 0x220D);
    // An IPv4 header with its checksum field zeroed, and the same header holding it: a header
    // that holds its checksum sums to all ones.
    uint8_t ip[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                    0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    EXPECT_EQ(Finish(Sum(ip, sizeof ip)), 0xB861);
    ip[10] = 0xB8;
    ip[11] = 0x61;
    EXPECT_EQ(Sum(ip, sizeof ip), 0xFFFF);
    EXPECT_EQ(Sum(ip, 0), 0);
    EXPECT_EQ(Finish(0), 0xFFFF);
}

TEST(InternetChecksum, OddLengthsPadTheLastByteAndAgreeWithTheDefinition) {
    const uint8_t one[] = {0xAB};
    EXPECT_EQ(Sum(one, 1), 0xAB00);
    const uint8_t three[] = {0xAB, 0xCD, 0xEF};
    EXPECT_EQ(Sum(three, 3), 0x9ACE);  // 0xABCD + 0xEF00, carry folded

    std::mt19937 random(7);
    std::vector<uint8_t> bytes(80);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    // Every length and alignment, through the word loop and each tail length.
    for (size_t from = 0; from < 4; ++from) {
        for (size_t n = 0; from + n <= bytes.size(); ++n)
            ASSERT_EQ(Sum(bytes.data() + from, n), SlowSum(bytes, from, n)) << from << "+" << n;
    }
    // Sums of ranges split at even offsets add up to the sum of the whole.
    EXPECT_EQ(Fold(uint64_t{Sum(bytes.data(), 10)} + Sum(bytes.data() + 10, 31)),
              Sum(bytes.data(), 41));
    // All ones stays all ones, never the other zero.
    const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Sum(ones, sizeof ones), 0xFFFF);
}

// Both pseudo headers laid out in full sum to their addresses' sum and PseudoHeaderTail.
TEST(InternetChecksum, PseudoHeadersOfIpv4AndIpv6) {
    std::vector<uint8_t> v4 = {10, 0, 0, 1, 192, 168, 200, 7};
    const uint8_t v4Header[] = {10, 0, 0, 1, 192, 168, 200, 7, 0, 17, 0x01, 0x2C};
    EXPECT_EQ(Fold(Sum(v4.data(), 8) + PseudoHeaderTail(17, 300)), Sum(v4Header, sizeof v4Header));

    std::vector<uint8_t> v6(32);
    for (size_t i = 0; i < v6.size(); ++i)
        v6[i] = static_cast<uint8_t>(0x20 + 7 * i);
    // A length past 16 bits, as a jumbogram's: the IPv6 pseudo header holds it in 32 bits.
    for (uint32_t length : {8u, 1500u, 0x12345u}) {
        std::vector<uint8_t> header(v6);
        const uint8_t tail[] = {static_cast<uint8_t>(length >> 24),
                                static_cast<uint8_t>(length >> 16),
                                static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length),
                                0,
                                0,
                                0,
                                58};
        header.insert(header.end(), tail, tail + sizeof tail);
        EXPECT_EQ(Fold(Sum(v6.data(), 32) + PseudoHeaderTail(58, length)),
                  Sum(header.data(), header.size()))
            << length;
    }

    // A UDP datagram over IPv6 with its checksum in place verifies.
    std::vector<uint8_t> udp = {0x30, 0x39, 0x00, 0x35, 0x00, 0x0B, 0x00, 0x00, 'a', 'b', 'c'};
    const uint16_t value = ZeroAsOnes(
        Finish(Sum(v6.data(), 32) + PseudoHeaderTail(17, 11) + Sum(udp.data(), udp.size())));
    udp[6] = static_cast<uint8_t>(value >> 8);
    udp[7] = static_cast<uint8_t>(value);
    EXPECT_EQ(Fold(Sum(v6.data(), 32) + PseudoHeaderTail(17, 11) + Sum(udp.data(), udp.size())),
              0xFFFF);
    EXPECT_EQ(ZeroAsOnes(0), 0xFFFF);
    EXPECT_EQ(ZeroAsOnes(0x1234), 0x1234);
}

}  // namespace
