/*
 * Records turnaround times in nanoseconds into a log-linear histogram and reads back the sample
 * count, median, 99th percentile and maximum. Each value below kSubBuckets gets a bucket of its
 * own. Above that, each power of two is split into kSubBuckets equal buckets, and the last bucket
 * takes everything from exponent kMaxExponent up. Record applies a pending clear, seen as m_clears
 * differing from m_applied, before counting, and Read reports nothing until that clear has been
 * applied.
 */
#include <orx/il/Turnaround.h>

#include <algorithm>
#include <bit>

namespace orx::il {

int TurnaroundHistogram::BucketOf(int64_t ns) {
    if (ns < kSubBuckets)
        return ns < 0 ? 0 : static_cast<int>(ns);
    const auto v = static_cast<uint64_t>(ns);
    const int exponent = 63 - std::countl_zero(v);  // 3 or more
    if (exponent >= kMaxExponent)
        return kBuckets - 1;
    // The shift keeps the top four bits, and the mask takes the three below the leading one,
    // matching kSubBuckets of 8 as "3 or more" implies. For 100, the exponent is 6 and 100 >> 3 is
    // 12, so sub is 4 and the bucket is 8 + 24 + 4 = 36.
    const int sub = static_cast<int>(v >> (exponent - 3)) & (kSubBuckets - 1);
    return kSubBuckets + (exponent - 3) * kSubBuckets + sub;
}

int64_t TurnaroundHistogram::BucketLow(int b) {
    if (b < kSubBuckets)
        return b;
    const int exponent = 3 + (b - kSubBuckets) / kSubBuckets;
    const int sub = (b - kSubBuckets) % kSubBuckets;
    // Inverse of BucketOf: bucket 36 starts at 12 << 3 = 96, and BucketHigh gives 103, so it holds
    // 96 to 103.
    return int64_t{kSubBuckets + sub} << (exponent - 3);
}

int64_t TurnaroundHistogram::BucketHigh(int b) {
    if (b == kBuckets - 1)
        return std::numeric_limits<int64_t>::max();
    return BucketLow(b + 1) - 1;
}

void TurnaroundHistogram::Record(int64_t ns, uint64_t n) {
    if (ns < 0)
        ns = 0;
    const uint32_t clears = m_clears.load(std::memory_order_acquire);
    if (clears != m_applied.load(std::memory_order_relaxed)) [[unlikely]] {
        for (auto& b : m_buckets)
            b.store(0, std::memory_order_relaxed);
        m_samples.store(0, std::memory_order_relaxed);
        m_min.store(std::numeric_limits<int64_t>::max(), std::memory_order_relaxed);
        m_max.store(0, std::memory_order_relaxed);
        m_applied.store(clears, std::memory_order_release);
    }
    auto& bucket = m_buckets[static_cast<size_t>(BucketOf(ns))];
    bucket.store(bucket.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    if (ns < m_min.load(std::memory_order_relaxed))
        m_min.store(ns, std::memory_order_relaxed);
    if (ns > m_max.load(std::memory_order_relaxed))
        m_max.store(ns, std::memory_order_relaxed);
    // samples is stored last with release, so a reader that acquires it also sees the bucket
    // writes made before it.
    m_samples.store(m_samples.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

TurnaroundHistogram::Summary TurnaroundHistogram::Read() const {
    Summary out;
    if (m_applied.load(std::memory_order_acquire) != m_clears.load(std::memory_order_acquire))
        return out;  // cleared, and nothing recorded since
    const uint64_t samples = m_samples.load(std::memory_order_acquire);
    if (samples == 0)
        return out;
    std::array<uint64_t, kBuckets> counts;
    uint64_t total = 0;
    for (int b = 0; b < kBuckets; ++b)
        total += counts[static_cast<size_t>(b)] =
            m_buckets[static_cast<size_t>(b)].load(std::memory_order_relaxed);
    const int64_t high = m_max.load(std::memory_order_relaxed);
    const int64_t low = std::min(m_min.load(std::memory_order_relaxed), high);
    // The buckets may have moved on since `samples` was read: quantiles go by what they hold.
    auto quantile = [&](double q) {
        // Ranks count from 0: with 100 samples, q 0.99 gives 98.01, truncated to 98, the 99th
        // smallest.
        const auto rank = static_cast<uint64_t>(q * static_cast<double>(total - 1));
        uint64_t seen = 0;
        int b = 0;
        for (; b < kBuckets - 1; ++b) {
            seen += counts[static_cast<size_t>(b)];
            if (seen > rank)
                break;
        }
        const int64_t lowEnd = BucketLow(b), highEnd = b == kBuckets - 1 ? high : BucketHigh(b);
        // Returns the bucket's midpoint clamped to the recorded min and max; the last bucket is
        // taken to end at the max.
        return std::clamp(lowEnd + (highEnd - lowEnd) / 2, low, high);
    };
    out.samples = total;
    out.p50Ns = quantile(0.50);
    out.p99Ns = quantile(0.99);
    out.maxNs = high;
    return out;
}

}  // namespace orx::il
