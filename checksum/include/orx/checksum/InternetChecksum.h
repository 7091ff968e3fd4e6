#pragma once

// The Internet checksum (RFC 1071): the one's complement sum of 16-bit big-endian words, folded
// and inverted. Sums of ranges are added as plain integers and folded once at the end; each
// range pads its own odd last byte with zero, so a range of odd length ends a sum.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orx::checksum {

// Folds the carries of a sum of words back into its low 16 bits.
constexpr uint16_t Fold(uint64_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// The sum of `n` bytes as 16-bit big-endian words (an odd last byte padded with zero), folded.
// Words are added in host order and swapped once: the sum does not depend on byte order. The
// tail is assembled in a register: a load spanning bytes just stored would stall. Frame path.
inline uint16_t Sum(const uint8_t* p, size_t n) {
    constexpr bool kLittle = std::endian::native == std::endian::little;
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        sum += w;
    }
    for (uint32_t k = 0; i < n; ++i, ++k)
        sum += uint64_t{p[i]} << (kLittle ? 8 * k : 24 - 8 * k);
    uint16_t folded = Fold(sum);
    if constexpr (kLittle)
        folded = static_cast<uint16_t>(folded << 8 | folded >> 8);
    return folded;
}

// The value to write into a checksum field, from the sum of what the field covers.
constexpr uint16_t Finish(uint64_t sum) {
    return static_cast<uint16_t>(~Fold(sum));
}

// The pseudo header's words after its addresses. IPv4: zero, protocol, 16-bit length; IPv6:
// 32-bit length, three zero bytes, next header. Both add up to these. Both IP headers hold the
// source and destination addresses side by side: a pseudo header sums to Sum over the two
// addresses plus this.
constexpr uint64_t PseudoHeaderTail(uint8_t protocol, uint32_t length) {
    return uint64_t{length >> 16} + (length & 0xFFFF) + protocol;
}

// UDP sends a computed checksum of zero as all ones: zero in the field means "none".
constexpr uint16_t ZeroAsOnes(uint16_t checksum) {
    return checksum == 0 ? 0xFFFF : checksum;
}

}  // namespace orx::checksum
