// Answers per second on a closed veth loop, in a network namespace of the program's own: the
// responder side is va, the far end vb. On vb a native XDP program counts each ARP reply that
// arrives and turns it into the next ARP request, sent straight back (XDP_TX); a burst of
// requests sent on vb seeds the loop, which then runs for a fixed time. What answers on va:
//   - xdp_tx_ceiling_frames_per_s: a bare XDP reflector (the request made a reply in place);
//   - xdp_answer_frames_per_s: the port's own XDP hook (IlServer + LiveRunner, --xdp on), the
//     same responder compiled into its answer program;
//   - live_answer_frames_per_s: the user-space path (IlServer + LiveRunner, hook off). A veth
//     takes frames its peer XDP_TX'd only when it runs NAPI itself, so va carries a
//     pass-everything XDP program while it runs.
// Then the open loop: a generator on a second core offers requests at rising rates while va's
// receive work (RPS, rx-0's rps_cpus) and the user-space responder share the first core; vb's
// program only counts the replies (live_answers_at_<rate>k_per_s); then the same offers to the
// hook, which answers within the receive work itself (xdp_answers_at_<rate>k_per_s).
// Needs root, iproute2 and an eBPF-capable kernel; says why and prints no figures otherwise.
#include <net/ethernet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orx/il/EbpfAssembler.h>
#include <orx/il/EbpfProgram.h>
#include <orx/il/IlServer.h>
#include <orx/il/LiveRunner.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include "ArpResponder.h"
#include "Quick.h"
#include "XdpAttachment.h"

using namespace orx::il;
using namespace orx::il::ebpf;
using Clock = std::chrono::steady_clock;

namespace {

// XDP verdicts, as numbered by <linux/bpf.h>.
constexpr int32_t kXdpDrop = 1, kXdpPass = 2, kXdpTx = 3;

const std::vector<uint8_t> kPeerMac = {0x02, 0, 0, 0, 0, 0x0b};  // vb
const std::vector<uint8_t> kOwnMac = {0x02, 0, 0, 0, 0, 0x0a};   // va
const std::vector<uint8_t> kPeerIp = {192, 0, 2, 1};
const std::vector<uint8_t> kOwnIp = {192, 0, 2, 2};

// ARP frame offsets.
constexpr int16_t kEtherType = 12, kOper = 20, kSha = 22, kSpa = 28, kTha = 32, kTpa = 38;
constexpr int32_t kArpBytes = 42;

// Runs a shell command; its output, or raises naming it when it fails.
std::string Shell(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error(command + " failed: " + out);
    return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> f;
    for (const auto& p : parts)
        f.insert(f.end(), p.begin(), p.end());
    f.resize(std::max<size_t>(f.size(), 60), 0);
    return f;
}

// vb asks who has 192.0.2.2.
std::vector<uint8_t> ArpRequest() {
    return Concat({std::vector<uint8_t>(6, 0xff),
                   kPeerMac,
                   {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01},
                   kPeerMac,
                   kPeerIp,
                   std::vector<uint8_t>(6, 0),
                   kOwnIp});
}

// va answers that it has.
std::vector<uint8_t> ArpReply() {
    return Concat({kPeerMac,
                   kOwnMac,
                   {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02},
                   kOwnMac,
                   kOwnIp,
                   kPeerMac,
                   kPeerIp});
}

// --- The XDP programs. Each keeps the frame's start in R7 and its end in R8.

// Writes `bytes` at base + off with stores of immediates, four bytes at a time.
void StoreBytes(Assembler& a, Reg base, int16_t off, const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + i, 4);
        a.StoreImm(Size::k32, base, static_cast<int16_t>(off + i), static_cast<int32_t>(v));
    }
    for (; i + 2 <= bytes.size(); i += 2) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        a.StoreImm(Size::k16, base, static_cast<int16_t>(off + i), v);
    }
    for (; i < bytes.size(); ++i)
        a.StoreImm(Size::k8, base, static_cast<int16_t>(off + i), bytes[i]);
}

// Copies `n` bytes (a multiple of 2) from R7 + from to R7 + to, through R3.
void CopyBytes(Assembler& a, int16_t from, int16_t to, int n) {
    for (int i = 0; i < n;) {
        const Size size = n - i >= 4 ? Size::k32 : Size::k16;
        a.Load(size, R3, R7, static_cast<int16_t>(from + i));
        a.Store(size, R7, static_cast<int16_t>(to + i), R3);
        i += size == Size::k32 ? 4 : 2;
    }
}

