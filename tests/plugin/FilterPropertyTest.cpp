// Generated frame descriptions: each expression compiles with libpcap, matches a frame built
// from its own description, and rejects a frame that differs in one set field.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "TestContainer.h"

namespace {

// Kind picks how Value prints a field: a decimal integer, six colon-separated MAC bytes, dotted
// IPv4, eight colon-separated IPv6 groups, or unseparated hex bytes.
enum class Kind { Int, Mac, Ip4, Ip6, Hex };

// A field of a generated PDU. A Choices entry gives its name, kind and width, and Fields fills in
// value. lower and upper are set only when Fields made a range, so an empty lower means the field
// holds one exact value.
struct FieldGen {
    std::string name;
    Kind kind;
    // The width used by Bits for Int values and for range ends. Hex fields carry 0 and take their
    // length from Value.
    unsigned bits;
    std::string value{};  // the sample frame's value (inside the range when there is one)
    std::string lower{}, upper{};
    bool IsRange() const { return !lower.empty(); }
};

// One PDU of a generated frame. vlans holds one field list per tag and is filled only on the
// Ethernet PDU.
struct PduGen {
    std::string type;
    std::vector<FieldGen> fields;
    std::vector<std::vector<FieldGen>> vlans;
};

// Fields the generator sets. Fields that shape the frame (EtherType, lengths, protocol, header
// length, fragment offset) stay automatic, as in a description a user writes.
using Choices = std::vector<FieldGen>;
// Each table lists the fields a PDU of that type may get. Fields keeps each entry on its own with
// chance 4/10.
const Choices kEthernet = {{"dstMac", Kind::Mac, 48}, {"srcMac", Kind::Mac, 48}};
const Choices kVlan = {{"pri", Kind::Int, 3}, {"cfi", Kind::Int, 1}, {"id", Kind::Int, 12}};
const Choices kIpv4 = {{"tos", Kind::Int, 8},         {"identification", Kind::Int, 16},
                       {"flags", Kind::Int, 3},       {"ttl", Kind::Int, 8},
                       {"sourceAddr", Kind::Ip4, 32}, {"destAddr", Kind::Ip4, 32}};
const Choices kIpv6 = {{"trafficClass", Kind::Int, 8},
                       {"flowLabel", Kind::Int, 20},
                       {"hopLimit", Kind::Int, 8},
                       {"sourceAddr", Kind::Ip6, 128},
                       {"destAddr", Kind::Ip6, 128}};
const Choices kTcp = {{"sourcePort", Kind::Int, 16}, {"destPort", Kind::Int, 16},
                      {"seqNum", Kind::Int, 32},     {"ackNum", Kind::Int, 32},
                      {"flags", Kind::Int, 8},       {"window", Kind::Int, 16},
                      {"urgentPtr", Kind::Int, 16}};
const Choices kUdp = {{"sourcePort", Kind::Int, 16}, {"destPort", Kind::Int, 16}};
const Choices kArp = {{"operation", Kind::Int, 16},
                      {"senderHwAddr", Kind::Mac, 48},
                      {"senderPAddr", Kind::Ip4, 32},
                      {"targetHwAddr", Kind::Mac, 48},
                      {"targetPAddr", Kind::Ip4, 32}};
const Choices kIcmp = {{"type", Kind::Int, 8},
                       {"code", Kind::Int, 8},
                       {"identifier", Kind::Int, 16},
                       {"sequenceNumber", Kind::Int, 16},
                       {"data", Kind::Hex, 0}};

class Generator {
  public:
    explicit Generator(uint32_t seed) : m_rng(seed) {}

    // Ethernet comes first with 0 to 2 VLAN tags. The next layer is IPv4 with chance 4/10, IPv6
    // 3/10, ARP 2/10 and nothing 1/10. Over IP, TCP and UDP each come with chance 1/5, and ICMP
    // 1/5 only over IPv4. A Custom pattern PDU is appended with chance 1/4.
    std::vector<PduGen> Frame() {
        std::vector<PduGen> frame{{"ethernet:EthernetII", Fields(kEthernet), {}}};
        for (int tags = Pick(3); tags > 0; --tags)
            frame[0].vlans.push_back(Fields(kVlan));
        const int l3 = Pick(10);
        if (l3 < 7) {
            frame.push_back(l3 < 4 ? PduGen{"ipv4:IPv4", Fields(kIpv4), {}}
                                   : PduGen{"ipv6:IPv6", Fields(kIpv6), {}});
            const int l4 = Pick(5);
            if (l4 == 0)
                frame.push_back({"tcp:Tcp", Fields(kTcp), {}});
            if (l4 == 1)
                frame.push_back({"udp:Udp", Fields(kUdp), {}});
            if (l4 == 2 && l3 < 4)
                frame.push_back({"icmp:Icmp", Fields(kIcmp), {}});
        } else if (l3 < 9) {
            frame.push_back({"arp:ARP", Fields(kArp), {}});
        }
        if (Pick(4) == 0) {
            // The pattern is set here rather than through Fields, so a Custom PDU always has
            // exactly one exact field, which the negative check may change.
            FieldGen f{"pattern", Kind::Hex, 0};
            f.value = Value(f);
            frame.push_back({"custom:Custom", {f}, {}});
        }
        return frame;
    }

