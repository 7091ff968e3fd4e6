/*
 * Compares the kernel's checksum stage with RepairChecksums in user space. Each case takes a
 * generated received frame and random written ranges, then patches those bytes. The user-space
 * repair of the patched frame is the expected answer. The original bytes, the length and the
 * ranges go into the per-CPU scratch value, and the stage runs on the patched frame and must
 * answer XDP_TX with exactly the expected bytes. A scratch value that breaks its rules must
 * instead make the stage abort. Both tests skip when eBPF programs cannot be loaded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include <orx/il/EbpfProgram.h>
#include <orx/il/PortEngine.h>

#include "ChecksumFrames.h"
#include "ChecksumStage.h"
#include "Checksums.h"

using namespace orx::il;
using namespace orx::il::ebpf;
using csumtest::Frame;
using csumtest::Generator;

namespace {

// These are the values of XDP_ABORTED and XDP_TX among the kernel's XDP actions.
constexpr uint32_t kXdpAborted = 0, kXdpTx = 3;

#define SKIP_WITHOUT_EBPF()                                  \
    if (const std::string why = Unavailable(); !why.empty()) \
    GTEST_SKIP() << "eBPF programs cannot be loaded here: " << why

// Sorted, merged ranges within the first bytes of an answer of `length` bytes: random ones and
// ones over the fields the frame has.
std::vector<ByteRange> Ranges(Generator& g, const Frame& f) {
    // Ranges must lie inside both the answer and the original bytes the scratch can carry.
    const uint32_t limit = std::min<uint32_t>(f.length, ORX_XDP_ORIGINAL_BYTES);
    std::vector<ByteRange> picked;
    // Up to five ranges. Most are 1 to 4 bytes wide, and one in four is up to 40. Half start on a
    // known field offset.
    for (uint32_t n = g.Below(6); n > 0; --n) {
        const uint32_t width = 1 + g.Below(g.OneIn(4) ? 40 : 4);
        const uint32_t begin =
            g.OneIn(2) ? f.fields[g.Below(static_cast<uint32_t>(f.fields.size()))] : g.Below(limit);
        // A start past the limit is dropped, and an end past it is clamped.
        if (begin < limit)
            picked.push_back({begin, std::min(begin + width, limit)});
    }
    std::sort(picked.begin(), picked.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : picked) {
        // Touching ranges merge as well, because of the <=: [12,14) and [14,16) become [12,16).
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

std::vector<uint8_t> ScratchValue(const std::vector<uint8_t>& original, uint32_t length,
                                  const std::vector<ByteRange>& written) {
    orx_xdp_scratch s{};
    s.length = length;
    s.written_count = static_cast<uint32_t>(written.size());
    for (size_t i = 0; i < written.size() && i < ORX_XDP_MAX_WRITTEN; ++i)
        s.written[i] = {written[i].begin, written[i].end};
    // The original bytes are cut to what the scratch value holds.
    std::memcpy(s.original, original.data(), std::min(original.size(), sizeof s.original));
    std::vector<uint8_t> value(sizeof s);
    std::memcpy(value.data(), &s, sizeof s);
    return value;
}

std::string Describe(const Frame& f, const std::vector<ByteRange>& written) {
    std::ostringstream out;
    out << "length " << f.length << " of " << f.bytes.size() << ", written";
    for (const ByteRange& r : written)
        out << " [" << r.begin << "," << r.end << ")";
    out << ", frame";
    for (uint8_t b : f.bytes)
        out << ' ' << std::hex << int{b};
    return out.str();
}

}  // namespace

class ChecksumStageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_EBPF();
        // The scratch array has to exist before the stage that is built over it.
        m_scratch = std::make_unique<PerCpuArray>(ChecksumStage::NewScratch());
        m_stage = std::make_unique<ChecksumStage>(*m_scratch);
    }

    TestRun Run(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& scratch) {
        // This case's scratch value is written at index 0 before the run, so the stage reads it
        // and not the previous one.
        m_scratch->WriteAll(0, scratch);
        return RunProgram(m_stage->Fd(), ProgramType::kXdp, frame);
    }

    std::unique_ptr<PerCpuArray> m_scratch;
    std::unique_ptr<ChecksumStage> m_stage;
};

// Generated frames and patches: the kernel leaves each answer as the port does in user space.
TEST_F(ChecksumStageTest, RepairsAsTheUserSpacePathDoes) {
    // A fixed seed makes every failing case reproducible by its number.
    Generator g(20261214);
    int repaired = 0;
    constexpr int kCases = 20000;
    for (int n = 0; n < kCases; ++n) {
        const Frame received = g.Make();
        const std::vector<ByteRange> written = Ranges(g, received);
        Frame patched = received;
        for (const ByteRange& r : written) {
            for (uint32_t i = r.begin; i < r.end; ++i) {
                // Some writes leave the byte as it was.
                if (!g.OneIn(4))
                    patched.bytes[i] = g.Byte();
            }
        }
        std::vector<uint8_t> expected = patched.bytes;
        RepairChecksums(expected.data(), received.bytes.data(), received.length, written.data(),
                        static_cast<uint32_t>(written.size()));
        // This counts the cases where the repair actually changed bytes.
        repaired += expected != patched.bytes;

        const TestRun run =
            Run(patched.bytes, ScratchValue(received.bytes, received.length, written));
        ASSERT_EQ(run.result, kXdpTx) << "case " << n << ": " << Describe(received, written);
        ASSERT_EQ(run.frame, expected) << "case " << n << ": " << Describe(received, written);
    }
    // The generator must reach the repairs, not only the frames left alone.
    EXPECT_GT(repaired, kCases / 10);
}

// A scratch value that breaks its rules is the first stage's fault: the frame is not sent.
TEST_F(ChecksumStageTest, AbortsOnAScratchValueThatBreaksItsRules) {
    Generator g(7);
    Frame f = g.Make();
    // The frame must be at least 60 bytes, so the good value's range [12,14) lies well inside it.
    while (f.bytes.size() < 60)
        f = g.Make();
    const uint32_t length = static_cast<uint32_t>(f.bytes.size());
    const std::vector<uint8_t> good = ScratchValue(f.bytes, length, {{12, 14}});
    EXPECT_EQ(Run(f.bytes, good).result, kXdpTx);

    auto broken = [&](auto change) {
        std::vector<uint8_t> value = good;
        orx_xdp_scratch s;
        std::memcpy(&s, value.data(), sizeof s);
        change(s);
        std::memcpy(value.data(), &s, sizeof s);
        return Run(f.bytes, value);
    };
    // The claimed length is one byte more than the frame has.
    const TestRun longer = broken([&](orx_xdp_scratch& s) { s.length = length + 1; });
    EXPECT_EQ(longer.result, kXdpAborted);
    EXPECT_EQ(broken([](orx_xdp_scratch& s) { s.written_count = ORX_XDP_MAX_WRITTEN + 1; }).result,
              kXdpAborted);
    // The range begins after it ends.
    EXPECT_EQ(broken([](orx_xdp_scratch& s) { s.written[0] = {20, 10}; }).result, kXdpAborted);
    EXPECT_EQ(broken([](orx_xdp_scratch& s) { s.written[0] = {250, 257}; }).result, kXdpAborted);
}
