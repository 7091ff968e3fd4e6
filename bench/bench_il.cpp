// Frames per second through one port of the software test port, against a bare loop of
// pcap_offline_filter over the same frames and filters; answers sent at once and after a delay;
// answers patched from the request, with fixed bytes and as an emulated host answering 250 peers by
// copies; with a thousand responders the port's dispatch index against running them all; and the
// time to publish a table of 10,000.

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <orx/il/Dispatch.h>
#include <orx/il/FramePump.h>
#include <orx/il/IlServer.h>
#include <orx/il/MemoryFrames.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include "Quick.h"

namespace {

using namespace orx::il;

constexpr int kFrames = 1024;

// UDP frames from 10.0.x.y (64 bytes); the responders that must not match look for 192.168.1.x.
std::vector<StoredFrame> Frames() {
    std::vector<StoredFrame> frames;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> f = {0x00,
                                  0x10,
                                  0x94,
                                  0x00,
                                  0x00,
                                  0x02,
                                  0x02,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x01,
                                  0x08,
                                  0x00,
                                  0x45,
                                  0x00,
                                  0x00,
                                  0x32,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x40,
                                  0x11,
                                  0x00,
                                  0x00,
                                  10,
                                  0,
                                  uint8_t(i >> 8),
                                  uint8_t(i),
                                  10,
                                  0,
                                  0,
                                  2,
                                  0x13,
                                  0x88,
                                  0x00,
                                  0x35,
                                  0x00,
                                  0x1e};
        f.resize(64, 0xAB);
        frames.push_back({std::move(f), int64_t(i) * 1000});
    }
    return frames;
}

std::string MissFilter(int i) {
    return "src host 192.168.1." + std::to_string(i % 250 + 1);
}

struct Setup {
    std::unique_ptr<IlServer> il;
    std::vector<std::string> filters;
};

void Request(IlServer& il, void (*build)(Message*, const std::vector<uint32_t>&, bool),
             const std::vector<uint32_t>& handles) {
    Message m;
    build(&m, handles, true);
    m.set_destination(0);
    if (il.Handle(m).get_msg_type() != TMT_RESPONSE)
        std::abort();
}

// Configures `configs` on port 0; returns their handles.
std::vector<uint32_t> Configure(IlServer& il,
                                const std::vector<responder_1_bll::respConfig_s>& configs) {
    Message m;
    responder_1_bll::create_req_ConfigResponder(&m, configs, true);
    m.set_destination(0);
    if (il.Handle(m).get_msg_type() != TMT_RESPONSE)
        std::abort();
    std::vector<uint32_t> handles;
    for (const auto& c : configs)
        handles.push_back(c.configHandle);
    return handles;
}

Setup MakeIl(int responders, bool answer, const std::string& answerFilter = "udp",
             uint32_t delayUs = 0) {
    Setup s{std::make_unique<IlServer>(std::vector<uint16_t>{0}), {}};
    std::vector<responder_1_bll::respConfig_s> configs;
    for (int i = 0; i < responders; ++i) {
        responder_1_bll::respConfig_s c;
        c.configHandle = 100 + i;
        c.filterExpr = answer ? answerFilter : MissFilter(i);
        if (answer) {
            responder_1_bll::respProfile_s p;
            p.payload.assign(64, 0x42);
            p.portIndex = 0;
            p.delay = delayUs;
            c.responseArray.push_back(p);
        }
        s.filters.push_back(c.filterExpr);
        configs.push_back(c);
    }
    Request(*s.il, responder_1_bll::create_req_Start, Configure(*s.il, configs));
    return s;
}

// Writes `bytes` into `f` from `at` on (GCC 12 at -O3 warns falsely about vector inserts here).
void Put(std::vector<uint8_t>& f, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
}

