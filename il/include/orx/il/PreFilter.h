#pragma once

// The kernel-side filter of a live port's received frames: a socket filter on the capture
// socket that runs the port's running filters (libpcap's classic BPF translated into eBPF) in
// handle order, so that a frame no running responder can want never enters the capture ring.
// It counts the frames it refuses, which the port counts as unmatched.

#include <cstdint>
#include <vector>

#include <orx/il/ClassicToEbpf.h>
#include <orx/il/EbpfProgram.h>

namespace orx::il {

struct PortTable;

class PreFilter {
  public:
    // A running responder's filter.
    struct Filter {
        uint32_t handle = 0;
        std::vector<ebpf::ClassicInsn> program;
    };

    // The counter of refused frames; raises ebpf::EbpfError when the kernel refuses the map.
    PreFilter();

    // The filters of the running responders of `table` (none when null), in handle order.
    static std::vector<Filter> FiltersOf(const PortTable* table);
    // A socket filter that runs `filters` in order: it takes a frame
    // (returns its length) that one of their filters takes, that carries its VLAN tag outside
    // its bytes (libpcap puts the tag back into the frame the responders see) or that is longer
    // than a port answers (counted there as too long); it refuses (returns 0) and counts every
    // other frame. Raises ebpf::Untranslatable naming the responder whose filter has no
    // translation, std::length_error when the program grows too long.
    // The kernel verifies a program in time that grows faster than its length: build it off
    // the paths that must answer at once.
    std::vector<ebpf::Insn> Build(const std::vector<Filter>& filters) const;
    // Frames refused by the programs built here, so far.
    uint64_t Refused() const;

  private:
    ebpf::PerCpuArray m_refused;
};

}  // namespace orx::il
