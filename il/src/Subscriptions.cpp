/*
 * Runs a host's SQL against its result store and drives its periodic SQL and table-event
 * notifications. Each run first syncs the session's configurations into the store and writes the
 * live link rows, both stamped with the run's time. It then executes the commands with the
 * last-notification placeholder substituted. SQL subscriptions are keyed by port, id and format,
 * table-event ones by port and id, and both count toward one per-host bound. Poll runs them when
 * due, advances their due times and returns the earliest next one. Encoded notifications go to the
 * sink and are dropped when none is set.
 */
#include "Subscriptions.h"

#include <algorithm>
#include <chrono>

#include <orx/framework/NamedLogger.h>
#include <orx/msglib/Codec.h>
#include <orx/msgsets/responder_1.h>

namespace orx::il {

using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;
using orx::framework::LOG_ERROR;

namespace {

constinit orx::framework::NamedLogger g_resultsLog{"il.results"};

// The search resumes after the inserted text, so a replacement containing the pattern is not
// expanded again: "t > %LastNotificationTime%" with "1500" becomes "t > 1500".
std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::string Name(uint32_t port, uint32_t id) {
    // The port is left out when the message has no destination.
    return "subscription " + std::to_string(id) +
           (port == Message::kNoDestination ? std::string() : " of port " + std::to_string(port));
}

void CheckInterval(uint32_t intervalMs, uint32_t port, uint32_t id) {
    if (intervalMs < kMinIntervalMs) {
        throw Refused(Name(port, id) + ": intervalMS " + std::to_string(intervalMs) +
                      " is below the IL's least interval of " + std::to_string(kMinIntervalMs) +
                      " ms");
    }
}

void CheckCommandCount(size_t count) {
    if (count > kSqlMaxCommands) {
        throw SqlError("the request holds " + std::to_string(count) +
                       " commands, past the IL's bound of " + std::to_string(kSqlMaxCommands) +
                       " commands for one request");
    }
}

constexpr const char* kAllColumns =
    "SELECT PrimaryHandle, SecondaryHandle, MatchedRxFrameCount, TxFrameCount, RxFrameRate, "
    "StatsLastModified FROM ResponderProfileResults";

}  // namespace

std::vector<SqlResult> Subscriptions::Run(const std::vector<std::string>& commands, int64_t stamp,
                                          int64_t lastTime) {
    CheckCommandCount(commands.size());
    // Sync comes before the queries so they see the configurations as of `stamp`; without a link
    // source the link table is written empty.
    m_responders.Sync(m_session, m_store, stamp);
    m_store.WriteLinks(m_links ? m_links() : std::vector<LinkView>{}, stamp);
    std::vector<SqlResult> results;
    std::string last = std::to_string(lastTime);
    SqlBudget budget;  // the commands of one request share its bounds
    for (const auto& command : commands)
        results.push_back(m_store.Query(Replace(command, kPlaceholder, last), budget));
    return results;
}

std::vector<Stats_1_bll::commandResult_s> Subscriptions::RunFull(
    const std::vector<std::string>& commands, int64_t stamp, int64_t lastTime) {
    std::vector<Stats_1_bll::commandResult_s> out;
    for (const auto& r : Run(commands, stamp, lastTime))
        out.push_back(ToFullResult(r));
    return out;
}

std::vector<Stats_1_bll::commandResultFaster_s> Subscriptions::RunCompact(
    const std::vector<std::string>& commands, int64_t stamp, int64_t lastTime) {
    std::vector<Stats_1_bll::commandResultFaster_s> out;
    for (const auto& r : Run(commands, stamp, lastTime))
        out.push_back(ToCompactResult(r));
    return out;
}

void Subscriptions::AddSql(uint32_t port, uint32_t id, bool faster, uint32_t intervalMs,
                           std::vector<std::string> commands, int64_t now) {
    CheckInterval(intervalMs, port, id);
    CheckCommandCount(commands.size());
    // The room check applies only to a new key, so replacing an existing subscription does not
    // count toward the bound.
    if (!m_sql.count(Key{port, id, faster}))
        CheckRoom(port, id);
    // A command SQLite or the IL's bounds refuse is refused now rather than failing at every
    // interval.
    SqlBudget budget;
    // The trial run uses 0 for the placeholder and discards its rows. A throw here leaves any
    // existing subscription with this key unchanged.
    for (const auto& command : commands)
        m_store.Query(Replace(command, kPlaceholder, "0"), budget);
    Sql& sub = m_sql[Key{port, id, faster}];
    // Times are in microseconds: a 100 ms interval first falls due 100000 after `now`. With
    // lastTime 0, the first notification selects rows changed since 0. Replacing a subscription
    // resets lastTime and re-enables it.
    sub = Sql{faster, intervalMs, std::move(commands), true, now + int64_t{intervalMs} * 1000, 0};
}

void Subscriptions::CheckRoom(uint32_t port, uint32_t id) const {
    // SQL and table-event subscriptions share the bound, and the check runs before adding, so at
    // most kMaxSubscriptions exist.
    if (m_sql.size() + m_tables.size() >= kMaxSubscriptions) {
        throw Refused(Name(port, id) + ": this host has " + std::to_string(kMaxSubscriptions) +
                      " subscriptions already, the IL's bound for one host");
    }
}

void Subscriptions::DeleteSql(uint32_t port, uint32_t id, bool faster) {
    m_sql.erase(Key{port, id, faster});
}

void Subscriptions::EnableSql(uint32_t port, uint32_t id, bool faster, bool enable, int64_t now) {
    auto it = m_sql.find(Key{port, id, faster});
    if (it == m_sql.end())
        throw Refused("there is no " + Name(port, id));
    // Re-enabling schedules the next run one interval ahead rather than at a due time that passed
    // while it was off. Enabling one that is already enabled keeps its schedule.
    if (enable && !it->second.enabled)
        it->second.due = now + int64_t{it->second.intervalMs} * 1000;
    it->second.enabled = enable;
}

void Subscriptions::AddTable(uint32_t port, uint32_t id, uint32_t intervalMs,
                             const Stats_1_bll::tableEventProperties_s& props, int64_t now) {
    CheckInterval(intervalMs, port, id);
    if (!m_tables.count(TableKey{port, id}))
        CheckRoom(port, id);
    // The checks run in order (interval, room, table name, deleteNotifiedAdded), so the first that
    // fails is the one reported.
    if (props.tableName != ResultStore::kTable) {
        throw Refused(Name(port, id) + ": there is no table \"" + props.tableName +
                      "\" (the IL keeps \"" + ResultStore::kTable + "\")");
    }
    if (props.deleteNotifiedAdded) {
        throw Refused(Name(port, id) +
                      ": deleteNotifiedAdded is not supported (the IL keeps one row per "
                      "configuration until it is removed)");
    }
    // A replaced subscription starts with no rows seen, so its first notification reports every
    // row as added when subscribeAdded is set.
    m_tables[TableKey{port, id}] =
        Table{intervalMs, props, true, now + int64_t{intervalMs} * 1000, {}};
}

void Subscriptions::DeleteTable(uint32_t port, uint32_t id) {
    m_tables.erase(TableKey{port, id});
}

void Subscriptions::EnableTable(uint32_t port, uint32_t id, bool enable, int64_t now) {
    auto it = m_tables.find(TableKey{port, id});
    if (it == m_tables.end())
        throw Refused("there is no table-event " + Name(port, id));
    if (enable && !it->second.enabled)
        it->second.due = now + int64_t{it->second.intervalMs} * 1000;
    it->second.enabled = enable;
}

void Subscriptions::Send(Message& message, uint32_t port) {
    message.set_destination(port);
    // With no sink, as for the local session, the message is built and then dropped.
    if (m_sink)
        m_sink(orx::msglib::encode(message));
}

void Subscriptions::NotifySql(const Key& key, Sql& sub, int64_t stamp) {
    // If Run throws, lastTime stays, so the next due run covers the same window again.
    std::vector<SqlResult> results = Run(sub.commands, stamp, sub.lastTime);
    // lastTime moves even when nothing is sent, so the next run reads only rows changed after this
    // stamp.
    sub.lastTime = stamp;
    // Only changed rows are selected; with none there is nothing to tell.
    bool any = std::any_of(results.begin(), results.end(),
                           [](const SqlResult& r) { return !r.rows.empty(); });
    if (!any)
        return;
    Message m;
    uint32_t id = std::get<1>(key);
    if (sub.faster) {
        std::vector<Stats_1_bll::commandResultFaster_s> out;
        for (const auto& r : results)
            out.push_back(ToCompactResult(r));
        responder_1_bll::create_req_DoSQLNotifyFaster(&m, id, out, true);
    } else {
        std::vector<Stats_1_bll::commandResult_s> out;
        for (const auto& r : results)
            out.push_back(ToFullResult(r));
        responder_1_bll::create_req_DoSQLNotify(&m, id, out, true);
    }
    Send(m, std::get<0>(key));
}

void Subscriptions::NotifyTable(const TableKey& key, Table& sub, int64_t stamp) {
    std::vector<SqlResult> results = Run({kAllColumns}, stamp, 0);
    Stats_1_bll::tableEventData_s data;
    // Six INT64 columns, indexes 0 to 5, matching the six columns of kAllColumns in order.
    for (uint32_t c = 0; c < 6; ++c)
        data.columnOrder.push_back({Stats_1_bll::columnVal_t::INT64, c});
    std::map<int64_t, std::vector<int64_t>> now;
    for (const auto& row : results[0].rows) {
        std::vector<int64_t> values;
        for (const auto& v : row)
            values.push_back(v.integer);
        // Rows are keyed by PrimaryHandle, the first column, so a later row with the same handle
        // replaces an earlier one.
        now[values[0]] = values;
    }
    auto describe = [](int64_t id, const std::vector<int64_t>& values) {
        Stats_1_bll::rowDesc_s d;
        d.rowId = id;
        d.row.int64Values = values;
        return d;
    };
    // A row counts as added when its handle was not seen before, and as modified when any of its
    // six values differ. Each is reported only if its flag is set.
    for (const auto& [id, values] : now) {
        auto before = sub.seen.find(id);
        if (before == sub.seen.end()) {
            if (sub.props.subscribeAdded)
                data.addedRows.push_back(describe(id, values));
        } else if (before->second != values && sub.props.subscribeModified) {
            data.modifiedRows.push_back(describe(id, values));
        }
    }
    if (sub.props.subscribeDeleted) {
        for (const auto& [id, values] : sub.seen) {
            if (!now.count(id))
                data.deletedRowIds.push_back(id);
        }
    }
    // seen is replaced whatever the flags, so a change not subscribed to is not reported by a
    // later notification either.
    sub.seen = std::move(now);
    if (data.addedRows.empty() && data.modifiedRows.empty() && data.deletedRowIds.empty())
        return;
    Message m;
    responder_1_bll::create_req_TableEventNotify(&m, key.second, data, true);
    Send(m, key.first);
}

int64_t Subscriptions::Poll(int64_t now, const std::function<int64_t()>& stamp) {
    int64_t next = INT64_MAX;
    // A subscription that fell more than an interval behind skips the missed ones instead of
    // sending a burst.
    auto advance = [now](int64_t& due, uint32_t intervalMs) {
        // With a 100 ms interval, due 1000000 and now 1350000, due + step is 1100000, still not
        // after now, so due becomes 1450000.
        int64_t step = int64_t{intervalMs} * 1000;
        due += step;
        if (due <= now)
            due = now + step;
    };
    // One round runs the SQL of this host for about one request's time bound at most: what is
    // still due then waits for the next round, so that other hosts' requests are answered in
    // between. Rounds start after the subscription that ran last, so that none is starved.
    const auto roundEnd = std::chrono::steady_clock::now() + SqlBudget::kMaxTime;
    // upper_bound starts just after the key that ran last, even if that key has since been
    // removed. The iterator wraps to the start, and `left` limits the loop to one pass.
    auto it = m_sql.upper_bound(m_lastRun);
    // The emptiness check is needed because an overrun erases entries inside the loop.
    for (size_t left = m_sql.size(); left > 0 && !m_sql.empty(); --left) {
        if (it == m_sql.end())
            it = m_sql.begin();
        const Key key = it->first;
        Sql& sub = it->second;
        // Advancing before the run keeps `it` valid when this entry is erased below.
        ++it;
        if (!sub.enabled)
            continue;
        // A due subscription skipped because the round's time is spent keeps its past due time.
        // That time then sets `next`, so the caller returns at once.
        if (sub.due <= now && std::chrono::steady_clock::now() < roundEnd) {
            m_lastRun = key;
            try {
                NotifySql(key, sub, stamp());
            } catch (const SqlOverrun& e) {
                // It would be stopped again at every interval: it ends here.
                ORX_LOG_ERROR(g_resultsLog,
                              Name(std::get<0>(key), std::get<1>(key)) + " ended: " + e.what());
                m_sql.erase(key);
                // `sub` refers to the erased entry, so the loop moves on without advancing it or
                // reading its due time.
                continue;
            } catch (const std::exception& e) {
                ORX_LOG_ERROR(g_resultsLog,
                              Name(std::get<0>(key), std::get<1>(key)) + ": " + e.what());
            }
            // Failures other than an overrun are logged, and the subscription tries again at its
            // next interval.
            advance(sub.due, sub.intervalMs);
        }
        next = std::min(next, sub.due);
    }
    // Table events have no round time bound: every due one runs.
    for (auto& [key, sub] : m_tables) {
        if (!sub.enabled)
            continue;
        if (sub.due <= now) {
            try {
                NotifyTable(key, sub, stamp());
            } catch (const std::exception& e) {
                ORX_LOG_ERROR(g_resultsLog,
                              "table-event " + Name(key.first, key.second) + ": " + e.what());
            }
            advance(sub.due, sub.intervalMs);
        }
        next = std::min(next, sub.due);
    }
    // INT64_MAX when nothing is enabled.
    return next;
}

}  // namespace orx::il
