// ConfigResponder requests of 1,000 configurations, each with 2 profiles (64-byte payloads) of
// 2 modifiers: records to message to bytes, and bytes to message to records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include <orx/msglib/Codec.h>
#include <orx/msgsets/responder_1.h>
#include "Quick.h"

namespace {

using namespace responder_1_bll;

// Builds 1,000 configurations whose first field is 1000 + c and whose filters cycle over 250
// source hosts. Each holds 2 profiles whose 64-byte payload is filled with (c + p) cut to a byte
// (config 300, profile 1 fills with 301 mod 256 = 45), and each profile holds 2 SET_VALUE
// modifiers whose second field is 0 or 6.
std::vector<respConfig_s> configs() {
    std::vector<respConfig_s> list;
    for (uint32_t c = 0; c < 1000; ++c) {
        respConfig_s config{1000 + c, "src host 10.0.0." + std::to_string(c % 250), 0, {}};
        for (int p = 0; p < 2; ++p) {
            respProfile_s profile{std::vector<uint8_t>(64, static_cast<uint8_t>(c + p)),
                                  static_cast<uint16_t>(p),
                                  100u * p,
                                  {}};
            for (int m = 0; m < 2; ++m) {
                profile.modifierArray.push_back(
                    {SET_VALUE, 6u * m, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {2, 0, 0, 0, 0, 1}});
            }
            config.responseArray.push_back(std::move(profile));
        }
        list.push_back(std::move(config));
    }
    return list;
}

// A function-local static, built on the first call and then shared by every encode and by the
// round-trip check, so building it stays out of the timings.
const std::vector<respConfig_s>& sample() {
    static const std::vector<respConfig_s> list = configs();
    return list;
}

// Each call builds a fresh Message from the same sample, so every repetition encodes identical
// input; `out` is reused from call to call.
void encode_once(std::vector<uint8_t>& out) {
    Message m;
    create_req_ConfigResponder(&m, sample(), true);
    orx::msglib::encode(m, out);
}

// Parses into the caller's vector, which main then compares with sample().
void decode_once(const std::vector<uint8_t>& bytes, std::vector<respConfig_s>& out) {
    Message m = orx::msglib::decode(bytes);
    parse_req_ConfigResponder(&m, &out);
}

void BM_ConfigResponderEncode(benchmark::State& state) {
    std::vector<uint8_t> out;
    for (auto _ : state) {
        encode_once(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ConfigResponderEncode)->Unit(benchmark::kMillisecond);

void BM_ConfigResponderDecode(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    // Encodes once before the loop so that only decoding is timed.
    encode_once(bytes);
    std::vector<respConfig_s> out;
    for (auto _ : state) {
        decode_once(bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ConfigResponderDecode)->Unit(benchmark::kMillisecond);

// Requests per second over about one second of repetitions.
template <class F>
double per_second(F f) {
    using clock = std::chrono::steady_clock;
    f();  // warm up
    int n = 0;
    const auto start = clock::now();
    auto now = start;
    // The do-while makes at least one timed call, so the rate always divides a count of one or
    // more by the time those calls took.
    do {
        f();
        ++n;
        now = clock::now();
    } while (now - start <
             (bench::Quick() ? std::chrono::milliseconds(50) : std::chrono::seconds(1)));
    // For example, 2,400 calls in 1.002 s give about 2,395 per second.
    return n / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<uint8_t> bytes;
    encode_once(bytes);
    std::vector<respConfig_s> back;
    decode_once(bytes, back);
    // The round trip must reproduce the input exactly; otherwise no figures are printed and the
    // exit status is 1.
    if (back != sample()) {
        std::fprintf(stderr, "decoded configurations differ from the encoded ones\n");
        return 1;
    }
    std::vector<uint8_t> out;
    const double enc = per_second([&] {
        encode_once(out);
        benchmark::DoNotOptimize(out.data());
    });
    const double dec = per_second([&] {
        decode_once(bytes, back);
        benchmark::DoNotOptimize(back.data());
    });
    std::printf("config_responder_bytes=%zu\n", bytes.size());
    std::printf("config_responder_encode_per_s=%.0f\n", enc);
    std::printf("config_responder_decode_per_s=%.0f\n", dec);
    return 0;
}
