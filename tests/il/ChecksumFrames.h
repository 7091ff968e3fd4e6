#pragma once

// Generated IP frames for the checksum repair: up to two tags (now and then a stack), IPv4 with
// options and fragments, IPv6 with extension headers, ICMP, TCP, UDP, ICMPv6 and GRE, lengths
// mostly right, checksums mostly valid, frames cut short or padded; and the offsets of the
// fields patches like to write. Needs the IL's private headers (il/src).

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <orx/il/PortEngine.h>
#include "Checksums.h"

namespace csumtest {

using orx::il::ByteRange;
using orx::il::RepairChecksums;

// A generated received frame and where its interesting fields lie.
struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t length = 0;           // the answer's bytes; the rest is padding
    std::vector<uint32_t> fields;  // offsets patches like to write
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : m_rng(seed) {}

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    uint8_t Byte() { return static_cast<uint8_t>(m_rng()); }

    Frame Make() {
        Frame f;
        auto& b = f.bytes;
        for (int i = 0; i < 12; ++i)
            b.push_back(Byte());
        f.fields.push_back(12);
        static constexpr uint16_t kTags[] = {0x8100, 0x88A8, 0x9100};
        // Mostly up to two tags; now and then a stack of them.
        for (uint32_t t = OneIn(50) ? 3 + Below(40) : Below(3); t > 0; --t) {
            Put16(b, kTags[Below(3)]);
            Put16(b, static_cast<uint16_t>(m_rng()));
        }
        const uint32_t pick = Below(10);
        const uint16_t type = pick < 6 ? 0x0800 : pick < 9 ? 0x86DD : (OneIn(2) ? 0x0806 : 0x1234);
        Put16(b, type);
        const uint32_t ip = static_cast<uint32_t>(b.size());
        uint32_t l4 = 0, checksum = 0;
        if (type == 0x0800)
            Ipv4(f, ip, l4, checksum);
        else if (type == 0x86DD)
            Ipv6(f, ip, l4, checksum);
        else
            Fill(b, 28 + Below(40));
        f.length = static_cast<uint32_t>(b.size());
        if (checksum != 0)
            f.fields.push_back(checksum);
        if (l4 != 0 && !OneIn(4))
            Seal(f, ip, type == 0x0800, checksum);
        // UDP without a checksum.
        if (l4 != 0 && checksum == l4 + 6 && OneIn(4))
            b[checksum] = b[checksum + 1] = 0;
        // A frame cut short, or bytes behind the answer.
        if (OneIn(10))
            f.length = b.size() > 14 ? 14 + Below(static_cast<uint32_t>(b.size()) - 14) : 14;
        b.resize(f.length);
        if (OneIn(5))
            Fill(b, 1 + Below(40));
        return f;
    }

