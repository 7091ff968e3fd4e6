// The IL's SQL under hostile requests: only reads of the result table run, within bounds of
// time, rows and bytes; every refusal is a fault that says what was refused, and the IL keeps
// answering and keeping its table afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <orx/il/LinkTable.h>
#include "IlTestSupport.h"
#include "Programs.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;

namespace {

// SQLite reads its temporary directory once, as it starts: before any test port exists. It
// unlinks its temporary files as it makes them; a watch on the directory still sees them.
struct SqliteTempDir {
    std::string path = ::testing::TempDir() + "sql-guard-sqlite-tmp-" + std::to_string(::getpid());
    SqliteTempDir() {
        std::filesystem::create_directories(path);
        ::setenv("SQLITE_TMPDIR", path.c_str(), 1);
    }
    ~SqliteTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
} gSqliteTemp;

const std::string kOnlyReads =
    " is not allowed (the IL runs only reads of ResponderProfileResults and "
    "LiveInterfaceResults)";

class SqlGuardTest : public IlTest {
  protected:
    Message Sql(const std::vector<std::string>& commands) {
        Message m;
        create_req_DoSQLFaster(&m, commands, true);
        return Call(m);
    }
    static std::string Fault(const Message& r) {
        if (r.get_msg_type() != TMT_FAILED_RESPONSE)
            return "(not a fault)";
        EXPECT_EQ(r.get_member_int32(TMG_MEMBERS, "faultCode"), FAULT_SQL);
        return r.get_member_string(TMG_MEMBERS, "faultString");
    }

    testsupport::TestDir dir;
};

TEST_F(SqlGuardTest, AnythingButAReadOfTheTableIsRefusedByName) {
    Configure(0, {Config(12, "udp", {})});
    const std::string attached = dir / "attached.db", vacuumed = dir / "vacuumed.db";
    // Every request that carries SQL refuses alike; a refused subscription does not exist.
    const std::string attach = "ATTACH DATABASE '" + attached + "' AS a";
    std::vector<Message> requests(6);
    create_req_DoSQLFaster(&requests[0], {attach}, true);
    create_req_DoSQL(&requests[1], {attach}, true);
    create_req_DoSQLDatabase(&requests[2], "results", {attach}, true);
    create_req_DoSQLDatabaseFaster(&requests[3], "results", {"SELECT 1", attach}, true);
    create_req_RequestDoSQLNotification(&requests[4], 3, 100, {attach}, true);
    create_req_RequestDoSQLNotificationFaster(&requests[5], 4, 100, {attach}, true);
    for (const Message& m : requests) {
        EXPECT_EQ(Fault(Call(m)), m.get_request_name() + ": SQL \"" + attach +
                                      "\" is refused: ATTACH of \"" + attached + "\"" + kOnlyReads);
    }
    Message enable;
    create_req_EnableDoSQLNotificationFaster(&enable, 4, false, true);
    EXPECT_EQ(Call(enable).get_msg_type(), TMT_FAILED_RESPONSE);
    EXPECT_EQ(il->PollNotifications(), IlServer::kNever);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DETACH DATABASE main", "DETACH of main"},
        {"PRAGMA table_info(ResponderProfileResults)", "PRAGMA table_info"},
        {"PRAGMA writable_schema = 1", "PRAGMA writable_schema"},
        {"INSERT INTO ResponderProfileResults VALUES (99, 0, 0, 0, 0, 0)",
         "INSERT into ResponderProfileResults"},
        {"UPDATE ResponderProfileResults SET TxFrameCount = 5",
         "UPDATE of ResponderProfileResults"},
        {"DELETE FROM ResponderProfileResults", "DELETE from ResponderProfileResults"},
        {"CREATE TABLE t (x)", "CREATE TABLE t"},
        {"CREATE INDEX i ON ResponderProfileResults (TxFrameCount)", "CREATE INDEX i"},
        {"CREATE VIEW v AS SELECT 1", "CREATE VIEW v"},
        {"DROP TABLE ResponderProfileResults", "DROP TABLE ResponderProfileResults"},
        {"ALTER TABLE ResponderProfileResults ADD COLUMN y", "ALTER TABLE ResponderProfileResults"},
        {"CREATE TEMP TABLE t (x)", "CREATE TEMP TABLE t"},
        {"CREATE TEMP VIEW v AS SELECT 1", "CREATE TEMP VIEW v"},
        {"BEGIN", "BEGIN (a transaction)"},
        {"SAVEPOINT s", "SAVEPOINT s"},
        {"SELECT * FROM sqlite_master", "reading sqlite_master"},
        {"SELECT count(*) FROM sqlite_master", "reading sqlite_master"},
        {"SELECT * FROM json_each('[1]')", "reading json_each"},
        {"VACUUM INTO '" + vacuumed + "'", "VACUUM"},
        {"REINDEX", "REINDEX"},
        {"ANALYZE", "ANALYZE"},
        {"DELETE FROM LiveInterfaceResults", "DELETE from LiveInterfaceResults"},
        // A later statement of one command is judged on its own.
        {"SELECT 1; DELETE FROM ResponderProfileResults", "DELETE from ResponderProfileResults"},
    };
    for (const auto& [sql, what] : cases) {
        std::string fault = Fault(Sql({sql}));
        EXPECT_NE(fault.find("\" is refused: " + what + kOnlyReads), std::string::npos)
            << sql << "\n  " << fault;
    }
    // Nothing was created, and the table and the IL's upkeep of it are as they were.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    Configure(0, {Config(15, "udp", {})});
    ASSERT_EQ(Call(Request(0, create_req_RemoveResponder, {12})).get_msg_type(), TMT_RESPONSE);
    // Only SQLite's own sqlite_ names are refused; the user's "sqlitex" is not one.
    EXPECT_EQ(Ints("WITH sqlitex AS (SELECT PrimaryHandle FROM ResponderProfileResults) "
                   "SELECT PrimaryHandle, (SELECT count(*) FROM sqlitex) FROM sqlitex"),
              (std::vector<std::vector<int64_t>>{{15, 1}}));
}

