#pragma once

// libpcap's side of the classic BPF translation test, in a source of its own: libpcap's
// struct bpf_insn and the kernel's cannot meet in one source.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <orx/il/ClassicToEbpf.h>

namespace classictest {

using Classic = std::vector<orx::il::ebpf::ClassicInsn>;

// `expression` compiled as the IL compiles filters (Ethernet, 65535-byte snapshot, optimized);
// nothing for an expression libpcap refuses.
std::optional<Classic> Compile(const std::string& expression);
// What libpcap's bpf_filter() returns for `frame`, its length the frame's size.
uint32_t Filter(const Classic& program, const std::vector<uint8_t>& frame);

}  // namespace classictest