// Goes on with an ARP frame of operation `oper` of 42 bytes or more; jumps to `other` for any
// other frame.
void MatchArp(Assembler& a, int oper, Assembler::Label other) {
    a.Mov64(R6, R1);
    a.Load(Size::k32, R7, R6, 0);  // xdp_md.data
    a.Load(Size::k32, R8, R6, 4);  // xdp_md.data_end
    a.Mov64(R2, R7);
    a.Alu64(Alu::kAdd, R2, kArpBytes);
    a.JumpIf(Cond::kGt, R2, R8, other);
    a.Load(Size::k16, R3, R7, kEtherType);
    a.FromBigEndian(R3, 16);
    a.JumpIf(Cond::kNe, R3, 0x0806, other);
    a.Load(Size::k16, R3, R7, kOper);
    a.FromBigEndian(R3, 16);
    a.JumpIf(Cond::kNe, R3, oper, other);
}

// Adds one to the 64-bit counter at key 0 of `counts` (this CPU's).
void Count(Assembler& a, const PerCpuArray& counts) {
    Assembler::Label skip = a.NewLabel();
    a.StoreImm(Size::k32, R10, -4, 0);
    a.LoadMapFd(R1, counts.Fd());
    a.Mov64(R2, R10);
    a.Alu64(Alu::kAdd, R2, -4);
    a.Call(1);  // map_lookup_elem
    a.JumpIf(Cond::kEq, R0, 0, skip);
    a.Load(Size::k64, R1, R0, 0);
    a.Alu64(Alu::kAdd, R1, 1);
    a.Store(Size::k64, R0, 0, R1);
    a.Bind(skip);
}

void Verdict(Assembler& a, int32_t verdict) {
    a.Mov64(R0, verdict);
    a.Exit();
}

// The far end: counts each ARP reply, then turns it into the next request (XDP_TX) when it
// closes the loop, or drops it when it only counts. Passes every other frame.
Program FarEnd(const PerCpuArray& replies, bool loop) {
    Assembler a;
    Assembler::Label other = a.NewLabel();
    MatchArp(a, 2, other);
    Count(a, replies);
    if (loop) {
        const std::vector<uint8_t> request = ArpRequest();
        StoreBytes(a, R7, 0, std::vector<uint8_t>(request.begin(), request.begin() + kArpBytes));
        Verdict(a, kXdpTx);
    } else {
        Verdict(a, kXdpDrop);
    }
    a.Bind(other);
    Verdict(a, kXdpPass);
    return Program(ProgramType::kXdp, a.Finish(), loop ? "orx_loop_end" : "orx_sink");
}

// The bare reflector: makes each ARP request its reply in place, the least work an answer can
// take (the addresses moved, the operation set), and sends it back.
Program Reflector() {
    Assembler a;
    Assembler::Label other = a.NewLabel();
    MatchArp(a, 1, other);
    CopyBytes(a, 6, 0, 6);                     // to whoever asked
    StoreBytes(a, R7, 6, kOwnMac);             // from us
    a.StoreImm(Size::k16, R7, kOper, 0x0200);  // reply, big-endian
    CopyBytes(a, kSha, kTha, 10);  // target: the sender's hardware and protocol addresses
    StoreBytes(a, R7, kSha, kOwnMac);
    StoreBytes(a, R7, kSpa, kOwnIp);
    Verdict(a, kXdpTx);
    a.Bind(other);
    Verdict(a, kXdpPass);
    return Program(ProgramType::kXdp, a.Finish(), "orx_reflector");
}

Program PassAll() {
    Assembler a;
    Verdict(a, kXdpPass);
    return Program(ProgramType::kXdp, a.Finish(), "orx_pass");
}

// --- The loop.

