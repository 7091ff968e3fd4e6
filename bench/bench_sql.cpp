// The software test port's SQL under hostile requests: how long statements that must be stopped
// take to stop (one long step per row, a sort larger than memory, a sort of many small rows), and
// what a request past the command bound costs. Also how fast a plain query of the result table
// runs, to see that the guard costs ordinary SQL little.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <orx/il/IlServer.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include "Quick.h"

namespace {

using orx::il::IlServer;

// Runs one DoSQLFaster request; returns its seconds and whether it failed.
double Seconds(IlServer& il, const std::vector<std::string>& commands, bool* failed = nullptr) {
    Message m;
    responder_1_bll::create_req_DoSQLFaster(&m, commands, true);
    m.set_destination(0);
    const auto start = std::chrono::steady_clock::now();
    Message r = il.Handle(m);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        *failed = r.get_msg_type() == TMT_FAILED_RESPONSE;
    return s;
}

void BM_PlainQuery(benchmark::State& state) {
    IlServer il({0});
    const std::vector<std::string> query = {
        "SELECT PrimaryHandle, TxFrameCount FROM ResponderProfileResults WHERE "
        "StatsLastModified > 0"};
    for (auto _ : state)
        benchmark::DoNotOptimize(Seconds(il, query));
}
BENCHMARK(BM_PlainQuery);

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    IlServer il({0});
    // First, while the process is small: a request of a million trivial commands.
    {
        const double before = PeakRssMb();
        bool failed = false;
        const double s = Seconds(il, std::vector<std::string>(1000000, "SELECT 1"), &failed);
        std::printf("million_commands_s=%.3f\nmillion_commands_refused=%d\n", s, failed ? 1 : 0);
        std::printf("million_commands_peak_rss_growth_mb=%.0f\n", PeakRssMb() - before);
    }
    const std::string counter =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) ";
    const struct {
        const char* name;
        std::string sql;
    } runaway[] = {
        {"zeroblob_cte",
         "WITH RECURSIVE r(n, b) AS (SELECT 1, zeroblob(60000000) UNION ALL SELECT n + 1, b FROM "
         "r) SELECT count(*) FROM r"},
        {"randomblob_sort", counter + "SELECT randomblob(10000) FROM c ORDER BY 1"},
        {"random_order", counter + "SELECT x FROM c ORDER BY random()"},
    };
    for (const auto& r : runaway) {
        bool failed = false;
        double worst = 0;
        for (int round = 0, n = bench::Rounds(3); round < n; ++round)
            worst = std::max(worst, Seconds(il, {r.sql}, &failed));
        std::printf("%s_stop_s=%.3f\n%s_stopped=%d\n", r.name, worst, r.name, failed ? 1 : 0);
    }
    return 0;
}
