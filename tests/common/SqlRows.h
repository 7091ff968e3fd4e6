#pragma once

// The rows a query gives from an SQLite file, read by the sqlite3 program: each row its values
// joined by '|'.

#include "Programs.h"

namespace testsupport {

inline std::vector<std::string> SqlRows(const std::string& path, const std::string& query) {
    std::string out;
    EXPECT_EQ(RunCommand("sqlite3 -readonly " + path + " \"" + query + "\"", &out), 0) << out;
    return Lines(out);
}

}  // namespace testsupport
