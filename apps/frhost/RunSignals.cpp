#include "RunSignals.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace frhost {

namespace {

// The first signal as one word, so that a handler running on another thread at the same time
// never sees half of it: its monotonic time in microseconds above the low 8 bits, its number in
// them; 0 before any.
std::atomic<uint64_t> g_first{0};
std::atomic<int> g_count{0};

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may use only lock-free atomics");

// Async-signal-safe: clock_gettime and lock-free atomics only.
void OnSignal(int signal) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t us =
        static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    const uint64_t mine = (us + 1) << 8 | (static_cast<uint64_t>(signal) & 0xff);
    uint64_t first = 0;
    if (g_first.compare_exchange_strong(first, mine)) {
        g_count.fetch_add(1);
        return;
    }
    // Two handlers on two threads may read the clock in either order.
    const uint64_t firstUs = (first >> 8) - 1;
    const uint64_t apart = us > firstUs ? us - firstUs : firstUs - us;
    const bool repeat = (first & 0xff) == (static_cast<uint64_t>(signal) & 0xff) &&
                        apart < static_cast<uint64_t>(RunSignals::kRepeatNs / 1000);
    if (!repeat)
        g_count.fetch_add(1);
}

}  // namespace

RunSignals::RunSignals() {
    g_first = 0;
    g_count = 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // A read or write under way when the signal arrives goes on: loading must not fail for it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_int);
    sigaction(SIGTERM, &action, &m_term);
}

RunSignals::~RunSignals() {
    sigaction(SIGINT, &m_int, nullptr);
    sigaction(SIGTERM, &m_term, nullptr);
}

int RunSignals::Count() {
    return g_count.load();
}

}  // namespace frhost
