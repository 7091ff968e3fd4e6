/*
 * Replays capture files into ports' engines and collects what those engines send. Each IL gets one
 * FramePump; AddInput attaches a file source to a port's engine, while AddOutput and AddExpect
 * share one sink per IL and port that writes a capture, compares with a golden one, or both. These
 * are set up before Start, which runs every pump to the end of its inputs on one thread. Stop only
 * raises a flag the inputs poll, Wait joins and returns the error text, and the progress readers
 * use relaxed counters.
 */
#include <orx/il/CaptureReplay.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <orx/il/CaptureCompare.h>
#include <orx/il/Diag.h>
#include <orx/il/FramePump.h>
#include <orx/il/IlServer.h>
#include <orx/il/PcapFiles.h>

namespace orx::il {

// A capture being replayed: counts what it gives and stops giving on request.
struct CaptureReplay::Input final : public FrameSource {
    Input(std::string name, uint16_t index, const std::string& path, bool count,
          const std::atomic<bool>& stopFlag, const PortEngine& portEngine)
        : label(std::move(name)),
          port(index),
          engine(portEngine),
          unmatchedBefore(portEngine.Unmatched()),
          file(path),
          total(count ? CountCaptureFrames(path) : 0),
          stop(stopFlag) {}

    size_t Read(RxFrame* frames, size_t max) override {
        // Once stop is set, reads give no frames and AtEnd reports the end, letting the pump
        // finish early.
        if (stop.load(std::memory_order_relaxed))
            return 0;
        size_t n = file.Read(frames, max);
        read.fetch_add(n, std::memory_order_relaxed);
        return n;
    }
    bool AtEnd() const override { return stop.load(std::memory_order_relaxed) || file.AtEnd(); }

    std::string label;
    uint16_t port;
    const PortEngine& engine;
    uint64_t unmatchedBefore;  // the port's unmatched frames before this replay
    PcapFileSource file;
    uint64_t total;
    std::atomic<uint64_t> read{0};
    const std::atomic<bool>& stop;
};

// Where a port's transmissions go: its output capture, its golden capture to compare with, or
// both. Counts what it is given.
struct CaptureReplay::Output final : public FrameSink {
    Output(std::string name, uint16_t index) : label(std::move(name)), port(index) {}

    void Transmit(const TxFrame* frames, size_t count) override {
        if (file)
            file->Transmit(frames, count);
        if (expect)
            expect->Transmit(frames, count);
        written.fetch_add(count, std::memory_order_relaxed);
    }

