#pragma once

// Drives frames from sources through the port engines to the sinks on the calling thread, and
// holds delayed responses until their time (their bytes wait in an AnswerArena, where the
// engine built them, and go to the sink from there). A replay (RunToEnd) merges every source in
// time order, so its output depends only on the input files and the configuration.

#include <cstdint>
#include <memory>
#include <vector>

#include <orx/il/FrameIo.h>
#include <orx/il/PortEngine.h>
#include <orx/il/TxBatch.h>

namespace orx::il {

class FramePump {
  public:
    static constexpr size_t kBatch = 256;

    FramePump();
    ~FramePump();
    FramePump(const FramePump&) = delete;
    FramePump& operator=(const FramePump&) = delete;

    // Frames read from `source` are received on `engine`'s port. Both must outlive the pump.
    void AddSource(PortEngine& engine, FrameSource& source);
    // Responses on `port` go to `sink` (which must outlive the pump); responses for a port with
    // no sink are counted in Unrouted() and dropped.
    void AddSink(uint16_t port, FrameSink& sink);

    // Replays every source to its end in the sources' own time, then transmits the responses
    // still waiting for their delay. Sources must not stall (Read 0 before their end).
    void RunToEnd();

    // One round for sources fed in real time (live interfaces): one batch from each source,
    // then everything due at `nowNs` (the caller's clock, same epoch as the frames') goes out.
    // Returns the frames read.
    size_t Poll(int64_t nowNs);
    // Transmits every response still waiting, whatever its time.
    void Flush();
    // Sends none of the responses still waiting: each is counted as queued at stop by its
    // configuration (a port that closes).
    void Discard();

    // Whether each answer's turnaround is recorded (the default); off only to measure what
    // recording costs.
    void MeasureTurnaround(bool on) { m_measure = on; }

    uint64_t Unrouted() const { return m_unrouted; }
    size_t Waiting() const;

  private:
    struct Input;
    // What a staged frame answers: its configuration and its request's time.
    struct Answer {
        ResponderCounters* counters;
        int64_t rxNs;
    };
    void Deliver(TxBatch& batch, int64_t nowNs);
    // Sends what is due at `nowNs`; `batch`: the one being delivered, whose due responses
    // were queued with their bytes left in it.
    void Release(int64_t nowNs, const TxBatch* batch = nullptr);
    // Sends the staged frames.
    void Send();

    std::vector<std::unique_ptr<Input>> m_inputs;
    std::vector<FrameSink*> m_sinks;  // by port index
    TxBatch m_batch;
    std::vector<TxFrame> m_staging;
    std::vector<Answer> m_answers;  // beside m_staging
    std::vector<FrameSink::Refusal> m_refused;
    struct Queue;
    std::unique_ptr<Queue> m_queue;
    uint64_t m_unrouted = 0;
    // Fed in real time (Poll): an answer's turnaround is read on the system clock when it has
    // been sent; in a replay it is its scheduled time less its request's.
    bool m_realTime = false;
    bool m_measure = true;
};

}  // namespace orx::il
