/*
 * Ties a native XDP attachment on one interface to the object's lifetime: the constructor resolves
 * the name to an index and attaches in driver mode. The stored index, zero meaning nothing
 * attached, is all that Detach, the destructor and the moves act on. Moves leave zero behind, so
 * one attachment is never detached twice.
 */
#include "XdpAttachment.h"

#include <bpf/libbpf.h>
#include <linux/if_link.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace bench {

XdpAttachment::XdpAttachment(const std::string& interface, int programFd) {
    const int ifindex = static_cast<int>(::if_nametoindex(interface.c_str()));
    if (ifindex == 0)
        throw std::runtime_error("no interface " + interface + ": " + std::strerror(errno));
    // libbpf returns a negative errno here, hence strerror(-rc).
    const int rc = bpf_xdp_attach(ifindex, programFd, XDP_FLAGS_DRV_MODE, nullptr);
    if (rc < 0)
        throw std::runtime_error("cannot attach an XDP program natively to " + interface + ": " +
                                 std::strerror(-rc));
    m_ifindex = ifindex;
}

XdpAttachment::~XdpAttachment() {
    Detach();
}

XdpAttachment::XdpAttachment(XdpAttachment&& other) noexcept
    : m_ifindex(std::exchange(other.m_ifindex, 0)) {}

XdpAttachment& XdpAttachment::operator=(XdpAttachment&& other) noexcept {
    if (this != &other) {
        Detach();
        m_ifindex = std::exchange(other.m_ifindex, 0);
    }
    return *this;
}

void XdpAttachment::Detach() {
    if (m_ifindex != 0)
        bpf_xdp_detach(m_ifindex, XDP_FLAGS_DRV_MODE, nullptr);
    m_ifindex = 0;
}

}  // namespace bench
