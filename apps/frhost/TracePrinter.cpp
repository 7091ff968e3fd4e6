/*
 * Turns one received frame's trace into a single readable line and writes it to a shared stream.
 * Port indices and configuration handles are turned into names through the maps given to the
 * constructor, with a numeric fallback. Line builds the text without locking. Trace serializes
 * only the write, so frame threads of several ports can report at once without interleaving their
 * lines.
 */
#include "TracePrinter.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include <orx/common/FrameSummary.h>

namespace frhost {

namespace {

// HH:MM:SS.uuuuuu (UTC) of nanoseconds since 1970.
std::string TimeOfDay(int64_t ns) {
    // Integer division and remainder split the timestamp. For example, 3661500000000 ns gives
    // 01:01:01 and .500000.
    const time_t seconds = static_cast<time_t>(ns / 1000000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06" PRId64, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, (ns % 1000000000) / 1000);
    return text;
}

// At most this many responders tried are named; more are counted.
constexpr size_t kNamedTried = 6;

}  // namespace

// Unknown handles still print as "handle N" instead of failing.
std::string TracePrinter::Configuration(uint32_t handle) const {
    auto it = m_configurations.find(handle);
    return it != m_configurations.end() ? it->second : "handle " + std::to_string(handle);
}

std::string TracePrinter::Port(uint16_t port) const {
    auto it = m_ports.find(port);
    return it != m_ports.end() ? it->second : "port " + std::to_string(port);
}

std::string TracePrinter::Line(const orx::il::FrameTrace& trace) const {
    const orx::il::RxFrame& f = *trace.frame;
    // The wire length is shown when known. A zero wireLength falls back to the captured length.
    std::string line = Port(trace.port) + " #" + std::to_string(trace.number) + " " +
                       TimeOfDay(f.timeNs) + " " +
                       std::to_string(f.wireLength ? f.wireLength : f.length) + " B " +
                       orx::common::FrameSummary(f.data, f.length);
    // Frames too long to answer, or arriving with no responder running, end the line before any
    // tried or matched parts.
    if (trace.tooLong)
        return line + " | too long to answer (counted, not answered)";
    if (trace.running == 0)
        return line + " | no responder running";
    auto names = [this](const std::vector<uint32_t>& handles) {
        std::string out;
        for (uint32_t h : handles)
            out += (out.empty() ? "" : ", ") + Configuration(h);
        return out;
    };
    line += " | tried ";
    // Up to kNamedTried responders are listed by name. Seven or more are shown only as a count.
    if (trace.tried.empty())
        line += "none";
    else if (trace.tried.size() <= kNamedTried)
        line += names(trace.tried);
    else
        line += std::to_string(trace.tried.size());
    line += trace.indexed ? " (indexed: " + std::to_string(trace.tried.size()) + " of " +
                                std::to_string(trace.running) + " running)"
                          : " (all " + std::to_string(trace.running) + " running)";
    line += " | matched " + (trace.matched.empty() ? std::string("none") : names(trace.matched));
    // The sent part appears only when something was sent, dropped or not built.
    if (trace.sent.empty() && trace.dropped == 0 && trace.tooShort == 0)
        return line;
    line += " | sent ";
    for (size_t i = 0; i < trace.sent.size(); ++i) {
        const auto& s = trace.sent[i];
        // The delay is truncated to whole microseconds, so 999 ns shows as "0 us".
        line += (i ? ", " : "") + std::to_string(s.length) + " B on " + Port(s.port) + " after " +
                std::to_string(s.delayNs / 1000) + " us";
    }
    if (trace.dropped)
        line += (trace.sent.empty() ? "" : ", ") + std::to_string(trace.dropped) +
                " for ports not served here (dropped)";
    if (trace.tooShort)
        line += (trace.sent.empty() && trace.dropped == 0 ? "" : ", ") +
                std::to_string(trace.tooShort) + " not built (the frame ends before an ADD field)";
    return line;
}

// Formatting happens before the lock, so the mutex only guards the stream write.
void TracePrinter::Trace(const orx::il::FrameTrace& trace) {
    const std::string line = Line(trace);
    std::lock_guard lock(m_mutex);
    m_out << line << '\n';
}

}  // namespace frhost
