#pragma once

// The checksum stage of a port's XDP answer program (il/bpf/ChecksumStage.bpf.c): repairs the
// Internet checksums of an answer patched in place, as RepairChecksums does in user space, and
// sends it (XDP_TX). The first stage reaches it by a tail call after it filled the scratch map
// (XdpScratch.h) and patched the frame.

#include <orx/il/EbpfProgram.h>

#include "../bpf/XdpScratch.h"

struct bpf_object;

namespace orx::il::ebpf {

class ChecksumStage {
  public:
    // The map the first stage fills: one orx_xdp_scratch per CPU, at key 0.
    static PerCpuArray NewScratch();
    // Loads the program built into the library, using `scratch` (as NewScratch makes it) as its
    // scratch map; raises EbpfError with the verifier's reason.
    explicit ChecksumStage(const PerCpuArray& scratch);
    ~ChecksumStage();
    ChecksumStage(const ChecksumStage&) = delete;
    ChecksumStage& operator=(const ChecksumStage&) = delete;

    // The program, for the first stage's program array.
    int Fd() const { return m_fd; }

  private:
    bpf_object* m_object = nullptr;
    int m_fd = -1;
};

}  // namespace orx::il::ebpf
