#pragma once

// Stops the host's SQL at its deadline from a thread of its own: SQLite then ends the statement
// at its next instruction boundary, even inside a statement whose every step takes long (values
// of tens of megabytes), which a look at the clock between steps cannot. One thread serves every
// database of the process; it sleeps while nothing is armed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

struct sqlite3;

namespace orx::il {

class SqlWatchdog {
  public:
    using Clock = std::chrono::steady_clock;

    static SqlWatchdog& Instance();

    // `db` is interrupted at `deadline` unless disarmed first. After Disarm returns, `db` is
    // never interrupted by this arming.
    uint64_t Arm(sqlite3* db, Clock::time_point deadline);
    void Disarm(uint64_t token);

    // Armed for one run of the host's SQL.
    class Scope {
      public:
        Scope(sqlite3* db, Clock::time_point deadline) : m_token(Instance().Arm(db, deadline)) {}
        ~Scope() { Instance().Disarm(m_token); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        uint64_t m_token;
    };

  private:
    SqlWatchdog();
    ~SqlWatchdog();
    void Run();

    struct Armed {
        sqlite3* db;
        Clock::time_point deadline;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Armed> m_armed;
    uint64_t m_next = 1;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace orx::il
