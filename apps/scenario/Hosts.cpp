/*
 * Turns the JSON array of host declarations into HostDeclaration values, failing on the first bad
 * value with a ScenarioError that carries the source name and the JSON path of the offending
 * value. HostReader reads one host object: its addresses (one address, a prefix or a FIRST-LAST
 * range), MAC, VLAN tags and outer TPID, and what it answers. It then checks the rules that span
 * several keys. ReadHosts runs it over each element in order and rejects a host that shares a port
 * and VLAN tags with an earlier one while repeating its name or overlapping its IPv4 or IPv6
 * addresses. Ipv4Text, Ipv6Text and Low32 format and slice addresses for messages and for the
 * expansion of hosts.
 */
#include "Hosts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <orx/text/Text.h>
#include "ScenarioPaths.h"

namespace orx::scenario {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint64_t kMaxHosts = 65536;

// Every check throws through Fail, so a reader never returns a half-filled declaration.
class HostReader {
  public:
    // Only a reference to the source name is kept, so the string must outlive the reader;
    // ReadHosts passes its own parameter.
    explicit HostReader(const std::string& source) : m_source(source) {}

    // Because this always throws, callers dereference optionals right after a failing check, as
    // ReadIpv4 does with *address after bad().
    [[noreturn]] void Fail(const std::string& path, const std::string& reason) const {
        throw ScenarioError(m_source, path, reason);
    }

    std::string Text(const Json& v, const std::string& path) const {
        if (!v.is_string())
            Fail(path, "expected a string, got " + v.dump());
        return v.get<std::string>();
    }

    // Negative numbers and floats fail the is_number_unsigned test, so only whole non-negative
    // numbers reach the range check. The cast is exact only while high is at most 65535, which
    // holds for every caller.
    uint16_t Number(const Json& v, const std::string& path, unsigned low, unsigned high,
                    const char* what) const {
        if (!v.is_number_unsigned() || v.get<uint64_t>() < low || v.get<uint64_t>() > high) {
            Fail(path, std::string("expected ") + what + " (" + std::to_string(low) + " to " +
                           std::to_string(high) + "), got " + v.dump());
        }
        return static_cast<uint16_t>(v.get<uint64_t>());
    }

    // Order is kept as given, and the expansion uses the first port for its sample request. A
    // duplicate is reported at its second position.
    std::vector<uint16_t> Ports(const Json& v, const std::string& path) const {
        if (!v.is_array() || v.empty())
            Fail(path, "expected an array of port numbers, got " + v.dump());
        std::vector<uint16_t> out;
        for (size_t i = 0; i < v.size(); ++i) {
            uint16_t port = Number(v[i], Index(path, i), 1, 65535, "a port number");
            if (std::find(out.begin(), out.end(), port) != out.end())
                Fail(Index(path, i), "port " + std::to_string(port) + " is given twice");
            out.push_back(port);
        }
        return out;
    }

    // Returned in host byte order so that addresses compare and subtract as plain numbers in the
    // range checks.
    static std::optional<uint32_t> Ipv4(const std::string& text) {
        in_addr a{};
        if (inet_pton(AF_INET, text.c_str(), &a) != 1)
            return std::nullopt;
        return ntohl(a.s_addr);
    }
    static std::optional<std::array<uint8_t, 16>> Ipv6(const std::string& text) {
        std::array<uint8_t, 16> a{};
        if (inet_pton(AF_INET6, text.c_str(), a.data()) != 1)
            return std::nullopt;
        return a;
    }
    static std::optional<unsigned> Prefix(const std::string& text, unsigned max) {
        auto n = orx::text::ParseUnsigned(text);
        if (!n || *n > max)
            return std::nullopt;
        return static_cast<unsigned>(*n);
    }

