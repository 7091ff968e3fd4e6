/*
 * Keeps the IL's counters in an in-memory SQLite database and runs the host's SQL over it within
 * set bounds. The constructor creates the two result tables and prepares the four write and delete
 * statements held in Statements. It then sets the length, attach, defensive and heap limits and
 * installs Authorize with the Guard as its data. Write, Remove and WriteLinks step those prepared
 * statements while the guard is inactive, so the authorizer passes them. Query keeps the guard
 * active, prepares each statement of the host's SQL in turn, refuses any statement the guard
 * noted, and steps only SELECTs, charging rows and bytes to the shared SqlBudget.
 */
#include "ResultStore.h"

#include <sqlite3.h>

#include <cctype>

#include "SqlWatchdog.h"

namespace orx::il {

// Held through a raw pointer by ResultStore; every handle is finalized in the destructor, or in
// the constructor when a later step fails.
struct ResultStore::Statements {
    sqlite3_stmt* write = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* writeLink = nullptr;
    sqlite3_stmt* removeLink = nullptr;
};

// What the authorizer sees while the host's SQL is prepared; the IL's own statements pass while
// `active` is false.
struct ResultStore::Guard {
    // Set only by the Active scope inside Query; while false, Authorize answers SQLITE_OK to
    // everything.
    bool active = false;
    // Of the statement being prepared:
    bool select = false;
    bool functionRefused = false;  // `refused` names a function
    std::string refused;           // the first action refused outright
    std::string internalRefused;   // the first touch of SQLite's own tables (a DDL's bookkeeping)