// Sends frames on an interface (a raw packet socket bound to it, past its queueing discipline).
class Sender {
  public:
    explicit Sender(const std::string& interface) : m_fd(::socket(AF_PACKET, SOCK_RAW, 0)) {
        if (m_fd.Get() < 0)
            throw std::runtime_error("cannot open a packet socket: " +
                                     std::string(std::strerror(errno)));
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_ifindex = static_cast<int>(::if_nametoindex(interface.c_str()));
        if (addr.sll_ifindex == 0 ||
            ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot send on " + interface + ": " + std::strerror(errno));
        const int one = 1;
        ::setsockopt(m_fd.Get(), SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
        m_frame = ArpRequest();
        m_iov = {m_frame.data(), m_frame.size()};
        m_msgs.resize(kBatch);
        for (auto& m : m_msgs) {
            m.msg_hdr.msg_iov = &m_iov;
            m.msg_hdr.msg_iovlen = 1;
        }
    }
    static constexpr unsigned kBatch = 64;

    // Sends up to kBatch requests at once; how many the system took.
    unsigned Send(unsigned count) {
        const int n = ::sendmmsg(m_fd.Get(), m_msgs.data(), std::min(count, kBatch), 0);
        return n > 0 ? static_cast<unsigned>(n) : 0;
    }
    // Sends `count` requests, one call each, waiting while the veth's ring is full.
    void Burst(unsigned count) {
        for (unsigned i = 0, waits = 0; i < count;) {
            if (::send(m_fd.Get(), m_frame.data(), m_frame.size(), 0) >= 0) {
                ++i;
            } else if (errno == ENOBUFS && ++waits < 10000) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            } else {
                throw std::runtime_error("sending a request on vb failed: " +
                                         std::string(std::strerror(errno)));
            }
        }
    }

  private:
    ebpf::Fd m_fd;
    std::vector<uint8_t> m_frame;
    iovec m_iov{};
    std::vector<mmsghdr> m_msgs;
};

struct Loop {
    PerCpuArray replies{"orx_replies", 8, 1};
    Program loopEnd = FarEnd(replies, true);
    Program sink = FarEnd(replies, false);
    Program pass = PassAll();
    Program reflector = Reflector();
    Sender sender{"vb"};

