#include "SqlWatchdog.h"

#include <sqlite3.h>

namespace orx::il {

SqlWatchdog& SqlWatchdog::Instance() {
    static SqlWatchdog watchdog;
    return watchdog;
}

SqlWatchdog::SqlWatchdog() : m_thread([this] { Run(); }) {}

SqlWatchdog::~SqlWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

uint64_t SqlWatchdog::Arm(sqlite3* db, Clock::time_point deadline) {
    uint64_t token;
    {
        std::lock_guard lock(m_mutex);
        token = m_next++;
        m_armed.emplace(token, Armed{db, deadline});
    }
    m_changed.notify_all();
    return token;
}

void SqlWatchdog::Disarm(uint64_t token) {
    // Interrupts happen under the lock: once this has it, no interrupt of this arming follows.
    std::lock_guard lock(m_mutex);
    m_armed.erase(token);
}

void SqlWatchdog::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_armed.empty()) {
            m_changed.wait(lock);
            continue;
        }
        auto earliest = m_armed.begin();
        for (auto it = m_armed.begin(); it != m_armed.end(); ++it) {
            if (it->second.deadline < earliest->second.deadline)
                earliest = it;
        }
        // A copy: the wait lets go of the lock, and the arming may be gone when it wakes.
        const Clock::time_point deadline = earliest->second.deadline;
        if (Clock::now() < deadline) {
            m_changed.wait_until(lock, deadline);
            continue;
        }
        // Safe from any thread while the database is open; it is, until Disarm.
        sqlite3_interrupt(earliest->second.db);
        m_armed.erase(earliest);
    }
}

}  // namespace orx::il
