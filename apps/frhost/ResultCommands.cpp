/*
 * Gathers the project's results and shows them. SubscribeProject subscribes every result type of
 * every registered handler at the project handle. RefreshResults delivers queued notifications,
 * then refreshes each handler. ReadResults turns each subscription's result objects into text rows
 * sorted by handle. PrintResults and PrintProviderViews both lay their rows out through
 * PrintTable, and ResultRowJson gives each cell a JSON type from its text. EndSubscriptions drops
 * every subscription again.
 */
#include "ResultCommands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include <orx/core/HostClasses.h>
#include <orx/core/Protocol.h>
#include <orx/core/ResultViews.h>
#include <orx/core/Results.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/Rpc.h>
#include "OutputFiles.h"

namespace frhost {

using namespace orx::core;
using namespace orx::framework;

void SubscribeProject(uint32_t intervalMs) {
    for (const auto& handler : CResultModule::Instance().GetHandlers()) {
        for (const auto& [type, info] : handler->GetResultTypes()) {
            (void)info;
            // One subscription per result type, rooted at the project handle and refreshed every
            // intervalMs.
            handler->Subscribe(ResultSubscription(type, {ORX_PROJECT_HANDLE}, {}, intervalMs));
        }
    }
}

void RefreshResults() {
    // Queued notifications are delivered before RefreshAll, so the refresh runs on the state they
    // leave.
    CRpcManager::Instance().ProcessNotifications();
    for (const auto& handler : CResultModule::Instance().GetHandlers())
        handler->RefreshAll();
}

void ClearCounters() {
    for (orx::core::CProtocol* protocol : orx::core::CProtocolModule::Instance().GetProtocols()) {
        // The first protocol whose clear throws ends the loop, so the protocols after it are not
        // cleared; the message keeps the original text.
        try {
            protocol->ClearResult();
        } catch (const std::exception& e) {
            throw std::runtime_error("The counters could not be cleared: " + std::string(e.what()));
        }
    }
}

void EndSubscriptions() {
    for (const auto& handler : CResultModule::Instance().GetHandlers())
        handler->UnsubscribeAll();
}

ResultTable ReadResults() {
    ResultTable table;
    for (const auto& handler : CResultModule::Instance().GetHandlers()) {
        for (uint32_t id : handler->GetSubscriptionIds()) {
            const CSubscriptionRecord* record = handler->FindSubscription(id);
            // The header comes from the first record found. Each row's values follow its own
            // record's property order.
            if (table.columns.empty()) {
                for (const CMetaProperty* p : record->GetProperties())
                    table.columns.push_back(p->GetName());
            }
            for (const auto& [portKey, info] : record->GetPortResultsMap()) {
                CScriptable* port = CHandleRegistry::Instance().Find(portKey);
                for (const auto& [parentHandle, data] : info.GetParentMap()) {
                    CScriptable* parent = CHandleRegistry::Instance().Find(parentHandle);
                    CScriptable* result = CHandleRegistry::Instance().Find(data.result);
                    // A parent or result handle that no longer resolves drops the row. A port that
                    // does not resolve only leaves the port name empty.
                    if (!parent || !result)
                        continue;
                    ResultRow row{parent->GetName(), port ? port->GetName() : "", parentHandle, {}};
                    for (const CMetaProperty* p : record->GetProperties()) {
                        // A property the result object lacks gives an empty cell, so a row has one
                        // value per property of its record.
                        row.values.push_back(result->HasProperty(p->GetId())
                                                 ? result->GetProperty(p->GetId()).GetValueText()
                                                 : "");
                    }
                    table.rows.push_back(std::move(row));
                }
            }
        }
    }
    // std::sort is not stable, so rows with equal handles have no defined order.
    std::sort(table.rows.begin(), table.rows.end(),
              [](const ResultRow& a, const ResultRow& b) { return a.handle < b.handle; });
    return table;
}

void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    // Each width is the longest of the header cell and that column's cells; "port" beside "p1" and
    // "eth0-long" gives 9. Every row needs at least header.size() cells, because r[c] is not
    // checked.
    std::vector<size_t> width(header.size());
    for (size_t c = 0; c < header.size(); ++c) {
        width[c] = header[c].size();
        for (const auto& r : rows)
            width[c] = std::max(width[c], r[c].size());
    }
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t c = 0; c < cells.size(); ++c) {
            // Names left, numbers right.
            if (c == 0 || c == 1)
                out << std::left;
            else
                out << std::right;
            out << std::setw(static_cast<int>(width[c])) << cells[c]
                << (c + 1 < cells.size() ? "  " : "");
        }
        // Alignment is reset to left so that later writes to out are not right-aligned.
        out << std::left << '\n';
    };
    line(header);
    for (const auto& r : rows)
        line(r);
}