    // Uniform over 0 to n-1, so n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    uint64_t Bits(unsigned bits) {
        // A shift by 64 would be undefined, so all ones is used for 64 bits or more. For example,
        // 12 bits gives a maximum of 4095.
        const uint64_t max = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        return std::uniform_int_distribution<uint64_t>(0, max)(m_rng);
    }

    // A value of the field's kind; `differentFrom` forces a change.
    std::string Value(const FieldGen& f, const std::string& differentFrom = "") {
        // With the default empty differentFrom, the first draw is returned, since no draw is
        // empty. Otherwise it redraws until the text changes, so a 1-bit field holding 1 always
        // becomes 0.
        for (;;) {
            // A fresh hex pattern gets 1 to 8 bytes. A replacement keeps the old byte count, so
            // "0a1b2c" gives 3 bytes, and only the content of the frame changes, not its length.
            const size_t hexBytes = f.kind != Kind::Hex     ? 0
                                    : differentFrom.empty() ? 1 + Pick(8)
                                                            : differentFrom.size() / 2;
            const std::string v = f.kind == Kind::Int   ? std::to_string(Bits(f.bits))
                                  : f.kind == Kind::Mac ? Groups(6, 8, "%s%02x", ":")
                                  : f.kind == Kind::Ip4 ? Dotted(Bits(32))
                                  : f.kind == Kind::Ip6 ? Groups(8, 16, "%s%x", ":")
                                                        : Groups(hexBytes, 8, "%s%02x", "");
            if (v != differentFrom)
                return v;
        }
    }

  private:
    // `count` random numbers of `bits` bits, each printed with `format` after a separator.
    std::string Groups(size_t count, unsigned bits, const char* format, const char* separator) {
        std::string s;
        char text[16];
        for (size_t i = 0; i < count; ++i) {
            // Groups are 8 or 16 bits, so each fits in unsigned and, with its separator, in text.
            std::snprintf(text, sizeof text, format, i ? separator : "", unsigned(Bits(bits)));
            s += text;
        }
        return s;
    }
    // Prints the low 32 bits most significant byte first; 0xC0000201 gives 192.0.2.1.
    static std::string Dotted(uint64_t v) {
        return std::to_string(v >> 24 & 0xFF) + "." + std::to_string(v >> 16 & 0xFF) + "." +
               std::to_string(v >> 8 & 0xFF) + "." + std::to_string(v & 0xFF);
    }

    std::vector<FieldGen> Fields(const Choices& choices) {
        std::vector<FieldGen> fields;
        for (const FieldGen& c : choices) {
            // Rolls 0 to 3 keep the field (4/10); rolls 4 to 9 leave it to the container's
            // defaults.
            const int roll = Pick(10);
            if (roll >= 4)
                continue;
            FieldGen f = c;
            // Only roll 0 (1/10) makes a range, and only for Int fields up to 32 bits and for
            // IPv4. MACs, IPv6 and hex always get an exact value.
            if (roll == 0 && ((c.kind == Kind::Int && c.bits <= 32) || c.kind == Kind::Ip4)) {
                uint64_t a = Bits(c.bits), b = Bits(c.bits);
                if (a > b)
                    std::swap(a, b);
                // The sample value is drawn inclusively between the ends, so the sample frame lies
                // inside the range. When a equals b, the range holds one value.
                const uint64_t inside = std::uniform_int_distribution<uint64_t>(a, b)(m_rng);
                auto text = [&](uint64_t v) {
                    return c.kind == Kind::Ip4 ? Dotted(v) : std::to_string(v);
                };
                f.lower = text(a);
                f.upper = text(b);
                f.value = text(inside);
            } else {
                f.value = Value(f);
            }
            fields.push_back(std::move(f));
        }
        return fields;
    }

    std::mt19937 m_rng;
};

// With asFilter, ranges become lower/upper attributes. Otherwise every field becomes an element
// with its value, so range fields show their sample value.
void WriteFields(std::ostringstream& xml, const std::vector<FieldGen>& fields, bool asFilter) {
    for (const FieldGen& f : fields) {
        if (asFilter && f.IsRange())
            xml << "<" << f.name << " lower=\"" << f.lower << "\" upper=\"" << f.upper << "\"/>";
        else
            xml << "<" << f.name << ">" << f.value << "</" << f.name << ">";
    }
}

