// The end-of-test results file: the counters of each result type's end-of-test ports, asked of
// their ILs once and saved into an SQLite database, one table per result type's traits, with
// the names of the objects their rows are about.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include <orx/core/HostClasses.h>
#include <orx/core/ResultAssistant.h>
#include <orx/core/Results.h>
#include <orx/framework/Exceptions.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/Result.h>
#include <orx/msglib/Message.h>
#include "ResultRequests.h"

namespace orx::core {

using namespace orx::framework;

namespace {

// Names come from data-model files and plug-ins; quoted so that any of them is a valid
// identifier.
std::string Quoted(const std::string& name) {
    // Each double quote inside the name is doubled and the whole is wrapped in quotes; for example
    // the name a"b becomes "a""b".
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// A thin wrapper over an open SQLite handle that turns failures into runtime errors carrying the
// failing SQL; it does not close the handle.
class Database {
  public:
    explicit Database(sqlite3* db) : m_db(db) {}

    void Exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message from sqlite3_exec is preferred; the connection's last error is used when
            // none was given, and the buffer is freed before throwing.
            std::string text = message ? message : sqlite3_errmsg(m_db);
            sqlite3_free(message);
            throw COrxRunTimeError("End-of-test results: " + text + " (" + sql + ")");
        }
    }

    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw COrxRunTimeError("End-of-test results: " + std::string(sqlite3_errmsg(m_db)) +
                                   " (" + sql + ")");
        }
        return stmt;
    }

    sqlite3* Get() const { return m_db; }

  private:
    sqlite3* m_db;
};

// Finalizes the statement when the scope ends, including when an exception leaves it.
struct StatementGuard {
    sqlite3_stmt* stmt;
    ~StatementGuard() { sqlite3_finalize(stmt); }
};

// The end-of-test columns of one result class: the properties read from the IL.
std::vector<const CMetaProperty*> EotProperties(ClassId resultClass) {
    std::vector<const CMetaProperty*> out;
    if (const CMetaClass* meta = CMetaClassManager::Instance().GetClass(resultClass)) {
        for (const CMetaProperty* p : ResultClassProperties(*meta)) {
            if (IsIlResultProperty(*p))
                out.push_back(p);
        }
    }
    return out;
}

// Binds one compact column value; false when the row lacks it.
bool BindColumn(sqlite3_stmt* stmt, int index, const Stats_1_bll::rowFaster_s& row,
                const Stats_1_bll::columnDesc_s& column) {
    using Stats_1_bll::columnVal_t;
    const uint32_t i = column.valIndex;
    switch (column.valType) {
        case columnVal_t::STRING:
        // Doubles arrive in the string values and are stored as text.
        case columnVal_t::DOUBLE:
            if (i >= row.stringValues.size())
                return false;
            sqlite3_bind_text(stmt, index, row.stringValues[i].c_str(),
                              static_cast<int>(row.stringValues[i].size()), SQLITE_TRANSIENT);
            return true;
        case columnVal_t::BINARY:
            if (i >= row.binaryValues.size())
                return false;
            sqlite3_bind_blob(stmt, index, row.binaryValues[i].data(),
                              static_cast<int>(row.binaryValues[i].size()), SQLITE_TRANSIENT);
            return true;
        case columnVal_t::NULL_VALUE:
            // A null needs no value, so no index is checked.
            sqlite3_bind_null(stmt, index);
            return true;
        // Every other value type is read from the 64-bit integer values.
        default:
            if (i >= row.int64Values.size())
                return false;
            sqlite3_bind_int64(stmt, index, row.int64Values[i]);
            return true;
    }
}