    // Called before each prepare, so that what was noted for one statement never carries over to
    // the next statement of the same SQL.
    void NextStatement() {
        select = false;
        functionRefused = false;
        refused.clear();
        internalRefused.clear();
    }
};

namespace {

constexpr const char* kOnlyReads =
    " is not allowed (the IL runs only reads of ResponderProfileResults and "
    "LiveInterfaceResults)";
constexpr const char* kOnlyListedFunctions =
    " is not allowed (the IL runs only plain SQL functions of values: text, numbers, dates, "
    "aggregates and windows)";
// What SQLite may take of the process's memory in all: a sort or a common table expression
// that needs more fails cleanly instead of growing without end. Temporary data stays in memory
// (temp_store=MEMORY), so nothing is ever written to the temporary directory.
constexpr sqlite3_int64 kSqlHeapLimit = sqlite3_int64{512} << 20;

// The functions the host's SQL may call: each works on the values it is given and nothing
// else (no extensions, no addresses, no look at SQLite's own state).
bool IsAllowedFunction(const char* name) {
    // Matched without regard to case, so UPPER and upper both pass; the list is consulted only
    // while statements are prepared, not once per row.
    static const char* const kAllowed[] = {
        // Scalars
        "abs", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex", "ifnull", "iif",
        "instr", "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif",
        "octet_length", "printf", "quote", "random", "randomblob", "replace", "round", "rtrim",
        "sign", "soundex", "substr", "substring", "trim", "typeof", "unhex", "unicode", "unlikely",
        "upper", "zeroblob",
        // Aggregates
        "avg", "count", "group_concat", "string_agg", "sum", "total",
        // Dates and times
        "date", "time", "datetime", "julianday", "strftime", "unixepoch", "timediff",
        // Windows
        "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead",
        "first_value", "last_value", "nth_value",
        // Mathematics
        "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos",
        "cosh", "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow",
        "power", "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc",
        // JSON values
        "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object",
        "json_patch", "json_quote", "json_remove", "json_replace", "json_set", "json_type",
        "json_valid", "json_group_array", "json_group_object"};
    // SQLite passes the function's name in a2; a missing name is refused.
    if (name == nullptr)
        return false;
    for (const char* allowed : kAllowed) {
        if (sqlite3_stricmp(name, allowed) == 0)
            return true;
    }
    return false;
}

// A table-valued function of SQLite's own (pragma_function_list and the like) named in the
// statement: its use first touches SQLite's schema, which is what the refusal would otherwise
// name.
std::string PragmaFunctionIn(const char* sql) {
    const std::string text = sql ? sql : "";
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = lower.find("pragma_"); at != std::string::npos;
         at = lower.find("pragma_", at + 1)) {
        // Skips a match inside a longer identifier, e.g. "my_pragma_x", where the character before
        // it is '_'.
        if (at > 0 &&
            (std::isalnum(static_cast<unsigned char>(lower[at - 1])) || lower[at - 1] == '_'))
            continue;
        size_t end = at;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        return text.substr(at, end - at);
    }
    return "";
}

bool Same(const char* a, const char* b) {
    // A null on either side never matches, so an argument that SQLite leaves null is never taken
    // for a table name.
    return a && b && sqlite3_stricmp(a, b) == 0;
}

// SQLite's own tables (the schema, ANALYZE's statistics): a name users cannot give.
bool IsInternalTable(const char* name) {
    // Case-insensitive test of the first seven characters: "SQLITE_master" and "sqlite_stat1" both
    // count.
    return name && sqlite3_strnicmp(name, "sqlite_", 7) == 0;
}

std::string Str(const char* text) {
    return text ? text : "";
}

// The refused action in the words of SQL.
std::string DescribeAction(int action, const char* a1, const char* a2) {
    // For most actions a1 carries the object's name. The function, ALTER TABLE and SAVEPOINT cases
    // take their name from a2, and for a transaction a1 is the operation, e.g. "BEGIN (a
    // transaction)".
    const std::string name = Str(a1);
    switch (action) {
        case SQLITE_ATTACH:
            return "ATTACH of \"" + name + "\"";
        case SQLITE_DETACH:
            return "DETACH of " + name;
        case SQLITE_PRAGMA:
            return "PRAGMA " + name;
        case SQLITE_INSERT:
            return "INSERT into " + name;
        case SQLITE_UPDATE:
            return "UPDATE of " + name;
        case SQLITE_DELETE:
            return "DELETE from " + name;
        case SQLITE_READ:
            return "reading " + name;
        case SQLITE_FUNCTION:
            return "the function " + Str(a2);
        case SQLITE_CREATE_INDEX:
            return "CREATE INDEX " + name;
        case SQLITE_CREATE_TABLE:
            return "CREATE TABLE " + name;
        case SQLITE_CREATE_TEMP_INDEX:
            return "CREATE TEMP INDEX " + name;
        case SQLITE_CREATE_TEMP_TABLE:
            return "CREATE TEMP TABLE " + name;
        case SQLITE_CREATE_TEMP_TRIGGER:
            return "CREATE TEMP TRIGGER " + name;
        case SQLITE_CREATE_TEMP_VIEW:
            return "CREATE TEMP VIEW " + name;
        case SQLITE_CREATE_TRIGGER:
            return "CREATE TRIGGER " + name;
        case SQLITE_CREATE_VIEW:
            return "CREATE VIEW " + name;
        case SQLITE_CREATE_VTABLE:
            return "CREATE VIRTUAL TABLE " + name;
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TEMP_INDEX:
            return "DROP INDEX " + name;
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_TABLE:
            return "DROP TABLE " + name;
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_TEMP_TRIGGER:
            return "DROP TRIGGER " + name;
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_TEMP_VIEW:
            return "DROP VIEW " + name;
        case SQLITE_DROP_VTABLE:
            return "DROP VIRTUAL TABLE " + name;
        case SQLITE_ALTER_TABLE:
            return "ALTER TABLE " + Str(a2);
        case SQLITE_TRANSACTION:
            return name + " (a transaction)";
        case SQLITE_SAVEPOINT:
            return "SAVEPOINT " + Str(a2);
        case SQLITE_ANALYZE:
            return "ANALYZE";
        case SQLITE_REINDEX:
            return "REINDEX";
        default:
            // An unlisted action keeps its numeric code, so the refusal still says which action
            // was met.
            return "this statement (authorizer action " + std::to_string(action) + ")";
    }
}

// Lets the host's SQL read the result table and nothing else. A DDL statement first touches
// SQLite's own tables: that is only noted, so that the refusal names the statement itself.
// Nothing that was noted or denied is ever stepped.
int Authorize(void* data, int action, const char* a1, const char* a2, const char* db, const char*) {
    // data is the Guard given to sqlite3_set_authorizer in the constructor, owned by the store for
    // its whole life.
    auto& guard = *static_cast<ResultStore::Guard*>(data);
    if (!guard.active)
        return SQLITE_OK;
    switch (action) {
        case SQLITE_SELECT:
            guard.select = true;
            return SQLITE_OK;
        case SQLITE_RECURSIVE:  // a recursive common table expression: bounded in time
            return SQLITE_OK;
        case SQLITE_READ:
            // Only the two result tables of the main database may be read. The same names in the
            // temp schema fall through to the refusal below.
            if ((Same(a1, ResultStore::kTable) || Same(a1, ResultStore::kLinkTable)) &&
                (db == nullptr || Same(db, "main")))
                return SQLITE_OK;
            // No column read: a common table expression named in FROM, whose own reads are
            // authorized one by one.
            if (a2 && *a2 == '\0' && !IsInternalTable(a1))
                return SQLITE_OK;
            // A read that fails both checks goes on to the internal-table test and then the
            // refusal.
            break;
        case SQLITE_FUNCTION:
            if (IsAllowedFunction(a2))
                return SQLITE_OK;
            // Only the first refusal is kept, so the message names the earliest problem in the
            // statement; every later function is still denied.
            if (guard.refused.empty()) {
                guard.refused = DescribeAction(action, a1, a2);
                guard.functionRefused = true;
            }
            return SQLITE_DENY;
        default:
            break;
    }
    // These actions name a table in a1, so they alone are tested against SQLite's own tables.
    const bool tableAction = action == SQLITE_INSERT || action == SQLITE_UPDATE ||
                             action == SQLITE_DELETE || action == SQLITE_READ ||
                             action == SQLITE_CREATE_TABLE;
    if (tableAction && IsInternalTable(a1)) {
        // Let the prepare go on to the statement's own action (it stops at any answer but
        // OK); the statement is refused all the same before it runs.
        if (guard.internalRefused.empty())
            guard.internalRefused = DescribeAction(action, a1, a2);
        return SQLITE_OK;
    }
    // Anything not granted above is denied. SQLite then fails the prepare, but Query reports
    // guard.refused instead of SQLite's own message.
    if (guard.refused.empty())
        guard.refused = DescribeAction(action, a1, a2);
    return SQLITE_DENY;
}

// The statement's leading keyword, to name a statement that asked the authorizer nothing.
std::string Keyword(const char* sql) {
    // Used when the guard saw no SELECT: "  vacuum;" gives "VACUUM", and SQL that starts with no
    // letter gives "this statement".
    std::string word;
    const char* p = sql ? sql : "";
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    while (std::isalpha(static_cast<unsigned char>(*p)))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
    return word.empty() ? "this statement" : word;
}

// The SQL as quoted in fault texts: long texts (handle lists) are cut.
std::string Quoted(const std::string& sql) {
    // A 500-byte SQL, for example, is shown as its first 200 bytes followed by ...\" (500 bytes).
    constexpr size_t kShown = 200;
    if (sql.size() <= kShown)
        return "SQL \"" + sql + "\"";
    return "SQL \"" + sql.substr(0, kShown) + "...\" (" + std::to_string(sql.size()) + " bytes)";
}

// Marks the host's SQL as running for the guard; the IL's own statements pass again after.
struct Active {
    // The destructor clears guard.active on every way out of Query, thrown errors included.
    ResultStore::Guard& guard;
    explicit Active(ResultStore::Guard& g) : guard(g) { guard.active = true; }
    ~Active() { guard.active = false; }
};

struct Finalizer {
    // Finalizes whatever the prepare left, nullptr included, which sqlite3_finalize treats as a
    // no-op.
    sqlite3_stmt* stmt;
    ~Finalizer() { sqlite3_finalize(stmt); }
};

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    // Prepares the IL's own fixed SQL as one statement; the handle comes back unstepped and the
    // caller must finalize it.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        throw SqlError(std::string("cannot prepare \"") + sql + "\": " + sqlite3_errmsg(db));
    }
    return stmt;
}