  private:
    static void Put16(std::vector<uint8_t>& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    static void Set16(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    }
    void Fill(std::vector<uint8_t>& b, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            b.push_back(Byte());
    }

    uint8_t Protocol() {
        static constexpr uint8_t kProtocols[] = {1, 6, 17, 58, 47};
        return kProtocols[Below(5)];
    }

    // The transport header and payload; the checksum field's offset, 0 for none.
    uint32_t Transport(Frame& f, uint8_t protocol) {
        auto& b = f.bytes;
        const uint32_t at = static_cast<uint32_t>(b.size());
        const uint32_t header = protocol == 6 ? 20 : 8;
        // Short segments mostly; some longer than the kernel sums in one piece.
        Fill(b, header + (OneIn(10) ? 400 + Below(1200) : Below(4) * Below(100)));
        f.fields.insert(f.fields.end(), {at, at + 2});
        switch (protocol) {
            case 1:
            case 58:
                return at + 2;
            case 17: {
                uint32_t size = static_cast<uint32_t>(b.size()) - at;
                // Sometimes a length past the packet, or one too short for the header.
                Set16(b, at + 4, OneIn(10) ? Below(size + 20) : size);
                f.fields.push_back(at + 4);
                return at + 6;
            }
            case 6:
                return at + 16;
            default:
                return 0;
        }
    }

    void Ipv4(Frame& f, uint32_t ip, uint32_t& l4, uint32_t& checksum) {
        auto& b = f.bytes;
        const uint32_t words = OneIn(4) ? 5 + Below(11) : OneIn(30) ? Below(5) : 5;
        b.push_back(static_cast<uint8_t>((OneIn(30) ? Below(16) : 4) << 4 | words));
        Fill(b, 19);
        Fill(b, std::max(words, 5u) * 4 - 20);  // options
        // Whole datagrams mostly (DF or no flags); fragments sometimes.
        Set16(b, ip + 6, OneIn(5) ? static_cast<uint16_t>(m_rng()) : OneIn(2) ? 0x4000 : 0);
        const uint8_t protocol = Protocol();
        b[ip + 9] = protocol;
        l4 = static_cast<uint32_t>(b.size());
        checksum = Transport(f, protocol);
        const uint32_t total = static_cast<uint32_t>(b.size()) - ip;
        Set16(b, ip + 2, OneIn(15) ? Below(total + 30) : total);
        // Ethernet padding behind the packet.
        if (OneIn(6))
            Fill(b, 1 + Below(20));
        f.fields.insert(f.fields.end(), {ip, ip + 2, ip + 9, ip + 10, ip + 12, ip + 16});
    }

    void Ipv6(Frame& f, uint32_t ip, uint32_t& l4, uint32_t& checksum) {
        auto& b = f.bytes;
        b.push_back(static_cast<uint8_t>((OneIn(30) ? Below(16) : 6) << 4));
        Fill(b, 39);
        static constexpr uint8_t kExtensions[] = {0, 43, 60, 44};
        uint32_t next = ip + 6;
        const uint32_t count = OneIn(20) ? 9 : OneIn(3) ? Below(4) : 0;
        for (uint32_t e = 0; e < count; ++e) {
            const uint8_t type = kExtensions[Below(4)];
            b[next] = type;
            next = static_cast<uint32_t>(b.size());
            f.fields.push_back(next);
            if (type == 44) {
                Fill(b, 8);
                // Mostly atomic fragments (offset 0, no more fragments).
                Set16(b, next + 2, OneIn(3) ? static_cast<uint16_t>(m_rng()) : Below(2) << 1);
            } else {
                const uint32_t units = Below(3);
                Fill(b, (units + 1) * 8);
                b[next + 1] = static_cast<uint8_t>(units);
            }
        }
        const uint8_t protocol = Protocol();
        b[next] = protocol;
        l4 = static_cast<uint32_t>(b.size());
        checksum = Transport(f, protocol);
        const uint32_t payload = static_cast<uint32_t>(b.size()) - ip - 40;
        Set16(b, ip + 4, OneIn(15) ? Below(payload + 30) : payload);
        if (OneIn(6))
            Fill(b, 1 + Below(20));
        f.fields.insert(f.fields.end(), {ip, ip + 4, ip + 6, ip + 8, ip + 24});
    }

    // Valid checksums: every byte but the checksum fields changed, as far as the repair can tell.
    static void Seal(Frame& f, uint32_t ip, bool v4, uint32_t checksum) {
        std::vector<uint8_t> other(f.bytes.size());
        std::transform(f.bytes.begin(), f.bytes.end(), other.begin(),
                       [](uint8_t x) { return static_cast<uint8_t>(~x); });
        std::vector<ByteRange> around;
        uint32_t from = 0;
        for (uint32_t field : {v4 ? ip + 10 : 0u, checksum}) {
            if (field == 0 || field < from)
                continue;
            around.push_back({from, field});
            from = field + 2;
        }
        around.push_back({from, f.length});
        RepairChecksums(f.bytes.data(), other.data(), f.length, around.data(),
                        static_cast<uint32_t>(around.size()));
    }

    std::mt19937 m_rng;
};

}  // namespace csumtest