// The live-interface table follows what the IL's link table holds at each request: a row is
// stamped anew only when its values changed, and a port that is no longer held goes. The
// diagnostic reports the same.
TEST_F(SqlGuardTest, TheLiveInterfaceTableHoldsWhatTheLinkTableHolds) {
    std::vector<LinkView> links = {{0, "va", 10, 3, 1, 9, 1, ""},
                                   {1, "vb", 5, 0, 0, 5, 0, "capture failed: gone"}};
    for (const LinkView& link : links)
        il->LiveLinks().Write(link);
    const std::string query =
        "SELECT Port, RxFrameCount, CaptureDropCount, InterfaceDropCount, TxFrameCount, "
        "TxFailCount, StatsLastModified, Interface, Error FROM LiveInterfaceResults ORDER BY Port";
    // A row as one line: its numbers but the stamp, then its texts; the stamps by port.
    std::map<int64_t, int64_t> stamps;
    auto rows = [&] {
        std::vector<std::string> out;
        Message r = Sql({query});
        std::vector<Stats_1_bll::commandResultFaster_s> results;
        Stats_1_bll::parse_resp_DoSQLFaster(&r, &results);
        for (const auto& row : results.at(0).rows) {
            std::string line;
            for (size_t i = 0; i < row.int64Values.size(); ++i)
                line += i == 6 ? "" : std::to_string(row.int64Values[i]) + " ";
            out.push_back(line + row.stringValues[0] + " " + row.stringValues[1]);
            stamps[row.int64Values[0]] = row.int64Values[6];
        }
        return out;
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"0 10 3 1 9 1 va ",
                                                "1 5 0 0 5 0 vb capture failed: gone"}));
    const int64_t first = stamps[0], second = stamps[1];
    links[0].captureDropped = 7;
    links.pop_back();
    il->LiveLinks().Write(links[0]);
    il->LiveLinks().Remove(1);
    EXPECT_EQ(rows(), std::vector<std::string>{"0 10 7 1 9 1 va "});
    EXPECT_GT(stamps[0], first);
    EXPECT_GE(stamps[0], second);
    const int64_t changed = stamps[0];
    rows();
    EXPECT_EQ(stamps[0], changed) << "unchanged rows keep their stamp";

    Message show;
    diag::CreateLinksRequest(&show);
    EXPECT_EQ(diag::ParseLinksResponse(Call(show)), links);
    il->LiveLinks().Remove(0);
    EXPECT_TRUE(diag::ParseLinksResponse(Call(show)).empty());
    EXPECT_TRUE(Ints(query).empty());
}

TEST_F(SqlGuardTest, ARunawayQueryEndsWithinTheTimeBoundAndTheIlKeepsAnswering) {
    Configure(0, {Config(12, "udp", {})});
    const std::string forever =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    auto begin = std::chrono::steady_clock::now();
    std::string fault = Fault(Sql({forever}));
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(fault, "responder_1.DoSQLFaster: SQL \"" + forever +
                         "\" is stopped: it ran past the IL's bound of 2000 ms for the SQL of one "
                         "request");
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));

    EXPECT_EQ(Ints("SELECT PrimaryHandle FROM ResponderProfileResults"),
              (std::vector<std::vector<int64_t>>{{12}}));
}

