// Frame summaries say what tcpdump says of the same frames (tcpdump -S -e -nn, read from a
// capture the test writes), and a frame cut anywhere is summarised without reading past its end.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <orx/common/FrameSummary.h>
#include <orx/text/Text.h>
#include "Programs.h"

namespace {

using Frame = std::vector<uint8_t>;

// Hex is written in groups for reading; a bad digit fails the test and shows the text.
Frame FromHex(std::string text) {
    std::erase(text, ' ');
    Frame out;
    EXPECT_TRUE(orx::text::HexDecode(text, out)) << text;
    return out;
}

Frame Padded(Frame f) {
    // Frames shorter than Ethernet's 60-byte minimum (without FCS) get zero bytes at the end, as
    // on the wire. The summary's length then counts the padding: 60, not the header sum.
    if (f.size() < 60)
        f.resize(60, 0);
    return f;
}

// Both put the destination MAC first. kMacs sends from 02:00:00:00:00:0b to broadcast. kToHost
// sends from 02:00:00:00:00:0b to 02:00:00:00:00:0a.
const std::string kMacs = "ffffffffffff 02000000000b";
const std::string kToHost = "02000000000a 02000000000b";
// IPv4 header, no checksum, 10.0.0.1 > 10.0.0.9, total length `total`, protocol `proto`.
std::string Ip4(const char* total, const char* proto) {
    // EtherType 0x0800, then a 20-byte header: 45 for version 4 with five words, zero ID and
    // flags, TTL 0x40, then `proto`, a zero checksum and the two addresses.
    return std::string("0800 4500") + total + "00000000 40" + proto + "0000 0a000001 0a000009";
}

// These frames cover ARP, VLAN and stacked tags, IPv4 UDP and TCP, and IPv6. The cut test reads
// index 4 as the IPv4 UDP frame.
std::vector<Frame> Frames() {
    const std::string arp = "0806 0001 0800 0604";
    const std::string v6 = "86dd 60000000";
    const std::string v6Addrs = "20010db8000000000000000000000001 20010db8000000000000000000000002";
    return {
        Padded(FromHex(kMacs + arp + "0001 02000000000b c0000201 000000000000 c0000202")),
        Padded(FromHex(kToHost + arp + "0002 02000000000a c0000202 02000000000b c0000201")),
        Padded(FromHex(kMacs + "8100 0064" + arp +
                       "0001 02000000000b c0000201 ffffffffffff "
                       "c0000202")),
        Padded(
            FromHex(kToHost + "88a8 a00a 8100 3014" + Ip4("001c", "01") + "0000 0000 1234 0007")),
        FromHex(kToHost + Ip4("0024", "11") + "1388 1770 0010 0000 0102030405060708"),
        FromHex(kToHost + Ip4("0034", "06") + "3039 15b3 00000064 000000c8 6018 0200 00000000 " +
                "020405b4 0102030405060708090a0b0c"),
        Padded(FromHex(kToHost + Ip4("0028", "06") +
                       "3039 15b3 00000001 00000000 5004 0000 0000 "
                       "0000")),
        FromHex(kToHost + v6 + "0008 3a40" + v6Addrs + "8100 0000 0102 0003"),
        FromHex(kToHost + v6 + "0018 3aff" + v6Addrs +
                "8800 0000 60000000 20010db8000000000000000000000002"),
        FromHex(kToHost + v6 + "000c 1140" + v6Addrs + "1388 1770 000c 0000 01020304"),
    };
}

// A classic pcap file of `frames`, microsecond timestamps 1 s apart.
void WritePcap(const std::string& path, const std::vector<Frame>& frames) {
    std::ofstream out(path, std::ios::binary);
    // The pcap global header is magic, version 2.4, zone, sigfigs, snaplen 65535 and link type 1
    // for Ethernet. It is written in host byte order, and the magic tells readers which order that
    // is.
    const uint32_t header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    uint32_t second = 1;
    for (const Frame& f : frames) {
        // The captured and original lengths are equal, so tcpdump sees every frame whole.
        const uint32_t record[] = {second++, 0, uint32_t(f.size()), uint32_t(f.size())};
        out.write(reinterpret_cast<const char*>(record), sizeof record);
        out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
}

TEST(FrameSummary, SaysWhatTcpdumpSays) {
    if (testsupport::RunCommand("tcpdump --version") != 0)
        GTEST_SKIP() << "tcpdump is not installed";
    testsupport::TestDir dir;
    const std::string path = dir / "frames.pcap";
    const std::vector<Frame> frames = Frames();
    WritePcap(path, frames);
    std::string out;
    // -t drops timestamps and -e prints the MAC line. -nn leaves addresses and ports numeric, and
    // -S prints absolute TCP sequence numbers.
    ASSERT_EQ(testsupport::RunCommand("tcpdump -S -e -nn -t -r " + path, &out), 0) << out;
    std::vector<std::string> lines = testsupport::Lines(out);
    // tcpdump can print a "reading from file" notice. It is dropped so line i lines up with frame
    // i.
    std::erase_if(lines, [](const std::string& l) { return l.rfind("reading from file", 0) == 0; });
    // The counts must match before lines[i] is indexed.
    ASSERT_EQ(lines.size(), frames.size()) << out;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(orx::common::FrameSummary(frames[i].data(), frames[i].size()), lines[i]) << i;
}

// Every frame cut at every length is summarised from what is there; a cut header says where.
TEST(FrameSummary, AFrameCutAnywhereIsReadOnlyAsFarAsItGoes) {
    for (const Frame& f : Frames()) {
        for (size_t n = 0; n <= f.size(); ++n) {
            // A copy of exactly n bytes: a read past them is caught by AddressSanitizer.
            const auto cut = std::make_unique<uint8_t[]>(n ? n : 1);
            std::copy(f.begin(), f.begin() + long(n), cut.get());
            // Only a non-empty result is asked for here. The exact text at a cut is checked below.
            EXPECT_FALSE(orx::common::FrameSummary(cut.get(), n).empty());
        }
    }
    const Frame udp = Frames()[4];
    // 40 bytes are 14 of Ethernet, 20 of IPv4 and 6 of the 8-byte UDP header, so the UDP part is
    // marked cut.
    EXPECT_EQ(orx::common::FrameSummary(udp.data(), 40),
              "02:00:00:00:00:0b > 02:00:00:00:00:0a, ethertype IPv4 (0x0800), length 40: "
              "10.0.0.1 > 10.0.0.9: [|udp]");
    // Ten bytes cannot hold the 14-byte Ethernet header, so no addresses are printed.
    EXPECT_EQ(orx::common::FrameSummary(udp.data(), 10), "[|ether], length 10");
    // An EtherType the summary does not name reads as Unknown with its number.
    const Frame other = Padded(FromHex(kToHost + "88b5 0102030405"));
    EXPECT_EQ(orx::common::FrameSummary(other.data(), other.size()),
              "02:00:00:00:00:0b > 02:00:00:00:00:0a, ethertype Unknown (0x88b5), length 60");
}

}  // namespace