// Substring tests in this order: "BIGINT" is Integer, "VARCHAR(10)" is Text, "DOUBLE PRECISION" is
// Real, and an empty type or "NUMERIC" gives Null.
SqlValue::Kind DeclaredKind(const char* type) {
    if (type == nullptr)
        return SqlValue::Null;
    std::string t = type;
    for (auto& c : t)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.find("INT") != std::string::npos)
        return SqlValue::Integer;
    if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos)
        return SqlValue::Text;
    if (t.find("BLOB") != std::string::npos)
        return SqlValue::Blob;
    if (t.find("REAL") != std::string::npos || t.find("DOUB") != std::string::npos)
        return SqlValue::Real;
    return SqlValue::Null;
}

}  // namespace

// m_guard must exist before sqlite3_set_authorizer at the end. Each failure path releases the
// handles made so far before it throws.
ResultStore::ResultStore() : m_stmts(new Statements), m_guard(std::make_unique<Guard>()) {
    if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // sqlite3_open_v2 leaves no handle only when memory runs out. Otherwise the handle holds
        // the message and must still be closed.
        std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        delete m_stmts;
        throw SqlError("cannot open the result database: " + why);
    }
    try {
        // The tables are created and their statements prepared while the authorizer is not yet
        // installed; each statement is prepared once and reused for every write.
        Exec(
            "CREATE TABLE ResponderProfileResults ("
            "PrimaryHandle INTEGER PRIMARY KEY, SecondaryHandle INTEGER NOT NULL, "
            "MatchedRxFrameCount INTEGER NOT NULL, TxFrameCount INTEGER NOT NULL, "
            "RxFrameRate INTEGER NOT NULL, StatsLastModified INTEGER NOT NULL, "
            "TurnaroundP50Us REAL NOT NULL, TurnaroundP99Us REAL NOT NULL, "
            "TurnaroundMaxUs REAL NOT NULL, NotSentTooShortCount INTEGER NOT NULL, "
            "NotSentRefusedCount INTEGER NOT NULL, NotSentTooLargeCount INTEGER NOT NULL, "
            "NotSentQueuedAtStopCount INTEGER NOT NULL)");
        // Thirteen placeholders in column order: Write binds them by position, so the table and
        // this list must change together.
        m_stmts->write = Prepare(m_db,
                                 "INSERT OR REPLACE INTO ResponderProfileResults VALUES "
                                 "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        m_stmts->remove =
            Prepare(m_db, "DELETE FROM ResponderProfileResults WHERE PrimaryHandle = ?1");
        Exec(
            "CREATE TABLE LiveInterfaceResults ("
            "Port INTEGER PRIMARY KEY, Interface TEXT NOT NULL, RxFrameCount INTEGER NOT NULL, "
            "CaptureDropCount INTEGER NOT NULL, InterfaceDropCount INTEGER NOT NULL, "
            "TxFrameCount INTEGER NOT NULL, TxFailCount INTEGER NOT NULL, Error TEXT NOT NULL, "
            "StatsLastModified INTEGER NOT NULL, RxTooLongCount INTEGER NOT NULL, "
            "InterfaceLossCount INTEGER NOT NULL, UnmatchedRxFrameCount INTEGER NOT NULL)");
        // Twelve placeholders in LiveInterfaceResults' column order, bound by position in
        // WriteLinks.
        m_stmts->writeLink = Prepare(m_db,
                                     "INSERT OR REPLACE INTO LiveInterfaceResults VALUES "
                                     "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        m_stmts->removeLink = Prepare(m_db, "DELETE FROM LiveInterfaceResults WHERE Port = ?1");
    } catch (...) {
        // Statements not yet prepared are still nullptr, which sqlite3_finalize ignores.
        sqlite3_finalize(m_stmts->removeLink);
        sqlite3_finalize(m_stmts->writeLink);
        sqlite3_finalize(m_stmts->remove);
        sqlite3_finalize(m_stmts->write);
        sqlite3_close(m_db);
        delete m_stmts;
        throw;
    }
    // No value may outgrow a request's results, and nothing may be attached even past the
    // authorizer.
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, static_cast<int>(SqlBudget::kMaxBytes));
    sqlite3_limit(m_db, SQLITE_LIMIT_ATTACHED, 0);
    // Defensive mode turns off SQLite features that change the database other than through
    // ordinary SQL, such as writing the schema directly.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Sorts and temporary tables stay in memory, within the heap limit.
    Exec("PRAGMA temp_store = MEMORY");
    // The heap limit is process-wide: a stricter limit already set is kept, and 0 (no limit) or a
    // larger one is lowered to kSqlHeapLimit.
    if (const sqlite3_int64 limit = sqlite3_hard_heap_limit64(-1);
        limit == 0 || limit > kSqlHeapLimit) {
        sqlite3_hard_heap_limit64(kSqlHeapLimit);
    }
    // Installed last, after all of the constructor's own SQL has run.
    sqlite3_set_authorizer(m_db, &Authorize, m_guard.get());
}

