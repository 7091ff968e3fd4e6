#pragma once

// Frames the end-to-end tests send, and captures written and read with libpcap itself, its
// filter engine the judge of matches.

#include <gtest/gtest.h>
#include <orx/text/Text.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

using Frame = std::vector<uint8_t>;

// The bytes of a hexadecimal text; a mistyped one fails the test loudly.
inline Frame FromHex(const std::string& hex) {
    Frame bytes;
    std::string error;
    if (!orx::text::HexDecode(hex, bytes, &error))
        throw std::invalid_argument("frame " + hex + ": " + error);
    return bytes;
}

// 10.0.0.2 (00:10:94:00:00:02) asks who has 10.0.0.1: what the example responder answers.
inline Frame ArpRequest() {
    return FromHex(
        "ffffffffffff00109400000208060001080006040001001094000002"
        "0a0000020000000000000a000001");
}

// A UDP datagram from 10.0.0.2 to 10.0.0.1 port 53, which no ARP filter takes.
inline Frame UdpDatagram() {
    return FromHex(
        "00109400000100109400000208004500001c00000000401100000a000002"
        "0a0000013039003500080000");
}

// The frames one millisecond apart from 1 s on.
inline void WritePcap(const std::string& path, const std::vector<Frame>& frames) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    ASSERT_NE(dumper, nullptr) << pcap_geterr(dead);
    for (size_t i = 0; i < frames.size(); ++i) {
        pcap_pkthdr header{};
        header.ts.tv_sec = 1 + static_cast<long>(i / 1000);
        header.ts.tv_usec = static_cast<long>(i % 1000) * 1000;
        header.caplen = header.len = static_cast<bpf_u_int32>(frames[i].size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frames[i].data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

// The frames of a capture that `keep` takes, given each frame and the capture's programs of
// `filters`, each compiled by libpcap on its own.
template <class Keep>
std::vector<Frame> ReadPcapIf(const std::string& path, const std::vector<std::string>& filters,
                              Keep keep) {
    std::vector<Frame> frames;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(path.c_str(), error);
    if (!in) {
        ADD_FAILURE() << error;
        return frames;
    }
    std::vector<bpf_program> programs(filters.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        EXPECT_EQ(pcap_compile(in, &programs[i], filters[i].c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
            << pcap_geterr(in);
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(in, &header, &data) == 1) {
        if (keep(programs, header, data))
            frames.emplace_back(data, data + header->caplen);
    }
    for (bpf_program& p : programs)
        pcap_freecode(&p);
    pcap_close(in);
    return frames;
}

// The frames of a capture that `filter` matches (all of them when it is empty).
inline std::vector<Frame> ReadPcap(const std::string& path, const std::string& filter = "") {
    return ReadPcapIf(path, {filter}, [](const auto& programs, auto* header, auto* data) {
        return pcap_offline_filter(&programs[0], header, data) != 0;
    });
}

// The frames of a capture that none of `filters` matches, each filter run on its own (a filter
// joined to others by "and" would not do: "vlan" moves the offsets of what follows it).
inline std::vector<Frame> ReadPcapMatchingNone(const std::string& path,
                                               const std::vector<std::string>& filters) {
    return ReadPcapIf(path, filters, [](const auto& programs, auto* header, auto* data) {
        for (const bpf_program& p : programs) {
            if (pcap_offline_filter(&p, header, data) != 0)
                return false;
        }
        return true;
    });
}

}  // namespace testsupport