TEST_F(SqlGuardTest, ResultsPastTheRowAndByteBoundsAreRefused) {
    auto count = [](size_t n, const char* what = "x") {
        return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT " +
               std::to_string(n) + ") SELECT " + what + " FROM c";
    };
    const std::string rowBound = "is stopped: its results pass the IL's bound of " +
                                 std::to_string(kSqlMaxRows) + " rows for one request";
    EXPECT_EQ(Ints(count(kSqlMaxRows)).size(), kSqlMaxRows);
    EXPECT_NE(Fault(Sql({count(kSqlMaxRows + 1)})).find(rowBound), std::string::npos);
    // The commands of one request share the bound.
    const size_t half = kSqlMaxRows / 2 + 1;
    EXPECT_NE(Fault(Sql({count(half), count(half)})).find(rowBound), std::string::npos);

    // 70 blobs of 1 MB pass 64 MiB; a single value that large is refused by SQLite itself.
    EXPECT_NE(Fault(Sql({count(70, "zeroblob(1000000)")}))
                  .find("is stopped: its results pass the IL's bound of 64 MiB for one request"),
              std::string::npos);
    EXPECT_NE(Fault(Sql({"SELECT zeroblob(100000000)"}))
                  .find("is stopped: one of its values passes the IL's bound of 64 MiB for one "
                        "request (string or blob too big)"),
              std::string::npos);

    // A subscription past a bound is refused when it is asked for.
    Message m;
    create_req_RequestDoSQLNotificationFaster(&m, 5, 100, {count(kSqlMaxRows + 1)}, true);
    EXPECT_NE(Fault(Call(m)).find(rowBound), std::string::npos);
    EXPECT_EQ(Ints("SELECT 1").size(), 1u);
}

// Statements whose single steps are long (values of tens of megabytes) or that sort more than
// fits in memory are stopped within the time bound, and SQLite writes nothing to its temporary
// directory on the way: sorts stay in memory, within the IL's memory bound.
TEST_F(SqlGuardTest, LongStepsAndHugeSortsAreStoppedInTimeWithoutTemporaryFiles) {
    const int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, gSqliteTemp.path.c_str(), IN_CREATE | IN_MODIFY), 0);

    const std::string counter =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) ";
    for (const std::string& sql :
         {std::string("WITH RECURSIVE r(n, b) AS (SELECT 1, zeroblob(60000000) UNION ALL "
                      "SELECT n + 1, b FROM r) SELECT count(*) FROM r"),
          counter + "SELECT randomblob(10000) FROM c ORDER BY 1",
          counter + "SELECT x FROM c ORDER BY random()"}) {
        const auto begin = std::chrono::steady_clock::now();
        const std::string fault = Fault(Sql({sql}));
        const auto took = std::chrono::steady_clock::now() - begin;
        // Stopped by its time or by the memory it asks for, whichever comes first.
        const bool timed =
            fault.find("\" is stopped: it ran past the IL's bound of 2000 ms") != std::string::npos;
        const bool memory =
            fault.find("\" is stopped: it needs more than the IL's bound of") != std::string::npos;
        EXPECT_TRUE(timed || memory) << fault;
        // A hang fails; how fast it stops is measured by bench_sql.
        EXPECT_LT(took, std::chrono::seconds(10)) << sql;
    }
    pollfd ready{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "SQLite wrote to " << gSqliteTemp.path;
    ::close(watch);
    EXPECT_EQ(Ints("SELECT 1"), (std::vector<std::vector<int64_t>>{{1}}));
}

// Only plain functions of values run; the refusal names the function (or the table-valued
// function) refused.
TEST_F(SqlGuardTest, OnlyListedFunctionsRunAndRefusalsNameWhatWasRefused) {
    EXPECT_EQ(Ints("SELECT abs(-2), length(upper('ab')), count(*), max(1, 3), "
                   "CAST(strftime('%Y', '2020-01-02') AS INTEGER), row_number() OVER ()"),
              (std::vector<std::vector<int64_t>>{{2, 2, 1, 3, 2020, 1}}));
    const std::string functions =
        " is not allowed (the IL runs only plain SQL functions of values: text, numbers, dates, "
        "aggregates and windows)";
    for (const auto& [sql, what] : std::vector<std::pair<std::string, std::string>>{
             {"SELECT hex(fts3_tokenizer('simple'))", "the function fts3_tokenizer"},
             {"SELECT load_extension('/tmp/x.so')", "the function load_extension"},
             {"SELECT sqlite_compileoption_get(0)", "the function sqlite_compileoption_get"}}) {
        EXPECT_EQ(Fault(Sql({sql})),
                  "responder_1.DoSQLFaster: SQL \"" + sql + "\" is refused: " + what + functions);
    }
    const std::string pragma = "SELECT name FROM pragma_function_list";
    EXPECT_EQ(Fault(Sql({pragma})), "responder_1.DoSQLFaster: SQL \"" + pragma +
                                        "\" is refused: reading pragma_function_list" + kOnlyReads);
}

TEST_F(SqlGuardTest, ARequestPastTheCommandBoundIsRefusedWhole) {
    std::vector<std::string> commands(kSqlMaxCommands, "SELECT 1");
    Message ok = Sql(commands);
    EXPECT_EQ(ok.get_msg_type(), TMT_RESPONSE);
    commands.push_back("SELECT 1");
    EXPECT_EQ(Fault(Sql(commands)),
              "responder_1.DoSQLFaster: the request holds " + std::to_string(kSqlMaxCommands + 1) +
                  " commands, past the IL's bound of " + std::to_string(kSqlMaxCommands) +
                  " commands for one request");
    Message sub;
    create_req_RequestDoSQLNotificationFaster(&sub, 1, 100, commands, true);
    EXPECT_NE(Fault(Call(sub)).find("past the IL's bound of"), std::string::npos);
}

}  // namespace