ResultStore::~ResultStore() {
    // Statements are finalized before the close, because sqlite3_close refuses to close a
    // connection that still has unfinalized statements.
    sqlite3_finalize(m_stmts->write);
    sqlite3_finalize(m_stmts->remove);
    sqlite3_finalize(m_stmts->writeLink);
    sqlite3_finalize(m_stmts->removeLink);
    delete m_stmts;
    sqlite3_close(m_db);
}

void ResultStore::Exec(const char* sql) {
    char* error = nullptr;
    // sqlite3_exec allocates the message itself, so it is copied into `why` and then released with
    // sqlite3_free.
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : "unknown error";
        sqlite3_free(error);
        throw SqlError(std::string("\"") + sql + "\" failed: " + why);
    }
}

// INSERT OR REPLACE keeps one row per primaryHandle and overwrites the old one. Turnaround
// nanoseconds are stored as microseconds: a p50Ns of 1500 gives 1.5.
void ResultStore::Write(const ResultRow& row) {
    sqlite3_stmt* s = m_stmts->write;
    // Counters are unsigned 64-bit; SQLite integers are signed: values past 2^63 never occur.
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(row.primaryHandle));
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(row.secondaryHandle));
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(row.matched));
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(row.transmitted));
    sqlite3_bind_int64(s, 5, row.rate);
    sqlite3_bind_int64(s, 6, row.lastModified);
    const ResponseCounts& r = row.responses;
    sqlite3_bind_double(s, 7, static_cast<double>(r.turnaround.p50Ns) / 1000);
    sqlite3_bind_double(s, 8, static_cast<double>(r.turnaround.p99Ns) / 1000);
    sqlite3_bind_double(s, 9, static_cast<double>(r.turnaround.maxNs) / 1000);
    sqlite3_bind_int64(s, 10, static_cast<sqlite3_int64>(r.tooShort));
    sqlite3_bind_int64(s, 11, static_cast<sqlite3_int64>(r.refused));
    sqlite3_bind_int64(s, 12, static_cast<sqlite3_int64>(r.tooLarge));
    sqlite3_bind_int64(s, 13, static_cast<sqlite3_int64>(r.queuedAtStop));
    int rc = sqlite3_step(s);
    // Resetting before the check keeps the shared statement reusable even after a failure; the
    // next write rebinds every parameter.
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        throw SqlError("cannot write the counters of handle " + std::to_string(row.primaryHandle) +
                       ": " + sqlite3_errmsg(m_db));
    }
}

