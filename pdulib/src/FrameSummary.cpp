/*
 * Turns a raw Ethernet frame into one line of text in tcpdump's style. FrameSummary prints the
 * addresses and EtherType, walks up to eight VLAN tags, and then passes the offset after the last
 * type field to Arp, Ipv4 or Ipv6. The IP parsers narrow their own copy of the Reader to the
 * packet's stated length, then hand the rest to Transport, which formats UDP, TCP (with
 * TcpOptions) or ICMP. Each length check goes through Reader::Has, and a part cut short prints as
 * a "[|...]" marker instead.
 */
#include <orx/common/FrameSummary.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace orx::common {

namespace {

// Bytes [at, end) of a frame, read with bounds.
struct Reader {
    // Start of the frame; every offset counts from here.
    const uint8_t* p;
    // One past the last readable byte; Ipv4 and Ipv6 lower it on their copy to drop Ethernet
    // padding.
    size_t end;

    // Testing `n <= end - at` only after `at <= end` avoids overflow in `at + n`: with end 14, at
    // 12 and n 6, it fails because 6 > 2.
    bool Has(size_t at, size_t n) const { return at <= end && n <= end - at; }
    // The readers check nothing themselves, so callers must call Has first.
    uint8_t U8(size_t at) const { return p[at]; }
    // Big-endian: the bytes 08 06 give 0x0806.
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }
    uint32_t U32(size_t at) const { return uint32_t{U16(at)} << 16 | U16(at + 2); }
};

// Six bytes as "aa:bb:cc:dd:ee:ff": 17 characters plus the NUL fill text[18] exactly.
std::string Mac(const uint8_t* b) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return text;
}

std::string Ip4(const uint8_t* b) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, b, text, sizeof text);
}

std::string Ip6(const uint8_t* b) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, b, text, sizeof text);
}

// "IPv4 (0x0800)" for the listed types, "Unknown (0x1234)" for any other.
std::string EtherTypeName(uint16_t type) {
    const char* name = nullptr;
    switch (type) {
        case 0x0800:
            name = "IPv4";
            break;
        case 0x0806:
            name = "ARP";
            break;
        case 0x86dd:
            name = "IPv6";
            break;
        case 0x8100:
            name = "802.1Q";
            break;
        case 0x88a8:
            name = "802.1Q-QinQ";
            break;
        case 0x8847:
            name = "MPLS unicast";
            break;
        case 0x88cc:
            name = "LLDP";
            break;
        default:
            break;
    }
    char text[48];
    if (name)
        std::snprintf(text, sizeof text, "%s (0x%04x)", name, type);
    else
        std::snprintf(text, sizeof text, "Unknown (0x%04x)", type);
    return text;
}

// `at` is the ARP header. Only Ethernet/IPv4 ARP, with 6-byte hardware and 4-byte protocol
// addresses, is decoded past its 8 fixed bytes; the length counts to the frame's end, padding
// included.
std::string Arp(const Reader& r, size_t at) {
    if (!r.Has(at, 8))
        return "[|arp]";
    const uint16_t op = r.U16(at + 6);
    const size_t hw = r.U8(at + 4), proto = r.U8(at + 5);
    const std::string length = ", length " + std::to_string(r.end - at);
    if (r.U16(at) != 1 || r.U16(at + 2) != 0x0800 || hw != 6 || proto != 4)
        return "ARP, hardware type " + std::to_string(r.U16(at)) + length;
    if (!r.Has(at, 28))
        return "[|arp]";
    // The 20 address bytes follow: sender MAC at b, sender IP at b+6, target MAC at b+10, target
    // IP at b+16.
    const uint8_t* b = r.p + at + 8;
    if (op == 1) {
        // The target's hardware address is shown when the asker filled it in.
        const bool target = b[10] | b[11] | b[12] | b[13] | b[14] | b[15];
        return "Request who-has " + Ip4(b + 16) + (target ? " (" + Mac(b + 10) + ")" : "") +
               " tell " + Ip4(b + 6) + length;
    }
    if (op == 2)
        return "Reply " + Ip4(b + 6) + " is-at " + Mac(b) + length;
    return "ARP, opcode " + std::to_string(op) + length;
}