    uint64_t Replies() const { return replies.Sum(0).at(0); }
};

// Runs each program once on a frame in the kernel: the reflector must answer exactly what the
// user-space path answers, and the far end must make of that reply the request it started from.
void CheckPrograms(const Loop& loop) {
    const auto expect = [](const Program& p, const std::vector<uint8_t>& in, uint32_t verdict,
                           const std::vector<uint8_t>& out, const char* what) {
        const TestRun r = p.Run(in);
        if (r.result != static_cast<uint32_t>(verdict) || r.frame != out)
            throw std::logic_error(std::string("the ") + what + " does not do as built");
    };
    expect(loop.reflector, ArpRequest(), kXdpTx, ArpReply(), "XDP reflector");
    expect(loop.loopEnd, ArpReply(), kXdpTx, ArpRequest(), "loop's far end");
    expect(loop.sink, ArpReply(), kXdpDrop, ArpReply(), "open loop's sink");
    expect(loop.loopEnd, ArpRequest(), kXdpPass, ArpRequest(), "loop's far end");
}

struct Timing {
    double warmupS;
    double measureS;
    int rounds;
};

Timing Times() {
    return bench::Quick() ? Timing{0.05, 0.2, 1} : Timing{0.2, 1.0, 3};
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Closes the loop on vb with whatever answers on va in place: seeds `inFlight` requests, lets
// them go round for a while, and counts the replies vb sees over a fixed time. Replies per
// second, the best of the rounds; raises when none came back.
double RunLoop(Loop& loop, unsigned inFlight, const char* what) {
    const Timing t = Times();
    double best = 0;
    for (int round = 0; round < t.rounds; ++round) {
        bench::XdpAttachment far("vb", loop.loopEnd.Fd());
        loop.sender.Burst(inFlight);
        Sleep(t.warmupS);
        const uint64_t before = loop.Replies();
        const auto start = Clock::now();
        Sleep(t.measureS);
        const uint64_t after = loop.Replies();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Without a program on vb the veth drops what va sends back with XDP_TX: the loop ends.
        far.Detach();
        Sleep(0.05);
        if (after == before)
            throw std::runtime_error(std::string("no replies went round the loop (") + what + ")");
        const double rate = static_cast<double>(after - before) / seconds;
        std::fprintf(stderr, "bench_xdp: %s: %llu replies in %.3f s: %.0f frames/s\n", what,
                     static_cast<unsigned long long>(after - before), seconds, rate);
        best = std::max(best, rate);
    }
    return best;
}

// An XDP program answering on va, measured on the loop: answers per second.
double XdpAnswerRate(Loop& loop, int programFd, const char* what) {
    bench::XdpAttachment near("va", programFd);
    // Both veths' rings hold 256 frames: fewer in flight never overflow them.
    return RunLoop(loop, 128, what);
}

void Answer(IlServer& il) {
    bench::StartArpResponder(il, ArpReply());
}

// va answered in user space only (the port's own XDP hook off), or in its XDP hook (on: va is a
// veth, whose peer here runs an XDP program, so the hook's answers arrive).
LivePort Port(XdpMode mode) {
    LivePort p{0, "va"};
    p.xdp = mode;
    return p;
}
LivePort UserSpacePort() {
    return Port(XdpMode::kOff);
}

// The runner's port answers in its XDP hook, or the measurement stops saying why not.
void HookIsOn(const LiveRunner& runner) {
    const std::string xdp = runner.Links().at(0).xdp;
    if (xdp != "on")
        throw std::runtime_error("the port's XDP hook does not answer: " + xdp);
}

// The port's own XDP hook on the loop, answering Answer()'s responder: answers per second. The
// answers it folded into the responder's counters must be those that went round.
double HookRate(Loop& loop) {
    IlServer il({0});
    Answer(il);
    LiveRunner runner({Port(XdpMode::kOn)}, il.Engines(), il.LiveLinks());
    runner.Start();
    HookIsOn(runner);
    const double rate = RunLoop(loop, 128, "the port's XDP hook");
    runner.Stop();
    const LinkView link = runner.Links().at(0);
    const CounterSnapshot counts = il.Counters().at(0);
    std::fprintf(stderr,
                 "bench_xdp: the port's XDP hook: received %llu, matched %llu, answered %llu\n",
                 static_cast<unsigned long long>(link.received),
                 static_cast<unsigned long long>(counts.counts.matched),
                 static_cast<unsigned long long>(counts.counts.transmitted));
    if (counts.counts.transmitted == 0 || counts.counts.transmitted != counts.counts.matched)
        throw std::runtime_error("the hook's answers were not counted as the responder's");
    return rate;
}

// The user-space path on the loop: answers per second.
double LiveRate(Loop& loop) {
    bench::XdpAttachment near("va", loop.pass.Fd());
    IlServer il({0});
    Answer(il);
    LiveRunner runner({UserSpacePort()}, il.Engines(), il.LiveLinks());
    runner.Start();
    // Enough in flight to fill the capture ring's blocks before they time out; the veths never
    // hold many of them at once, as each send runs the loop's kernel part to the capture.
    const double rate = RunLoop(loop, 4096, "user-space answers");
    runner.Stop();
    const LinkView link = runner.Links().at(0);
    std::fprintf(stderr,
                 "bench_xdp: user-space answers: received %llu, answered %llu, dropped %llu\n",
                 static_cast<unsigned long long>(link.received),
                 static_cast<unsigned long long>(il.Counters().at(0).counts.transmitted),
                 static_cast<unsigned long long>(link.captureDropped + link.interfaceDropped));
    return rate;
}

// --- The open loop.

std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return {};
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

// Pins the calling thread (and the threads it starts from now on) to `cpu`.
void Pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("cannot pin a thread to CPU " + std::to_string(cpu) + ": " +
                                 std::strerror(errno));
}

// va's receive packet steering: which cores take in what arrives on its one queue.
const char* const kRps = "/sys/class/net/va/queues/rx-0/rps_cpus";

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + text + " to " + path);
}

struct Offer {
    double offeredPerS = 0;  // sent on vb
    double arrivedPerS = 0;  // taken in by va
    double answeredPerS = 0;
    uint64_t backlogDropped = 0;  // by the cores' input queues, before any capture
};

// Frames the cores' input queues dropped for being full, all cores (/proc/net/softnet_stat's
// second column, hexadecimal).
uint64_t BacklogDropped() {
    std::ifstream in("/proc/net/softnet_stat");
    uint64_t dropped = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string processed, drops;
        if (fields >> processed >> drops)
            dropped += std::stoull(drops, nullptr, 16);
    }
    return dropped;
}

