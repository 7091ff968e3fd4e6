#pragma once

// How long a configuration took to answer: the time from a request's reception to its answer
// leaving, kept as a histogram by the frame path that sends the answers (one writer, no lock,
// no allocation) and read by the control path at any time.
//
// Buckets are log-linear: exact below 8 ns, then 8 to a power of two (each about 9% wide) up to
// 2^40 ns (18 minutes); longer times share the last bucket. A quantile is read as the middle of
// its bucket, kept within the smallest and the largest time seen, which are exact: a
// configuration whose every answer took the same time (a replay, where it is the profile's
// delay) reports that time exactly.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace orx::il {

class TurnaroundHistogram {
  public:
    static constexpr int kSubBuckets = 8;
    static constexpr int kMaxExponent = 40;
    static constexpr int kBuckets = kSubBuckets * (kMaxExponent - 2);

    // Frame path: `n` answers took `ns` each. Starts over first when the control path cleared.
    void Record(int64_t ns, uint64_t n = 1);
    // Control path: the times recorded so far are forgotten (by the frame path, at its next
    // record; reads see none meanwhile).
    void Clear() { m_clears.fetch_add(1, std::memory_order_release); }

    struct Summary {
        uint64_t samples = 0;
        int64_t p50Ns = 0, p99Ns = 0, maxNs = 0;
        bool operator==(const Summary&) const = default;
    };
    // Control path, any time.
    Summary Read() const;

    static int BucketOf(int64_t ns);
    // The smallest and largest time of bucket `b`.
    static int64_t BucketLow(int b);
    static int64_t BucketHigh(int b);

  private:
    std::array<std::atomic<uint64_t>, kBuckets> m_buckets{};
    std::atomic<uint64_t> m_samples{0};
    std::atomic<int64_t> m_min{std::numeric_limits<int64_t>::max()};
    std::atomic<int64_t> m_max{0};
    std::atomic<uint32_t> m_clears{0};
    std::atomic<uint32_t> m_applied{0};  // the clears the frame path has carried out
};

}  // namespace orx::il
