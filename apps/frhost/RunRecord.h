#pragma once

// What frhost run adds to the end-of-test results file: the live ports' counters and a row
// saying which run it was and how it ended.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "RunDisplay.h"

struct sqlite3;

namespace frhost {

// One run as the end-of-test file's table "Run" records it.
struct RunRecord {
    std::string scenario;  // the scenario file, as an absolute path
    std::chrono::system_clock::time_point start, end;
    std::string ending;   // completed, duration, interrupted or failed
    std::string failure;  // the failure the run printed; empty when none
    int exitStatus = 0;
    bool operator==(const RunRecord&) const = default;
};

// How a run ended, in the words of the table "Run": failed (a non-zero exit status), else
// interrupted (a signal), duration (--duration passed) or completed (its traffic done).
std::string RunEnding(int exitStatus, bool interrupted, bool duration);

// A time as ISO 8601 in UTC with milliseconds ("2026-12-13T21:01:08.250Z"), which SQLite's date
// functions read.
std::string IsoTime(std::chrono::system_clock::time_point time);

// What a run's end-of-test file holds beside its configurations' results.
struct RunTables {
    std::vector<LinkRow> links;
    std::chrono::system_clock::time_point linksRead;
    ResponseCounts responses;
    std::vector<UnmatchedCount> unmatched;
};

// Writes into `db` the tables
// - "LiveInterfaceResults": the columns of the test port's table of that name, then PortName
//   and PortHandle; StatsLastModified is `linksRead` in microseconds since the epoch;
// - "ResponderAnswerResults": one row per configuration of `responses`, Handle (as in the table
//   Names), then kResponseColumns;
// - "UnmatchedFrameResults": PortName, PortHandle, UnmatchedRxFrameCount, one row per port of
//   `unmatched`;
// - "Run": Scenario, StartTime, EndTime, Version, Ending, Failure, ExitStatus.
// Raises std::runtime_error saying which table could not be written.
void WriteRunTables(sqlite3* db, const RunTables& tables, const RunRecord& run);

// Rewrites the row of the table "Run" in the end-of-test file at `path` (a run whose ending
// changed after the file was saved). Raises std::runtime_error naming the file when it cannot.
void UpdateRunRow(const std::string& path, const RunRecord& run);

}  // namespace frhost
