#pragma once

// frhost run as a user would, each test in a directory of its own: to its end, or in the
// background to be signalled.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Programs.h"

namespace e2etest {

using namespace testsupport;

inline bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// The parts of `text` between separators (empty parts left out).
inline std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    for (size_t at = 0, next; at <= text.size(); at = next + separator.size()) {
        next = std::min(text.find(separator, at), text.size());
        if (next > at)
            parts.push_back(text.substr(at, next - at));
    }
    return parts;
}

// The rows `sql` selects from the SQLite file `db`, as the sqlite3 program prints them (columns
// separated by '|'), as a user reads an end-of-test results file.
inline std::vector<std::string> Sqlite3(const std::string& db, const std::string& sql) {
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string out;
    const int status = RunCommand("sqlite3 -batch -bail " + quoted(db) + " " + quoted(sql), &out);
    EXPECT_EQ(status, 0) << "sqlite3 " << db << " \"" << sql << "\": " << out;
    return Lines(out);
}

inline std::string Example(const std::string& name) {
    return std::string(ORX_EXAMPLES_DIR) + "/" + name;
}

// An example scenario whose frame files are named by absolute paths, to be written elsewhere.
inline nlohmann::json ExampleScenario(const std::string& name) {
    std::string text = ReadAll(Example("scenarios/" + name));
    for (size_t at; (at = text.find("\"../frames/")) != std::string::npos;)
        text.replace(at + 1, 2, ORX_EXAMPLES_DIR);
    return nlohmann::json::parse(text);
}

class ProgramTest : public ::testing::Test {
  protected:
    // frhost behind `prefix` (e.g. `ip netns exec NS`), its output in files of its own in the
    // directory (out-N and err-N), so that programs running side by side keep theirs apart.
    std::unique_ptr<Process> Background(const std::vector<std::string>& args,
                                        std::vector<std::string> prefix = {}) const {
        prefix.push_back(FRHOST_PATH);
        prefix.insert(prefix.end(), args.begin(), args.end());
        const std::string n = std::to_string(++m_started);
        return std::make_unique<Process>(prefix, dir / ("out-" + n), dir / ("err-" + n));
    }
    Outcome Frhost(const std::vector<std::string>& args) const { return Background(args)->Wait(); }

    // Whether the program in the background prints `text` (a run's first interval) within 10 s.
    static ::testing::AssertionResult Shows(const Process& run, const std::string& text) {
        for (int i = 0; i < 500 && !Has(run.Out(), text); ++i)
            std::this_thread::sleep_for(20ms);
        if (Has(run.Out(), text))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" in " << run.Out() << run.Err();
    }

    std::string Write(const std::string& name, const std::string& text) const {
        return dir.Write(name, text);
    }

    TestDir dir;

  private:
    mutable int m_started = 0;
};

}  // namespace e2etest