// The TCP options in [at, end), in tcpdump's words.
std::string TcpOptions(const Reader& r, size_t at, size_t end) {
    std::string out;
    // Joins the items with commas, with none before the first.
    auto add = [&out](const std::string& text) { out += (out.empty() ? "" : ",") + text; };
    while (at < end) {
        const uint8_t kind = r.U8(at);
        if (kind == 0) {
            add("eol");
            break;
        }
        if (kind == 1) {
            add("nop");
            ++at;
            continue;
        }
        // A length below 2 would not move `at` past this option, and one past `end` would read
        // beyond the options, so either ends the list.
        if (at + 1 >= end || r.U8(at + 1) < 2 || at + r.U8(at + 1) > end) {
            add("[|tcp]");
            break;
        }
        const size_t length = r.U8(at + 1);
        // A known kind with an unexpected length falls through to the generic "opt-kind:length".
        if (kind == 2 && length == 4)
            add("mss " + std::to_string(r.U16(at + 2)));
        else if (kind == 3 && length == 3)
            add("wscale " + std::to_string(r.U8(at + 2)));
        else if (kind == 4 && length == 2)
            add("sackOK");
        else if (kind == 8 && length == 10)
            add("TS val " + std::to_string(r.U32(at + 2)) + " ecr " +
                std::to_string(r.U32(at + 6)));
        else
            add("opt-" + std::to_string(kind) + ":" + std::to_string(length));
        at += length;
    }
    return out;
}

// Transport over IP from `at` to `end`: ICMP (`icmp6` false) or ICMPv6, UDP, TCP, or the
// protocol's number.
std::string Transport(const Reader& r, size_t at, uint8_t protocol, const std::string& src,
                      const std::string& dst) {
    // Bytes from the transport header to the end, after the IP layer has trimmed it.
    const size_t payload = r.end - at;
    // Gives "src.port > dst.port: " when `need` bytes are present, and the addresses with a
    // "[|what]" marker otherwise.
    auto ports = [&](const char* what, size_t need) -> std::string {
        if (!r.Has(at, need))
            return src + " > " + dst + ": [|" + what + "]";
        return src + "." + std::to_string(r.U16(at)) + " > " + dst + "." +
               std::to_string(r.U16(at + 2)) + ": ";
    };
    switch (protocol) {
        case 17: {
            std::string line = ports("udp", 8);
            if (!r.Has(at, 8))
                return line;
            const uint16_t length = r.U16(at + 4);
            // The UDP length includes the 8-byte header, so 0x001c prints as 20; a value below 8
            // prints 0 instead of wrapping.
            return line + "UDP, length " + std::to_string(length >= 8 ? length - 8 : 0);
        }
        case 6: {
            std::string line = ports("tcp", 20);
            if (!r.Has(at, 20))
                return line;
            const uint8_t flags = r.U8(at + 13);
            std::string f;
            // The output follows the order of this list, not the order of the bits, so SYN+ACK
            // (0x12) prints "S.".
            const std::pair<uint8_t, char> letters[] = {{0x02, 'S'}, {0x01, 'F'}, {0x04, 'R'},
                                                        {0x08, 'P'}, {0x20, 'U'}, {0x40, 'E'},
                                                        {0x80, 'W'}, {0x10, '.'}};
            for (auto [bit, letter] : letters) {
                if (flags & bit)
                    f += letter;
            }
            // The data offset is the high nibble counted in 32-bit words, so 0x50 gives 20 bytes.
            const size_t header = static_cast<size_t>(r.U8(at + 12) >> 4) * 4;
            const size_t data = payload > header ? payload - header : 0;
            const uint32_t seq = r.U32(at + 4);
            line += "Flags [" + (f.empty() ? std::string("none") : f) + "]";
            // Absolute numbers (tcpdump -S); the sequence only where it says something.
            if (data > 0)
                line += ", seq " + std::to_string(seq) + ":" +
                        std::to_string(static_cast<uint32_t>(seq + data));
            else if (flags & 0x07)
                line += ", seq " + std::to_string(seq);
            if (flags & 0x10)
                line += ", ack " + std::to_string(r.U32(at + 8));
            line += ", win " + std::to_string(r.U16(at + 14));
            if (header > 20)
                line += ", options [" + TcpOptions(r, at + 20, std::min(at + header, r.end)) + "]";
            return line + ", length " + std::to_string(data);
        }
        case 1: {
            if (!r.Has(at, 8))
                return src + " > " + dst + ": [|icmp]";
            const uint8_t type = r.U8(at);
            std::string what;
            if (type == 8 || type == 0) {
                what = std::string("ICMP echo ") + (type == 8 ? "request" : "reply") + ", id " +
                       std::to_string(r.U16(at + 4)) + ", seq " + std::to_string(r.U16(at + 6));
            } else if (type == 3) {
                what = "ICMP unreachable, code " + std::to_string(r.U8(at + 1));
            } else {
                what =
                    "ICMP type " + std::to_string(type) + ", code " + std::to_string(r.U8(at + 1));
            }
            return src + " > " + dst + ": " + what + ", length " + std::to_string(payload);
        }
        case 58: {
            if (!r.Has(at, 4))
                return src + " > " + dst + ": [|icmp6]";
            const uint8_t type = r.U8(at);
            std::string what;
            // Type and code need only 4 bytes; echo needs 8, and neighbor messages need 24 to
            // reach the 16-byte address at offset 8.
            if ((type == 128 || type == 129) && r.Has(at, 8)) {
                what = std::string("echo ") + (type == 128 ? "request" : "reply") + ", id " +
                       std::to_string(r.U16(at + 4)) + ", seq " + std::to_string(r.U16(at + 6));
            } else if ((type == 135 || type == 136) && r.Has(at, 24)) {
                what = type == 135 ? "neighbor solicitation, who has " + Ip6(r.p + at + 8)
                                   : "neighbor advertisement, tgt is " + Ip6(r.p + at + 8);
            } else if (type == 133 || type == 134) {
                what = type == 133 ? "router solicitation" : "router advertisement";
            } else {
                what = "type " + std::to_string(type) + ", code " + std::to_string(r.U8(at + 1));
            }
            return src + " > " + dst + ": ICMP6, " + what + ", length " + std::to_string(payload);
        }
        default:
            return src + " > " + dst + ": ip-proto-" + std::to_string(protocol) + " " +
                   std::to_string(payload);
    }
}

