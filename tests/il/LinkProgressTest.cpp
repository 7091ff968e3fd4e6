// How the transport tells that a connection still carries bytes: on real loopback TCP
// connections, what counts as moving, what does not, and a socket number that has come to mean
// another connection (or no TCP at all) is never read as the one watched.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <orx/transport/LinkProgress.h>

using orx::transport::LinkProgress;
using orx::transport::ReadTcpCounts;

namespace {

// A connected pair of loopback TCP sockets.
struct TcpPair {
    int client = -1, server = -1;

    TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "cannot listen on the loopback";
        } else {
            client = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ADD_FAILURE() << "cannot connect on the loopback";
            server = ::accept(listener, nullptr, nullptr);
        }
        if (listener >= 0)
            ::close(listener);
    }
    ~TcpPair() {
        for (int fd : {client, server}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;

    // `bytes` from `from` to the other end, read there in full.
    void Carry(int from, size_t bytes) const {
        const int to = from == client ? server : client;
        const std::string data(bytes, 'x');
        ASSERT_EQ(::send(from, data.data(), data.size(), 0), static_cast<ssize_t>(bytes));
        std::string in(bytes, '\0');
        for (size_t got = 0; got < bytes;) {
            const ssize_t n = ::recv(to, in.data() + got, bytes - got, 0);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
    }
};

TEST(LinkProgressTest, ReceivedBytesAndALongMessagesAcknowledgedOnesCountPastTheLeast) {
    TcpPair tcp;
    LinkProgress host;
    ASSERT_TRUE(host.Watch(tcp.client));
    EXPECT_EQ(host.SinceMark(), 0u);
    // A heartbeat's worth is no transfer.
    tcp.Carry(tcp.server, 40);
    EXPECT_FALSE(host.Moved());
    EXPECT_EQ(host.SinceMark(), 40u) << "not moving: the mark stays";
    tcp.Carry(tcp.server, LinkProgress::kLeastBytes);
    EXPECT_TRUE(host.Moved());
    EXPECT_EQ(host.SinceMark(), 0u) << "the mark moved";
    EXPECT_FALSE(host.Moved());

    // Requests a peer's kernel takes one by one are acknowledged even when the peer has
    // stopped: they do not count.
    for (int i = 0; i < 4; ++i)
        tcp.Carry(tcp.client, LinkProgress::kLeastBytes / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(host.SinceMark(), 0u);

    // A long message of ours waiting to go: what the peer acknowledges of it counts.
    const std::string large(8 << 20, 'x');
    const ssize_t sent = ::send(tcp.client, large.data(), large.size(), MSG_DONTWAIT);
    ASSERT_GT(sent, static_cast<ssize_t>(LinkProgress::kLeastBytes));
    ASSERT_GE(ReadTcpCounts(tcp.client)->queued, LinkProgress::kLeastBytes) << "nothing waits";
    host.Mark();
    std::string in(sent, '\0');
    for (ssize_t got = 0; got < sent;) {
        const ssize_t n = ::recv(tcp.server, in.data() + got, sent - got, 0);
        ASSERT_GT(n, 0);
        got += n;
    }
    bool moved = false;
    for (int i = 0; i < 400 && !(moved = host.Moved()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(moved) << "acknowledged bytes not counted: " << *host.SinceMark();

    // A message taken whole spends what moved so far.
    tcp.Carry(tcp.server, 2 * LinkProgress::kLeastBytes);
    host.Mark();
    EXPECT_FALSE(host.Moved());
}

TEST(LinkProgressTest, TheDaemonCountsOnlyWhatItReceives) {
    TcpPair tcp;
    LinkProgress daemon(LinkProgress::Count::Received);
    ASSERT_TRUE(daemon.Watch(tcp.server));
    // Its own answers, acknowledged by a host's kernel, say nothing of the host.
    tcp.Carry(tcp.server, 4 * LinkProgress::kLeastBytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(daemon.SinceMark(), 0u);
    EXPECT_FALSE(daemon.Moved());
    tcp.Carry(tcp.client, LinkProgress::kLeastBytes);
    EXPECT_TRUE(daemon.Moved());
}

TEST(LinkProgressTest, ASocketThatIsNoLongerTheConnectionOrNoTcpIsNeverRead) {
    LinkProgress progress;
    {
        TcpPair first;
        ASSERT_TRUE(progress.Watch(first.client));
    }
    // The number now means nothing, then (most likely) another connection's socket: neither is
    // the connection watched.
    EXPECT_EQ(progress.SinceMark(), std::nullopt);
    TcpPair second;
    second.Carry(second.server, 2 * LinkProgress::kLeastBytes);
    EXPECT_EQ(progress.SinceMark(), std::nullopt);
    EXPECT_FALSE(progress.Moved());

    // A local (ipc) connection or a pipe is not followed.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(progress.Watch(pair[0]));
    EXPECT_EQ(progress.Fd(), -1);
    EXPECT_EQ(progress.SinceMark(), std::nullopt);
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(progress.Watch(-1));
}

}  // namespace
