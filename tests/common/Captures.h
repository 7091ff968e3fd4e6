#pragma once

// Frames the end-to-end tests send, and captures written and read with libpcap itself, its
// filter engine the judge of matches.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Frame = std::vector<uint8_t>;

// 10.0.0.2 (00:10:94:00:00:02) asks who has 10.0.0.1: what the example responder answers.
inline Frame ArpRequest() {
    return {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x10, 0x94, 0x00, 0x00, 0x02, 0x08, 0x06,
            0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x00, 0x10, 0x94, 0x00, 0x00, 0x02,
            0x0a, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x01};
}

// A UDP datagram from 10.0.0.2 to 10.0.0.1 port 53, which no ARP filter takes.
inline Frame UdpDatagram() {
    return {0x00, 0x10, 0x94, 0x00, 0x00, 0x01, 0x00, 0x10, 0x94, 0x00, 0x00, 0x02, 0x08, 0x00,
            0x45, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00, 0x0a, 0x00,
            0x00, 0x02, 0x0a, 0x00, 0x00, 0x01, 0x30, 0x39, 0x00, 0x35, 0x00, 0x08, 0x00, 0x00};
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

// The frames of a capture that `filter` matches (all of them when it is empty).
inline std::vector<Frame> ReadPcap(const std::string& path, const std::string& filter = "") {
    std::vector<Frame> frames;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(path.c_str(), error);
    if (!in) {
        ADD_FAILURE() << error;
        return frames;
    }
    bpf_program program{};
    EXPECT_EQ(pcap_compile(in, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
        << pcap_geterr(in);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(in, &header, &data) == 1) {
        if (pcap_offline_filter(&program, header, data))
            frames.emplace_back(data, data + header->caplen);
    }
    pcap_freecode(&program);
    pcap_close(in);
    return frames;
}

}  // namespace testsupport
