// frild's defences: who may connect on each kind of endpoint (an HTTP POST and plain clients are
// refused where authentication is due), and what one peer can make it hold in memory (a message
// past the limit, a decode bomb, answers never read back), its resident size read from /proc;
// floods of malformed messages leave a few log lines.

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <fstream>

#include <orx/msglib/Codec.h>
#include <orx/transport/LogLimiter.h>
#include <orx/transport/ZmqEnvelope.h>
#include <orx/transport/ZmqIlTransport.h>
#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;
using namespace testsupport;
using orx::transport::ZmqIlTransport;
namespace envelope = orx::transport::envelope;

namespace {

constexpr size_t kRssBound = size_t{256} << 20;

Message ShowRequest() {
    Message show;
    diag::CreateShowRequest(&show);
    return show;
}

// Whether frild at `endpoint` still answers; it may first have to finish what an abusive peer
// left it (dropping answers of many megabytes), on a machine busy with other tests.
bool Serves(const std::string& endpoint) {
    auto transport = std::make_shared<ZmqIlTransport>(endpoint);
    return Call(transport, ShowRequest(), 20000).get_msg_type() == TMT_RESPONSE;
}

// The peak resident size of process `pid` (VmHWM), in bytes.
size_t PeakRss(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

// Sends an HTTP POST on a fresh stream socket to `endpoint` (tcp:// or ipc://); true when the
// daemon closes the connection within 5 s rather than waiting for more.
bool HttpPostIsClosed(const std::string& endpoint) {
    int fd = -1;
    if (endpoint.rfind("ipc://", 0) == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", endpoint.c_str() + 6);
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port =
            htons(static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1))));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const std::string post =
        "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x');
    EXPECT_EQ(::send(fd, post.data(), post.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(post.size()));
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    }
    const bool closed = n == 0 || (n < 0 && errno == ECONNRESET);
    ::close(fd);
    return closed;
}

// A request of `n` empty arrays: two bytes each on the wire, far more once decoded.
std::vector<uint8_t> DecodeBomb(size_t n) {
    Message show = ShowRequest();
    Message head;
    head.set_request_name(show.get_request_name());
    head.set_destination(show.get_destination());
    std::vector<uint8_t> bytes = orx::msglib::encode(head);
    bytes.back() = 1;  // one group follows
    auto varint = [&bytes](size_t v) {
        for (; v >= 0x80; v >>= 7)
            bytes.push_back(static_cast<uint8_t>(v | 0x80));
        bytes.push_back(static_cast<uint8_t>(v));
    };
    bytes.insert(bytes.end(), {static_cast<uint8_t>(TMG_MEMBERS), 0, 1, 0, 1, 'a', TMK_ARRAY});
    varint(n);
    for (size_t i = 0; i < n; ++i)
        bytes.insert(bytes.end(), {TMK_ARRAY, 0});
    return bytes;
}

// A DEALER that takes in at most about one answer: what it does not read stays with frild.
struct SlowPeer {
    explicit SlowPeer(const std::string& endpoint) {
        dealer.set(zmq::sockopt::linger, 0);
        dealer.set(zmq::sockopt::rcvhwm, 1);
        dealer.set(zmq::sockopt::rcvbuf, 64 * 1024);
        dealer.connect(endpoint);
    }
    void Send(uint64_t tag, const std::vector<uint8_t>& bytes) {
        (void)dealer.send(zmq::const_buffer(&tag, sizeof tag), zmq::send_flags::sndmore);
        (void)dealer.send(zmq::const_buffer(bytes.data(), bytes.size()));
    }
    // The next answer, within 20 s.
    Message Answer() {
        zmq::pollitem_t item{dealer.handle(), 0, ZMQ_POLLIN, 0};
        EXPECT_EQ(zmq::poll(&item, 1, std::chrono::seconds(20)), 1);
        envelope::Parts parts;
        envelope::Incoming incoming;
        std::string why;
        if (!envelope::Receive(dealer, parts) || !envelope::ReadIncoming(parts, incoming, why)) {
            ADD_FAILURE() << "no answer: " << why;
            return {};
        }
        return orx::msglib::decode(incoming.bytes);
    }
    zmq::context_t context;
    zmq::socket_t dealer{context, zmq::socket_type::dealer};
};

std::string IpcEndpoint(const std::string& name) {
    return "ipc://" + ::testing::TempDir() + name + "-" + std::to_string(::getpid());
}

