// Frame descriptions turned into filter expressions: value bytes and byte-match terms, the
// container's parse and payloads, worked examples and edges; and generated descriptions, whose
// expressions compile, match their own frame and no frame that differs in one set field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include <orx/core/HostClasses.h>
#include <orx/framework/Exceptions.h>
#include <orx/framework/ScriptableCreator.h>
#include <orx/text/Text.h>
#include "LogLines.h"
#include "PduFieldFunctions.h"
#include "ProbeFrameResponseConfig.h"
#include "ResponderCommon.h"

using namespace orx::responder;
using orx::common::PduFieldType;
using orx::framework::COrxRunTimeError;
using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

namespace {

// A frame-response configuration holding a frame description, for the tests of the container it
// is: placed under the project, it has no port.
orx::framework::CScriptableAutoPtr<CProbeFrameResponseConfig> MakeContainer(
    const std::string& frameXml) {
    // The container is created as a child of the project instance, which is what leaves it without
    // a port.
    orx::framework::CScriptableAutoPtr<CProbeFrameResponseConfig> container(
        dynamic_cast<CProbeFrameResponseConfig*>(orx::framework::CScriptableCreator::Create(
            CProbeFrameResponseConfig::CLASS_ID(), &orx::core::CProject::Instance())));
    // Only the text is stored here; the container tests show that parsing happens later, when
    // ParseFrameXml or a call that needs the frame runs.
    container->SetFrameConfig(frameXml);
    return container;
}

// With no fields this yields `<pdu name="eth1" type="ethernet:EthernetII"></pdu>`, an Ethernet
// header whose fields all stay automatic.
std::string Eth(const std::string& fields = "") {
    return R"(<pdu name="eth1" type="ethernet:EthernetII">)" + fields + "</pdu>";
}
// The fixed names eth1, ip1, udp1 and c1 are the names GetFieldInfo reports back, as the preamble
// test checks.
std::string Ip(const std::string& fields = "") {
    return R"(<pdu name="ip1" type="ipv4:IPv4">)" + fields + "</pdu>";
}
std::string Udp(const std::string& fields = "") {
    return R"(<pdu name="udp1" type="udp:Udp">)" + fields + "</pdu>";
}
// The pattern is written as given, so "0x" gives a custom PDU with no bytes, which
// FindEmptyElements reports.
std::string Custom(const std::string& pattern) {
    return R"(<pdu name="c1" type="custom:Custom"><pattern>)" + pattern + "</pattern></pdu>";
}
std::string Frame(const std::string& pdus) {
    return "<frame>" + pdus + "</frame>";
}
// A fresh container for each call, so no parsed state carries over from one case to the next.
std::string Convert(const std::string& frame) {
    return MakeContainer(frame)->ConvertToTcpdumpFilter();
}

const std::string kSrc = "<sourceAddr>10.0.0.1</sourceAddr>";
const std::string kSrcMac = "<srcMac>02:00:00:00:00:01</srcMac>";
const std::string kOneTag = "<vlans><Vlan name=\"vlan1\"><id>100</id></Vlan></vlans>";
const std::string kOneBareTag = "<vlans><Vlan name=\"vlan1\"/></vlans>";
// Ethernet (14) + IPv4 (20) + UDP (8) is the 42-byte frame that the payload and offset tests
// expect.
const std::string kEthIpUdp = Frame(Eth() + Ip(kSrc) + Udp("<destPort>53</destPort>"));
// Same frame with a preamble and an explicit dstMac. The offsets must match kEthIpUdp, which shows
// that the preamble takes no bytes at offset 0.
const std::string kWithPreamble = Frame(Eth("<preamble/><dstMac>00:10:94:00:00:02</dstMac>") +
                                        Ip(kSrc) + Udp("<destPort>53</destPort>"));

// Each case pins one value's bytes for a given text, field type, bit position and bit length. The
// value sits on the field's last bit. For example, "2" in 3 bits at pos 0 is 010 in the top bits
// of one byte, 0100 0000 = 0x40. "18446744073709551615" at pos 1 over 64 bits spans 65 bits,
// rounded up to 9 bytes, so the value is shifted left by the 7 spare bits, giving 7fff...ff80.
TEST(GetValueBytes, EdgeTextsAndWidths) {
    const struct {
        const char* text;
        PduFieldType type;
        unsigned pos, length;
        const char* expected;  // hex
    } cases[] = {
        // The value sits on the field's last bit.
        {"2", PduFieldType::Integer, 0, 3, "40"},
        {"100", PduFieldType::Integer, 4, 12, "0064"},
        {"010", PduFieldType::BitString, 0, 3, "40"},
        {"2048", PduFieldType::Integer, 0, 16, "0800"},
        // Addresses ignore position and length.
        {"02:00:00:00:00:01", PduFieldType::MacAddress, 3, 5, "020000000001"},
        {"10.0.0.1", PduFieldType::Ipv4Address, 0, 32, "0a000001"},
        {"2001:db8::1", PduFieldType::Ipv6Address, 0, 8, "20010db8000000000000000000000001"},
        {"abc", PduFieldType::HexString, 0, 24, "00abc0"},
        {"", PduFieldType::HexString, 0, 24, "000000"},
        {"0102030405", PduFieldType::HexString, 0, 16, "0102030405"},  // kept whole
        {"1x1", PduFieldType::BitString, 0, 3, "a0"},                  // x counts as 0
        {" f", PduFieldType::HexString, 0, 8, "0f"},                   // as strtol reads
        {"7", PduFieldType::NamedType, 0, 8, "00"},                    // unresolved: 0
        // Unsigned and cut to the field's width: no undefined shift, no bits outside the field.
        {"300", PduFieldType::Integer, 0, 8, "2c"},
        {"-1", PduFieldType::Integer, 4, 12, "0fff"},
        {"18446744073709551615", PduFieldType::Integer, 0, 64, "ffffffffffffffff"},
        {"18446744073709551615", PduFieldType::Integer, 1, 64, "7fffffffffffffff80"},
        {"5", PduFieldType::Integer, 0, 80, "00000000000000000005"},
    };
    // Each case starts from a one-byte buffer, so a result without "aa" proves that GetValueBytes
    // replaces the buffer and does not append to it.
    for (const auto& c : cases) {
        Bytes out{0xAA};
        GetValueBytes(out, c.text, c.type, c.pos, c.length);
        EXPECT_EQ(orx::text::HexEncode(out), c.expected)
            << '"' << c.text << "\" at " << c.pos << "/" << c.length;
    }
    // Text that cannot be read as the field's type throws instead of giving zero bytes.
    Bytes out;
    EXPECT_THROW(GetValueBytes(out, "ten", PduFieldType::Integer, 0, 8), COrxRunTimeError);
    EXPECT_THROW(GetValueBytes(out, "10.0.0", PduFieldType::Ipv4Address, 0, 32), COrxRunTimeError);
}

// As the expected texts show, the first argument is the start offset, the second the frame's end,
// the flag puts the mask into every term, and the byte vector is the match mask.
TEST(WriteByteMatchPass, ChunksSkipsZeroMasksAndKeepsCutChunksMasked) {
    const Bytes values{0x02, 0, 0, 0, 0, 0x01};
    // Six bytes from offset 6 split at offset 8, a multiple of four, into a 2-byte and a 4-byte
    // chunk. With a full mask and the flag off, neither chunk writes a mask.
    EXPECT_EQ(WriteByteMatchPass({6, 64, false, 2, Bytes(6, 0xFF)}, "=", values),
              "ether[6:2] = 0x0200 and ether[8:4] = 0x00000001");
    // Only the third value byte is masked in, so the first chunk is dropped entirely and the
    // second keeps only 0xff000000.
    EXPECT_EQ(WriteByteMatchPass({6, 64, true, 2, {0, 0, 0xFF, 0, 0, 0}}, ">=", values),
              "ether[8:4] & 0xff000000 >= 0x00000001");
    // An all-zero mask writes no term at all, so callers get an empty string.
    EXPECT_EQ(WriteByteMatchPass({6, 64, true, 2, Bytes(6, 0)}, "=", values), "");
    // The match mask ends inside the last chunk: that chunk keeps its cut length and its mask.
    EXPECT_EQ(WriteByteMatchPass({6, 64, false, 2, Bytes(4, 0xFF)}, "=", values),
              "ether[6:2] = 0x0200 and ether[8:2] & 0xffff = 0x0000");
    // Three bytes are read as four, unless that read would pass the frame's end.
    const Bytes abc{0x12, 0x34, 0x56};
    // 30 + 4 = 34, which is within 64, so the three bytes are read as one 4-byte word with the
    // last byte masked off.
    EXPECT_EQ(WriteByteMatchPass({30, 64, false, 3, Bytes(3, 0xFF)}, "=", abc),
              "ether[30:4] & 0xffffff00 = 0x12345600");
    // End at 34: the 4-byte read ends exactly on the frame's end, which is still allowed.
    EXPECT_EQ(WriteByteMatchPass({30, 34, false, 3, Bytes(3, 0xFF)}, "=", abc),  // to the end
              "ether[30:4] & 0xffffff00 = 0x12345600");
    // End at 33: a 4-byte read would pass it, so the bytes are split into a 2-byte and a 1-byte
    // read, each masked.
    EXPECT_EQ(WriteByteMatchPass({30, 33, false, 3, Bytes(3, 0xFF)}, "=", abc),
              "ether[30:2] & 0xffff = 0x1234 and ether[32] & 0xff = 0x56");
}

// A description that parsed once and is then replaced by a broken one must drop every trace of the
// old parse.
TEST(ResponderContainer, AFailedParseLeavesNothingMarkedParsed) {
    auto c = MakeContainer(kEthIpUdp);
    ASSERT_EQ(c->ParseFrameXml(), "");
    c->SetFrameConfig("<frame>\n  " + Ip("<ttl>300</ttl>") + "\n</frame>");
    const std::string error = c->ParseFrameXml();
    EXPECT_THAT(error, HasSubstr("line 2"));
    EXPECT_THAT(error, HasSubstr("<ttl>"));
    // The earlier successful parse of kEthIpUdp must not survive the failed one.
    EXPECT_FALSE(c->IsFrameParsed());
    EXPECT_TRUE(c->GetPdus().empty());
    Bytes payload;
    // GetPayload throws the very text that ParseFrameXml returned, so both report the same error.
    try {
        c->GetPayload(payload, false);
        FAIL() << "GetPayload built a frame from a description that does not parse";
    } catch (const COrxRunTimeError& e) {
        EXPECT_EQ(std::string(e.what()), error);
    }
    std::vector<FieldInfo> infos;
    // The output vector stays untouched when the parse fails.
    EXPECT_THROW(c->GetFieldInfo(infos), COrxRunTimeError);
    EXPECT_TRUE(infos.empty());
    // FindEmptyElements returns the parse error as text instead of throwing.
    EXPECT_EQ(c->FindEmptyElements(), error);
    EXPECT_THROW(c->ConvertToTcpdumpFilter(), COrxRunTimeError);
    // Reported again on each check (nothing is kept), and parsed again once mended.
    EXPECT_EQ(c->CheckPayloadBuilds(), error);
    EXPECT_EQ(c->CheckPayloadBuilds(), error);
    EXPECT_THROW(c->GetProcessedPayload(payload), COrxRunTimeError);
    // Setting a valid text again is enough for the next check to parse it and succeed.
    c->SetFrameConfig(kEthIpUdp);
    EXPECT_EQ(c->CheckPayloadBuilds(), "");
}

TEST(ResponderContainer, APreambleIsLeftOutOfPayloadAndOffsets) {
    auto plain = MakeContainer(kEthIpUdp);
    auto with = MakeContainer(kWithPreamble);
    for (auto* c : {plain.get(), with.get()}) {
        // The pre-filled entry must survive, so GetFieldInfo appends its entries after what is
        // already there.
        std::vector<FieldInfo> infos{{"kept", 1, 2}};  // appended to, not cleared
        // The return value is the frame length without the preamble, 14 + 20 + 8 = 42.
        EXPECT_EQ(c->GetFieldInfo(infos), 42u);
        std::string fields;
        for (const auto& f : infos)
            fields +=
                f.name + " " + std::to_string(f.offset) + "+" + std::to_string(f.length) + ", ";
        EXPECT_EQ(fields, "kept 1+2, eth1 0+14, ip1 14+20, udp1 34+8, ");
    }
    EXPECT_TRUE(with->HasPreamble());
    // The payload the apply sends is the processed build, and follows the frame text.
    for (const std::string& text : {kEthIpUdp, kWithPreamble}) {
        plain->SetFrameConfig(text);
        // sent starts with a stray byte, so equality proves GetProcessedPayload replaces the
        // buffer.
        Bytes expected, sent{0xff};
        EXPECT_EQ(plain->CheckPayloadBuilds(), "");
        // The flag set to true gives the same bytes as the processed payload, checksums included.
        plain->GetPayload(expected, true);
        plain->GetProcessedPayload(sent);
        EXPECT_EQ(sent, expected);  // replaced, checksums included
        ASSERT_EQ(sent.size(), 42u);
    }
    // Only processing fills in the checksums (IPv4 at 24, UDP at 40).
    Bytes sent, raw;
    // After the loop, plain holds kWithPreamble, so these bytes carry its dstMac
    // 00:10:94:00:00:02.
    plain->GetProcessedPayload(sent);
    plain->GetPayload(raw, false);
    EXPECT_EQ(
        orx::text::HexEncode(raw),
        "00109400000202000000000108004500001c00000000401100000a000001c0000202c000003500080000");
    // Only bytes 24–25 (aece) and 40–41 (73a5) differ from the raw build.
    EXPECT_EQ(
        orx::text::HexEncode(sent),
        "00109400000202000000000108004500001c000000004011aece0a000001c0000202c0000035000873a5");
}

// Both the ICMP data and the custom pattern are "0x" and carry no bits. Only the ICMP field, which
// comes first, is named.
TEST(ResponderContainer, FindEmptyElementsNamesTheFirstFieldWithoutBits) {
    auto c = MakeContainer(Frame(
        Eth() + Ip() + R"(<pdu name="icmp1" type="icmp:Icmp"><code>1</code><data>0x</data></pdu>)" +
        Custom("0x")));
    EXPECT_EQ(c->FindEmptyElements(),
              "Field icmp:Icmp.data defines no bits when generated and is invalid for filtering");
}

// The worked examples and the edges: each description gives its expression.
TEST(FilterExpression, DescriptionsGiveTheirExpressions) {
    // Offsets count from the frame's start. Ethernet is 14 bytes and each tag is 4. For example,
    // ttl is at 14 + 8 = 22, and with two tags the IPv4 source is at 14 + 8 + 12 = 34. For the
    // IPv6 flow label (20 bits at byte 15, pos 4), four bytes are read with mask 0x0fffff00, and
    // the bound 10 becomes 10 << 8 = 0x00000a00.
    const struct {
        const char* what;
        std::string frame;
        std::string expected;
    } cases[] = {
        {"named forms", Frame(Eth(kSrcMac) + Ip(kSrc) + Udp("<destPort>53</destPort>")),
         "ether src 02:00:00:00:00:01 and src host 10.0.0.1 and udp and dst port 53"},
        {"one tag with its id", Frame(Eth(kOneTag) + Ip(kSrc)), "vlan 100 and src host 10.0.0.1"},
        {"one tag, id not set: the bare vlan goes first", Frame(Eth(kOneBareTag) + Ip(kSrc)),
         "vlan and src host 10.0.0.1"},
        {"two tags force the byte form", Frame(Eth("<vlans><Vlan/><Vlan/></vlans>") + Ip(kSrc)),
         "ether[34:4] = 0x0a000001"},
        {"an aligned byte without a named form", Frame(Eth() + Ip("<ttl>64</ttl>")),
         "ether[22] = 0x40"},
        {"12 bits at byte 14, pos 4",
         Frame(Eth("<vlans><Vlan><id>100</id></Vlan><Vlan/></vlans>") + Ip()),
         "ether[14:2] & 0x0fff = 0x0064"},
        {"24 bits read as 32",
         Frame(Eth("<vlans><Vlan/><Vlan/><Vlan/><Vlan/></vlans>") + Custom("123456") + Udp()),
         "ether[30:4] & 0xffffff00 = 0x12345600"},
        {"a MAC address when forced",
         Frame(Eth(kSrcMac) + R"(<pdu name="eth2" type="ethernet:EthernetII"/>)"),
         "ether[6:2] = 0x0200 and ether[8:4] = 0x00000001"},
        {"a range", Frame(Eth() + Ip() + Udp(R"(<destPort lower="10" upper="20"/>)")),
         "ether[36:2] >= 0x000a and ether[36:2] <= 0x0014"},
        {"nothing set", Frame(Eth() + Ip()), ""},
        {"nothing set but one tag", Frame(Eth(kOneBareTag) + Ip()), "vlan"},
        {"two IPv4 headers force named fields too", Frame(Eth() + Ip(kSrc) + Ip()),
         "ether[26:4] = 0x0a000001"},
        {"IPv4 behind one tag is not moved", Frame(Eth(kOneBareTag) + Ip("<ttl>7</ttl>" + kSrc)),
         "vlan and ether[26] = 0x07 and src host 10.0.0.1"},
        {"a byte form on a tag field keeps the bare vlan first",
         Frame(Eth("<vlans><Vlan><pri>3</pri></Vlan></vlans>") + Ip(kSrc)),
         "vlan and ether[14] & 0xe0 = 0x60 and src host 10.0.0.1"},
        {"an IPv4 header moved by another header is forced",
         Frame(Eth() + Custom("00000000") + Ip(kSrc)),
         "ether[14:4] = 0x00000000 and ether[30:4] = 0x0a000001"},
        {"one tag and a header before IPv4: moved all the same",
         Frame(Eth(kOneBareTag) + Custom("0000") + Ip(kSrc)),
         "vlan and ether[18:2] = 0x0000 and ether[32:4] = 0x0a000001"},
        {"a range whose generated bits are zero writes no term",
         Frame(Eth(kSrcMac) + Ip(R"(<ttl lower="1" upper="5">0</ttl>)") +
               Udp("<destPort>53</destPort>")),
         "ether src 02:00:00:00:00:01 and udp and dst port 53"},
        {"only an empty term", Frame(Eth() + Ip(R"(<ttl lower="1" upper="5">0</ttl>)")), ""},
        {"a range with a value masks with the value's bits",
         Frame(Eth() + Ip(R"(<ttl lower="10" upper="20">15</ttl>)")),
         "ether[22] & 0x0f >= 0x0a and ether[22] & 0x0f <= 0x14"},
        {"equal bounds compare once", Frame(Eth() + Ip(R"(<ttl lower="9" upper="9"/>)")),
         "ether[22] = 0x09"},
        {"equal bounds with a value keep the value's mask, even on a named field",
         Frame(Eth() + Ip() + Udp(R"(<destPort lower="53" upper="53">53</destPort>)")),
         "ether[36:2] & 0x0035 = 0x0035"},
        {"a 20-bit range",
         Frame(Eth() + R"(<pdu name="ip6" type="ipv6:IPv6">)"
                       R"(<flowLabel lower="10" upper="4096"/></pdu>)"),
         "ether[15:4] & 0x0fffff00 >= 0x00000a00 and ether[15:4] & 0x0fffff00 <= 0x00100000"},
        {"IPv6 and TCP named",
         Frame(Eth() +
               R"(<pdu name="ip6" type="ipv6:IPv6"><destAddr>2001:0db8::0:5</destAddr></pdu>)"
               R"(<pdu name="tcp1" type="tcp:Tcp"><sourcePort>80</sourcePort></pdu>)"),
         "dst host 2001:db8::5 and tcp and src port 80"},
        {"a named hex type", Frame(Eth("<etherType>0x86dd</etherType>")), "ether[12:2] = 0x86dd"},
        {"a field in the preamble writes no term",
         Frame(Eth("<preamble>55555555555555d5</preamble>" + kSrcMac) + Ip("<ttl>64</ttl>")),
         "ether src 02:00:00:00:00:01 and ether[22] = 0x40"},
        {"three bytes at the frame's end are not read past it", Frame(Eth() + Custom("abcdef")),
         "ether[14:2] & 0xffff = 0xabcd and ether[16] & 0xff = 0xef"},
    };
    // The case text is printed on failure, so a mismatch names the example it came from.
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.frame), c.expected) << c.what;
}

