#pragma once

// Holds what a port transmits against a golden capture, frame by frame: the bytes and, unless
// told otherwise, the timestamps (to the golden capture's precision: a capture of microseconds
// is compared in microseconds). A replay is deterministic, so its answers can be checked in CI
// against the capture of a run known to be right.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <orx/il/FrameIo.h>

namespace orx::il {

class PcapFileSource;

class CaptureCompare final : public FrameSink {
  public:
    // Raises PcapError naming the file when it cannot be read as an Ethernet capture.
    CaptureCompare(const std::string& path, bool compareTimes);
    ~CaptureCompare() override;

    // Compares each frame with the golden capture's next one; the first difference is kept,
    // the frames after it are counted only.
    void Transmit(const TxFrame* frames, size_t count) override;
    // After the last frame: golden frames that were never sent are a difference too.
    void Finish();

    struct Difference {
        uint64_t frame = 0;  // from 1, in the order sent
        // What differs: "byte 14: sent 0x0a, expected 0x0b", "sent 60 bytes, expected 64 (the
        // first 60 agree)", "sent at 1.000100000 s, expected at 1.000200000 s", "sent, but
        // the golden capture has 4 frames", "not sent: 4 frames were sent".
        std::string what;
        uint32_t handle = 0;  // the configuration that sent it; 0 when none or not sent
    };
    const std::optional<Difference>& First() const { return m_first; }
    uint64_t Sent() const { return m_sent; }
    const std::string& Path() const { return m_path; }

  private:
    // The golden capture's next frame into m_golden; false at its end.
    bool NextGolden();
    void Compare(const TxFrame& sent);

    std::string m_path;
    bool m_compareTimes;
    bool m_microseconds = false;
    std::unique_ptr<PcapFileSource> m_source;
    RxFrame m_golden;
    uint64_t m_sent = 0;
    std::optional<Difference> m_first;
};

}  // namespace orx::il
