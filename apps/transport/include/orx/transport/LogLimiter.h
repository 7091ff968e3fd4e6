#pragma once

// Keeps floods of alike log lines down: at most one line per kind and interval (the next line
// says how many were held back meanwhile), and a (peer, reason) pair reported once only. Memory
// stays bounded whatever the peers send: past kMaxRemembered pairs, the oldest are forgotten.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orx::transport {

class LogLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxRemembered = 4096;

    explicit LogLimiter(std::chrono::milliseconds interval = std::chrono::seconds(1))
        : m_interval(interval) {}

    // The line to write for `text` of `kind` now (with the count of lines held back since the
    // last one), or nothing when a line of that kind was written less than an interval ago.
    std::optional<std::string> Line(const std::string& kind, const std::string& text,
                                    Clock::time_point now = Clock::now());
    // For each kind whose lines were held back and whose interval has passed, a line saying how
    // many (so a flood that stops is still counted); call it now and then.
    std::vector<std::string> Flush(Clock::time_point now = Clock::now());
    // True the first time `peer` is seen with `reason`.
    bool First(const std::string& peer, const std::string& reason);

  private:
    struct Kind {
        Clock::time_point last;
        uint64_t held = 0;
        bool written = false;
    };
    std::chrono::milliseconds m_interval;
    std::map<std::string, Kind> m_kinds;
    std::set<std::pair<std::string, std::string>> m_seen;
};

}  // namespace orx::transport