TEST(FilterExpression, LogsEveryElementOnTheDeveloperLogger) {
    // Captures debug-level lines of the developer logger while it is in scope, so the exact
    // sequence can be compared.
    plugintest::LogLines debug(LOGGER_DEV, orx::framework::LOG_DEBUG);
    // The second IPv4 header starts at 34, so its tos is at 35. Two IPv4 headers force the byte
    // form on both.
    EXPECT_EQ(Convert(Frame(Eth() + Ip("<ttl>64</ttl>") + Ip(R"(<tos lower="1" upper="2"/>)"))),
              "ether[22] = 0x40 and ether[35] >= 0x01 and ether[35] <= 0x02");
    // One line is logged for the duplicate header and one for the move, then one line per field,
    // in frame order.
    EXPECT_EQ(debug.lines, (std::vector<std::string>{
                               "More than one header found for ipv4:IPv4", "IP Header was moved",
                               "ipv4:IPv4.ttl: Offset: 22 Pos: 0 Force: 1 bytes: 1 (8 bits) = 64 "
                               "(64[0x40]..64[0x40]) 64[0xff] Mask: 0xff use: 1 got: 1",
                               "ipv4:IPv4.tos: Offset: 35 Pos: 0 Force: 1 bytes: 1 (8 bits) = 255 "
                               "(1[0x01]..2[0x02]) 255[0xff] Mask: 0xff use: 0 got: 0"}));
}

