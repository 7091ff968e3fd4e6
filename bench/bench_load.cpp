// frhost validate as a whole process on generated scenarios of 2,500 to 100,000 configurations
// (one port, one probe, each configuration a UDP filter of its own and one profile): how loading
// and validating grow with the scenario. The figures are the wall time and the peak resident
// size of each process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quick.h"

namespace fs = std::filesystem;

namespace {

fs::path LoadBinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

struct LoadRun {
    double seconds = 0;
    double peakMb = 0;
};

// Runs `frhost validate scenario`; its wall time and peak resident size. Raises when it fails.
LoadRun ValidateScenario(const std::string& scenario) {
    std::string program = (LoadBinDir() / "frhost").string();
    std::string command = "validate";
    std::string path = scenario;
    std::vector<char*> argv = {program.data(), command.data(), path.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The validation line goes nowhere: only the time counts.
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    LoadRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("frhost validate " + scenario + " failed with status " +
                                 std::to_string(status));
    return run;
}

// A scenario of `configs` configurations under one probe of port1.
std::string WriteScenario(const fs::path& dir, int configs) {
    const std::string frame = (fs::path(ORX_EXAMPLES_DIR) / "frames" / "arp-reply.xml").string();
    const fs::path path = dir / ("load-" + std::to_string(configs) + ".json");
    std::ofstream out(path);
    out << R"({"modules": [{"name": "mod1", "equipment": "//127.0.0.1/1", )"
        << R"("model": "SW-RESPONDER", "capabilities": {"supportsFrameResponder": true}, )"
        << R"("il": "inproc"}],)" << '\n'
        << R"( "objects": [{"class": "Port", "name": "port1", "module": "mod1", "index": 0, )"
        << R"("Online": true, "children": [{"class": "Probe", "name": "probe1", "children": [)"
        << '\n';
    for (int i = 0; i < configs; ++i) {
        out << (i ? ",\n" : "") << R"(  {"class": "ProbeFrameResponseConfig", "name": "cfg)" << i
            << R"(", "Filter": "udp dst port )" << (1 + i % 65535)
            << R"(", "children": [{"class": "FrameResponseProfile", "name": "reply", )"
            << R"("TxPort": "@port1", "Delay": 0, "FrameConfig": {"file": ")" << frame
            << R"("}}]})";
    }
    out << "\n]}]}]}\n";
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

struct Size {
    int configs;
    const char* name;
};
constexpr Size kSizes[] = {
    {2500, "2_5k"}, {5000, "5k"}, {10000, "10k"}, {20000, "20k"}, {100000, "100k"}};

fs::path g_dir;

void BM_Validate100k(benchmark::State& state) {
    const std::string scenario = WriteScenario(g_dir, 100000);
    for (auto _ : state)
        state.SetIterationTime(ValidateScenario(scenario).seconds);
}
BENCHMARK(BM_Validate100k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!fs::exists(LoadBinDir() / "frhost") || !fs::exists(LoadBinDir() / "responder.plugin.so")) {
        std::fprintf(stderr, "bench_load: frhost and its plug-in must sit next to this program\n");
        return 1;
    }
    g_dir = fs::temp_directory_path() / ("bench-load-" + std::to_string(getpid()));
    fs::create_directories(g_dir);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The figures, each the best of its rounds, printed together once all are measured.
    std::vector<std::pair<const Size*, LoadRun>> figures;
    for (const Size& size : kSizes) {
        const std::string scenario = WriteScenario(g_dir, size.configs);
        LoadRun best;
        for (int run = 0, runs = bench::Rounds(2); run < runs; ++run) {
            const LoadRun r = ValidateScenario(scenario);
            if (run == 0 || r.seconds < best.seconds)
                best = r;
        }
        figures.emplace_back(&size, best);
        fs::remove(scenario);
    }
    fs::remove_all(g_dir);
    for (const auto& [size, best] : figures)
        std::printf("load_%s_s=%.3f\n", size->name, best.seconds);
    for (const auto& [size, best] : figures)
        std::printf("load_%s_peak_mb=%.0f\n", size->name, best.peakMb);
    return 0;
}