// A 64-byte ICMP echo request to 10.0.0.2 (MAC 00:10:94:00:00:02) with valid checksums.
std::vector<uint8_t> EchoRequest(const std::array<uint8_t, 6>& peerMac,
                                 const std::array<uint8_t, 4>& peerIp, int sequence) {
    std::vector<uint8_t> f(64, 0xAB);
    Put(f, 0, {0x00, 0x10, 0x94, 0x00, 0x00, 0x02});
    std::copy(peerMac.begin(), peerMac.end(), f.begin() + 6);
    // IPv4, 50 bytes, TTL 64, ICMP, peer > 10.0.0.2; then an echo request.
    Put(f, 12, {0x08, 0x00, 0x45, 0, 0, 0x32, 0, 0, 0, 0, 64, 1, 0, 0});
    std::copy(peerIp.begin(), peerIp.end(), f.begin() + 26);
    Put(f, 30, {10, 0, 0, 2, 8, 0, 0, 0, 0x12, 0x34, uint8_t(sequence >> 8), uint8_t(sequence)});
    auto fill = [&f](size_t from, size_t to, size_t at) {
        uint32_t sum = 0;
        for (size_t k = from; k < to; k += 2)
            sum += uint32_t(f[k] << 8 | f[k + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        f[at] = uint8_t(~sum >> 8);
        f[at + 1] = uint8_t(~sum);
    };
    fill(14, 34, 24);
    fill(34, 64, 36);
    return f;
}

// ICMP echo requests from 10.0.0.1, one sequence number each, answered by a reply patched from
// the request: MACs and addresses swapped, type set to 0.
std::vector<StoredFrame> EchoRequests() {
    std::vector<StoredFrame> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(
            {EchoRequest({0x02, 0, 0, 0, 0, 0x01}, {10, 0, 0, 1}, i), int64_t(i) * 1000});
    return frames;
}

Setup MakePatchingIl() {
    Setup s{std::make_unique<IlServer>(std::vector<uint16_t>{0}), {}};
    responder_1_bll::respConfig_s c;
    c.configHandle = 1;
    c.filterExpr = "icmp[icmptype] = icmp-echo";
    responder_1_bll::respProfile_s p;
    p.portIndex = 0;
    auto set = [&p](uint32_t offset, std::vector<uint8_t> value) {
        p.modifierArray.push_back({responder_1_bll::SET_VALUE, offset,
                                   std::vector<uint8_t>(value.size(), 0xFF), std::move(value)});
    };
    set(0, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x94, 0x00, 0x00, 0x02});
    set(26, {10, 0, 0, 2, 10, 0, 0, 1});
    set(34, {0});
    c.responseArray.push_back(p);
    s.filters.push_back(c.filterExpr);
    Request(*s.il, responder_1_bll::create_req_Start, Configure(*s.il, {c}));
    return s;
}

// A port posing as host 10.0.0.2 (MAC 00:10:94:00:00:02) to every peer: its ARP reply and its
// echo reply are the request patched, the peer's own addresses copied from it (copies read the
// request as received, so two of them swap two fields), the checksums recomputed.
constexpr int kPeers = 250;

Setup MakeEmulatedHostIl() {
    using responder_1_bll::COPY;
    using responder_1_bll::SET_VALUE;
    Setup s{std::make_unique<IlServer>(std::vector<uint16_t>{0}), {}};
    const std::vector<uint8_t> mac = {0x00, 0x10, 0x94, 0x00, 0x00, 0x02};
    auto ones = [](size_t n) { return std::vector<uint8_t>(n, 0xFF); };
    auto copy = [&](uint32_t offset, uint32_t from, size_t n) {
        return responder_1_bll::FrameResponseModifier_s{COPY, offset, ones(n),
                                                        responder_1_bll::copy_from_to_value(from)};
    };
    auto set = [&](uint32_t offset, std::vector<uint8_t> value) {
        return responder_1_bll::FrameResponseModifier_s{SET_VALUE, offset, ones(value.size()),
                                                        std::move(value)};
    };
    responder_1_bll::respConfig_s arp;
    arp.configHandle = 1;
    arp.filterExpr = "arp and arp[6:2] = 1 and arp[24:4] = 0x0a000002";
    responder_1_bll::respProfile_s arpReply;
    arpReply.modifierArray = {copy(0, 6, 6),   set(6, mac),     set(20, {0, 2}), set(22, mac),
                              copy(28, 38, 4), copy(32, 22, 6), copy(38, 28, 4)};
    arp.responseArray.push_back(arpReply);
    responder_1_bll::respConfig_s echo;
    echo.configHandle = 2;
    echo.filterExpr = "icmp[icmptype] = icmp-echo and dst host 10.0.0.2";
    responder_1_bll::respProfile_s echoReply;
    echoReply.modifierArray = {copy(0, 6, 6), copy(6, 0, 6), copy(26, 30, 4), copy(30, 26, 4),
                               set(34, {0})};
    echo.responseArray.push_back(echoReply);
    s.filters = {arp.filterExpr, echo.filterExpr};
    Request(*s.il, responder_1_bll::create_req_Start, Configure(*s.il, {arp, echo}));
    return s;
}

// ARP requests for 10.0.0.2 and echo requests to it, in turn, from kPeers peers
// (02:00:00:00:0p:pp, 10.0.p.p + 1), 64 bytes each with valid checksums.
std::vector<StoredFrame> EmulatedHostFrames() {
    std::vector<StoredFrame> frames;
    for (int i = 0; i < kFrames; ++i) {
        const int peer = (i / 2) % kPeers;
        const uint8_t hi = uint8_t(peer >> 8), lo = uint8_t(peer + 1);
        const std::array<uint8_t, 6> peerMac = {0x02, 0x00, 0x00, 0x00, hi, uint8_t(peer)};
        const std::array<uint8_t, 4> peerIp = {10, 0, uint8_t(1 + hi), lo};
        std::vector<uint8_t> f;
        if (i % 2 == 0) {
            f.assign(64, 0);
            Put(f, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
            std::copy(peerMac.begin(), peerMac.end(), f.begin() + 6);
            Put(f, 12, {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1});
            std::copy(peerMac.begin(), peerMac.end(), f.begin() + 22);
            std::copy(peerIp.begin(), peerIp.end(), f.begin() + 28);
            Put(f, 38, {10, 0, 0, 2});
        } else {
            f = EchoRequest(peerMac, peerIp, i);
        }
        frames.push_back({std::move(f), int64_t(i) * 1000});
    }
    return frames;
}

// True when each reply goes back to the peer that asked, from the host it asked for.
bool RepliesAnswerTheirPeers(IlServer& il, const std::vector<StoredFrame>& requests) {
    MemoryFrameSource source(requests);
    MemoryFrameSink sink;
    FramePump pump;
    pump.AddSource(*il.Engine(0), source);
    pump.AddSink(0, sink);
    pump.RunToEnd();
    const std::vector<StoredFrame> replies = sink.Frames();
    if (replies.size() != requests.size())
        return false;
    auto same = [](const std::vector<uint8_t>& a, size_t at, const std::vector<uint8_t>& b,
                   size_t from, size_t n) { return std::equal(&a[at], &a[at + n], &b[from]); };
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::vector<uint8_t>& q = requests[i].bytes;
        const std::vector<uint8_t>& r = replies[i].bytes;
        const bool arp = q[12] == 0x08 && q[13] == 0x06;
        const size_t ips = arp ? 28 : 26, ipd = arp ? 38 : 30;
        if (!same(r, 0, q, 6, 6) || !same(r, ips, q, ipd, 4) || !same(r, ipd, q, ips, 4) ||
            (arp ? r[21] != 2 || !same(r, 32, q, 22, 6) : r[34] != 0)) {
            return false;
        }
    }
    return true;
}

// A port emulating many hosts: responder 2j answers ARP requests for 10.1.j/16 (its own
// address), responder 2j+1 UDP to port 10000+j; each answers with a 64-byte frame.
constexpr uint32_t kHostAddress = 0x0A010000;
constexpr uint16_t kHostPort = 10000;

std::vector<responder_1_bll::respConfig_s> HostConfigs(int responders, uint32_t firstHandle) {
    std::vector<responder_1_bll::respConfig_s> configs;
    for (int i = 0; i < responders; ++i) {
        responder_1_bll::respConfig_s c;
        c.configHandle = firstHandle + i;
        const uint32_t j = static_cast<uint32_t>(i / 2);
        char filter[64];
        if (i % 2 == 0) {
            std::snprintf(filter, sizeof filter, "arp and arp[24:4] = 0x%08x", kHostAddress + j);
        } else {
            std::snprintf(filter, sizeof filter, "udp dst port %u", kHostPort + j);
        }
        c.filterExpr = filter;
        responder_1_bll::respProfile_s p;
        p.payload.assign(64, 0x42);
        p.portIndex = 0;
        c.responseArray.push_back(p);
        configs.push_back(c);
    }
    return configs;
}

Setup MakeHostsIl(int responders) {
    Setup s{std::make_unique<IlServer>(std::vector<uint16_t>{0}), {}};
    std::vector<responder_1_bll::respConfig_s> configs = HostConfigs(responders, 1);
    for (const auto& c : configs)
        s.filters.push_back(c.filterExpr);
    Request(*s.il, responder_1_bll::create_req_Start, Configure(*s.il, configs));
    return s;
}

// 64-byte ARP requests and UDP frames, alternately for an emulated host and for none.
std::vector<StoredFrame> HostFrames(int responders) {
    std::vector<StoredFrame> frames;
    const uint32_t hosts = static_cast<uint32_t>(responders / 2);
    for (int i = 0; i < kFrames; ++i) {
        const uint32_t j = static_cast<uint32_t>(i / 4) * 7 % hosts;
        const bool hit = i % 4 < 2;
        std::vector<uint8_t> f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        if (i % 2 == 0) {
            const uint32_t target = hit ? kHostAddress + j : 0x0A020000 + j;
            f.insert(f.end(), {0x08,
                               0x06,
                               0,
                               1,
                               8,
                               0,
                               6,
                               4,
                               0,
                               1,
                               2,
                               0,
                               0,
                               0,
                               0,
                               1,
                               10,
                               0,
                               0,
                               1,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               uint8_t(target >> 24),
                               uint8_t(target >> 16),
                               uint8_t(target >> 8),
                               uint8_t(target)});
        } else {
            const uint16_t port = static_cast<uint16_t>(hit ? kHostPort + j : 20000 + j);
            f.insert(f.end(), {0x08,
                               0x00,
                               0x45,
                               0,
                               0,
                               50,
                               0,
                               0,
                               0,
                               0,
                               64,
                               17,
                               0,
                               0,
                               10,
                               0,
                               0,
                               1,
                               10,
                               1,
                               uint8_t(j >> 8),
                               uint8_t(j),
                               0x13,
                               0x88,
                               uint8_t(port >> 8),
                               uint8_t(port),
                               0,
                               30,
                               0,
                               0});
        }
        f.resize(64, 0);
        frames.push_back({std::move(f), int64_t(i) * 1000});
    }
    return frames;
}

// Building and publishing the table of `responders` configured ones: the best of a few starts.
double PublishMs(int responders) {
    IlServer il({0});
    const std::vector<uint32_t> handles = Configure(il, HostConfigs(responders, 1));
    double best = 1e9;
    for (int round = 0, rounds = bench::Rounds(5); round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        Request(il, responder_1_bll::create_req_Start, handles);
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
        Request(il, responder_1_bll::create_req_Stop, handles);
    }
    return best;
}

// Frames through the port engine, from an in-memory source to a counting sink; `measure`: each
// answer's turnaround recorded and the frames no responder matched counted.
uint64_t RunIl(IlServer& il, const std::vector<StoredFrame>& frames, uint64_t rounds,
               bool measure = true) {
    MemoryFrameSource source(frames, rounds);
    CountingFrameSink sink;
    FramePump pump;
    pump.MeasureTurnaround(measure);
    il.Engine(0)->MeasureUnmatched(measure);
    pump.AddSource(*il.Engine(0), source);
    pump.AddSink(0, sink);
    pump.RunToEnd();
    return sink.Frames();
}

// As MemoryFrameSource, but each round follows the one before on the time line, so that an
// answer waiting for its delay at the end of a round leaves during the next one.
class ContinuingFrameSource final : public FrameSource {
  public:
    ContinuingFrameSource(const std::vector<StoredFrame>& frames, uint64_t rounds)
        : m_frames(frames),
          m_rounds(rounds),
          m_span(frames.empty() ? 0 : frames.back().timeNs + 1000) {}
    size_t Read(RxFrame* frames, size_t max) override {
        size_t n = 0;
        while (n < max && m_round < m_rounds) {
            const StoredFrame& f = m_frames[m_next];
            frames[n++] = RxFrame{f.bytes.data(), static_cast<uint32_t>(f.bytes.size()),
                                  f.timeNs + static_cast<int64_t>(m_round) * m_span};
            if (++m_next == m_frames.size()) {
                m_next = 0;
                ++m_round;
                break;  // batches as MemoryFrameSource's
            }
        }
        return n;
    }
    bool AtEnd() const override { return m_round >= m_rounds; }

  private:
    const std::vector<StoredFrame>& m_frames;
    uint64_t m_rounds;
    int64_t m_span;
    uint64_t m_round = 0;
    size_t m_next = 0;
};

// As RunIl (measured), for a configuration whose answers wait for a delay.
uint64_t RunDelayed(IlServer& il, const std::vector<StoredFrame>& frames, uint64_t rounds) {
    ContinuingFrameSource source(frames, rounds);
    CountingFrameSink sink;
    FramePump pump;
    il.Engine(0)->MeasureUnmatched(true);
    pump.AddSource(*il.Engine(0), source);
    pump.AddSink(0, sink);
    pump.RunToEnd();
    return sink.Frames();
}

struct BareFilters {
    pcap_t* pcap = pcap_open_dead(DLT_EN10MB, 65535);
    std::vector<bpf_program> programs;
    explicit BareFilters(const std::vector<std::string>& filters) {
        for (const auto& f : filters) {
            bpf_program p{};
            if (pcap_compile(pcap, &p, f.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
                std::abort();
            programs.push_back(p);
        }
    }
    ~BareFilters() {
        for (auto& p : programs)
            pcap_freecode(&p);
        pcap_close(pcap);
    }
};

// Analysing the filters of 10,000 responders (done once per configuration, when it compiles).
double AnalyzeMs(int responders) {
    std::vector<std::string> filters;
    for (const auto& c : HostConfigs(responders, 1))
        filters.push_back(c.filterExpr);
    BareFilters compiled(filters);
    double best = 1e9;
    for (int round = 0, rounds = bench::Rounds(5); round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        size_t paths = 0;
        for (const bpf_program& p : compiled.programs)
            paths += AnalyzeFilter(p.bf_insns, p.bf_len).paths.size();
        benchmark::DoNotOptimize(paths);
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

uint64_t RunBare(const BareFilters& bare, const std::vector<StoredFrame>& frames,
                 const std::vector<pcap_pkthdr>& headers, uint64_t rounds) {
    uint64_t matched = 0;
    for (uint64_t r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < frames.size(); ++i) {
            for (const auto& p : bare.programs) {
                matched += pcap_offline_filter(&p, &headers[i], frames[i].bytes.data()) != 0;
            }
        }
    }
    return matched;
}

// Best of `rounds` rounds (five by default), in frames per second.
template <class F>
double FramesPerSecond(uint64_t frames, F&& f, int rounds = bench::Rounds(5)) {
    using clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = clock::now();
        benchmark::DoNotOptimize(f());
        double seconds = std::chrono::duration<double>(clock::now() - start).count();
        best = std::max(best, frames / seconds);
    }
    return best;
}

// As FramesPerSecond, by the CPU time of the calling thread: the frame path runs on it alone,
// and two figures to be set side by side are then not moved by what else the machine runs.
template <class F>
double FramesPerCpuSecond(uint64_t frames, F&& f, int rounds = bench::Rounds(5)) {
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const double start = cpu();
        benchmark::DoNotOptimize(f());
        best = std::max(best, frames / (cpu() - start));
    }
    return best;
}

std::vector<pcap_pkthdr> Headers(const std::vector<StoredFrame>& frames) {
    std::vector<pcap_pkthdr> headers(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        headers[i].caplen = headers[i].len = static_cast<uint32_t>(frames[i].bytes.size());
    }
    return headers;
}

uint64_t RoundsFor(int responders) {
    return std::max<uint64_t>(20, 20000 / responders);
}

void BM_MissingResponders(benchmark::State& state) {
    Setup s = MakeIl(static_cast<int>(state.range(0)), false);
    std::vector<StoredFrame> frames = Frames();
    for (auto _ : state)
        benchmark::DoNotOptimize(RunIl(*s.il, frames, 1));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MissingResponders)->Arg(1)->Arg(10)->Arg(100);

void BM_BareFilters(benchmark::State& state) {
    Setup s = MakeIl(static_cast<int>(state.range(0)), false);
    BareFilters bare(s.filters);
    std::vector<StoredFrame> frames = Frames();
    std::vector<pcap_pkthdr> headers = Headers(frames);
    for (auto _ : state)
        benchmark::DoNotOptimize(RunBare(bare, frames, headers, 1));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BareFilters)->Arg(1)->Arg(10)->Arg(100);

void BM_AnsweringResponder(benchmark::State& state) {
    Setup s = MakeIl(1, true);
    std::vector<StoredFrame> frames = Frames();
    for (auto _ : state)
        benchmark::DoNotOptimize(RunIl(*s.il, frames, 1));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AnsweringResponder);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<StoredFrame> frames = Frames();
    std::vector<pcap_pkthdr> headers = Headers(frames);
    double ratio[101] = {};
    for (int n : {1, 10, 100}) {
        Setup s = MakeIl(n, false);
        BareFilters bare(s.filters);
        uint64_t rounds = RoundsFor(n);
        double il = FramesPerSecond(rounds * kFrames, [&] { return RunIl(*s.il, frames, rounds); });
        double raw = FramesPerSecond(rounds * kFrames,
                                     [&] { return RunBare(bare, frames, headers, rounds); });
        ratio[n] = il / raw;
        std::printf("frames_per_s_%d=%.0f\nbare_bpf_frames_per_s_%d=%.0f\n", n, il, n, raw);
    }
    // Half the frames answered (an even source address), half matching nothing; with and
    // without the turnaround of every answer recorded and the misses counted, and the same
    // measured with every answer waiting 100 us (a hundred frames) in the delay queue.
    Setup answer = MakeIl(1, true, "udp and ip[15] & 1 = 0");
    Setup delayedAnswer = MakeIl(1, true, "udp and ip[15] & 1 = 0", 100);
    uint64_t rounds = 20000;
    if (RunDelayed(*delayedAnswer.il, frames, 2) != kFrames) {
        std::fprintf(stderr, "bench_il: the delayed answers are not all sent\n");
        return 1;
    }
    // Each goes first in every third turn: the first of the runs is a little slower.
    double best[3] = {0, 0, 0};  // unmeasured, measured, delayed
    for (int turn = 0; turn < 6; ++turn) {
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            best[which] = std::max(
                best[which], FramesPerCpuSecond(
                                 rounds * kFrames,
                                 [&] {
                                     return which == 2
                                                ? RunDelayed(*delayedAnswer.il, frames, rounds)
                                                : RunIl(*answer.il, frames, rounds, which == 1);
                                 },
                                 bench::Rounds(3)));
        }
    }
    const double measured = best[1], unmeasured = best[0], delayed = best[2];
    std::printf(
        "answer_frames_per_s=%.0f\nanswer_frames_per_s_unmeasured=%.0f\n"
        "answer_measured_to_unmeasured=%.3f\ndelayed_answer_frames_per_s=%.0f\n"
        "delayed_to_immediate=%.3f\n",
        measured, unmeasured, measured / unmeasured, delayed, delayed / measured);
    // Echo replies patched with fixed bytes, and one emulated host answering every peer with
    // replies built from its own request; measured in turn, so that both see the same machine.
    {
        Setup patching = MakePatchingIl();
        std::vector<StoredFrame> echoes = EchoRequests();
        Setup host = MakeEmulatedHostIl();
        std::vector<StoredFrame> requests = EmulatedHostFrames();
        if (!RepliesAnswerTheirPeers(*host.il, requests)) {
            std::fprintf(stderr, "bench_il: the emulated host does not answer every peer\n");
            return 1;
        }
        double patched = 0, emulated = 0;
        for (int round = 0, n = bench::Rounds(5); round < n; ++round) {
            patched = std::max(
                patched,
                FramesPerSecond(
                    rounds * kFrames, [&] { return RunIl(*patching.il, echoes, rounds); }, 1));
            emulated = std::max(
                emulated,
                FramesPerSecond(
                    rounds * kFrames, [&] { return RunIl(*host.il, requests, rounds); }, 1));
        }
        std::printf(
            "patched_answer_frames_per_s=%.0f\nemulated_answer_frames_per_s=%.0f\n"
            "emulated_to_patched_ratio=%.3f\n",
            patched, emulated, emulated / patched);
    }
    std::printf("ratio_to_bare_bpf_1=%.3f\nratio_to_bare_bpf_10=%.3f\nratio_to_bare_bpf_100=%.3f\n",
                ratio[1], ratio[10], ratio[100]);

    // A thousand emulated hosts on one port: the dispatch index against every filter run.
    {
        Setup hosts = MakeHostsIl(1000);
        std::vector<StoredFrame> hostFrames = HostFrames(1000);
        std::vector<pcap_pkthdr> hostHeaders = Headers(hostFrames);
        BareFilters bare(hosts.filters);
        const uint64_t ilRounds = bench::Quick() ? 20 : 1000;
        const uint64_t bareRounds = bench::Quick() ? 1 : 10;
        // Each frame is answered by its host or by nobody.
        if (RunIl(*hosts.il, hostFrames, 1) != kFrames / 2 ||
            RunBare(bare, hostFrames, hostHeaders, 1) != kFrames / 2) {
            std::fprintf(stderr, "bench_il: the emulated hosts do not answer as built\n");
            return 1;
        }
        double il = FramesPerSecond(ilRounds * kFrames,
                                    [&] { return RunIl(*hosts.il, hostFrames, ilRounds); });
        double raw = FramesPerSecond(bareRounds * kFrames, [&] {
            return RunBare(bare, hostFrames, hostHeaders, bareRounds);
        });
        std::printf(
            "frames_per_s_1000=%.0f\nbare_bpf_frames_per_s_1000=%.0f\n"
            "ratio_1000_to_bare_bpf=%.1f\n",
            il, raw, il / raw);
    }
    std::printf("publish_10k_ms=%.2f\nanalyze_10k_ms=%.2f\n", PublishMs(10000), AnalyzeMs(10000));
    return 0;
}