    // "192.0.2.2", "198.51.100.0/24" (network and broadcast left out), "10.0.0.10-10.0.0.50".
    void ReadIpv4(const Json& v, const std::string& path, HostDeclaration& h) const {
        const std::string text = Text(v, path);
        const size_t slash = text.find('/'), dash = text.find('-');
        auto bad = [&](const std::string& why) { Fail(path, "\"" + text + "\": " + why); };
        if (slash != std::string::npos) {
            auto address = Ipv4(text.substr(0, slash));
            auto prefix = Prefix(text.substr(slash + 1), 32);
            if (!address)
                bad(Ipv6(text.substr(0, slash)) ? "an IPv6 address belongs in \"ipv6\""
                                                : "not an IPv4 address");
            if (!prefix)
                bad("expected a prefix length of 0 to 32 after the /");
            const uint32_t mask = *prefix == 0 ? 0 : ~uint32_t{0} << (32 - *prefix);
            h.ipv4First = *address & mask;
            h.ipv4Last = h.ipv4First | ~mask;
            // Only prefixes of /30 or shorter lose their ends: the /24 above becomes .1 to .254,
            // while a /31 keeps both addresses and a /32 keeps its one.
            if (*prefix <= 30) {
                ++h.ipv4First;  // network and broadcast addresses are no hosts
                --h.ipv4Last;
            }
        } else if (dash != std::string::npos) {
            auto first = Ipv4(text.substr(0, dash)), last = Ipv4(text.substr(dash + 1));
            if (!first || !last)
                bad("expected FIRST-LAST, two IPv4 addresses");
            if (*first > *last)
                bad("the range's first address is after its last");
            h.ipv4First = *first;
            h.ipv4Last = *last;
        } else {
            auto address = Ipv4(text);
            if (!address)
                bad(Ipv6(text) ? "an IPv6 address belongs in \"ipv6\"" : "not an IPv4 address");
            h.ipv4First = h.ipv4Last = *address;
        }
        if (uint64_t{h.ipv4Last} - h.ipv4First + 1 > kMaxHosts)
            bad("a range of more than " + std::to_string(kMaxHosts) + " hosts");
        h.hasIpv4 = true;
    }

    // One address, or a range that varies in the last 32 bits only (a /96 or longer, or
    // FIRST-LAST sharing the first 96 bits); the all-zeros host of a prefix is left out.
    void ReadIpv6(const Json& v, const std::string& path, HostDeclaration& h) const {
        const std::string text = Text(v, path);
        const size_t slash = text.find('/'), dash = text.find('-');
        auto bad = [&](const std::string& why) { Fail(path, "\"" + text + "\": " + why); };
        const auto low = Low32;
        auto setLow = [](std::array<uint8_t, 16>& a, uint32_t value) {
            for (int i = 0; i < 4; ++i)
                a[15 - i] = static_cast<uint8_t>(value >> (8 * i));
        };
        if (slash != std::string::npos) {
            auto address = Ipv6(text.substr(0, slash));
            auto prefix = Prefix(text.substr(slash + 1), 128);
            if (!address)
                bad(Ipv4(text.substr(0, slash)) ? "an IPv4 address belongs in \"ipv4\""
                                                : "not an IPv6 address");
            if (!prefix || *prefix < 96)
                bad("expected a prefix length of 96 to 128 after the / (a range varies in the "
                    "last 32 bits)");
            // The mask covers only the low 32 bits. /96 is handled on its own to avoid a shift by
            // 32. For 2001:db8::/120 the mask is 0xFFFFFF00, the first low word becomes 1 and the
            // last 0xFF. For /128 the first and last are the address itself.
            const uint32_t mask = *prefix == 96 ? 0 : ~uint32_t{0} << (128 - *prefix);
            // The upper 96 bits are kept as typed; only the low word is rewritten by setLow.
            h.ipv6First = *address;
            const uint32_t network = low(*address) & mask;
            setLow(h.ipv6First, *prefix == 128 ? network : network + 1);
            h.ipv6LastLow = network | ~mask;
        } else if (dash != std::string::npos) {
            auto first = Ipv6(text.substr(0, dash)), last = Ipv6(text.substr(dash + 1));
            if (!first || !last)
                bad("expected FIRST-LAST, two IPv6 addresses");
            // Only the low word of the last address is stored, so both ends must share the first
            // 12 bytes, or the range would be unrepresentable.
            if (!std::equal(first->begin(), first->begin() + 12, last->begin()))
                bad("a range varies in the last 32 bits only");
            if (low(*first) > low(*last))
                bad("the range's first address is after its last");
            h.ipv6First = *first;
            h.ipv6LastLow = low(*last);
        } else {
            auto address = Ipv6(text);
            if (!address)
                bad(Ipv4(text) ? "an IPv4 address belongs in \"ipv4\"" : "not an IPv6 address");
            h.ipv6First = *address;
            h.ipv6LastLow = low(*address);
        }
        // The same 64-bit guard as for IPv4, applied to the low words.
        if (uint64_t{h.ipv6LastLow} - low(h.ipv6First) + 1 > kMaxHosts)
            bad("a range of more than " + std::to_string(kMaxHosts) + " hosts");
        h.hasIpv6 = true;
    }