// The filter description (ranges as ranges) or a sample frame's (ranges at their sample value).
std::string Xml(const std::vector<PduGen>& frame, bool asFilter) {
    std::ostringstream xml;
    xml << "<frame>";
    int index = 0;
    for (const PduGen& pdu : frame) {
        // PDUs are named p1, p2 and so on in frame order. VLAN tags are written after the PDU's
        // own fields.
        xml << "<pdu name=\"p" << ++index << "\" type=\"" << pdu.type << "\">";
        WriteFields(xml, pdu.fields, asFilter);
        if (!pdu.vlans.empty()) {
            xml << "<vlans>";
            for (const auto& tag : pdu.vlans) {
                xml << "<Vlan>";
                WriteFields(xml, tag, asFilter);
                xml << "</Vlan>";
            }
            xml << "</vlans>";
        }
        xml << "</pdu>";
    }
    xml << "</frame>";
    return xml.str();
}

// Builds the sample frame's bytes through the container and wraps them in a header whose caplen
// and len are both the byte count. It then runs the compiled program over them; a nonzero result
// means the frame is accepted.
bool MatchesItsFrame(const bpf_program& program, const std::vector<PduGen>& frame) {
    std::vector<uint8_t> bytes;
    pdutest::MakeContainer(Xml(frame, false))->GetPayload(bytes, true);
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(bytes.size());
    return pcap_offline_filter(&program, &header, bytes.data()) != 0;
}

TEST(FilterProperty, GeneratedDescriptionsCompileAndMatchOnlyTheirOwnFrames) {
    // PDULIB_PROPERTY_SEED replays a reported "seed S #i". One Generator drives every draw in
    // order, including the negative-check picks, so the same seed repeats the same run.
    uint32_t seed = 20240611;
    if (const char* env = std::getenv("PDULIB_PROPERTY_SEED"))
        seed = std::strtoul(env, nullptr, 10);
    const int count = 3000;
    Generator gen(seed);
    // A dead handle with the Ethernet link type is all pcap_compile needs here.
    pcap_t* pcap = pcap_open_dead(DLT_EN10MB, 65535);
    ASSERT_NE(pcap, nullptr);
    int failures = 0, negatives = 0, vlanTerms = 0;
    // The run stops after 5 failures to keep the output short.
    for (int i = 0; i < count && failures < 5; ++i) {
        std::vector<PduGen> frame = gen.Frame();
        const std::string filterXml = Xml(frame, true);
        const std::string where = "seed " + std::to_string(seed) + " #" + std::to_string(i) + ": ";
        std::string expression;
        try {
            expression = pdutest::MakeContainer(filterXml)->ConvertToTcpdumpFilter();
        } catch (const std::exception& e) {
            ADD_FAILURE() << where << e.what() << "\n" << filterXml;
            ++failures;
            continue;
        }
        // rfind at position 0 tests whether the expression starts with "vlan".
        vlanTerms += expression.rfind("vlan", 0) == 0;
        bpf_program program{};
        // Compiles with optimization on; PCAP_NETMASK_UNKNOWN is passed as the netmask.
        if (pcap_compile(pcap, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            ADD_FAILURE() << where << "'" << expression
                          << "' does not compile: " << pcap_geterr(pcap) << "\n"
                          << filterXml;
            ++failures;
            continue;
        }
        // A failed positive check still goes on to the negative check, and the program is freed
        // below.
        if (!MatchesItsFrame(program, frame)) {
            ADD_FAILURE() << where << "'" << expression << "' does not match its own frame\n"
                          << Xml(frame, false);
            ++failures;
        }
        // Change one set field that is not a range: the frame must no longer match.
        std::vector<FieldGen*> exact;
        for (PduGen& pdu : frame) {
            for (FieldGen& f : pdu.fields)
                exact.push_back(&f);
            for (auto& tag : pdu.vlans)
                for (FieldGen& f : tag)
                    exact.push_back(&f);
        }
        // Range fields are left out because a new value could fall inside the range and still
        // match.
        std::erase_if(exact, [](const FieldGen* f) { return f->IsRange(); });
        if (!exact.empty()) {
            // Value with before gives another value of the same kind, and for hex the same length.
            // MatchesItsFrame then rebuilds the frame from the edited description.
            FieldGen& changed = *exact[gen.Pick(static_cast<int>(exact.size()))];
            const std::string before = changed.value;
            changed.value = gen.Value(changed, before);
            if (MatchesItsFrame(program, frame)) {
                ADD_FAILURE() << where << "'" << expression << "' matches a frame whose "
                              << changed.name << " is " << changed.value << " instead of " << before
                              << "\n"
                              << filterXml;
                ++failures;
            }
            // Counts every frame that had an exact field to change, whether or not that check
            // failed.
            ++negatives;
        }
        pcap_freecode(&program);
    }
    pcap_close(pcap);
    // More than half of the 3000 frames must have gone through a negative check, so the property
    // is not met vacuously.
    EXPECT_GT(negatives, count / 2);
    EXPECT_GT(vlanTerms, 0);  // the generator does reach the single-tag case
}

}  // namespace