// Removing a handle that has no row still ends in SQLITE_DONE, so it does not throw.
void ResultStore::Remove(uint64_t primaryHandle) {
    sqlite3_stmt* s = m_stmts->remove;
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(primaryHandle));
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        throw SqlError("cannot remove the counters of handle " + std::to_string(primaryHandle) +
                       ": " + sqlite3_errmsg(m_db));
    }
}

void ResultStore::WriteLinks(const std::vector<LinkView>& links, int64_t stamp) {
    auto step = [&](sqlite3_stmt* s, uint16_t port, const char* what) {
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            throw SqlError(std::string("cannot ") + what + " the live interface of port " +
                           std::to_string(port) + ": " + sqlite3_errmsg(m_db));
        }
    };
    // Duplicate ports in `links` collapse to the last one given.
    std::map<uint16_t, LinkView> now;
    for (const LinkView& l : links)
        now[l.port] = l;
    // Ports no longer in `links` are deleted first, from both the table and the m_links copy.
    for (auto it = m_links.begin(); it != m_links.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        sqlite3_bind_int64(m_stmts->removeLink, 1, it->first);
        step(m_stmts->removeLink, it->first, "remove");
        it = m_links.erase(it);
    }
    for (const auto& [port, l] : now) {
        auto known = m_links.find(port);
        // Unchanged ports are skipped, so their StatsLastModified keeps the stamp of their last
        // change; the test relies on LinkView's ==.
        if (known != m_links.end() && known->second == l)
            continue;
        sqlite3_stmt* s = m_stmts->writeLink;
        sqlite3_bind_int64(s, 1, port);
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the string does not have to
        // outlive the step.
        sqlite3_bind_text(s, 2, l.interface.c_str(), static_cast<int>(l.interface.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(l.received));
        sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(l.captureDropped));
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(l.interfaceDropped));
        sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(l.transmitted));
        sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(l.transmitFailed));
        sqlite3_bind_text(s, 8, l.error.c_str(), static_cast<int>(l.error.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 9, stamp);
        sqlite3_bind_int64(s, 10, static_cast<sqlite3_int64>(l.tooLong));
        sqlite3_bind_int64(s, 11, static_cast<sqlite3_int64>(l.interfaceLosses));
        sqlite3_bind_int64(s, 12, static_cast<sqlite3_int64>(l.unmatched));
        step(s, port, "write");
        // m_links is updated only after a successful step, so a failed write is written again on
        // the next call.
        m_links[port] = l;
    }
}