std::string Ipv4(Reader r, size_t at) {
    if (!r.Has(at, 20))
        return "[|ip]";
    // The header length counts in 32-bit words, so 5 gives 20.
    const size_t header = static_cast<size_t>(r.U8(at) & 0x0f) * 4;
    const size_t total = r.U16(at + 2);
    if ((r.U8(at) >> 4) != 4 || header < 20)
        return "IP, bad version or header length";
    // A total longer than the frame leaves `end` alone, so the layers above see only what was
    // captured.
    if (r.Has(at, total))
        r.end = at + total;  // the Ethernet padding is no part of the packet
    const std::string src = Ip4(r.p + at + 12), dst = Ip4(r.p + at + 16);
    // Only a nonzero fragment offset stops here; a first fragment with more-fragments set has
    // offset 0 and is decoded further.
    if (r.U16(at + 6) & 0x1fff)
        return src + " > " + dst + ": ip-proto-" + std::to_string(r.U8(at + 9)) + " (frag)";
    // The 20 bytes were checked above, but IP options can still run past the end.
    if (!r.Has(at, header))
        return src + " > " + dst + ": [|ip]";
    return Transport(r, at + header, r.U8(at + 9), src, dst);
}

std::string Ipv6(Reader r, size_t at) {
    if (!r.Has(at, 40))
        return "[|ip6]";
    // The payload length leaves out the 40-byte fixed header.
    if (r.Has(at + 40, r.U16(at + 4)))
        r.end = at + 40 + r.U16(at + 4);
    const std::string src = Ip6(r.p + at + 8), dst = Ip6(r.p + at + 24);
    const uint8_t next = r.U8(at + 6);
    // These next-header values are not followed, so the line ends with the number.
    if (next == 0 || next == 43 || next == 44 || next == 60)
        return src + " > " + dst + ": extension header " + std::to_string(next);
    return Transport(r, at + 40, next, src, dst);
}

}  // namespace

std::string FrameSummary(const uint8_t* frame, size_t length) {
    Reader r{frame, length};
    if (!r.Has(0, 14))
        return "[|ether], length " + std::to_string(length);
    // The source MAC (offset 6) is printed before the destination (offset 0).
    std::string line = Mac(frame + 6) + " > " + Mac(frame) + ", ";
    size_t at = 12;
    uint16_t type = r.U16(at);
    line += "ethertype " + EtherTypeName(type) + ", length " + std::to_string(length) + ": ";
    // Tags, outermost first, as tcpdump names them.
    for (int tags = 0; (type == 0x8100 || type == 0x88a8) && tags < 8; ++tags) {
        // `at` points at the tag's own type field, the TCI is at at+2, and the inner type is at
        // at+4; adding 4 moves `at` to that inner field.
        if (!r.Has(at, 6))
            return line + "[|vlan]";
        const uint16_t tci = r.U16(at + 2);
        type = r.U16(at + 4);
        line += "vlan " + std::to_string(tci & 0x0fff) + ", p " + std::to_string(tci >> 13) +
                (tci & 0x1000 ? ", DEI" : "") + ", ethertype " + EtherTypeName(type) + ", ";
        at += 4;
    }
    // Moves past the last type field to the payload.
    at += 2;
    switch (type) {
        case 0x0806:
            return line + Arp(r, at);
        case 0x0800:
            return line + Ipv4(r, at);
        case 0x86dd:
            return line + Ipv6(r, at);
        default:
            // Values below 0x0600 are 802.3 lengths. Everything from the first "ethertype" on is
            // dropped, VLAN text included, so "a > b, ethertype Unknown (0x0040), length 60: "
            // becomes "a > b, 802.3, length 60".
            if (type < 0x0600)
                return line.substr(0, line.find("ethertype")) + "802.3, length " +
                       std::to_string(length);
            // Strips the trailing ": " of an untagged line or ", " of a tagged one, since both are
            // two characters.
            return line.substr(0, line.size() - 2);
    }
}

}  // namespace orx::common
