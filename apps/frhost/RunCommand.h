#pragma once

#include <map>
#include <string>

#include <orx/il/LiveRunner.h>
#include <orx/transport/CurveKeys.h>
#include "Replay.h"

namespace frhost {

// `frhost run`: the main job.
struct RunOptions {
    std::string scenario;
    ReplayFiles files;                             // --rx (inputs) and --tx (outputs)
    std::map<std::string, std::string> ifaces;     // --iface: port name -> interface name
    std::map<std::string, size_t> captureBuffers;  // --capture-buffer: port name -> bytes
    std::map<std::string, orx::il::XdpMode> xdp;   // --xdp: port name -> mode (default auto)
    double durationS = -1;                         // --duration; negative: not given
    unsigned intervalMs = 1000;                    // --interval
    std::string results;                           // --results FILE.json|FILE.csv
    std::string resultsDb;                         // --results-db FILE
    bool quiet = false;                            // --quiet
    bool takeOver = false;                         // --take-over
    uint64_t traceFrames = 0;                      // --trace: frames traced per in-process port
    std::map<std::string, std::string> unmatched;  // --unmatched: port name -> capture
    uint64_t unmatchedLimit = 10000;               // --unmatched-limit
    orx::transport::CurveKeyPair clientKey;        // --curve-key; empty: a fresh key per connection
};

// Loads, validates, applies, subscribes the results over the project, starts the responders
// through the protocol module, feeds the traffic and shows the counters while it runs; at the
// end (replays done and --duration passed, every live port in process ended, or a signal
// counted by RunSignals, which the caller installs first) stops through the protocol,
// refreshes and saves the results; a live port that lost frames says so in the final line.
// Returns the program's exit status: 0, 1 (validation, apply, start or traffic failed, a live
// port ended early), 2 (scenario or file unusable), 64 (no traffic source), 130 (ended by a
// second signal).
int RunCommand(const RunOptions& options);

}  // namespace frhost