    std::string label;
    uint16_t port;
    std::unique_ptr<PcapFileSink> file;
    std::unique_ptr<CaptureCompare> expect;
    std::atomic<uint64_t> written{0};
};

CaptureReplay::CaptureReplay() = default;

CaptureReplay::~CaptureReplay() {
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

FramePump& CaptureReplay::PumpOf(IlServer& il) {
    // operator[] makes an empty entry on first use, which gets the IL's pump here.
    auto& pump = m_pumps[&il];
    if (!pump)
        pump = std::make_unique<FramePump>();
    return *pump;
}

void CaptureReplay::AddInput(IlServer& il, uint16_t port, std::string label,
                             const std::string& path, bool countFrames) {
    PortEngine* engine = il.Engine(port);
    if (!engine)
        throw std::runtime_error("port " + label + " is not served by its test port");
    m_inputs.push_back(
        std::make_unique<Input>(std::move(label), port, path, countFrames, m_stop, *engine));
    PumpOf(il).AddSource(*engine, *m_inputs.back());
}

CaptureReplay::Output& CaptureReplay::OutputOf(IlServer& il, uint16_t port, std::string label) {
    // An output and an expect for the same IL and port share one sink, so both see the same
    // frames.
    for (auto& [known, output] : m_outputs) {
        if (known == &il && output->port == port)
            return *output;
    }
    m_outputs.emplace_back(&il, std::make_unique<Output>(std::move(label), port));
    PumpOf(il).AddSink(port, *m_outputs.back().second);
    return *m_outputs.back().second;
}

void CaptureReplay::AddOutput(IlServer& il, uint16_t port, std::string label,
                              const std::string& path) {
    OutputOf(il, port, std::move(label)).file = std::make_unique<PcapFileSink>(path);
}

void CaptureReplay::AddExpect(IlServer& il, uint16_t port, std::string label,
                              const std::string& path, bool compareTimes) {
    OutputOf(il, port, std::move(label)).expect =
        std::make_unique<CaptureCompare>(path, compareTimes);
}

void CaptureReplay::Start() {
    m_thread = std::thread([this] { Run(); });
}

void CaptureReplay::Run() {
    try {
        // The ILs' pumps run one after another, not at the same time.
        for (auto& [il, pump] : m_pumps)
            pump->RunToEnd();
        for (const auto& input : m_inputs)
            m_cut = m_cut || !input->file.AtEnd();
        for (auto& [il, output] : m_outputs) {
            if (output->file)
                output->file->Close();
            // A replay cut short sends less than the golden capture holds: no verdict then.
            if (output->expect && !m_stop)
                output->expect->Finish();
        }
    } catch (const std::exception& e) {
        // An exception from a pump or a file ends the run; its text is what Wait returns.
        m_error = e.what();
    }
    m_done = true;
}

void CaptureReplay::Stop() {
    m_stop = true;
}

std::string CaptureReplay::Wait() {
    if (m_thread.joinable())
        m_thread.join();
    return m_error;
}

std::vector<CaptureReplay::Progress> CaptureReplay::Inputs() const {
    std::vector<Progress> out;
    for (const auto& in : m_inputs)
        out.push_back(Progress{in->label, in->port, in->read.load(std::memory_order_relaxed),
                               in->total, in->engine.Unmatched() - in->unmatchedBefore});
    return out;
}

std::vector<CaptureReplay::Progress> CaptureReplay::Outputs() const {
    std::vector<Progress> out;
    for (const auto& [il, o] : m_outputs)
        out.push_back(Progress{o->label, o->port, o->written.load(std::memory_order_relaxed), 0});
    return out;
}

std::vector<CaptureReplay::Verdict> CaptureReplay::Verdicts() const {
    std::vector<Verdict> out;
    for (const auto& [il, o] : m_outputs) {
        if (o->expect)
            out.push_back(Verdict{o->label, o->expect->Path(), o->expect->Sent(),
                                  o->expect->First(), m_stop.load()});
    }
    return out;
}

// Counts a classic pcap file's records by walking record headers and skipping their data; a file
// that cannot be opened or is not classic pcap counts 0.
uint64_t CountCaptureFrames(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    uint8_t header[24];
    uint64_t frames = 0;
    if (std::fread(header, 1, sizeof header, f) == sizeof header) {
        uint32_t magic;
        std::memcpy(&magic, header, 4);
        // Microsecond and nanosecond magics in either byte order; for a swapped one the record
        // lengths are byte-swapped.
        const bool native = magic == 0xa1b2c3d4 || magic == 0xa1b23c4d;
        const bool swapped = magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1;
        if (native || swapped) {
            // Record headers only: 16 bytes each, the captured length at offset 8.
            std::vector<uint8_t> buffer(1 << 20);
            size_t have = 0, pos = 0;
            uint64_t skip = 0;  // bytes of the current record's data still to pass
            for (;;) {
                size_t avail = have - pos;
                // A skip may span refills: a 3000-byte record with 1000 bytes left in the buffer
                // passes those 1000 now and 2000 after the next read.
                if (skip > 0) {
                    const size_t step = skip < avail ? static_cast<size_t>(skip) : avail;
                    pos += step;
                    skip -= step;
                    avail -= step;
                }
                if (skip == 0 && avail >= 16) {
                    uint32_t caplen;
                    std::memcpy(&caplen, buffer.data() + pos + 8, 4);
                    if (swapped)
                        caplen = __builtin_bswap32(caplen);
                    ++frames;
                    pos += 16;
                    skip = caplen;
                    continue;
                }
                // The unread tail moves to the front before refilling, so a record header split
                // across reads is kept whole.
                std::memmove(buffer.data(), buffer.data() + pos, avail);
                have = avail;
                pos = 0;
                const size_t n = std::fread(buffer.data() + have, 1, buffer.size() - have, f);
                // End of file stops counting; a record header cut short there is not counted.
                if (n == 0)
                    break;
                have += n;
            }
        }
    }
    std::fclose(f);
    return frames;
}

ReplayEndView ReplayEnd(CaptureReplay& replay) {
    ReplayEndView end;
    // Wait comes first so the counters read below are final.
    end.error = replay.Wait();
    end.stopped = replay.Stopped();
    // An ordered map merges inputs and outputs by port number and lists the ports in ascending
    // order.
    std::map<uint16_t, ReplayPortView> ports;
    for (const CaptureReplay::Progress& in : replay.Inputs()) {
        ports[in.port].port = in.port;
        ports[in.port].framesRead = in.frames;
        ports[in.port].unmatched = in.unmatched;
    }
    for (const CaptureReplay::Progress& out : replay.Outputs()) {
        ports[out.port].port = out.port;
        ports[out.port].framesWritten = out.frames;
    }
    for (auto& [port, view] : ports)
        end.ports.push_back(view);
    return end;
}

}  // namespace orx::il
