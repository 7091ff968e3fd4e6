#pragma once

// Whether a TCP connection still carries bytes, read from the kernel (TCP_INFO): what the peer
// has acknowledged of ours and what it has sent us. ZeroMQ hands over whole messages only, so a
// long message on a slow link shows nothing for as long as it takes; its bytes moving show that
// both ends are alive meanwhile.
//
// The socket belongs to libzmq, which may close it at any time and the system may then give
// its number to another socket: the connection's two addresses, taken when watching starts,
// are checked at every reading, and a number that is no longer that connection reads as gone.
// Anything but TCP (ipc, a closed socket) is never watched.

#include <cstdint>
#include <optional>
#include <string>

namespace orx::transport {

// What a TCP connection has carried so far, in bytes.
struct TcpCounts {
    uint64_t acked = 0;     // of ours, acknowledged by the peer
    uint64_t received = 0;  // from the peer
    uint64_t queued = 0;    // of ours, given to the kernel and not acknowledged yet
};

// The counts of TCP socket `fd`; nothing when it is no TCP socket or the kernel does not keep
// them.
std::optional<TcpCounts> ReadTcpCounts(int fd);

class LinkProgress {
  public:
    // What counts as moving: bytes either way, or only those received from the peer. A peer
    // that has stopped still has its kernel acknowledge what is sent to it, until its buffers
    // are full: acknowledged bytes count only while a message of ours is waiting to go (more
    // than kLeastBytes queued when the mark was taken or now), not the small requests a stopped
    // peer's kernel takes one by one.
    enum class Count { BothWays, Received };
    explicit LinkProgress(Count count = Count::BothWays) : m_count(count) {}

    // ZeroMQ's heartbeats (a few dozen bytes every period, either way) are no sign of a message
    // moving; a transfer that moves less than this per wait is taken for stalled.
    static constexpr uint64_t kLeastBytes = 4096;

    // Follows connection `fd` from now on (its counts now are the mark); false, and nothing
    // followed, when it is not a TCP connection.
    bool Watch(int fd);
    void Forget();
    // The fd followed, or -1.
    int Fd() const { return m_fd; }
    // Takes the counts now as the mark (a whole message came: what moved so far is spent).
    void Mark();
    // How many bytes (of those counted) the connection carried since the mark; nothing when no
    // connection is followed or its socket is no longer it.
    std::optional<uint64_t> SinceMark() const;
    // True when at least `least` bytes moved since the mark; the mark is then moved to now.
    bool Moved(uint64_t least = kLeastBytes);

  private:
    std::optional<TcpCounts> Read() const;

    Count m_count;
    int m_fd = -1;
    std::string m_ends;  // the local and peer addresses of the connection followed
    TcpCounts m_mark;
};

}  // namespace orx::transport