enum class Kind { Int, Mac, Ip4, Ip6, Hex };

// A field the generator may set. For Hex, bits stays 0 and the value's length comes from the
// generated text.
struct FieldGen {
    std::string name;
    Kind kind;
    unsigned bits;
    std::string value{};  // the sample frame's value (inside the range when there is one)
    std::string lower{}, upper{};
    // Fields sets lower and upper together, so checking one bound is enough.
    bool IsRange() const { return !lower.empty(); }
};

// vlans holds one field list per tag; only the Ethernet PDU that Frame builds is given tags.
struct PduGen {
    std::string type;
    std::vector<FieldGen> fields;
    std::vector<std::vector<FieldGen>> vlans;
};

// Fields the generator sets. Fields that shape the frame (EtherType, lengths, protocol, header
// length, fragment offset) stay automatic, as in a description a user writes.
using Choices = std::vector<FieldGen>;
const Choices kEthernet = {{"dstMac", Kind::Mac, 48}, {"srcMac", Kind::Mac, 48}};
// 3 + 1 + 12 bits fill the 16-bit tag control field.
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

// Draws random frame descriptions from one seeded engine. The same seed and the same sequence of
// calls give the same frames, which the failure messages rely on for replay.
class Generator {
  public:
    explicit Generator(uint32_t seed) : m_rng(seed) {}