    std::array<uint8_t, 6> Mac(const Json& v, const std::string& path) const {
        const std::string text = Text(v, path);
        std::array<uint8_t, 6> mac{};
        unsigned b[6];
        char end;
        // The trailing %c makes any extra text count a seventh field. The length check rejects
        // shortened forms such as 2:0:0:0:0:a, which %2x alone would accept.
        if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3],
                        &b[4], &b[5], &end) != 6 ||
            text.size() != 17) {
            Fail(path, "\"" + text + "\": expected a MAC address such as 02:00:00:00:00:0a");
        }
        for (int i = 0; i < 6; ++i)
            mac[i] = static_cast<uint8_t>(b[i]);
        // The low bit of the first octet marks a group address, which cannot be a host's source.
        if (mac[0] & 1)
            Fail(path, "\"" + text + "\": a group (multicast) address cannot be a host's");
        return mac;
    }

    HostDeclaration Read(const Json& v, const std::string& path) const {
        if (!v.is_object())
            Fail(path, "expected a host object, got " + v.dump());
        HostDeclaration h;
        h.path = path;
        const Json* mac = nullptr;
        const Json* tpid = nullptr;
        // mac and tpid are only remembered here and checked after the loop, because their validity
        // depends on the addresses and the VLAN tags, which may come later in the object.
        for (const auto& [key, value] : v.items()) {
            const std::string at = Key(path, key);
            if (key == "name") {
                h.name = Text(value, at);
                if (h.name.empty())
                    Fail(at, "a host name cannot be empty");
            } else if (key == "port") {
                h.port = Text(value, at);
            } else if (key == "mac") {
                mac = &value;
            } else if (key == "ipv4") {
                ReadIpv4(value, at, h);
            } else if (key == "ipv6") {
                ReadIpv6(value, at, h);
            } else if (key == "vlan") {
                // Two tags mean QinQ, and the outer TPID defaults to 0x88a8 until a "tpid" key
                // changes it.
                if (value.is_array()) {
                    if (value.size() != 2)
                        Fail(at, "expected an id or [outer, inner]");
                    for (size_t i = 0; i < 2; ++i)
                        h.vlans.push_back(Number(value[i], Index(at, i), 1, 4094, "a VLAN id"));
                    h.outerTpid = 0x88a8;
                } else {
                    h.vlans.push_back(Number(value, at, 1, 4094, "a VLAN id"));
                }
            } else if (key == "tpid") {
                tpid = &value;
            } else if (key == "answer") {
                if (!value.is_array())
                    Fail(at, "expected an array of arp, ping, nd, ping6");
                for (size_t i = 0; i < value.size(); ++i) {
                    const std::string what = Text(value[i], Index(at, i));
                    bool* flag = what == "arp"     ? &h.arp
                                 : what == "ping"  ? &h.ping
                                 : what == "nd"    ? &h.nd
                                 : what == "ping6" ? &h.ping6
                                                   : nullptr;
                    if (!flag)
                        Fail(Index(at, i), "\"" + what + "\": expected arp, ping, nd or ping6");
                    *flag = true;
                }
            } else if (key == "tcp") {
                if (!value.is_object())
                    Fail(at, "expected {\"open\": [PORT...], \"others\": \"reset\" or \"ignore\"}");
                for (const auto& [k, item] : value.items()) {
                    if (k == "open") {
                        h.tcpOpen = Ports(item, Key(at, k));
                    } else if (k == "others") {
                        const std::string others = Text(item, Key(at, k));
                        if (others != "reset" && others != "ignore")
                            Fail(Key(at, k), "\"" + others + "\": expected reset or ignore");
                        h.tcpReset = others == "reset";
                    } else {
                        Fail(Key(at, k), "unknown key (expected open or others)");
                    }
                }
            } else if (key == "udp") {
                if (!value.is_object())
                    Fail(at, "expected {\"echo\": [PORT...]}");
                for (const auto& [k, item] : value.items()) {
                    if (k != "echo")
                        Fail(Key(at, k), "unknown key (expected echo)");
                    h.udpEcho = Ports(item, Key(at, k));
                }
            } else {
                Fail(at,
                     "unknown key (expected name, port, mac, ipv4, ipv6, vlan, tpid, answer, "
                     "tcp or udp)");
            }
        }
        if (h.name.empty())
            Fail(path, "a host needs a \"name\"");
        if (h.port.empty())
            Fail(path, "a host needs a \"port\" (a Port object's name)");
        if (!h.hasIpv4 && !h.hasIpv6)
            Fail(path, "a host needs an \"ipv4\" or \"ipv6\" address");
        if (mac) {
            if (h.Ipv4Range() || h.Ipv6Range())
                Fail(Key(path, "mac"),
                     "a range of hosts takes MACs derived from their addresses "
                     "(02:00 and the address's last 32 bits)");
            h.mac = Mac(*mac, Key(path, "mac"));
        }
        if (tpid) {
            const std::string at = Key(path, "tpid");
            if (h.vlans.size() != 2)
                Fail(at, "a tpid is for the outer tag of a QinQ \"vlan\": [outer, inner]");
            // Accepts either a string or a number. A number is compared through its decimal dump,
            // so 33024 and 34984 are the decimal spellings of the two hex values.
            const std::string text = tpid->is_string() ? tpid->get<std::string>() : tpid->dump();
            if (text == "0x8100" || text == "33024")
                h.outerTpid = 0x8100;
            else if (text == "0x88a8" || text == "34984")
                h.outerTpid = 0x88a8;
            else
                Fail(at, text + ": expected \"0x88a8\" or \"0x8100\"");
        }
        // Each answer needs the address family it works in; for example, "arp" without "ipv4"
        // fails here.
        auto need = [&](bool wanted, bool has, const char* what, const char* family) {
            if (wanted && !has)
                Fail(path, std::string(what) + " needs an \"" + family + "\" address");
        };
        need(h.arp, h.hasIpv4, "answering arp", "ipv4");
        need(h.ping, h.hasIpv4, "answering ping", "ipv4");
        need(h.nd, h.hasIpv6, "answering nd", "ipv6");
        need(h.ping6, h.hasIpv6, "answering ping6", "ipv6");
        // A host with "tcp": {"others": "ignore"} and nothing else reaches this failure too, since
        // it would answer no frame.
        if (!h.arp && !h.ping && !h.nd && !h.ping6 && h.tcpOpen.empty() && !h.tcpReset &&
            h.udpEcho.empty()) {
            Fail(path, "a host answers nothing: give \"answer\", \"tcp\" or \"udp\"");
        }
        return h;
    }

  private:
    const std::string& m_source;
};