SqlResult ResultStore::Query(const std::string& sql, SqlBudget& budget) {
    // SQLite stops reading at a NUL byte and would then prepare the same empty rest forever.
    if (const size_t nul = sql.find('\0'); nul != std::string::npos) {
        throw SqlError("SQL \"" + sql.substr(0, nul) + "...\" is refused: it holds a NUL byte at " +
                       std::to_string(nul));
    }
    Guard& guard = *m_guard;
    // From here until the return, Authorize checks every prepare.
    Active active(guard);
    // Stops the statement at the deadline, even inside one long step.
    SqlWatchdog::Scope watchdog(m_db, budget.deadline);
    auto overrun = [&] {
        return SqlOverrun(Quoted(sql) + " is stopped: it ran past the IL's bound of " +
                          std::to_string(SqlBudget::kMaxTime.count()) +
                          " ms for the SQL of one request");
    };
    auto refuse = [&](const std::string& what) {
        throw SqlError(Quoted(sql) + " is refused: " + what +
                       (guard.functionRefused ? kOnlyListedFunctions : kOnlyReads));
    };
    auto account = [&](size_t bytes) {
        budget.bytes += bytes;
        if (budget.bytes > SqlBudget::kMaxBytes) {
            throw SqlError(Quoted(sql) + " is stopped: its results pass the IL's bound of " +
                           std::to_string(SqlBudget::kMaxBytes >> 20) + " MiB for one request");
        }
    };
    SqlResult result;
    const char* next = sql.c_str();
    const char* end = next + sql.size();
    // Walks the SQL one statement at a time: each prepare sets tail to the start of the rest.
    while (next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        guard.NextStatement();
        // The byte count is passed, so SQLite never reads past the string's end.
        int prepared = sqlite3_prepare_v2(m_db, next, static_cast<int>(end - next), &raw, &tail);
        Finalizer finalizer{raw};
        // The guard's notes are checked before `prepared`, because a denial also fails the
        // prepare, and SQLite's message for it is less specific.
        if (!guard.refused.empty())
            refuse(guard.refused);
        if (!guard.internalRefused.empty()) {
            if (const std::string function = PragmaFunctionIn(next); !function.empty())
                refuse("reading " + function);
            refuse(guard.internalRefused);
        }
        if (prepared == SQLITE_INTERRUPT)
            throw overrun();
        if (prepared != SQLITE_OK)
            throw SqlError(Quoted(sql) + " is refused: " + sqlite3_errmsg(m_db));
        // No statement and no progress means the rest holds nothing SQLite reads, which ends the
        // loop instead of repeating it.
        if (raw == nullptr && (tail == nullptr || tail <= next))
            break;  // nothing more that SQLite reads
        next = tail;
        if (raw == nullptr)
            continue;  // blanks or a comment
        // VACUUM, REINDEX and the like ask the authorizer nothing: only a SELECT is run.
        if (!guard.select)
            refuse(Keyword(sqlite3_sql(raw)));
        // A second test after the authorizer: a statement SQLite reports as able to write is
        // refused even though it reached a SELECT.
        if (!sqlite3_stmt_readonly(raw))
            throw SqlError(Quoted(sql) + " is refused: only queries may be run");
        int columns = sqlite3_column_count(raw);
        SqlResult current;
        // Names and declared types are taken before stepping; the declared type is null for an
        // expression column, which DeclaredKind turns into Null.
        for (int c = 0; c < columns; ++c) {
            current.columns.emplace_back(sqlite3_column_name(raw, c));
            current.declared.push_back(DeclaredKind(sqlite3_column_decltype(raw, c)));
        }
        int rc;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            // Rows are counted across all statements of the request through the shared budget, and
            // the bound is checked before the row is built.
            if (++budget.rows > SqlBudget::kMaxRows) {
                throw SqlError(Quoted(sql) + " is stopped: its results pass the IL's bound of " +
                               std::to_string(SqlBudget::kMaxRows) + " rows for one request");
            }
            // A row is charged its vector header and each value its SqlValue size plus any text or
            // blob bytes: three integers cost sizeof(std::vector<SqlValue>) + 3 *
            // sizeof(SqlValue).
            account(sizeof(std::vector<SqlValue>));
            std::vector<SqlValue> row(columns);
            for (int c = 0; c < columns; ++c) {
                SqlValue& v = row[c];
                switch (sqlite3_column_type(raw, c)) {
                    case SQLITE_INTEGER:
                        v.kind = SqlValue::Integer;
                        v.integer = sqlite3_column_int64(raw, c);
                        break;
                    case SQLITE_FLOAT:
                        v.kind = SqlValue::Real;
                        v.real = sqlite3_column_double(raw, c);
                        break;
                    case SQLITE_TEXT: {
                        v.kind = SqlValue::Text;
                        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                        size_t n = static_cast<size_t>(sqlite3_column_bytes(raw, c));
                        account(n);
                        v.text.assign(p, n);
                        break;
                    }
                    case SQLITE_BLOB: {
                        v.kind = SqlValue::Blob;
                        auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(raw, c));
                        size_t n = static_cast<size_t>(sqlite3_column_bytes(raw, c));
                        account(n);
                        v.blob.assign(p, p + n);
                        break;
                    }
                    // A NULL keeps the default Null kind and zero values.
                    default:
                        break;
                }
                account(sizeof(SqlValue));
            }
            current.rows.push_back(std::move(row));
        }
        if (rc == SQLITE_INTERRUPT)  // only the watchdog interrupts
            throw overrun();
        // The SQLITE_NOMEM answer comes from the heap limit set in the constructor; running the
        // same SQL again would fail again, hence SqlOverrun.
        if (rc == SQLITE_NOMEM) {
            throw SqlOverrun(
                Quoted(sql) + " is stopped: it needs more than the IL's bound of " +
                std::to_string(kSqlHeapLimit >> 20) +
                " MiB of memory for SQL (sorts and temporary data are kept in memory)");
        }
        // SQLITE_TOOBIG comes from the length limit the constructor sets to the budget's byte
        // bound.
        if (rc == SQLITE_TOOBIG) {
            throw SqlError(Quoted(sql) +
                           " is stopped: one of its values passes the IL's bound of " +
                           std::to_string(SqlBudget::kMaxBytes >> 20) + " MiB for one request (" +
                           sqlite3_errmsg(m_db) + ")");
        }
        if (rc != SQLITE_DONE)
            throw SqlError(Quoted(sql) + " failed: " + sqlite3_errmsg(m_db));
        // A statement that returns columns but no rows still replaces an earlier result; a
        // statement without columns leaves it as it was.
        if (columns > 0)
            result = std::move(current);
    }
    return result;
}

}  // namespace orx::il