void PrintResults(const ResultTable& table, std::ostream& out) {
    std::vector<std::string> header{"name", "port", "handle"};
    header.insert(header.end(), table.columns.begin(), table.columns.end());
    std::vector<std::vector<std::string>> rows;
    for (const ResultRow& r : table.rows) {
        std::vector<std::string> cells{r.name, r.port, std::to_string(r.handle)};
        cells.insert(cells.end(), r.values.begin(), r.values.end());
        rows.push_back(std::move(cells));
    }
    PrintTable(header, rows, out);
}

namespace {

// Digits, a point and digits ("12.345"): a number with a fraction.
bool IsDecimal(const std::string& text) {
    // "12.5" passes. ".5", "5.", "1.2.3" and "-1.5" fail: the point must sit between digits, and a
    // sign is not a digit.
    const size_t point = text.find('.');
    if (point == std::string::npos || point == 0 || point + 1 == text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != point && !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

}  // namespace

nlohmann::ordered_json ResultRowJson(const ResultTable& table, const ResultRow& r) {
    nlohmann::ordered_json row;
    row["name"] = r.name;
    row["port"] = r.port;
    row["handle"] = r.handle;
    for (size_t c = 0; c < table.columns.size(); ++c) {
        // Rows must hold at least one value per column.
        const std::string& text = r.values[c];
        char* end = nullptr;
        errno = 0;
        // "42" is read whole and becomes the number 42. strtoull accepts a minus and wraps it, so
        // "-3" is turned away by the '-' test and stays text. "12.5" stops at the point and goes
        // to IsDecimal, becoming 12.5. An overflowing integer sets ERANGE and stays text. strtoull
        // skips leading spaces and a '+', so " 7" and "+7" become 7.
        unsigned long long n = std::strtoull(text.c_str(), &end, 10);
        if (!text.empty() && text[0] != '-' && *end == '\0' && errno == 0) {
            row[table.columns[c]] = n;
        } else if (IsDecimal(text)) {
            row[table.columns[c]] = std::strtod(text.c_str(), nullptr);
        } else {
            row[table.columns[c]] = text;
        }
    }
    return row;
}

void WriteResultsJson(const ResultTable& table, const std::string& path) {
    // ordered_json keeps insertion order, so each object lists name, port and handle, then the
    // columns.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const ResultRow& r : table.rows)
        rows.push_back(ResultRowJson(table, r));
    // dump(2) indents by two spaces, and a newline ends the file.
    WriteFileAtomically(path, rows.dump(2) + '\n');
}

void PrintProviderViews(const std::string& rootClass, std::ostream& out) {
    static const std::map<std::string, std::string> kClasses{
        {"port", "Port"}, {"probe", "Probe"}, {"project", "Project"}};
    // An unknown class throws before any provider registration runs.
    auto cls = kClasses.find(rootClass);
    if (cls == kClasses.end())
        throw std::runtime_error("--view takes port, probe or project, not " + rootClass);
    CResultProviderRegistry::Instance().RunRegistrations();
    for (const auto& [name, provider] : CResultProviderRegistry::Instance().GetProviders()) {
        (void)provider;
        ProviderView view = CResultViews::Build(name, cls->second);
        out << name << " by " << rootClass << '\n';
        std::vector<std::string> header{rootClass, "handle"};
        header.insert(header.end(), view.columns.begin(), view.columns.end());
        header.push_back("sources");
        std::vector<std::vector<std::string>> rows;
        for (const ProviderViewRow& r : view.rows) {
            // Cells follow the header's order: the name, the root handle, one sum per view column,
            // then the source count.
            std::vector<std::string> cells{r.name, std::to_string(r.root)};
            for (uint64_t s : r.sums)
                cells.push_back(std::to_string(s));
            cells.push_back(std::to_string(r.sources));
            rows.push_back(std::move(cells));
        }
        PrintTable(header, rows, out);
    }
}

}  // namespace frhost
