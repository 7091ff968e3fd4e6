/*
 * Compares the frames a replay sends with a golden capture read one frame at a time, keeping only
 * the first difference: bytes first, then length, then, when asked, the send time at the capture's
 * own resolution; Finish reports golden frames left over after the last sent one.
 */
#include <orx/il/CaptureCompare.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <orx/il/PcapFiles.h>
#include <orx/il/PortEngine.h>

namespace orx::il {

namespace {

// Whether `path` is a classic pcap file of microsecond timestamps (pcapng and nanosecond pcap
// files keep nanoseconds).
bool MicrosecondCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint32_t magic = 0;
    in.read(reinterpret_cast<char*>(&magic), sizeof magic);
    // Both byte orders of the classic magic count; a file too short for four bytes counts as not
    // microsecond.
    return in && (magic == 0xa1b2c3d4 || magic == 0xd4c3b2a1);
}

std::string Seconds(int64_t ns, bool microseconds) {
    char text[48];
    // Example: 1500000000 ns prints as 1.500000 s in microseconds or 1.500000000 s in nanoseconds.
    const int64_t whole = ns / 1000000000, part = ns % 1000000000;
    if (microseconds)
        std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64 " s", whole, part / 1000);
    else
        std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64 " s", whole, part);
    return text;
}

std::string HexByte(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

}  // namespace

CaptureCompare::CaptureCompare(const std::string& path, bool compareTimes)
    : m_path(path),
      m_compareTimes(compareTimes),
      m_microseconds(MicrosecondCapture(path)),
      m_source(std::make_unique<PcapFileSource>(path)) {}

CaptureCompare::~CaptureCompare() = default;

bool CaptureCompare::NextGolden() {
    return m_source->Read(&m_golden, 1) == 1;
}

void CaptureCompare::Transmit(const TxFrame* frames, size_t count) {
    for (size_t i = 0; i < count; ++i)
        Compare(frames[i]);
}

void CaptureCompare::Compare(const TxFrame& sent) {
    ++m_sent;
    // After the first difference, frames are only counted, so m_sent still reaches the total sent.
    if (m_first)
        return;
    const uint32_t handle = sent.counters ? sent.counters->handle : 0;
    // Differences are numbered from 1: the frame just sent is number m_sent.
    auto differ = [&](std::string what) { m_first = Difference{m_sent, std::move(what), handle}; };
    if (!NextGolden()) {
        differ("sent, but the golden capture has " + std::to_string(m_sent - 1) + " frame(s)");
        return;
    }
    const uint32_t common = std::min(sent.length, m_golden.length);
    // Bytes are compared over the shorter length first, so a byte difference is reported ahead of
    // a length difference.
    const auto* at = std::mismatch(sent.data, sent.data + common, m_golden.data).first;
    if (at != sent.data + common) {
        const auto offset = static_cast<size_t>(at - sent.data);
        differ("byte " + std::to_string(offset) + ": sent " + HexByte(*at) + ", expected " +
               HexByte(m_golden.data[offset]));
    } else if (sent.length != m_golden.length) {
        differ("sent " + std::to_string(sent.length) + " bytes, expected " +
               std::to_string(m_golden.length) + " (the first " + std::to_string(common) +
               " agree)");
    } else if (m_compareTimes) {
        // Microsecond captures compare times truncated to the microsecond: 1999 ns and 1000 ns
        // agree, 999 ns does not.
        const int64_t unit = m_microseconds ? 1000 : 1;
        if (sent.timeNs / unit != m_golden.timeNs / unit) {
            differ("sent at " + Seconds(sent.timeNs, m_microseconds) + ", expected at " +
                   Seconds(m_golden.timeNs, m_microseconds));
        }
    }
}

void CaptureCompare::Finish() {
    // A golden frame left after the last sent one is reported as frame m_sent + 1, with no
    // configuration handle.
    if (!m_first && NextGolden()) {
        m_first = Difference{m_sent + 1,
                             "not sent: " + std::to_string(m_sent) + " frame(s) were sent", 0};
    }
}

}  // namespace orx::il
