/*
 * Measures how many bytes a TCP connection has moved since a saved mark, from the kernel's
 * TCP_INFO counters and the SIOCOUTQ send-queue length. Watch binds a descriptor and records its
 * local and peer addresses; every later Read compares them again, so a descriptor number reused by
 * another connection reads as gone rather than as progress. Mark moves the baseline, SinceMark
 * reports the bytes moved since it, and Moved marks only when enough has moved.
 */
#include <orx/transport/LinkProgress.h>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace orx::transport {

namespace {

// The raw local and peer addresses of `fd`, one after the other; empty when it has no peer.
std::string Ends(int fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
        return "";
    }
    // Both addresses are kept as raw bytes and compared whole, which tells apart connections that
    // differ in either end.
    std::string ends(reinterpret_cast<const char*>(&local), localSize);
    ends.append(reinterpret_cast<const char*>(&peer), peerSize);
    return ends;
}

}  // namespace

// A negative descriptor gives nullopt without any system call.
std::optional<TcpCounts> ReadTcpCounts(int fd) {
    if (fd < 0)
        return std::nullopt;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return std::nullopt;
    // Older kernels fill a shorter structure.
    if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    int queued = 0;
    // A failing ioctl or a negative count is read as nothing queued rather than as an error.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return TcpCounts{info.tcpi_bytes_acked, info.tcpi_bytes_received,
                     static_cast<uint64_t>(queued)};
}

bool LinkProgress::Watch(int fd) {
    // Forgetting first means a failed Watch leaves nothing watched, with m_fd at -1.
    Forget();
    std::optional<TcpCounts> counts = ReadTcpCounts(fd);
    std::string ends = counts ? Ends(fd) : std::string();
    if (ends.empty())
        return false;
    m_fd = fd;
    m_ends = std::move(ends);
    m_mark = *counts;
    return true;
}

void LinkProgress::Forget() {
    m_fd = -1;
    m_ends.clear();
    m_mark = {};
}

std::optional<TcpCounts> LinkProgress::Read() const {
    if (m_fd < 0)
        return std::nullopt;
    std::optional<TcpCounts> counts = ReadTcpCounts(m_fd);
    // Nullopt when unwatched, when the counters cannot be read, or when the descriptor now names
    // another connection.
    if (!counts || Ends(m_fd) != m_ends)
        return std::nullopt;
    return counts;
}

void LinkProgress::Mark() {
    // A failed read keeps the old mark.
    if (std::optional<TcpCounts> counts = Read())
        m_mark = *counts;
}

std::optional<uint64_t> LinkProgress::SinceMark() const {
    std::optional<TcpCounts> counts = Read();
    if (!counts)
        return std::nullopt;
    const uint64_t received = counts->received - m_mark.received;
    // Acked bytes count only when the queue at the mark or now reached kLeastBytes, unless m_count
    // is Received. Example: mark received 100, acked 50; now received 400, acked 650: a small
    // queue gives 300, otherwise 300 + 600 = 900.
    if (m_count == Count::Received || std::max(m_mark.queued, counts->queued) < kLeastBytes)
        return received;
    return received + (counts->acked - m_mark.acked);
}

bool LinkProgress::Moved(uint64_t least) {
    std::optional<uint64_t> moved = SinceMark();
    if (!moved || *moved < least)
        return false;
    // The mark moves only on success, so small movements add up across calls until they reach
    // least.
    Mark();
    return true;
}

}  // namespace orx::transport