// The objects of the saved rows by name: each result parent, its own parent (the probe or
// emulated device holding it) and its port, each once, with the names of its parent and port
// beside their handles. Objects gone meanwhile have no row.
void SaveNames(Database& db, const std::map<Handle, Handle>& parents) {
    // The handle is the primary key, so an object met again (a device holding several result
    // parents, a port of many rows) is stored once.
    db.Exec(
        "CREATE TABLE IF NOT EXISTS Names (Handle INTEGER PRIMARY KEY, Class TEXT NOT NULL, "
        "Name TEXT NOT NULL, ParentHandle INTEGER, ParentName TEXT, PortHandle INTEGER, "
        "PortName TEXT)");
    // INSERT OR IGNORE keeps the first row written for a handle and drops later ones without an
    // error.
    StatementGuard stmt{db.Prepare("INSERT OR IGNORE INTO Names VALUES (?, ?, ?, ?, ?, ?, ?)")};
    auto text = [&](int index, const std::string& value) {
        sqlite3_bind_text(stmt.stmt, index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    };
    auto write = [&](const CScriptable& object, const CScriptable* port) {
        // Reset and cleared bindings on each row, so parent and port columns not bound below are
        // stored as NULL.
        sqlite3_reset(stmt.stmt);
        sqlite3_clear_bindings(stmt.stmt);
        sqlite3_bind_int64(stmt.stmt, 1, object.GetObjectHandle());
        text(2, object.GetMetaClass().GetName());
        text(3, object.GetName());
        if (const CScriptable* parent = object.GetParent()) {
            sqlite3_bind_int64(stmt.stmt, 4, parent->GetObjectHandle());
            text(5, parent->GetName());
        }
        if (port) {
            sqlite3_bind_int64(stmt.stmt, 6, port->GetObjectHandle());
            text(7, port->GetName());
        }
        if (sqlite3_step(stmt.stmt) != SQLITE_DONE) {
            throw COrxRunTimeError("End-of-test results: " + std::string(sqlite3_errmsg(db.Get())) +
                                   " (Names)");
        }
    };
    CHandleRegistry& registry = CHandleRegistry::Instance();
    // Each entry maps a result parent to the port its rows were saved under.
    for (const auto& [handle, portHandle] : parents) {
        const CScriptable* object = registry.Find(handle);
        if (!object)
            continue;
        const CScriptable* port = registry.Find(portHandle);
        write(*object, port);
        // The probe or device holding it; the project holds everything and is left out.
        if (const CScriptable* holder = object->GetParent();
            holder && holder != port && holder->GetObjectHandle() != ORX_PROJECT_HANDLE)
            write(*holder, port);
        if (port)
            write(*port, port);
    }
}

}  // namespace

