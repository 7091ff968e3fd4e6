// The live path's ceiling: tcpreplay offers ARP requests at its top speed over a veth pair to a
// port that an in-process test port answers on a live interface, in a network namespace of the
// program's own. The figures are the answers per second over the whole run (first answer to
// last) and the share of offered requests left unanswered. Then a mix in which 9 frames of 10
// are UDP datagrams no responder wants, with and without the port's kernel-side pre-filter
// (which keeps those out of the capture ring). Needs root, iproute2 and tcpreplay; says why and
// prints no figures otherwise.
#include <pcap/pcap.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orx/il/IlServer.h>
#include <orx/il/LiveRunner.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include "ArpResponder.h"
#include "Quick.h"

namespace fs = std::filesystem;
using namespace orx::il;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<uint8_t> kPeerMac = {0x02, 0, 0, 0, 0, 0x0b};
const std::vector<uint8_t> kOwnMac = {0x02, 0, 0, 0, 0, 0x0a};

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

// ARP requests from the peer (vb) for 192.0.2.2; with `mix`, 9 frames of 10 are UDP datagrams
// to a port no responder answers instead.
void WriteRequests(const std::string& path, int frames, bool mix = false) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (!dumper)
        throw std::runtime_error("cannot write " + path + ": " + pcap_geterr(dead));
    std::vector<uint8_t> f(6, 0xff);
    f.insert(f.end(), kPeerMac.begin(), kPeerMac.end());
    f.insert(f.end(), {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01});
    f.insert(f.end(), kPeerMac.begin(), kPeerMac.end());
    f.insert(f.end(), {192, 0, 2, 1, 0, 0, 0, 0, 0, 0, 192, 0, 2, 2});
    f.resize(60, 0);
    std::vector<uint8_t> udp = kOwnMac;
    udp.insert(udp.end(), kPeerMac.begin(), kPeerMac.end());
    udp.insert(udp.end(), {0x08, 0x00, 0x45, 0,   0, 46, 0, 0,    0,    0,    64,   17, 0,  0, 192,
                           0,    2,    1,    192, 0, 2,  2, 0x13, 0x88, 0x1b, 0x58, 0,  26, 0, 0});
    udp.resize(60, 0);
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& frame = mix && i % 10 != 0 ? udp : f;
        pcap_pkthdr header{};
        header.ts.tv_usec = i % 1000000;
        header.caplen = header.len = static_cast<uint32_t>(frame.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

std::vector<uint8_t> ArpReply() {
    std::vector<uint8_t> f = kPeerMac;
    f.insert(f.end(), kOwnMac.begin(), kOwnMac.end());
    f.insert(f.end(), {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02});
    f.insert(f.end(), kOwnMac.begin(), kOwnMac.end());
    f.insert(f.end(), {192, 0, 2, 2});
    f.insert(f.end(), kPeerMac.begin(), kPeerMac.end());
    f.insert(f.end(), {192, 0, 2, 1});
    f.resize(60, 0);
    return f;
}

void Answer(IlServer& il) {
    bench::StartArpResponder(il, ArpReply());
}

struct Round {
    double offeredPerS = 0;  // as tcpreplay reports it
    double answeredPerS = 0;
    uint64_t answered = 0;
    uint64_t dropped = 0;
    double cpuNsPerFrame = 0;  // this process's CPU time (the port's path) per offered frame
};

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Frames the kernel took in on va (this namespace's /proc/net/dev: /sys shows the one it was
// mounted in).
uint64_t Arrived() {
    return std::strtoull(Shell("awk '$1 == \"va:\" { print $3 }' /proc/net/dev").c_str(), nullptr,
                         10);
}

// `oneCore`: the sender, and with it the receive work of the pair, runs on the responder's core.
Round Measure(const std::string& requests, int frames, bool preFilter = true,
              bool oneCore = false) {
    cpu_set_t all, core0;
    ::sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&core0);
    CPU_SET(0, &core0);
    if (oneCore)
        ::sched_setaffinity(0, sizeof core0, &core0);  // the runner's threads inherit it
    const double cpuBefore = CpuSeconds();
    const uint64_t arrivedBefore = Arrived();
    IlServer il({0});
    Answer(il);
    LiveRunner runner(
        {LivePort{0, "va", LiveInterface::kDefaultBufferBytes, XdpMode::kOff, preFilter}},
        il.Engines(), il.LiveLinks());
    runner.Start();
    // The pre-filter is verified on a thread of the runner's own: offered once it is set.
    for (const auto until = Clock::now() + std::chrono::seconds(5);
         preFilter && !runner.PreFilterOff(0).empty() && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (preFilter && !runner.PreFilterOff(0).empty())
        throw std::runtime_error("no pre-filter: " + runner.PreFilterOff(0));

    // Answers as they grow, sampled every millisecond, until they stop for a while.
    std::atomic<bool> sending{true};
    Clock::time_point first{}, last{};
    uint64_t answered = 0;
    std::thread sampler([&] {
        auto quietSince = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            const uint64_t n = il.Counters().at(0).counts.transmitted;
            if (n != answered) {
                if (answered == 0)
                    first = now;
                answered = n;
                last = now;
                quietSince = now;
            } else if (!sending && now - quietSince > std::chrono::milliseconds(300)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string out;
    try {
        out = Shell(std::string(oneCore ? "taskset -c 0 tcpreplay --preload-pcap " : "tcpreplay ") +
                    "--topspeed -i vb " + requests);
    } catch (...) {
        sending = false;
        sampler.join();
        throw;
    }
    sending = false;
    sampler.join();
    runner.Stop();
    ::sched_setaffinity(0, sizeof all, &all);

    Round r;
    const size_t rated = out.find("Rated: ");
    const size_t pps = out.find(" pps", rated);
    if (rated != std::string::npos && pps != std::string::npos) {
        const size_t from = out.rfind(' ', pps - 1);
        r.offeredPerS = std::atof(out.substr(from + 1, pps - from - 1).c_str());
    }
    r.answered = answered;
    r.cpuNsPerFrame = (CpuSeconds() - cpuBefore) * 1e9 / frames;
    const double seconds = std::chrono::duration<double>(last - first).count();
    r.answeredPerS = seconds > 0 ? static_cast<double>(answered) / seconds : 0;
    const LinkView link = runner.Links().at(0);
    r.dropped = link.captureDropped + link.interfaceDropped;
    std::fprintf(stderr,
                 "bench_live: %s offered %d at %.0f frames/s, arrived %llu, received %llu, "
                 "answered %llu at %.0f frames/s, dropped %llu, %.0f ns of CPU per frame\n",
                 requests.c_str(), frames, r.offeredPerS,
                 static_cast<unsigned long long>(Arrived() - arrivedBefore),
                 static_cast<unsigned long long>(link.received),
                 static_cast<unsigned long long>(answered), r.answeredPerS,
                 static_cast<unsigned long long>(r.dropped), r.cpuNsPerFrame);
    return r;
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::printf("bench_live: skipped: needs root for a network namespace and a veth pair\n");
        return 0;
    }
    if (std::system("command -v ip >/dev/null && command -v tcpreplay >/dev/null") != 0) {
        std::printf("bench_live: skipped: needs ip and tcpreplay (scripts/setup-deps.sh)\n");
        return 0;
    }
    // A namespace of the program's own: it and the veth pair in it go when the program ends.
    if (::unshare(CLONE_NEWNET) != 0) {
        std::printf("bench_live: skipped: this machine does not allow network namespaces\n");
        return 0;
    }
    const int frames = bench::Quick() ? 20000 : 200000;
    const fs::path dir = fs::temp_directory_path() / ("bench-live-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string requests = (dir / "requests.pcap").string();
    try {
        for (const char* cmd : {"ip link set lo up", "ip link add va type veth peer name vb",
                                "ip link set vb address 02:00:00:00:00:0b",
                                "sysctl -qw net.ipv6.conf.all.disable_ipv6=1", "ip link set va up",
                                "ip link set vb up", "ip addr add 192.0.2.1/24 dev vb"})
            Shell(cmd);
        WriteRequests(requests, frames);
        Round best;
        double worstLoss = 0;
        for (int round = 0, rounds = bench::Rounds(3); round < rounds; ++round) {
            const Round r = Measure(requests, frames);
            if (r.answeredPerS > best.answeredPerS)
                best = r;
            worstLoss = std::max(worstLoss, 1.0 - static_cast<double>(r.answered) / frames);
        }
        // The mix: a tenth of the frames are requests, offered from the responder's core (which
        // then does the receive work too). Each figure the best of its rounds, the rounds with
        // and without the pre-filter taking turns.
        const std::string mix = (dir / "mix.pcap").string();
        WriteRequests(mix, frames, true);
        const int mixRequests = (frames + 9) / 10;
        Round mixBest[2];
        double mixWorstLoss[2] = {0, 0};
        for (int round = 0, rounds = bench::Rounds(3); round < rounds; ++round) {
            for (int on = 0; on < 2; ++on) {
                const Round r = Measure(mix, frames, on == 1, true);
                if (r.answeredPerS > mixBest[on].answeredPerS)
                    mixBest[on] = r;
                mixWorstLoss[on] =
                    std::max(mixWorstLoss[on], 1.0 - static_cast<double>(r.answered) / mixRequests);
            }
        }
        fs::remove_all(dir);
        std::printf("live_offered_frames_per_s=%.0f\n", best.offeredPerS);
        std::printf("live_answer_frames_per_s=%.0f\n", best.answeredPerS);
        std::printf("live_loss_ratio=%.6f\n", worstLoss);
        std::printf("live_mix_offered_frames_per_s=%.0f\n",
                    std::max(mixBest[0].offeredPerS, mixBest[1].offeredPerS));
        std::printf("live_mix_answer_frames_per_s_prefilter_off=%.0f\n", mixBest[0].answeredPerS);
        std::printf("live_mix_answer_frames_per_s_prefilter_on=%.0f\n", mixBest[1].answeredPerS);
        std::printf("live_mix_unanswered_ratio_prefilter_off=%.6f\n", mixWorstLoss[0]);
        std::printf("live_mix_unanswered_ratio_prefilter_on=%.6f\n", mixWorstLoss[1]);
        std::printf("live_mix_cpu_ns_per_frame_prefilter_off=%.0f\n", mixBest[0].cpuNsPerFrame);
        std::printf("live_mix_cpu_ns_per_frame_prefilter_on=%.0f\n", mixBest[1].cpuNsPerFrame);
    } catch (const std::exception& e) {
        fs::remove_all(dir);
        std::fprintf(stderr, "bench_live: %s\n", e.what());
        return 1;
    }
    return 0;
}
