/*
 * Keeps error log records in a process-wide, mutex-guarded store when the user did not ask for
 * logs, and prints each failure followed by the recorded details it does not already contain. Init
 * installs the listener that fills the store, and Failure drains it. The set of printed lines
 * keeps a detail from appearing twice, even across separate failures.
 */
#include "Console.h"

#include <mutex>
#include <set>
#include <vector>

#include <orx/framework/Logger.h>

namespace frhost {

using namespace orx::framework;

namespace {

// The log listener and Failure both use these containers, always under the mutex. The printed set
// only grows, so a detail shown with one failure is skipped with every later one.
struct Details {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::set<std::string> printed;
};

Details& State() {
    static Details details;
    return details;
}

}  // namespace

std::string Console::OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

void Console::Init(bool logsAsked) {
    auto* logging = BLLLoggerFactory::GetInstance();
    // With logs asked for, the logger keeps its console and level and nothing is recorded, so
    // Failure prints only the text it is given.
    if (logsAsked)
        return;
    // Errors are recorded, not shown: the failure they explain is printed with them.
    logging->SetConsoleEnabled(false);
    logging->SetDefaultLevel(LOG_ERROR);
    logging->AddListener([](const LogRecord& record) {
        if (record.level != LOG_ERROR)
            return;
        Details& d = State();
        std::lock_guard lock(d.mutex);
        d.texts.push_back(OneLine(record.text));
    });
}

void Console::Failure(std::ostream& out, const std::string& text, bool details) {
    const std::string line = OneLine(text);
    out << line << '\n';
    Details& d = State();
    std::lock_guard lock(d.mutex);
    // Without details, nothing recorded is printed, but the failure line still enters printed, so
    // a later identical detail is suppressed.
    if (!details)
        d.texts.clear();
    d.printed.insert(line);
    for (const std::string& detail : d.texts) {
        // What the failure's own text says, or a line already shown, adds nothing.
        if (detail.empty() || line.find(detail) != std::string::npos ||
            detail.find(line) != std::string::npos || !d.printed.insert(detail).second) {
            continue;
        }
        out << "  " << detail << '\n';
    }
    d.texts.clear();
}

}  // namespace frhost
