/*
 * Writes a run's extra tables into an already open results database and later rewrites its run row
 * in place. Small helpers wrap the SQLite calls so that every failure becomes a std::runtime_error
 * naming the table or file, with SQLite's own message appended. WriteRunTables creates and fills
 * four tables in a fixed order, reusing one prepared statement per table for all its rows.
 * UpdateRunRow opens the existing file on its own connection and binds the same seven run values
 * through BindRun that WriteRunTables inserted.
 */
#include "RunRecord.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace frhost {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The message is read from the connection, so it describes the most recent failed call on `db`.
std::string Why(sqlite3* db, const std::string& what) {
    return what + ": " + sqlite3_errmsg(db);
}

void Exec(sqlite3* db, const std::string& sql, const std::string& what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(Why(db, what));
}

Statement Prepare(sqlite3* db, const std::string& sql, const std::string& what) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(Why(db, what));
    return Statement(stmt, &sqlite3_finalize);
}

// SQLITE_TRANSIENT makes SQLite copy the text, which is needed because callers pass temporaries
// such as IsoTime's result.
void Text(sqlite3_stmt* stmt, int index, const std::string& value) {
    sqlite3_bind_text(stmt, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// Any result but SQLITE_DONE throws. Resetting and then clearing the bindings lets the next row
// reuse the statement. Without the clear, a parameter left unbound for a row, such as a PortHandle
// of 0, would keep the previous row's value instead of becoming NULL.
void Step(sqlite3* db, sqlite3_stmt* stmt, const std::string& what) {
    if (sqlite3_step(stmt) != SQLITE_DONE)
        throw std::runtime_error(Why(db, what));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

// The run's values, bound from the first parameter on in the order of the table's columns.
void BindRun(sqlite3_stmt* stmt, const RunRecord& run) {
    // The parameter order must match the column order of CREATE TABLE Run and the SET list in
    // UpdateRunRow.
    Text(stmt, 1, run.scenario);
    Text(stmt, 2, IsoTime(run.start));
    Text(stmt, 3, IsoTime(run.end));
    Text(stmt, 4, ORX_VERSION);
    Text(stmt, 5, run.ending);
    Text(stmt, 6, run.failure);
    sqlite3_bind_int(stmt, 7, run.exitStatus);
}

}  // namespace

// The order of the tests sets precedence: a non-zero exit status wins even when the run was
// interrupted, so (1, true, true) gives "failed". Interrupted in turn beats duration.
std::string RunEnding(int exitStatus, bool interrupted, bool duration) {
    if (exitStatus != 0)
        return "failed";
    if (interrupted)
        return "interrupted";
    return duration ? "duration" : "completed";
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Milliseconds are split into whole seconds for gmtime_r and a remainder for the fraction. For
    // example, 1250 ms gives second 1 and ".250Z".
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    // The 19 characters of the date and time fit the 40-byte buffer. snprintf then appends the
    // five-character fraction at the returned length n.
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

void WriteRunTables(sqlite3* db, const RunTables& tables, const RunRecord& run) {
    // The test port's own table, keyed there by its port index: here ports of several modules
    // share indices, so the host's port name and handle are added.
    const std::string linksTable = "the table LiveInterfaceResults";
    // CREATE TABLE without IF NOT EXISTS throws when the table is already there, so this runs once
    // per database. Tables are written one after another without a transaction, so a failure
    // leaves the earlier tables in place.
    Exec(db,
         "CREATE TABLE LiveInterfaceResults (Port INTEGER NOT NULL, Interface TEXT NOT NULL, "
         "RxFrameCount INTEGER NOT NULL, CaptureDropCount INTEGER NOT NULL, "
         "InterfaceDropCount INTEGER NOT NULL, TxFrameCount INTEGER NOT NULL, "
         "TxFailCount INTEGER NOT NULL, Error TEXT NOT NULL, StatsLastModified INTEGER NOT NULL, "
         "RxTooLongCount INTEGER NOT NULL, InterfaceLossCount INTEGER NOT NULL, "
         "UnmatchedRxFrameCount INTEGER NOT NULL, PortName TEXT NOT NULL, PortHandle INTEGER)",
         linksTable);
    Statement link = Prepare(
        db, "INSERT INTO LiveInterfaceResults VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        linksTable);
    // All rows get the same stamp, the moment the counters were read, in microseconds since the
    // epoch.
    const auto stamp =
        std::chrono::duration_cast<std::chrono::microseconds>(tables.linksRead.time_since_epoch())
            .count();
    for (const LinkRow& r : tables.links) {
        const orx::il::LinkView& l = r.link;
        sqlite3_stmt* s = link.get();
        sqlite3_bind_int64(s, 1, l.port);
        Text(s, 2, l.interface);
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(l.received));
        sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(l.captureDropped));
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(l.interfaceDropped));
        sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(l.transmitted));
        sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(l.transmitFailed));
        Text(s, 8, l.error);
        sqlite3_bind_int64(s, 9, stamp);
        sqlite3_bind_int64(s, 10, static_cast<sqlite3_int64>(l.tooLong));
        sqlite3_bind_int64(s, 11, static_cast<sqlite3_int64>(l.interfaceLosses));
        sqlite3_bind_int64(s, 12, static_cast<sqlite3_int64>(l.unmatched));
        Text(s, 13, r.port);
        // A handle of 0 is left unbound and stored as NULL, since Step cleared the previous row's
        // bindings.
        if (r.portHandle != 0)
            sqlite3_bind_int64(s, 14, r.portHandle);
        Step(db, s, linksTable);
    }

    // Beside the configurations' own table, whose columns stay as they are.
    const std::string answersTable = "the table ResponderAnswerResults";
    Exec(db,
         "CREATE TABLE ResponderAnswerResults (Handle INTEGER PRIMARY KEY, "
         "TurnaroundP50Us REAL NOT NULL, TurnaroundP99Us REAL NOT NULL, "
         "TurnaroundMaxUs REAL NOT NULL, NotSentTooShortCount INTEGER NOT NULL, "
         "NotSentRefusedCount INTEGER NOT NULL, NotSentTooLargeCount INTEGER NOT NULL, "
         "NotSentQueuedAtStopCount INTEGER NOT NULL)",
         answersTable);
    Statement answer = Prepare(
        db, "INSERT INTO ResponderAnswerResults VALUES (?, ?, ?, ?, ?, ?, ?, ?)", answersTable);
    // The map yields rows in ascending handle order. Handle is the primary key, so each
    // configuration appears once.
    for (const auto& [handle, c] : tables.responses) {
        sqlite3_stmt* s = answer.get();
        sqlite3_bind_int64(s, 1, handle);
        // The nanosecond percentiles are stored as fractional microseconds: 1500000 ns becomes
        // 1500.0.
        sqlite3_bind_double(s, 2, static_cast<double>(c.turnaround.p50Ns) / 1000);
        sqlite3_bind_double(s, 3, static_cast<double>(c.turnaround.p99Ns) / 1000);
        sqlite3_bind_double(s, 4, static_cast<double>(c.turnaround.maxNs) / 1000);
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(c.tooShort));
        sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(c.refused));
        sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(c.tooLarge));
        sqlite3_bind_int64(s, 8, static_cast<sqlite3_int64>(c.queuedAtStop));
        Step(db, s, answersTable);
    }

    const std::string unmatchedTable = "the table UnmatchedFrameResults";
    Exec(db,
         "CREATE TABLE UnmatchedFrameResults (PortName TEXT NOT NULL, PortHandle INTEGER, "
         "UnmatchedRxFrameCount INTEGER NOT NULL)",
         unmatchedTable);
    Statement port =
        Prepare(db, "INSERT INTO UnmatchedFrameResults VALUES (?, ?, ?)", unmatchedTable);
    for (const UnmatchedCount& u : tables.unmatched) {
        sqlite3_stmt* s = port.get();
        Text(s, 1, u.port);
        // As in LiveInterfaceResults, a port the scenario does not name (handle 0) gets a NULL
        // PortHandle.
        if (u.portHandle != 0)
            sqlite3_bind_int64(s, 2, u.portHandle);
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(u.frames));
        Step(db, s, unmatchedTable);
    }

    const std::string runTable = "the table Run";
    Exec(db,
         "CREATE TABLE Run (Scenario TEXT NOT NULL, StartTime TEXT NOT NULL, "
         "EndTime TEXT NOT NULL, Version TEXT NOT NULL, Ending TEXT NOT NULL, "
         "Failure TEXT NOT NULL, ExitStatus INTEGER NOT NULL)",
         runTable);
    // Run holds a single row, which UpdateRunRow later rewrites.
    Statement row = Prepare(db, "INSERT INTO Run VALUES (?, ?, ?, ?, ?, ?, ?)", runTable);
    BindRun(row.get(), run);
    Step(db, row.get(), runTable);
}

void UpdateRunRow(const std::string& path, const RunRecord& run) {
    sqlite3* raw = nullptr;
    // SQLITE_OPEN_READWRITE without SQLITE_OPEN_CREATE makes a missing file fail to open instead
    // of creating an empty database.
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    const std::string what = "The end-of-test results file " + path + " could not be updated";
    // SQLite can return a handle even when the open fails, so its message is used and the
    // unique_ptr still closes it. A null handle means no memory could be allocated for the
    // connection.
    if (opened != SQLITE_OK)
        throw std::runtime_error(raw ? Why(raw, what) : what + ": out of memory");
    {
        // There is no WHERE clause, so every row of Run is rewritten. The check that follows
        // requires exactly one. The inner block finalizes the statement before the connection
        // closes.
        Statement row = Prepare(raw,
                                "UPDATE Run SET Scenario = ?, StartTime = ?, EndTime = ?, "
                                "Version = ?, Ending = ?, Failure = ?, ExitStatus = ?",
                                what);
        BindRun(row.get(), run);
        Step(raw, row.get(), what);
    }
    if (sqlite3_changes(raw) != 1)
        throw std::runtime_error(what + ": it has no run row");
}

}  // namespace frhost