size_t CPagedResultHandler::SaveEndOfTest(sqlite3* raw, std::vector<std::string>* missing,
                                          std::map<Handle, Handle>* parents) {
    // Rows are read from each end-of-test port's IL and inserted into the open database; the
    // caller owns the transaction. The return value counts rows actually inserted, so rows dropped
    // as duplicates do not count.
    Database db(raw);
    size_t written = 0;
    std::set<CSimpleResultHandlerAssistant*> done;
    // The result type itself is not needed here; only its assistant is.
    for (const auto& [type, info] : m_types) {
        (void)type;
        CSimpleResultHandlerAssistant* assistant =
            info.assistantGetter.empty() ? nullptr : info.assistantGetter();
        // Result types that share an assistant share its table.
        if (!assistant || !done.insert(assistant).second)
            continue;
        SimpleResultHandlerAssistantTraits& traits = assistant->GetTraits();
        CResultLocatorForAssistant& locator = assistant->GetLocator();
        const std::string table = traits.GetBllEotTblName();
        const std::string parentColumn = traits.GetCustomParentColumnSource();
        const std::string uniqueColumn = traits.GetEotIlUniqueColumnName();
        // When set, the table gets a port handle column filled from the row's port, not from the
        // IL's answer.
        const bool savePort = traits.GetEoTSavePortHandleFlag();
        const bool ignoreDuplicates = traits.IgnoreDuplicateResultsDuringEotSave();
        const std::vector<const CMetaProperty*> props =
            EotProperties(traits.GetResultType().resultClassId);
        if (table.empty() || parentColumn.empty()) {
            throw COrxRunTimeError("End-of-test results of " + traits.GetIlTblName() +
                                   ": the plug-in names no table or parent column");
        }

        // ParentHandle [, PortHandle] [, unique column], one column per IL property.
        std::string create =
            "CREATE TABLE IF NOT EXISTS " + Quoted(table) + " (ParentHandle INTEGER NOT NULL";
        // The IL's own parent and unique column names are used unquoted in the select, while the
        // table's columns are quoted.
        std::string select = "SELECT " + parentColumn;
        std::string insert = std::string(ignoreDuplicates ? "INSERT OR IGNORE" : "INSERT") +
                             " INTO " + Quoted(table) + " (ParentHandle";
        std::string values = "?";
        if (savePort) {
            create += ", PortHandle INTEGER";
            insert += ", PortHandle";
            values += ", ?";
        }
        if (!uniqueColumn.empty()) {
            create += ", " + Quoted(uniqueColumn);
            insert += ", " + Quoted(uniqueColumn);
            values += ", ?";
            select += ", " + uniqueColumn;
        }
        for (const CMetaProperty* p : props) {
            const bool integer =
                p->GetType() != PropertyType::String && p->GetType() != PropertyType::Double;
            create += ", " + Quoted(p->GetName()) + (integer ? " INTEGER" : "");
            insert += ", " + Quoted(p->GetName());
            values += ", ?";
            select += ", " + IlColumnName(*p);
        }
        if (ignoreDuplicates)
            create +=
                ", UNIQUE (" + (uniqueColumn.empty() ? "ParentHandle" : Quoted(uniqueColumn)) + ")";
        create += ")";
        select += " FROM " + traits.GetIlTblName();
        if (!traits.GetEotWhereClause().empty())
            select += " WHERE " + traits.GetEotWhereClause();
        db.Exec(create);
        StatementGuard stmt{db.Prepare(insert + ") VALUES (" + values + ")")};

        EotPortSet portSet;
        traits.GetEotPortSet(portSet);
        std::vector<CPort*> ports(portSet.begin(), portSet.end());
        // Ports are asked in handle order, so rows are written in the same order each time.
        std::sort(ports.begin(), ports.end(), [](const CPort* a, const CPort* b) {
            return a->GetObjectHandle() < b->GetObjectHandle();
        });
        // Rows are kept only when the port they are placed on is one of these end-of-test ports.
        std::set<Handle> eotPorts;
        for (CPort* p : ports)
            eotPorts.insert(p->GetObjectHandle());

        // Reused for every row, so its storage is kept between lookups.
        ScriptableVec where;
        for (CPort* port : ports) {
            const uint32_t portKey = port->GetObjectHandle();
            Message request;
            // The request carries the single select statement built above.
            traits.GetDoSqlCb()(&request, std::vector<std::string>{select}, true);
            Message response;
            std::string error;
            if (!results::Ask(portKey, request, &response, error)) {
                // A lost test port cannot answer; the others' results are still saved.
                if (missing && results::Lost(portKey)) {
                    missing->push_back(results::PortText(portKey));
                    continue;
                }
                throw COrxRunTimeError("End-of-test results: " + error);
            }
            std::vector<Stats_1_bll::commandResultFaster_s> rows;
            try {
                Stats_1_bll::parse_resp_DoSQLFaster(&response, &rows);
            } catch (const std::exception& e) {
                throw COrxRunTimeError("End-of-test results: the answer of " +
                                       results::PortText(portKey) + " cannot be read: " + e.what());
            }
            // Only the first command result is read, as a single select was sent.
            if (rows.empty())
                continue;
            const auto& result = rows.front();
            // The select asks for the parent, then the unique column if any, then one column per
            // property; the port handle is not asked for. For example, a unique column and three
            // properties make 5 columns.
            const size_t columns = 1 + (uniqueColumn.empty() ? 0 : 1) + props.size();
            if (!result.rows.empty() && result.columnOrder.size() != columns) {
                throw COrxRunTimeError("End-of-test results: " + results::PortText(portKey) +
                                       " answered " + std::to_string(result.columnOrder.size()) +
                                       " columns for " + std::to_string(columns));
            }
            for (const auto& row : result.rows) {
                // The first column is the parent handle, read from the integer values.
                const auto& key = result.columnOrder.front();
                if (key.valIndex >= row.int64Values.size())
                    throw COrxRunTimeError("End-of-test results: a row without its parent");
                const auto parent = static_cast<Handle>(row.int64Values[key.valIndex]);
                // An IL serving several ports answers with all of them: each row goes with the
                // port its parent sits on, when that is known.
                Handle rowPort = portKey;
                if (CScriptable* object = CHandleRegistry::Instance().Find(parent)) {
                    where.clear();
                    locator.GetPortsForObj(object, where);
                    if (!where.empty())
                        rowPort = where.front()->GetObjectHandle();
                }
                if (!eotPorts.count(rowPort))
                    continue;
                sqlite3_reset(stmt.stmt);
                sqlite3_clear_bindings(stmt.stmt);
                int bind = 1;
                sqlite3_bind_int64(stmt.stmt, bind++, parent);
                if (savePort)
                    sqlite3_bind_int64(stmt.stmt, bind++, rowPort);
                // Column 0 was bound as the parent handle above, so the remaining IL columns
                // follow from bind index 2, or 3 when the port handle was bound.
                for (size_t c = 1; c < result.columnOrder.size(); ++c) {
                    if (!BindColumn(stmt.stmt, bind++, row, result.columnOrder[c]))
                        throw COrxRunTimeError("End-of-test results: a row lacks a value");
                }
                const int rc = sqlite3_step(stmt.stmt);
                if (rc != SQLITE_DONE) {
                    throw COrxRunTimeError("End-of-test results: " +
                                           std::string(sqlite3_errmsg(db.Get())));
                }
                written += static_cast<size_t>(sqlite3_changes(db.Get()));
                if (parents)
                    parents->emplace(parent, rowPort);
            }
        }
    }
    return written;
}

