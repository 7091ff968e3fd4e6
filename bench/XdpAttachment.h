#pragma once

// An XDP program attached in driver (native) mode to an interface for as long as the object
// lives. Kept apart from the benchmark itself: libbpf's headers bring <linux/bpf.h>, whose
// struct bpf_insn clashes with libpcap's.

#include <string>

namespace bench {

class XdpAttachment {
  public:
    XdpAttachment() = default;
    // Attaches `programFd` to `interface` natively, replacing what was there; raises
    // std::runtime_error naming the interface and the kernel's reason.
    XdpAttachment(const std::string& interface, int programFd);
    ~XdpAttachment();
    XdpAttachment(XdpAttachment&& other) noexcept;
    XdpAttachment& operator=(XdpAttachment&& other) noexcept;
    XdpAttachment(const XdpAttachment&) = delete;
    XdpAttachment& operator=(const XdpAttachment&) = delete;

    // Detaches now; idempotent.
    void Detach();

  private:
    int m_ifindex = 0;
};

}  // namespace bench