// Describes the place of a host in messages, for example "p1 vlan 10/20" for a QinQ host.
std::string Where(const HostDeclaration& h) {
    std::string text = h.port;
    if (h.vlans.size() == 1)
        text += " vlan " + std::to_string(h.vlans[0]);
    else if (h.vlans.size() == 2)
        text += " vlan " + std::to_string(h.vlans[0]) + "/" + std::to_string(h.vlans[1]);
    return text;
}

}  // namespace

// Takes a host-order address: 0xC0000201 prints as 192.0.2.1.
std::string Ipv4Text(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                  a & 255);
    return text;
}

// inet_ntop gives the compressed form, such as 2001:db8::1.
std::string Ipv6Text(const std::array<uint8_t, 16>& a) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, a.data(), text, sizeof text);
    return text;
}

// Bytes 12 to 15, read big-endian; ranges and derived MACs vary only in these.
uint32_t Low32(const std::array<uint8_t, 16>& a) {
    return uint32_t{a[12]} << 24 | uint32_t{a[13]} << 16 | uint32_t{a[14]} << 8 | a[15];
}

// A range is any declaration whose last low word differs from its first. hasIpv6 is tested because
// ipv6First is unset without an IPv6 address.
bool HostDeclaration::Ipv6Range() const {
    return hasIpv6 && Low32(ipv6First) != ipv6LastLow;
}

// Each new host is compared with every earlier one, so an error always names the later
// declaration's path.
std::vector<HostDeclaration> ReadHosts(const Json& hosts, const std::string& source) {
    HostReader reader(source);
    if (!hosts.is_array())
        reader.Fail("hosts", "expected an array, got " + hosts.dump());
    std::vector<HostDeclaration> out;
    for (size_t i = 0; i < hosts.size(); ++i) {
        HostDeclaration h = reader.Read(hosts[i], Index("hosts", i));
        // No two hosts answer for one address on one port and VLAN.
        for (const HostDeclaration& other : out) {
            if (other.port != h.port || other.vlans != h.vlans)
                continue;
            if (other.name == h.name)
                reader.Fail(Key(h.path, "name"),
                            "host \"" + h.name + "\" is declared twice on " + Where(h));
            if (h.hasIpv4 && other.hasIpv4 && h.ipv4First <= other.ipv4Last &&
                other.ipv4First <= h.ipv4Last) {
                const uint32_t at = std::max(h.ipv4First, other.ipv4First);
                reader.Fail(Key(h.path, "ipv4"), Ipv4Text(at) + " is already host \"" + other.name +
                                                     "\" on " + Where(h));
            }
            // IPv6 ranges can overlap only if they share the upper 96 bits; after that the same
            // interval test runs on the low words.
            if (h.hasIpv6 && other.hasIpv6 &&
                std::equal(h.ipv6First.begin(), h.ipv6First.begin() + 12,
                           other.ipv6First.begin()) &&
                Low32(h.ipv6First) <= other.ipv6LastLow &&
                Low32(other.ipv6First) <= h.ipv6LastLow) {
                std::array<uint8_t, 16> at = h.ipv6First;
                if (Low32(other.ipv6First) > Low32(at))
                    at = other.ipv6First;
                reader.Fail(Key(h.path, "ipv6"), Ipv6Text(at) + " is already host \"" + other.name +
                                                     "\" on " + Where(h));
            }
        }
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace orx::scenario