// Writes every handler's end-of-test rows, the Names table and anything the optional callback adds
// inside one transaction, and only then moves the file into place. Lost ports are reported by
// throwing after the file is in place.
size_t CResultModule::SaveEndOfTest(const std::string& path,
                                    const std::function<void(sqlite3*)>& more) {
    namespace fs = std::filesystem;
    // Written beside the target and moved over it once complete: a failed save leaves what
    // was there before.
    // Named after this process, so that no other writer's file is touched.
    const std::string temp = path + ".partial-" + std::to_string(::getpid());
    std::error_code ec;
    // A file left under this name by an earlier failed save of the same process is removed first;
    // a failure to remove is ignored.
    fs::remove(temp, ec);
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(temp.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // The open can fail yet still return a handle that carries the error; it is closed either
        // way.
        std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
        sqlite3_close(raw);
        throw CEndOfTestNotSaved("Cannot write the end-of-test results file " + path + ": " + why);
    }
    size_t written = 0;
    std::vector<std::string> missing;
    try {
        Database db(raw);
        // One transaction for all tables, so the file never holds part of the rows.
        db.Exec("BEGIN");
        std::map<Handle, Handle> parents;
        for (const auto& h : m_handlers)
            written += h->SaveEndOfTest(raw, &missing, &parents);
        SaveNames(db, parents);
        // The extra writer gets the raw handle inside the same transaction.
        if (more)
            more(raw);
        db.Exec("COMMIT");
    } catch (const std::exception& e) {
        // Closing without COMMIT discards the open transaction before the partial file is removed.
        sqlite3_close(raw);
        fs::remove(temp, ec);
        // The file is named, and what failed; what was there before is left as it was.
        std::string why = e.what();
        const std::string prefix = "End-of-test results: ";
        // Inner errors already start with this prefix; it is removed so the message does not
        // repeat it.
        if (why.starts_with(prefix))
            why.erase(0, prefix.size());
        throw CEndOfTestNotSaved("The end-of-test results could not be saved to " + path + ": " +
                                 why);
    }
    // A failed close leaves the file in doubt, so it is removed rather than moved into place.
    if (sqlite3_close(raw) != SQLITE_OK) {
        fs::remove(temp, ec);
        throw CEndOfTestNotSaved("Cannot complete the end-of-test results file " + path);
    }
    fs::rename(temp, path, ec);
    if (ec) {
        const std::string why = ec.message();  // before the clean-up reuses the error code
        fs::remove(temp, ec);
        throw CEndOfTestNotSaved("Cannot write the end-of-test results file " + path + ": " + why);
    }
    // The file is saved, yet the caller still gets an error naming the ports without results; for
    // example two lost ports A and B give "... without A, B: their test port is lost".
    if (!missing.empty()) {
        std::string text = "End-of-test results saved to " + path + " without";
        for (size_t i = 0; i < missing.size(); ++i)
            text += (i ? ", " : " ") + missing[i];
        throw COrxRunTimeError(text + ": " + (missing.size() == 1 ? "its" : "their") +
                               " test port is lost");
    }
    return written;
}

}  // namespace orx::core
