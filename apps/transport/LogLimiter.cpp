/*
 * Rate-limits log lines per kind: a kind's first line passes, later ones within m_interval are
 * counted and held, and the next passing line or Flush reports how many were held. First
 * separately remembers peer and reason pairs so each is reported once.
 */
#include <orx/transport/LogLimiter.h>

namespace orx::transport {

std::optional<std::string> LogLimiter::Line(const std::string& kind, const std::string& text,
                                            Clock::time_point now) {
    // An unseen kind starts with written false, so its first line always passes.
    Kind& k = m_kinds[kind];
    if (k.written && now - k.last < m_interval) {
        ++k.held;
        return std::nullopt;
    }
    std::string line = text;
    if (k.held > 0) {
        line +=
            " (" + std::to_string(k.held) + " more like it in the last " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - k.last).count()) +
            " s not logged)";
    }
    k.last = now;
    k.held = 0;
    k.written = true;
    return line;
}

std::vector<std::string> LogLimiter::Flush(Clock::time_point now) {
    std::vector<std::string> lines;
    for (auto& [kind, k] : m_kinds) {
        if (k.held == 0 || now - k.last < m_interval)
            continue;
        lines.push_back(
            std::to_string(k.held) + " more " + kind + " line(s) in the last " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - k.last).count()) +
            " s not logged");
        k.last = now;
        k.held = 0;
    }
    return lines;
}

bool LogLimiter::First(const std::string& peer, const std::string& reason) {
    // The whole set is dropped at the limit, so earlier pairs may be reported again.
    if (m_seen.size() >= kMaxRemembered)
        m_seen.clear();
    return m_seen.emplace(peer, reason).second;
}

}  // namespace orx::transport
