#pragma once

// Live Linux interfaces through libpcap. A port captures only the frames it receives
// (PCAP_D_IN), so a responder never answers its own transmissions, through libpcap's
// memory-mapped ring (TPACKET_V3: frames arrive in blocks, handed over in batches), and
// transmits batches with sendmmsg on the capture's own socket. LiveRunner (LiveRunner.h)
// drives each port's frames on a thread of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <orx/il/FrameIo.h>
#include <orx/il/PcapFiles.h>

namespace orx::il {

// One interface opened for capture and injection. Read and Transmit may run on different
// threads; Transmit serialises itself (several ports' threads may send on one interface).
class LiveInterface final : public FrameSource, public FrameSink {
  public:
    // The capture ring: holds a burst of about 400,000 small frames while the responders catch up.
    static constexpr size_t kDefaultBufferBytes = size_t{64} << 20;
    static constexpr size_t kMinBufferBytes = size_t{1} << 20;
    // libpcap takes the size as an int.
    static constexpr size_t kMaxBufferBytes = size_t{2047} << 20;
    // How long the kernel holds a partly filled block of the ring before handing it over: the
    // latency a frame may see on a quiet link.
    static constexpr int kBlockTimeoutMs = 1;

    // A capture buffer size given in MiB on a command line ("128"): its bytes. Raises
    // std::invalid_argument saying what is wrong with `text`.
    static size_t ParseBufferMiB(const std::string& text);

    // Raises PcapError naming the interface and libpcap's or the system's reason (no such
    // device, no permission, a buffer size out of bounds).
    explicit LiveInterface(const std::string& name, size_t bufferBytes = kDefaultBufferBytes);
    ~LiveInterface() override;

    const std::string& Name() const { return m_name; }
    // Returns at once: the frames captured so far, up to `max`; timestamps on the system clock.
    // A failed capture (the interface went away) returns 0 from then on and sets Error().
    size_t Read(RxFrame* frames, size_t max) override;
    bool AtEnd() const override { return false; }
    // Frames the system does not take are counted in SendErrors(), never dropped silently;
    // TransmitChecked also says which they were.
    void Transmit(const TxFrame* frames, size_t count) override;
    void TransmitChecked(const TxFrame* frames, size_t count,
                         std::vector<Refusal>& refused) override;
    // Any thread: has the kernel run the loaded eBPF socket filter `programFd` on every frame
    // before it enters the capture ring (it replaces the previous filter at once), or no filter
    // when `programFd` < 0. A capture opened again (Reopen) gets the same filter. Returns ""
    // or why the kernel refused; the caller keeps the program loaded while it is set.
    std::string SetSocketFilter(int programFd);
    // Waits up to `timeoutMs` for a frame to read; false on timeout.
    bool WaitReadable(int timeoutMs);

    // Reads libpcap's drop counters; call on the thread that reads the frames.
    void RefreshCaptureStats();
    // Fails the capture when the interface is down or gone (a capture on an interface set down
    // just reads nothing). Call on the thread that reads the frames, now and then.
    void CheckUp();
    // After a failure: opens the interface again if it exists and is up, and then reads and
    // sends as before (its counters go on from where they were). True when it works again.
    // Call on the thread that reads the frames.
    bool Reopen();

    uint64_t Received() const { return m_received.load(std::memory_order_relaxed); }
    uint64_t CaptureDropped() const { return m_captureDropped.load(std::memory_order_relaxed); }
    uint64_t InterfaceDropped() const { return m_interfaceDropped.load(std::memory_order_relaxed); }
    uint64_t Sent() const { return m_sent.load(std::memory_order_relaxed); }
    uint64_t SendErrors() const { return m_sendErrors.load(std::memory_order_relaxed); }
    bool Failed() const { return m_failed.load(std::memory_order_acquire); }
    // How many times the capture failed (the interface went away or down).
    uint64_t Losses() const { return m_losses.load(std::memory_order_relaxed); }
    // Why the capture failed; "" while it works.
    std::string Error() const;

    // System clock in nanoseconds: the epoch of live frame timestamps.
    static int64_t NowNs();

  private:
    struct Impl;
    void Fail(const std::string& why);

    std::unique_ptr<Impl> m_impl;
    std::string m_name;
    size_t m_bufferBytes;
    std::vector<uint8_t> m_buffer;
    std::vector<uint32_t> m_offsets;
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_captureDropped{0};
    std::atomic<uint64_t> m_interfaceDropped{0};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_sendErrors{0};
    std::atomic<bool> m_failed{false};
    std::atomic<uint64_t> m_losses{0};
    uint64_t m_dropBase[2] = {0, 0};  // drops of the captures before a Reopen
    mutable std::mutex m_errorMutex;
    std::string m_error;
};

}  // namespace orx::il
