#pragma once

// The rows a query gives from an SQLite file opened read-only, each as its values joined by
// '|' (NULL for a null).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> SqlRows(const std::string& path, const std::string& query) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    char* error = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        auto add = [](void* out, int n, char** values, char**) {
            std::string row;
            for (int i = 0; i < n; ++i)
                row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            static_cast<std::vector<std::string>*>(out)->push_back(row);
            return 0;
        };
        sqlite3_exec(db, query.c_str(), add, &rows, &error);
    }
    EXPECT_EQ(error, nullptr) << path << ": " << (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    return rows;
}

}  // namespace testsupport
