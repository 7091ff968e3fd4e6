#pragma once

#include <csignal>

namespace frhost {

// SIGINT and SIGTERM while `frhost run` lives: they end the run instead of the process. The
// first asks the run to stop and save its results; another one ends it at once. The same signal
// again within kRepeatNs of the first is the same request delivered twice and counts once:
// `timeout` signals the program and then its own process group, which holds the program too.
// Installed as soon as the command line says `run`, so that a signal while the plug-ins or the
// scenario load ends the run right after it has started.
class RunSignals {
  public:
    static constexpr long long kRepeatNs = 1000000000;

    // Installs the handlers and forgets earlier signals.
    RunSignals();
    // Puts the handlers back as they were.
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    // The signals counted since the handlers were installed: 0, 1 (stop and save) or more (end
    // at once).
    static int Count();

  private:
    struct sigaction m_int {};
    struct sigaction m_term {};
};

}  // namespace frhost
