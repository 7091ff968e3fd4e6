/*
 * Compiles tcpdump expressions with libpcap and runs programs through libpcap's bpf_filter(),
 * giving the reference decisions for the translation tests. Instructions cross between ClassicInsn
 * and bpf_insn by byte copy, which the size assertion guards.
 */
#include "ClassicPcap.h"

#include <pcap/pcap.h>

#include <cstring>
#include <memory>

namespace classictest {

static_assert(sizeof(bpf_insn) == sizeof(orx::il::ebpf::ClassicInsn));

std::optional<Classic> Compile(const std::string& expression) {
    // A single dead Ethernet handle with a 65535-byte snapshot is opened on first use and reused
    // for every compile.
    static std::unique_ptr<pcap_t, void (*)(pcap_t*)> pcap{pcap_open_dead(DLT_EN10MB, 65535),
                                                           pcap_close};
    bpf_program program{};
    // Compilation is optimized with an unknown netmask. A refused expression gives nullopt.
    if (pcap_compile(pcap.get(), &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
        return std::nullopt;
    Classic out(program.bf_len);
    std::memcpy(out.data(), program.bf_insns, program.bf_len * sizeof(bpf_insn));
    pcap_freecode(&program);
    return out;
}

uint32_t Filter(const Classic& program, const std::vector<uint8_t>& frame) {
    std::vector<bpf_insn> insns(program.size());
    std::memcpy(insns.data(), program.data(), program.size() * sizeof(bpf_insn));
    const auto length = static_cast<u_int>(frame.size());
    // The wire length and the buffer length are both the frame's size.
    return bpf_filter(insns.data(), frame.data(), length, length);
}

}  // namespace classictest