// ipc: the socket file is its owner's only (or its group's with --ipc-group); another user
// cannot connect, its own user's plain client is served, an HTTP POST is refused. tcp: without
// --insecure the endpoint needs CURVE, which refuses plain clients and HTTP alike; with
// --insecure a plain client is served but HTTP is still refused.
TEST(FrildAuth, PlainClientsAndHttpAreRefusedWhereAuthenticationIsDue) {
    TestDir dir;
    const std::string ipc = IpcEndpoint("frild-auth");
    Frild local({"--bind", ipc, "--ports", "1"}, dir / "ipc.log");
    EXPECT_NE(local.Log().find("(socket file mode 0600)"), std::string::npos) << local.Log();
    struct stat st {};
    ASSERT_EQ(::stat(ipc.c_str() + 6, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(Serves(ipc));
    EXPECT_TRUE(HttpPostIsClosed(ipc));
    EXPECT_TRUE(Serves(ipc)) << local.Log();
    if (::geteuid() == 0) {
        // Another user is kept out by the file's mode.
        pid_t child = ::fork();
        if (child == 0) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", ipc.c_str() + 6);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool refused =
                ::setuid(65534) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                errno == EACCES;
            ::_exit(refused ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(local.Kill(SIGTERM), 0) << local.Log();

    if (::geteuid() == 0) {
        // An abstract socket has no file mode: the peer's uid is checked.
        const std::string abstract = "ipc://@frild-auth-" + std::to_string(::getpid());
        Frild unnamed({"--bind", abstract, "--ports", "1"}, dir / "abstract.log");
        EXPECT_TRUE(Serves(abstract));
        pid_t child = ::fork();
        if (child == 0) {
            if (::setuid(65534) != 0)
                ::_exit(2);
            SlowPeer other(abstract);
            other.Send(1, orx::msglib::encode(ShowRequest()));
            zmq::pollitem_t item{other.dealer.handle(), 0, ZMQ_POLLIN, 0};
            ::_exit(zmq::poll(&item, 1, std::chrono::seconds(2)) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(unnamed.Kill(SIGTERM), 0) << unnamed.Log();
    }

    if (const struct group* g = ::getgrnam("nogroup")) {
        const std::string shared = IpcEndpoint("frild-group");
        Frild grouped({"--bind", shared, "--ports", "1", "--ipc-group", "nogroup"},
                      dir / "group.log");
        ASSERT_EQ(::stat(shared.c_str() + 6, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        EXPECT_EQ(st.st_gid, g->gr_gid);
        EXPECT_TRUE(Serves(shared));
        EXPECT_EQ(grouped.Kill(SIGTERM), 0) << grouped.Log();
    }

    std::string out;
    EXPECT_EQ(
        RunCommand("timeout 10 " + std::string(kFrild) + " --bind tcp://127.0.0.1:0 --ports 1",
                   &out),
        64);
    EXPECT_NE(out.find("needs CURVE keys"), std::string::npos) << out;
    ASSERT_EQ(RunCommand(std::string(kFrild) + " keygen " + (dir / "keys"), &out), 0) << out;
    Frild curve({"--bind", "tcp://127.0.0.1:0", "--ports", "1", "--curve-secret",
                 dir / "keys/frild.key_secret"},
                dir / "curve.log");
    EXPECT_TRUE(HttpPostIsClosed(curve.Endpoint()));

    Frild open({"--bind", "tcp://127.0.0.1:0", "--ports", "1", "--insecure", "--log", "frild=info"},
               dir / "open.log");
    EXPECT_NE(open.Log().find("without authentication (--insecure): any local user"),
              std::string::npos)
        << open.Log();
    EXPECT_TRUE(HttpPostIsClosed(open.Endpoint()));
    EXPECT_TRUE(Serves(open.Endpoint()));
    EXPECT_EQ(curve.Kill(SIGTERM), 0) << curve.Log();
    EXPECT_EQ(open.Kill(SIGTERM), 0) << open.Log();
    // The refused connection is logged.
    EXPECT_NE(open.Log().find("[frild] a connection on " + open.Endpoint() + " closed"),
              std::string::npos)
        << open.Log();
}

// A message past the limit, a decode bomb and answers never read back each leave frild well
// under 256 MiB and serving; a flood of malformed messages leaves a few log lines.
TEST(FrildLimits, NoPeerCanExhaustTheDaemonsMemoryOrLog) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer shadows all memory (AddressSanitizer also keeps freed memory in quarantine):
    // the daemon's resident size says nothing of its own bounds there, and the floods outlast
    // the timeouts.
    GTEST_SKIP() << "memory bounds are measured without a sanitizer";
#endif
    TestDir dir;
    Frild frild({"--bind", "tcp://127.0.0.1:0", "--ports", "1", "--insecure"}, dir / "frild.log");
    const std::string endpoint = frild.Endpoint();
    {
        // 100 MiB, past the 64 MiB limit: the connection is closed before it is read.
        SlowPeer big(endpoint);
        big.Send(1, std::vector<uint8_t>(size_t{100} << 20, 0));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_LT(PeakRss(frild.Pid()), kRssBound);
    EXPECT_TRUE(Serves(endpoint));
    {
        // 20 MB of empty arrays: refused by the decoder, answered with a fault.
        SlowPeer bomb(endpoint);
        bomb.Send(2, DecodeBomb(10'000'000));
        Message answer = bomb.Answer();
        EXPECT_EQ(answer.get_msg_type(), TMT_FAILED_RESPONSE);
        EXPECT_NE(diag::FaultText(answer).find("decoded values would take more than"),
                  std::string::npos)
            << diag::FaultText(answer);
    }
    EXPECT_LT(PeakRss(frild.Pid()), kRssBound);
    {
        // 300 configurations of 60 KB payloads (an 18 MB answer to each show), shown 100
        // times by a peer that reads next to nothing: answers past its share are dropped.
        SlowPeer slow(endpoint);
        std::vector<respConfig_s> configs;
        for (uint32_t h = 1; h <= 300; ++h)
            configs.push_back(Config(h, "udp", {Profile(0, std::vector<uint8_t>(60000, 0x5a))}));
        slow.Send(3, orx::msglib::encode(ConfigRequest(0, configs)));
        EXPECT_EQ(slow.Answer().get_msg_type(), TMT_RESPONSE);
        const std::vector<uint8_t> show = orx::msglib::encode(ShowRequest());
        for (uint64_t tag = 10; tag < 110; ++tag)
            slow.Send(tag, show);
        for (int i = 0; i < 100 && frild.Log().find("does not read") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_NE(frild.Log().find("does not read what was sent to it"), std::string::npos)
            << frild.Log();
        EXPECT_LT(PeakRss(frild.Pid()), kRssBound);
    }
    EXPECT_TRUE(Serves(endpoint));
    {
        // 100,000 one-part messages: a line a second at most.
        SlowPeer noisy(endpoint);
        for (int i = 0; i < 100000; ++i)
            (void)noisy.dealer.send(zmq::str_buffer("x"));
        noisy.Send(4, orx::msglib::encode(ShowRequest()));
        EXPECT_EQ(noisy.Answer().get_msg_type(), TMT_RESPONSE);
    }
    const std::string log = frild.Log();
    size_t lines = 0;
    for (size_t at = log.find("malformed"); at != std::string::npos;
         at = log.find("malformed", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LE(lines, 20u) << log;
    EXPECT_EQ(frild.Kill(SIGTERM), 0) << frild.Log();
}

// Alike lines: one per kind and second, the next one counting those held back; each peer and
// reason once.
TEST(LogLimiter, OneLinePerKindAndSecondWithTheCountHeldBack) {
    orx::transport::LogLimiter limiter;
    const auto t0 = orx::transport::LogLimiter::Clock::now();
    EXPECT_EQ(limiter.Line("malformed", "a", t0), "a");
    EXPECT_EQ(limiter.Line("malformed", "b", t0 + 100ms), std::nullopt);
    EXPECT_EQ(limiter.Line("malformed", "c", t0 + 900ms), std::nullopt);
    EXPECT_EQ(limiter.Line("refused", "d", t0 + 900ms), "d");
    EXPECT_EQ(limiter.Line("malformed", "e", t0 + 2s),
              "e (2 more like it in the last 2 s not logged)");
    EXPECT_EQ(limiter.Line("malformed", "f", t0 + 3s), "f");
    EXPECT_EQ(limiter.Line("malformed", "g", t0 + 3500ms), std::nullopt);
    EXPECT_TRUE(limiter.Flush(t0 + 3900ms).empty());
    EXPECT_EQ(limiter.Flush(t0 + 4s),
              std::vector<std::string>{"1 more malformed line(s) in the last 1 s not logged"});
    EXPECT_TRUE(limiter.Flush(t0 + 10s).empty());
    EXPECT_TRUE(limiter.First("10.0.0.1", "key"));
    EXPECT_FALSE(limiter.First("10.0.0.1", "key"));
    EXPECT_TRUE(limiter.First("10.0.0.1", "uid"));
}

}  // namespace
