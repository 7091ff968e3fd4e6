// What a declared host becomes: per answer, a configuration whose filter takes only frames
// addressed to the host, whose FrameConfig is the longest request it answers (generated for the
// host's tags), and whose one profile answers with the request patched. Offsets are those of
// Ethernet II with the host's tags, IPv4 without options or IPv6 without extension headers.

#include <algorithm>
#include <cstdio>
#include <optional>

#include <orx/text/Text.h>
#include "Hosts.h"

namespace orx::scenario {

namespace {

constexpr const char* kPeerMac = "02:00:00:00:00:01";
constexpr const char* kPeerIpv4 = "192.0.2.1";
constexpr const char* kPeerIpv6 = "2001:db8::1";
// The options of the longest SYN there is: MSS, SACK permitted, timestamps, window scale, NOPs.
constexpr const char* kSynOptions =
    "020405b40402080a0000000100000000010303070101010101010101010101010101010101010101";

// Bytes as the modifiers' and filters' hex: upper case.
std::string UpperHex(const uint8_t* bytes, size_t size) {
    std::string out = orx::text::HexEncode(bytes, size);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The last `bytes` bytes of `value`, big-endian.
std::string Hex(uint64_t value, int bytes) {
    uint8_t out[8];
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    return UpperHex(out, static_cast<size_t>(bytes));
}

std::string Ones(size_t bytes) {
    return std::string(2 * bytes, 'F');
}

uint32_t Word(const std::array<uint8_t, 16>& a, int i) {
    return uint32_t{a[4 * i]} << 24 | uint32_t{a[4 * i + 1]} << 16 | uint32_t{a[4 * i + 2]} << 8 |
           a[4 * i + 3];
}

std::string MacText(const std::array<uint8_t, 6>& m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

std::string MacHex(const std::array<uint8_t, 6>& m) {
    return UpperHex(m.data(), m.size());
}

std::array<uint8_t, 6> Derived(uint32_t low) {
    return {0x02, 0x00, uint8_t(low >> 24), uint8_t(low >> 16), uint8_t(low >> 8), uint8_t(low)};
}

ScenarioValue Text(const std::string& text) {
    ScenarioValue v;
    v.kind = ScenarioValue::Kind::String;
    v.text = text;
    v.shown = "\"" + text + "\"";
    return v;
}

ScenarioValue Unsigned(uint64_t value) {
    ScenarioValue v;
    v.kind = ScenarioValue::Kind::Unsigned;
    v.unsignedValue = value;
    v.number = static_cast<double>(value);
    v.shown = std::to_string(value);
    return v;
}

ScenarioValue Bool(bool value) {
    ScenarioValue v;
    v.kind = ScenarioValue::Kind::Bool;
    v.boolean = value;
    v.shown = value ? "true" : "false";
    return v;
}

ObjectDescription Object(const std::string& className, const std::string& name,
                         const std::string& path) {
    ObjectDescription o;
    o.className = className;
    o.name = name;
    o.path = path;
    return o;
}

void Set(ObjectDescription& o, const std::string& key, ScenarioValue value) {
    o.attributes.push_back(ScenarioAttribute{key, std::move(value), o.path + "." + key});
}

// One modifier of a recipe.
struct Mod {
    std::string name;
    std::string opcode;  // SET_VALUE, COPY, ADD
    uint32_t offset = 0;
    size_t bytes = 0;
    std::string value;  // hex, for SET_VALUE and ADD
    uint32_t from = 0;  // for COPY
};

Mod SetBytes(std::string name, uint32_t offset, size_t bytes, std::string value) {
    return Mod{std::move(name), "SET_VALUE", offset, bytes, std::move(value), 0};
}
Mod Copy(std::string name, uint32_t offset, size_t bytes, uint32_t from) {
    return Mod{std::move(name), "COPY", offset, bytes, "", from};
}
Mod Add(std::string name, uint32_t offset, size_t bytes, std::string value) {
    return Mod{std::move(name), "ADD", offset, bytes, std::move(value), 0};
}

class Expansion {
  public:
    // One MAC for a host of single addresses: the one given, or 02:00 and its IPv4 address
    // (its IPv6 address's last 32 bits without IPv4). The hosts of a range each have 02:00 and
    // their address's last 32 bits.
    explicit Expansion(const HostDeclaration& h)
        : m_h(h), m_l3(14 + 4 * static_cast<uint32_t>(h.vlans.size())) {
        if (h.mac)
            m_mac = *h.mac;
        else if (h.hasIpv4 && !h.Ipv4Range())
            m_mac = Derived(h.ipv4First);
        else if (h.hasIpv6 && !h.Ipv6Range())
            m_mac = Derived(Word(h.ipv6First, 3));
    }

    // The host's MAC for one family's frames; none in a range (each address has its own).
    std::optional<std::array<uint8_t, 6>> Mac(bool v6) const {
        if (v6 ? m_h.Ipv6Range() : m_h.Ipv4Range())
            return std::nullopt;
        return m_mac ? m_mac : Derived(v6 ? Low32(m_h.ipv6First) : m_h.ipv4First);
    }

    ObjectDescription Probe() {
        ObjectDescription probe = Object("Probe", m_h.name, m_h.path);
        if (m_h.arp)
            probe.children.push_back(Arp());
        if (m_h.ping)
            probe.children.push_back(Echo(false));
        if (m_h.nd)
            probe.children.push_back(Neighbour());
        if (m_h.ping6)
            probe.children.push_back(Echo(true));
        for (bool v6 : {false, true}) {
            if (!(v6 ? m_h.hasIpv6 : m_h.hasIpv4))
                continue;
            const std::string family = v6 ? "tcp6" : "tcp";
            if (!m_h.tcpOpen.empty()) {
                probe.children.push_back(TcpOpen(v6, family + "-open"));
                probe.children.push_back(TcpFin(v6, family + "-fin"));
                probe.children.push_back(TcpData(v6, family + "-data"));
            }
            if (m_h.tcpReset)
                probe.children.push_back(TcpReset(v6, family + "-reset"));
            if (!m_h.udpEcho.empty())
                probe.children.push_back(UdpEcho(v6, v6 ? "udp6-echo" : "udp-echo"));
        }
        return probe;
    }

  private:
    // Filters -------------------------------------------------------------------------------

    // The host's tags, before anything that reads behind them.
    std::string Tags() const {
        if (m_h.vlans.empty())
            return "";
        if (m_h.vlans.size() == 1)
            return "vlan " + std::to_string(m_h.vlans[0]) + " and ";
        char tpid[8];
        std::snprintf(tpid, sizeof tpid, "0x%04x", m_h.outerTpid);
        return std::string("ether[12:2] = ") + tpid + " and vlan " + std::to_string(m_h.vlans[0]) +
               " and vlan " + std::to_string(m_h.vlans[1]) + " and ";
    }
    // An IPv4 frame to one of the host's addresses, at the MAC it has there.
    std::string ToIpv4() const {
        if (!m_h.Ipv4Range())
            return "dst host " + Ipv4Text(m_h.ipv4First) + " and ether dst " + MacText(*Mac(false));
        return "ip[16:4] >= 0x" + Hex(m_h.ipv4First, 4) + " and ip[16:4] <= 0x" +
               Hex(m_h.ipv4Last, 4) + " and ether[0:2] = 0x0200 and ether[2:4] = ip[16:4]";
    }
    std::string ToIpv6() const {
        if (!m_h.Ipv6Range())
            return "dst host " + Ipv6Text(m_h.ipv6First) + " and ether dst " + MacText(*Mac(true));
        std::string text;
        for (int i = 0; i < 3; ++i)
            text += "ip6[" + std::to_string(24 + 4 * i) + ":4] = 0x" +
                    Hex(Word(m_h.ipv6First, i), 4) + " and ";
        return text + "ip6[36:4] >= 0x" + Hex(Low32(m_h.ipv6First), 4) + " and ip6[36:4] <= 0x" +
               Hex(m_h.ipv6LastLow, 4) + " and ether[0:2] = 0x0200 and ether[2:4] = ip6[36:4]";
    }
    // "(tcp dst port 80 or tcp dst port 443)"
    static std::string Ports(const char* proto, const std::vector<uint16_t>& ports) {
        std::string text;
        for (uint16_t p : ports)
            text +=
                std::string(text.empty() ? "" : " or ") + proto + " dst port " + std::to_string(p);
        return ports.size() > 1 ? "(" + text + ")" : text;
    }

    // Frames --------------------------------------------------------------------------------

    std::string Ethernet(const std::string& dst) const {
        std::string xml =
            "<frame>\n  <pdu name=\"eth1\" type=\"ethernet:EthernetII\">\n    "
            "<dstMac>" +
            dst + "</dstMac>\n    <srcMac>" + kPeerMac + "</srcMac>\n";
        if (!m_h.vlans.empty()) {
            xml += "    <vlans>";
            for (size_t i = 0; i < m_h.vlans.size(); ++i) {
                xml += "<Vlan name=\"vlan" + std::to_string(i + 1) + "\">";
                if (i == 0 && m_h.vlans.size() == 2 && m_h.outerTpid != 0x8100)
                    xml += "<tpid>" + std::to_string(m_h.outerTpid) + "</tpid>";
                xml += "<id>" + std::to_string(m_h.vlans[i]) + "</id></Vlan>";
            }
            xml += "</vlans>\n";
        }
        return xml + "  </pdu>\n";
    }
    // Where a sample request of one family is sent: the host's (first) MAC.
    std::string HostMacText(bool v6) const {
        return MacText(Mac(v6) ? *Mac(v6) : Derived(v6 ? Low32(m_h.ipv6First) : m_h.ipv4First));
    }
    std::string Ip(bool v6) const {
        if (!v6) {
            return "  <pdu name=\"ip1\" type=\"ipv4:IPv4\">\n    <sourceAddr>" +
                   std::string(kPeerIpv4) + "</sourceAddr>\n    <destAddr>" +
                   Ipv4Text(m_h.ipv4First) + "</destAddr>\n  </pdu>\n";
        }
        return "  <pdu name=\"ip1\" type=\"ipv6:IPv6\">\n    <sourceAddr>" +
               std::string(kPeerIpv6) + "</sourceAddr>\n    <destAddr>" + Ipv6Text(m_h.ipv6First) +
               "</destAddr>\n  </pdu>\n";
    }
    static std::string Custom(const std::string& hex) {
        return "  <pdu name=\"data\" type=\"custom:Custom\">\n    <pattern>" + hex +
               "</pattern>\n  </pdu>\n";
    }
    // A TCP segment to `port`: a SYN with the longest options, or a segment of `flags` without
    // options (with a few bytes of data when `data`).
    std::string TcpFrame(bool v6, uint16_t port, bool syn, int flags, bool data = false) const {
        std::string xml =
            Ethernet(HostMacText(v6)) + Ip(v6) +
            "  <pdu name=\"tcp1\" type=\"tcp:Tcp\">\n    <sourcePort>40000</sourcePort>\n"
            "    <destPort>" +
            std::to_string(port) + "</destPort>\n    <seqNum>4294967295</seqNum>\n    <offset>" +
            (syn ? "15" : "5") + "</offset>\n    <flags>" + std::to_string(flags) +
            "</flags>\n    <window>64240</window>\n  </pdu>\n";
        return xml + (syn ? Custom(kSynOptions) : data ? Custom("68656c6c6f") : "") + "</frame>\n";
    }
    // A port that is not open, for the sample SYN of the refusal.
    uint16_t ClosedPort() const {
        uint16_t port = 81;
        while (std::find(m_h.tcpOpen.begin(), m_h.tcpOpen.end(), port) != m_h.tcpOpen.end())
            ++port;
        return port;
    }

    // Configurations ------------------------------------------------------------------------

    ObjectDescription Config(const std::string& name, const std::string& filter,
                             const std::string& frame, const std::vector<Mod>& mods) const {
        const std::string path = m_h.path + "/" + name;
        ObjectDescription config = Object("ProbeFrameResponseConfig", name, path);
        Set(config, "Filter", Text(Tags() + filter));
        Set(config, "FrameConfig", Text(frame));
        ObjectDescription profile = Object("FrameResponseProfile", "reply", path + "/reply");
        Set(profile, "TxPort", Text("@" + m_h.port));
        Set(profile, "UseRxFrame", Bool(true));
        for (const Mod& m : mods) {
            ObjectDescription mod =
                Object("FrameResponseModifier", m.name, profile.path + "/" + m.name);
            Set(mod, "Opcode", Text(m.opcode));
            Set(mod, "Offset", Unsigned(m.offset));
            Set(mod, "Mask", Text(Ones(m.bytes)));
            if (m.opcode == "COPY")
                Set(mod, "From", Unsigned(m.from));
            else
                Set(mod, "Value", Text(m.value));
            profile.children.push_back(std::move(mod));
        }
        config.children.push_back(std::move(profile));
        return config;
    }

    // The request's MACs swapped: the reply leaves from the MAC it was sent to.
    static void SwapMacs(std::vector<Mod>& mods) {
        mods.push_back(Copy("dst-mac", 0, 6, 6));
        mods.push_back(Copy("src-mac", 6, 6, 0));
    }
    // The IP header's addresses swapped, with a fresh TTL or hop limit.
    void SwapIp(bool v6, std::vector<Mod>& mods) const {
        if (v6) {
            mods.push_back(SetBytes("hop-limit", m_l3 + 7, 1, "40"));
            mods.push_back(Copy("src-ip", m_l3 + 8, 16, m_l3 + 24));
            mods.push_back(Copy("dst-ip", m_l3 + 24, 16, m_l3 + 8));
        } else {
            mods.push_back(SetBytes("ttl", m_l3 + 8, 1, "40"));
            mods.push_back(Copy("src-ip", m_l3 + 12, 4, m_l3 + 16));
            mods.push_back(Copy("dst-ip", m_l3 + 16, 4, m_l3 + 12));
        }
    }
    uint32_t L4(bool v6) const { return m_l3 + (v6 ? 40 : 20); }
    void SwapPorts(bool v6, std::vector<Mod>& mods) const {
        mods.push_back(Copy("src-port", L4(v6), 2, L4(v6) + 2));
        mods.push_back(Copy("dst-port", L4(v6) + 2, 2, L4(v6)));
    }
    // The host's MAC at `offset`: its own, or, in a range, 02:00 and the address read at
    // `address` of the request.
    void OwnMac(bool v6, const std::string& name, uint32_t offset, uint32_t address,
                std::vector<Mod>& mods) const {
        if (auto mac = Mac(v6)) {
            mods.push_back(SetBytes(name, offset, 6, MacHex(*mac)));
        } else {
            mods.push_back(SetBytes(name, offset, 2, "0200"));
            mods.push_back(Copy(name + "-address", offset + 2, 4, address));
        }
    }
    ObjectDescription Arp() const {
        const uint32_t arp = m_l3;
        std::string target, mac;
        if (m_h.Ipv4Range()) {
            target = "arp[24:4] >= 0x" + Hex(m_h.ipv4First, 4) + " and arp[24:4] <= 0x" +
                     Hex(m_h.ipv4Last, 4);
            mac = "(ether broadcast or (ether[0:2] = 0x0200 and ether[2:4] = arp[24:4]))";
        } else {
            target = "arp[24:4] = 0x" + Hex(m_h.ipv4First, 4);
            mac = "(ether broadcast or ether dst " + MacText(*Mac(false)) + ")";
        }
        // Probes (sender 0) and announcements (sender = target) are left alone: a peer that
        // takes or defends an address is never contradicted.
        const std::string filter = "arp and arp[6:2] = 1 and " + target +
                                   " and arp[14:4] != 0 and arp[14:4] != arp[24:4] and " + mac;
        const std::string frame =
            Ethernet("ff:ff:ff:ff:ff:ff") +
            "  <pdu name=\"arp1\" type=\"arp:ARP\">\n    <operation>1</operation>\n"
            "    <senderHwAddr>" +
            kPeerMac + "</senderHwAddr>\n    <senderPAddr>" + kPeerIpv4 +
            "</senderPAddr>\n    <targetHwAddr>00:00:00:00:00:00</targetHwAddr>\n"
            "    <targetPAddr>" +
            Ipv4Text(m_h.ipv4First) + "</targetPAddr>\n  </pdu>\n</frame>\n";
        std::vector<Mod> mods{Copy("to-asker", 0, 6, 6)};
        OwnMac(false, "own-mac", 6, arp + 24, mods);
        mods.push_back(SetBytes("reply", arp + 6, 2, "0002"));
        OwnMac(false, "sender-mac", arp + 8, arp + 24, mods);
        mods.push_back(Copy("sender-ip", arp + 14, 4, arp + 24));
        mods.push_back(Copy("target-is-asker", arp + 18, 10, arp + 8));
        return Config("arp", filter, frame, mods);
    }

    ObjectDescription Neighbour() const {
        std::string target;
        for (int i = 0; i < 3; ++i)
            target += "ip6[" + std::to_string(48 + 4 * i) + ":4] = 0x" +
                      Hex(Word(m_h.ipv6First, i), 4) + " and ";
        std::string to;
        if (m_h.Ipv6Range()) {
            target += "ip6[60:4] >= 0x" + Hex(Low32(m_h.ipv6First), 4) + " and ip6[60:4] <= 0x" +
                      Hex(m_h.ipv6LastLow, 4);
            to = "((ether[0:2] = 0x3333 and ether[2:1] = 0xff and ether[2:4] & 0xffffff = "
                 "ip6[60:4] & 0xffffff) or (ether[0:2] = 0x0200 and ether[2:4] = ip6[60:4]))";
        } else {
            const uint32_t low = Low32(m_h.ipv6First);
            char group[18];
            std::snprintf(group, sizeof group, "33:33:ff:%02x:%02x:%02x", (low >> 16) & 255,
                          (low >> 8) & 255, low & 255);
            target += "ip6[60:4] = 0x" + Hex(low, 4);
            to = "(ether dst " + std::string(group) + " or ether dst " + MacText(*Mac(true)) + ")";
        }
        // A solicitation (type 135) from a peer that has an address, of at most 32 bytes (with
        // its source link-layer option), hop limit 255 as the protocol wants.
        const std::string filter =
            "icmp6 and ip6[7] = 255 and ip6[40] = 135 and ip6[4:2] <= 32 and " + target +
            " and not src host :: and " + to;
        std::string data;
        for (uint8_t b : m_h.ipv6First)
            orx::text::AppendHexByte(data, b);
        data += "0101";
        for (uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00, 0x01})
            orx::text::AppendHexByte(data, b);
        const uint32_t low = Low32(m_h.ipv6First);
        char group[18], groupIp[24];
        std::snprintf(group, sizeof group, "33:33:ff:%02x:%02x:%02x", (low >> 16) & 255,
                      (low >> 8) & 255, low & 255);
        std::snprintf(groupIp, sizeof groupIp, "ff02::1:ff%02x:%04x", (low >> 16) & 255,
                      low & 0xffff);
        const std::string frame =
            Ethernet(group) +
            "  <pdu name=\"ip1\" type=\"ipv6:IPv6\">\n    <hopLimit>255</hopLimit>\n" +
            "    <sourceAddr>" + kPeerIpv6 + "</sourceAddr>\n    <destAddr>" + groupIp +
            "</destAddr>\n  </pdu>\n" +
            "  <pdu name=\"icmp1\" type=\"icmp:Icmp\">\n    <type>135</type>\n    <data>" + data +
            "</data>\n  </pdu>\n</frame>\n";
        const uint32_t icmp = m_l3 + 40;
        std::vector<Mod> mods{Copy("to-asker", 0, 6, 6)};
        OwnMac(true, "own-mac", 6, icmp + 20, mods);
        mods.push_back(Copy("src-is-target", m_l3 + 8, 16, icmp + 8));
        mods.push_back(Copy("dst-is-asker", m_l3 + 24, 16, m_l3 + 8));
        mods.push_back(SetBytes("advertisement", icmp, 1, "88"));
        mods.push_back(SetBytes("solicited-override", icmp + 4, 4, "60000000"));
        // The target link-layer address option: type 2, length 1 (8 bytes), the host's MAC.
        if (auto mac = Mac(true)) {
            mods.push_back(SetBytes("target-lladdr-option", icmp + 24, 8, "0201" + MacHex(*mac)));
        } else {
            mods.push_back(SetBytes("target-lladdr-option", icmp + 24, 4, "02010200"));
            mods.push_back(Copy("target-lladdr-address", icmp + 28, 4, icmp + 20));
        }
        return Config("nd", filter, frame, mods);
    }

    // An echo request (ICMP type 8, ICMPv6 128): the echo reply (0, 129) to whoever asked.
    ObjectDescription Echo(bool v6) const {
        const std::string filter = v6 ? "icmp6 and ip6[40] = 128 and " + ToIpv6()
                                      : "icmp and ip[0] = 0x45 and ip[6:2] & 0x3fff = 0 and " +
                                            ToIpv4() + " and icmp[icmptype] = icmp-echo";
        const std::string frame = Ethernet(HostMacText(v6)) + Ip(v6) +
                                  "  <pdu name=\"icmp1\" type=\"icmp:Icmp\">\n    <type>" +
                                  (v6 ? "128" : "8") +
                                  "</type>\n    <identifier>4660</identifier>\n"
                                  "    <sequenceNumber>1</sequenceNumber>\n  </pdu>\n</frame>\n";
        std::vector<Mod> mods;
        SwapMacs(mods);
        SwapIp(v6, mods);
        mods.push_back(SetBytes("echo-reply", m_l3 + (v6 ? 40 : 20), 1, v6 ? "81" : "00"));
        return Config(v6 ? "ping6" : "ping", filter, frame, mods);
    }

    // TCP: the flags and the data length of a segment, as the filter reads them.
    std::string TcpTo(bool v6) const {
        return v6 ? "ip6 and ip6[6] = 6 and " + ToIpv6() : "tcp and ip[0] = 0x45 and " + ToIpv4();
    }
    static std::string Flags(bool v6, const char* mask, const char* value) {
        return (v6 ? std::string("ip6[53]") : std::string("tcp[13]")) + " & " + mask + " = " +
               value;
    }
    static std::string DataLength(bool v6) {
        return v6 ? "ip6[4:2] - ((ip6[52] & 0xf0) >> 2)" : "ip[2:2] - 20 - ((tcp[12] & 0xf0) >> 2)";
    }
    std::vector<Mod> TcpReply(bool v6) const {
        std::vector<Mod> mods;
        SwapMacs(mods);
        SwapIp(v6, mods);
        SwapPorts(v6, mods);
        return mods;
    }

    // A SYN to an open port: SYN-ACK, its sequence number the SYN's, ack = seq + 1; the SYN's
    // options made NOPs (nothing is negotiated).
    ObjectDescription TcpOpen(bool v6, const std::string& name) const {
        const uint32_t tcp = L4(v6);
        std::vector<Mod> mods = TcpReply(v6);
        mods.push_back(Copy("ack-is-seq", tcp + 8, 4, tcp + 4));
        mods.push_back(Add("ack-plus-1", tcp + 8, 4, "01"));
        mods.push_back(SetBytes("syn-ack", tcp + 13, 1, "12"));
        std::string nops;
        for (int i = 0; i < 40; ++i)
            nops += "01";
        mods.push_back(SetBytes("options-nop", tcp + 20, 40, nops));
        return Config(
            name,
            TcpTo(v6) + " and " + Ports("tcp", m_h.tcpOpen) + " and " + Flags(v6, "0x17", "0x02"),
            TcpFrame(v6, m_h.tcpOpen[0], true, 2), mods);
    }

    // A FIN without data on an open port: FIN-ACK (seq = the FIN's ack, ack = its seq + 1), so
    // that a peer that connects and closes is done.
    ObjectDescription TcpFin(bool v6, const std::string& name) const {
        const uint32_t tcp = L4(v6);
        std::vector<Mod> mods = TcpReply(v6);
        mods.push_back(Copy("seq-is-ack", tcp + 4, 4, tcp + 8));
        mods.push_back(Copy("ack-is-seq", tcp + 8, 4, tcp + 4));
        mods.push_back(Add("ack-plus-1", tcp + 8, 4, "01"));
        mods.push_back(SetBytes("fin-ack", tcp + 13, 1, "11"));
        return Config(name,
                      TcpTo(v6) + " and " + Ports("tcp", m_h.tcpOpen) + " and " +
                          Flags(v6, "0x07", "0x01") + " and " + DataLength(v6) + " = 0",
                      TcpFrame(v6, m_h.tcpOpen[0], false, 0x11), mods);
    }

    // Data on an open port: nothing listens, so a RST (seq = the segment's ack).
    ObjectDescription TcpData(bool v6, const std::string& name) const {
        const uint32_t tcp = L4(v6);
        std::vector<Mod> mods = TcpReply(v6);
        mods.push_back(Copy("seq-is-ack", tcp + 4, 4, tcp + 8));
        mods.push_back(SetBytes("rst", tcp + 13, 1, "04"));
        return Config(name,
                      TcpTo(v6) + " and " + Ports("tcp", m_h.tcpOpen) + " and " +
                          Flags(v6, "0x06", "0x00") + " and " + DataLength(v6) + " > 0",
                      TcpFrame(v6, m_h.tcpOpen[0], false, 0x18, true), mods);
    }

    // A SYN to any other port: RST-ACK (connection refused).
    ObjectDescription TcpReset(bool v6, const std::string& name) const {
        const uint32_t tcp = L4(v6);
        std::vector<Mod> mods = TcpReply(v6);
        mods.push_back(SetBytes("seq-zero", tcp + 4, 4, "00000000"));
        mods.push_back(Copy("ack-is-seq", tcp + 8, 4, tcp + 4));
        mods.push_back(Add("ack-plus-1", tcp + 8, 4, "01"));
        mods.push_back(SetBytes("rst-ack", tcp + 13, 1, "14"));
        mods.push_back(SetBytes("window-zero", tcp + 14, 2, "0000"));
        std::string filter = TcpTo(v6);
        if (!m_h.tcpOpen.empty())
            filter += " and not " + Ports("tcp", m_h.tcpOpen);
        return Config(name, filter + " and " + Flags(v6, "0x17", "0x02"),
                      TcpFrame(v6, ClosedPort(), true, 2), mods);
    }

    ObjectDescription UdpEcho(bool v6, const std::string& name) const {
        const std::string to = v6 ? "ip6 and ip6[6] = 17 and " + ToIpv6()
                                  : "udp and ip[0] = 0x45 and ip[6:2] & 0x3fff = 0 and " + ToIpv4();
        const std::string frame = Ethernet(HostMacText(v6)) + Ip(v6) +
                                  "  <pdu name=\"udp1\" type=\"udp:Udp\">\n"
                                  "    <sourcePort>40000</sourcePort>\n    <destPort>" +
                                  std::to_string(m_h.udpEcho[0]) + "</destPort>\n  </pdu>\n" +
                                  Custom("68656c6c6f") + "</frame>\n";
        std::vector<Mod> mods;
        SwapMacs(mods);
        SwapIp(v6, mods);
        SwapPorts(v6, mods);
        return Config(name, to + " and " + Ports("udp", m_h.udpEcho), frame, mods);
    }

    const HostDeclaration& m_h;
    const uint32_t m_l3;                          // where the IP header (or ARP) begins
    std::optional<std::array<uint8_t, 6>> m_mac;  // none in a range: derived per address
};

}  // namespace

ObjectDescription ExpandHost(const HostDeclaration& host) {
    return Expansion(host).Probe();
}

}  // namespace orx::scenario