// Frames the kernel took in on `device` (this namespace's /proc/net/dev).
uint64_t RxPackets(const std::string& device) {
    std::ifstream in("/proc/net/dev");
    const std::string key = device + ":";
    for (std::string word; in >> word;) {
        if (word == key) {
            uint64_t bytes = 0, packets = 0;
            in >> bytes >> packets;
            return packets;
        }
    }
    throw std::runtime_error("no " + device + " in /proc/net/dev");
}

// Offers requests on vb at `rate` frames per second for `seconds` from `cpu`, counting the
// requests va took in and the replies vb saw meanwhile.
Offer Generate(Loop& loop, int cpu, double rate, double seconds) {
    Offer o;
    std::exception_ptr failed;
    std::thread generator([&] {
        try {
            Pin(cpu);
            const uint64_t arrived = RxPackets("va");
            const uint64_t dropped = BacklogDropped();
            const uint64_t before = loop.Replies();
            const auto start = Clock::now();
            uint64_t sent = 0;
            double elapsed = 0;
            while ((elapsed = std::chrono::duration<double>(Clock::now() - start).count()) <
                   seconds) {
                const double due = rate * elapsed - static_cast<double>(sent);
                if (due >= 1)
                    sent += loop.sender.Send(
                        static_cast<unsigned>(std::min<double>(Sender::kBatch, due)));
                else  // ahead: the core is free for others until the next batch is due
                    Sleep((Sender::kBatch - due) / rate);
            }
            const uint64_t after = loop.Replies();
            o.offeredPerS = static_cast<double>(sent) / elapsed;
            o.arrivedPerS = static_cast<double>(RxPackets("va") - arrived) / elapsed;
            o.answeredPerS = static_cast<double>(after - before) / elapsed;
            o.backlogDropped = BacklogDropped() - dropped;
        } catch (...) {
            failed = std::current_exception();
        }
    });
    generator.join();
    if (failed)
        std::rethrow_exception(failed);
    return o;
}

// Waits until the replies stop coming (the capture ring emptied), at most `limitS`.
void Drain(Loop& loop, double limitS) {
    const auto start = Clock::now();
    uint64_t last = loop.Replies();
    while (std::chrono::duration<double>(Clock::now() - start).count() < limitS) {
        Sleep(0.1);
        const uint64_t now = loop.Replies();
        if (now == last)
            return;
        last = now;
    }
}

