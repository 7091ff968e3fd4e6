// The checksum stage of the XDP answer program: what it costs the kernel per answer, run by
// BPF_PROG_TEST_RUN on an ICMP echo reply (98 bytes: addresses swapped, type changed, so the
// IPv4 header and ICMP checksums are summed again) and an ARP reply (60 bytes: no checksum, the
// frame is parsed and left alone). A program that only returns XDP_TX gives what the test run
// itself costs. Needs root.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <orx/il/EbpfAssembler.h>
#include <orx/il/EbpfProgram.h>

#include "ChecksumStage.h"
#include "Quick.h"

using namespace orx::il::ebpf;

namespace {

constexpr uint32_t kXdpTx = 3;

// A received frame, its answer as the first stage leaves it, and the scratch value it fills.
struct Answer {
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    std::vector<uint8_t> scratch;
};

Answer Make(std::vector<uint8_t> request, std::vector<std::pair<uint32_t, uint32_t>> written,
            const std::vector<std::pair<uint32_t, uint8_t>>& changes) {
    Answer a;
    a.request = request;
    a.reply = request;
    // Addresses swapped: Ethernet, then what the changes give.
    for (int i = 0; i < 6; ++i)
        std::swap(a.reply[i], a.reply[6 + i]);
    for (auto [at, value] : changes)
        a.reply[at] = value;
    orx_xdp_scratch s{};
    s.length = static_cast<uint32_t>(request.size());
    s.written_count = static_cast<uint32_t>(written.size());
    for (size_t i = 0; i < written.size(); ++i)
        s.written[i] = {written[i].first, written[i].second};
    std::memcpy(s.original, request.data(), std::min(request.size(), sizeof s.original));
    a.scratch.resize(sizeof s);
    std::memcpy(a.scratch.data(), &s, sizeof s);
    return a;
}

Answer IcmpEcho() {
    std::vector<uint8_t> f(98, 0);
    const uint8_t head[] = {0x02, 0,    0, 0,  0,    1,    0x02, 0, 0,  0, 0, 2,
                            0x08, 0x00,                                           // Ethernet
                            0x45, 0,    0, 84, 0x12, 0x34, 0x40, 0, 64, 1, 0, 0,  // IPv4
                            10,   0,    0, 2,  10,   0,    0,    1,               // addresses
                            8,    0,    0, 0,  0x56, 0x78, 0,    1};              // echo
    std::copy(std::begin(head), std::end(head), f.begin());
    for (size_t i = 42; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(i);
    std::vector<std::pair<uint32_t, uint8_t>> changes;
    for (uint32_t i = 0; i < 4; ++i) {
        changes.push_back({26 + i, f[30 + i]});
        changes.push_back({30 + i, f[26 + i]});
    }
    changes.push_back({34, 0});  // echo reply
    return Make(f, {{0, 12}, {26, 35}}, changes);
}

Answer Arp() {
    std::vector<uint8_t> f(60, 0);
    const uint8_t head[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0,
                            2,    0x08, 0x06, 0,    1,    0x08, 0,    6, 4, 0, 1,  // request
                            0x02, 0,    0,    0,    0,    2,    10,   0, 0, 2, 0,
                            0,    0,    0,    0,    0,    10,   0,    0, 1};
    std::copy(std::begin(head), std::end(head), f.begin());
    std::vector<std::pair<uint32_t, uint8_t>> changes = {{21, 2}};  // reply
    const uint8_t mine[] = {0x02, 0, 0, 0, 0, 1};
    for (uint32_t i = 0; i < 6; ++i) {
        changes.push_back({22 + i, mine[i]});
        changes.push_back({32 + i, f[22 + i]});
    }
    for (uint32_t i = 0; i < 4; ++i) {
        changes.push_back({28 + i, f[38 + i]});
        changes.push_back({38 + i, f[28 + i]});
    }
    return Make(f, {{0, 12}, {20, 42}}, changes);
}

// The kernel's mean nanoseconds per run of `fd` on `frame`, best of a few rounds.
double NsPerRun(int fd, const std::vector<uint8_t>& frame) {
    const uint32_t repeat = bench::Quick() ? 10000 : 1000000;
    double best = 1e9;
    for (int round = 0, n = bench::Rounds(5); round < n; ++round) {
        const TestRun run = RunProgram(fd, ProgramType::kXdp, frame, repeat);
        if (run.result != kXdpTx)
            throw std::runtime_error("the program did not answer");
        best = std::min(best, static_cast<double>(run.durationNs));
    }
    return best;
}

struct Stage {
    PerCpuArray scratch = ChecksumStage::NewScratch();
    ChecksumStage stage{scratch};
};

void BM_ChecksumStage(benchmark::State& state, Answer (*make)()) {
    Stage s;
    const Answer a = make();
    s.scratch.WriteAll(0, a.scratch);
    for (auto _ : state) {
        const TestRun run = RunProgram(s.stage.Fd(), ProgramType::kXdp, a.reply, 10000);
        state.SetIterationTime(run.durationNs * 1e-9 * 10000);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK_CAPTURE(BM_ChecksumStage, icmp_echo_98, IcmpEcho)->UseManualTime();
BENCHMARK_CAPTURE(BM_ChecksumStage, arp_60, Arp)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (const std::string why = Unavailable(); !why.empty()) {
        std::printf("bench_xdp_checksum: skipped: eBPF programs cannot be loaded here: %s\n",
                    why.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Stage s;
    Assembler bare;
    bare.Mov64(R0, static_cast<int32_t>(kXdpTx));
    bare.Exit();
    const Program reflector(ProgramType::kXdp, bare.Finish(), "orx_bench_tx");

    const Answer icmp = IcmpEcho(), arp = Arp();
    s.scratch.WriteAll(0, icmp.scratch);
    const double icmpNs = NsPerRun(s.stage.Fd(), icmp.reply);
    s.scratch.WriteAll(0, arp.scratch);
    const double arpNs = NsPerRun(s.stage.Fd(), arp.reply);
    const double bareNs = NsPerRun(reflector.Fd(), icmp.reply);
    std::printf(
        "checksum_stage_icmp_echo_98_ns=%.0f\nchecksum_stage_arp_60_ns=%.0f\n"
        "bare_xdp_tx_ns=%.0f\nchecksum_stage_icmp_echo_98_net_ns=%.0f\n"
        "checksum_stage_arp_60_net_ns=%.0f\n",
        icmpNs, arpNs, bareNs, icmpNs - bareNs, arpNs - bareNs);
    return 0;
}