    // Ethernet always comes first, with 0 to 2 tags. In the rest, IPv4, IPv6, ARP or nothing
    // follow with chances 4/10, 3/10, 2/10 and 1/10.
    std::vector<PduGen> Frame() {
        std::vector<PduGen> frame{{"ethernet:EthernetII", Fields(kEthernet), {}}};
        for (int tags = Pick(3); tags > 0; --tags)
            frame[0].vlans.push_back(Fields(kVlan));
        const int l3 = Pick(10);
        if (l3 < 7) {
            frame.push_back(l3 < 4 ? PduGen{"ipv4:IPv4", Fields(kIpv4), {}}
                                   : PduGen{"ipv6:IPv6", Fields(kIpv6), {}});
            // Values 3 and 4 add no layer 4, and ICMP is only added over IPv4.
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
        // One frame in four ends with a custom pattern of 1 to 8 random bytes; the pattern is
        // never a range.
        if (Pick(4) == 0) {
            FieldGen f{"pattern", Kind::Hex, 0};
            f.value = Value(f);
            frame.push_back({"custom:Custom", {f}, {}});
        }
        return frame;
    }

    // Uniform over 0 to n−1; n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // At 64 bits the mask is built without the undefined 64-bit shift, and 0 bits gives the single
    // value 0.
    uint64_t Bits(unsigned bits) {
        const uint64_t max = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        return std::uniform_int_distribution<uint64_t>(0, max)(m_rng);
    }

    // A value of the field's kind; `differentFrom` forces a change.
    std::string Value(const FieldGen& f, const std::string& differentFrom = "") {
        for (;;) {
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
            // The largest piece is a separator plus four hex digits, well inside 16 characters.
            std::snprintf(text, sizeof text, format, i ? separator : "", unsigned(Bits(bits)));
            s += text;
        }
        return s;
    }
    // Prints the low 32 bits high byte first, e.g. 0x0A000001 becomes 10.0.0.1.
    static std::string Dotted(uint64_t v) {
        return std::to_string(v >> 24 & 0xFF) + "." + std::to_string(v >> 16 & 0xFF) + "." +
               std::to_string(v >> 8 & 0xFF) + "." + std::to_string(v & 0xFF);
    }

    // Each choice is kept with chance 4/10. One roll in ten makes it a range, but only for
    // integers of at most 32 bits and for IPv4 addresses.
    std::vector<FieldGen> Fields(const Choices& choices) {
        std::vector<FieldGen> fields;
        for (const FieldGen& c : choices) {
            const int roll = Pick(10);
            if (roll >= 4)
                continue;
            FieldGen f = c;
            if (roll == 0 && ((c.kind == Kind::Int && c.bits <= 32) || c.kind == Kind::Ip4)) {
                uint64_t a = Bits(c.bits), b = Bits(c.bits);
                if (a > b)
                    std::swap(a, b);
                // The sample value is drawn between the bounds, so the sample frame always falls
                // inside the range.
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

// In filter form a range is written as empty bounds without its value. Otherwise every field
// writes its single value as element text.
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

// Builds the sample frame with processing on, so checksums are filled in. Setting caplen and len
// to the full size lets the filter see every byte.
bool MatchesItsFrame(const bpf_program& program, const std::vector<PduGen>& frame) {
    std::vector<uint8_t> bytes;
    MakeContainer(Xml(frame, false))->GetPayload(bytes, true);
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(bytes.size());
    return pcap_offline_filter(&program, &header, bytes.data()) != 0;
}

TEST(FilterProperty, GeneratedDescriptionsCompileAndMatchOnlyTheirOwnFrames) {
    // A fixed seed keeps runs repeatable; the environment variable lets a reported seed be
    // replayed.
    uint32_t seed = 20240611;
    if (const char* env = std::getenv("PDULIB_PROPERTY_SEED"))
        seed = std::strtoul(env, nullptr, 10);
    const int count = 3000;
    Generator gen(seed);
    // A dead handle for Ethernet link type, used only to compile expressions.
    pcap_t* pcap = pcap_open_dead(DLT_EN10MB, 65535);
    ASSERT_NE(pcap, nullptr);
    int failures = 0, negatives = 0, vlanTerms = 0;
    // Stops after five failures so one fault does not flood the output.
    for (int i = 0; i < count && failures < 5; ++i) {
        std::vector<PduGen> frame = gen.Frame();
        const std::string filterXml = Xml(frame, true);
        const std::string where = "seed " + std::to_string(seed) + " #" + std::to_string(i) + ": ";
        std::string expression;
        try {
            expression = MakeContainer(filterXml)->ConvertToTcpdumpFilter();
        } catch (const std::exception& e) {
            ADD_FAILURE() << where << e.what() << "\n" << filterXml;
            ++failures;
            continue;
        }
        // Counts expressions that open with the vlan keyword, which the last check needs.
        vlanTerms += expression.rfind("vlan", 0) == 0;
        bpf_program program{};
        // Compiled with optimization and an unknown netmask; any expression libpcap rejects counts
        // as a failure.
        if (pcap_compile(pcap, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            ADD_FAILURE() << where << "'" << expression
                          << "' does not compile: " << pcap_geterr(pcap) << "\n"
                          << filterXml;
            ++failures;
            continue;
        }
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
        // Ranges are left out because a range term accepts many values, so changing one need not
        // stop the match.
        std::erase_if(exact, [](const FieldGen* f) { return f->IsRange(); });
        if (!exact.empty()) {
            // Drawing from the same generator keeps the whole run repeatable from the seed.
            FieldGen& changed = *exact[gen.Pick(static_cast<int>(exact.size()))];
            const std::string before = changed.value;
            changed.value = gen.Value(changed, before);
            // A match here means the expression does not test the changed field.
            if (MatchesItsFrame(program, frame)) {
                ADD_FAILURE() << where << "'" << expression << "' matches a frame whose "
                              << changed.name << " is " << changed.value << " instead of " << before
                              << "\n"
                              << filterXml;
                ++failures;
            }
            // Counted even when the check failed, so it measures how many frames had a field to
            // change.
            ++negatives;
        }
        // Freed only on this path; the compile-failure branch continues before reaching it.
        pcap_freecode(&program);
    }
    pcap_close(pcap);
    // More than half the frames must have had an exact field to change, so the negative check
    // really ran.
    EXPECT_GT(negatives, count / 2);
    EXPECT_GT(vlanTerms, 0);  // the generator does reach the single-tag case
}

}  // namespace