// The user-space responder and va's receive work on one core, the generator on another; or
// (`mode` on) the port's XDP hook, which answers in that receive work (on a veth, on the core
// that sent: the generator's).
std::vector<std::pair<int, Offer>> Livelock(Loop& loop, int responderCpu, int generatorCpu,
                                            XdpMode mode) {
    const double seconds = bench::Quick() ? 0.25 : 2.0;
    // Receive packet steering hands every frame va takes in to the responder's core, whichever
    // core sent it (a veth receives on the sending core).
    char mask[16];
    std::snprintf(mask, sizeof mask, "%x", 1u << responderCpu);
    WriteFile(kRps, mask);
    bench::XdpAttachment far("vb", loop.sink.Fd());
    Pin(responderCpu);
    IlServer il({0});
    Answer(il);
    LiveRunner runner({Port(mode)}, il.Engines(), il.LiveLinks());
    runner.Start();
    if (mode == XdpMode::kOn)
        HookIsOn(runner);
    std::vector<std::pair<int, Offer>> out;
    for (const int k : {250, 500, 750, 1000}) {
        const Offer o = Generate(loop, generatorCpu, k * 1000.0, seconds);
        std::fprintf(stderr,
                     "bench_xdp: offered %.0f frames/s, %.0f arrived at va, %llu dropped by the "
                     "input queue: answered %.0f frames/s\n",
                     o.offeredPerS, o.arrivedPerS,
                     static_cast<unsigned long long>(o.backlogDropped), o.answeredPerS);
        out.emplace_back(k, o);
        Drain(loop, 3.0);
    }
    runner.Stop();
    const LinkView link = runner.Links().at(0);
    std::fprintf(stderr, "bench_xdp: open loop: received %llu, answered %llu, dropped %llu\n",
                 static_cast<unsigned long long>(link.received),
                 static_cast<unsigned long long>(il.Counters().at(0).counts.transmitted),
                 static_cast<unsigned long long>(link.captureDropped + link.interfaceDropped));
    WriteFile(kRps, "0");
    return out;
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::printf("bench_xdp: skipped: needs root for a network namespace and XDP\n");
        return 0;
    }
    if (std::system("command -v ip >/dev/null") != 0) {
        std::printf("bench_xdp: skipped: needs ip (scripts/setup-deps.sh)\n");
        return 0;
    }
    if (const std::string why = Unavailable(); !why.empty()) {
        std::printf("bench_xdp: skipped: eBPF programs cannot be loaded here: %s\n", why.c_str());
        return 0;
    }
    // A namespace of the program's own: it and the veth pair in it go when the program ends. A
    // mount namespace of its own too, for a /sys that shows this network namespace's devices.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::printf("bench_xdp: skipped: this machine does not allow network namespaces\n");
        return 0;
    }
    const bool sysfs = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
    const auto start = Clock::now();
    try {
        for (const char* cmd : {"ip link set lo up", "ip link add va type veth peer name vb",
                                "ip link set va address 02:00:00:00:00:0a",
                                "ip link set vb address 02:00:00:00:00:0b",
                                "sysctl -qw net.ipv6.conf.all.disable_ipv6=1", "ip link set va up",
                                "ip link set vb up"})
            Shell(cmd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_xdp: %s\n", e.what());
        return 1;
    }
    std::unique_ptr<Loop> loop;
    try {
        loop = std::make_unique<Loop>();
        bench::XdpAttachment probe("va", loop->pass.Fd());
    } catch (const std::exception& e) {
        std::printf("bench_xdp: skipped: XDP cannot run on a veth here: %s\n", e.what());
        return 0;
    }
    try {
        CheckPrograms(*loop);
        const double ceiling = XdpAnswerRate(*loop, loop->reflector.Fd(), "bare XDP reflector");
        // To come: xdp_answer_frames_per_s = XdpAnswerRate(*loop, <the port's XDP answer program
        // for Answer()'s responder>.Fd(), ...), printed beside the ceiling and the live figure.
        const double hook = HookRate(*loop);
        const double live = LiveRate(*loop);

        const std::vector<int> cpus = AllowedCpus();
        std::vector<std::pair<int, Offer>> offers, hookOffers;
        if (cpus.size() < 2)
            std::fprintf(stderr, "bench_xdp: no open loop: it needs two cores, this has %zu\n",
                         cpus.size());
        else if (!sysfs)
            std::fprintf(stderr, "bench_xdp: no open loop: cannot mount a /sys of its own\n");
        else if (::access(kRps, W_OK) != 0)
            std::fprintf(stderr,
                         "bench_xdp: no open loop: cannot steer va's receive work (%s: %s)\n", kRps,
                         std::strerror(errno));
        else {
            offers = Livelock(*loop, cpus[0], cpus[1], XdpMode::kOff);
            hookOffers = Livelock(*loop, cpus[0], cpus[1], XdpMode::kOn);
        }

        std::fprintf(stderr, "bench_xdp: ran %.1f s\n",
                     std::chrono::duration<double>(Clock::now() - start).count());
        std::printf("xdp_tx_ceiling_frames_per_s=%.0f\n", ceiling);
        std::printf("xdp_answer_frames_per_s=%.0f\n", hook);
        std::printf("live_answer_frames_per_s=%.0f\n", live);
        std::printf("xdp_answer_to_ceiling=%.4f\n", hook / ceiling);
        std::printf("xdp_answer_to_live=%.2f\n", hook / live);
        std::printf("live_to_ceiling=%.4f\n", live / ceiling);
        for (const auto& [k, o] : offers) {
            std::printf("live_offered_at_%dk_per_s=%.0f\n", k, o.offeredPerS);
            std::printf("live_answers_at_%dk_per_s=%.0f\n", k, o.answeredPerS);
        }
        for (const auto& [k, o] : hookOffers) {
            std::printf("xdp_offered_at_%dk_per_s=%.0f\n", k, o.offeredPerS);
            std::printf("xdp_answers_at_%dk_per_s=%.0f\n", k, o.answeredPerS);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_xdp: %s\n", e.what());
        return 1;
    }
    return 0;
}
