/*
 * Turns result tables and per-port link counters into what a run shows and saves: a one-line
 * status per sample, an in-place terminal view sized to the screen, the closing loss lines, and a
 * JSON or CSV results file. Show stores every sample in m_samples before deciding whether to
 * print, so quiet mode still keeps the time series that WriteRunResults writes under "series".
 * AddResponseColumns and AddXdpColumn widen a table, and ForScreen then narrows a copy for display
 * only. In terminal mode Finish, called after the last Show, moves the cursor below the view so
 * later output does not overwrite it.
 */
#include "RunDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "IlWiring.h"
#include "OutputFiles.h"

namespace frhost {

namespace {

// Column of a result property by name; -1 when the table has none.
int Column(const ResultTable& table, const std::string& name) {
    // Linear scan by exact name; with duplicate names the first column wins.
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Base-10 parse where text without leading digits gives 0, so empty padding cells and non-numeric
// cells count as zero in sums and in ForScreen's zero test.
uint64_t Number(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

// Adds one column over all rows; a missing column sums to 0 rather than failing.
uint64_t Sum(const ResultTable& table, const std::string& name) {
    int c = Column(table, name);
    uint64_t sum = 0;
    if (c < 0)
        return 0;
    for (const ResultRow& r : table.rows)
        sum += Number(r.values[static_cast<size_t>(c)]);
    return sum;
}

// The filled share is done*width/total, truncated: done 15 of total 60 at width 30 gives 7.5, so 7
// '#'. The i < width guard keeps done above total from writing past the end; total 0 (unknown)
// leaves all dashes.
std::string Bar(uint64_t done, uint64_t total, size_t width) {
    std::string bar(width, '-');
    if (total == 0)
        return bar;
    const auto filled = static_cast<size_t>(static_cast<double>(done) * width / total);
    for (size_t i = 0; i < filled && i < width; ++i)
        bar[i] = '#';
    return bar;
}

// Falls back to 24x80 when the ioctl fails, as when stdout is not a terminal, and for any size
// field the terminal reports as zero.
winsize TerminalSize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0)
        ws = winsize{};
    if (ws.ws_row == 0)
        ws.ws_row = 24;
    if (ws.ws_col == 0)
        ws.ws_col = 80;
    return ws;
}

// The rows `text` takes on a screen `columns` wide: a line wider than the screen wraps onto the
// next rows. Characters are counted as UTF-8 code points.
size_t ScreenRows(const std::string& text, size_t columns) {
    // Each line takes ceil(width/columns) rows and an empty line takes one: at 80 columns, "abc\n"
    // plus 170 more characters gives 1 + 3 = 4. UTF-8 continuation bytes (10xxxxxx) are not
    // counted as characters.
    size_t rows = 0, width = 0;
    for (char c : text) {
        if (c == '\n') {
            rows += width == 0 ? 1 : (width + columns - 1) / columns;
            width = 0;
        } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
            ++width;
        }
    }
    // Text that ends in '\n' adds nothing here, since the cursor's empty row is not counted as
    // part of the view.
    return rows + (width + columns - 1) / columns;
}

// Whether a port of `links` was asked for an XDP hook.
bool AnyXdp(const std::vector<LinkRow>& links) {
    // A link with empty xdp text did not ask for a hook.
    return std::any_of(links.begin(), links.end(),
                       [](const LinkRow& r) { return !r.link.xdp.empty(); });
}

}  // namespace

// The xdp column appears only when at least one link has xdp text, and then every row carries it
// so rows stay as wide as the header.
void PrintLinks(const std::vector<LinkRow>& links, std::ostream& out) {
    const bool xdp = AnyXdp(links);
    std::vector<std::vector<std::string>> rows;
    for (const LinkRow& r : links) {
        const auto& l = r.link;
        rows.push_back({r.port, l.interface, std::to_string(l.received),
                        std::to_string(l.captureDropped), std::to_string(l.interfaceDropped),
                        std::to_string(l.transmitted), std::to_string(l.transmitFailed),
                        std::to_string(l.unmatched)});
        if (xdp)
            rows.back().push_back(l.xdp);
    }
    std::vector<std::string> header{
        "port",        "interface",       "received", "capture-dropped", "interface-dropped",
        "transmitted", "transmit-failed", "unmatched"};
    if (xdp)
        header.push_back("xdp");
    PrintTable(header, rows, out);
}

namespace {

// Nanoseconds as microseconds, without trailing zeros: 1500000 is "1500", 12345 "12.345".
std::string Microseconds(int64_t ns) {
    // Rounds to three decimals through %.3f before trimming, so sub-nanosecond precision never
    // appears.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1000);
    std::string s = text;
    // The '.' printed by %.3f stops the search, so the trim never reaches the integer digits: 0
    // gives "0.000", then "0.", then "0".
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s;
}

bool IsNotSentColumn(const std::string& name) {
    return name.starts_with("NotSent");
}

}  // namespace

// Appends the response columns after the existing ones; a row whose handle has no counts gets
// empty strings so its values stay aligned with the columns.
void AddResponseColumns(ResultTable& table, const ResponseCounts& counts) {
    table.columns.insert(table.columns.end(), kResponseColumns.begin(), kResponseColumns.end());
    for (ResultRow& row : table.rows) {
        auto it = counts.find(row.handle);
        if (it == counts.end()) {
            row.values.resize(row.values.size() + kResponseColumns.size());
            continue;
        }
        const orx::il::ResponseCountsView& c = it->second;
        // Values are pushed in this fixed order: turnaround p50, p99 and max in microseconds, then
        // the tooShort, refused, tooLarge and queuedAtStop counts.
        for (std::string value :
             {Microseconds(c.turnaround.p50Ns), Microseconds(c.turnaround.p99Ns),
              Microseconds(c.turnaround.maxNs), std::to_string(c.tooShort),
              std::to_string(c.refused), std::to_string(c.tooLarge),
              std::to_string(c.queuedAtStop)})
            row.values.push_back(std::move(value));
    }
}

// Texts are gathered before the table is touched so the column can be skipped entirely when no row
// has an XDP state; otherwise rows without one get empty text.
void AddXdpColumn(ResultTable& table, const XdpStates& xdp) {
    std::vector<std::string> texts;
    for (const ResultRow& row : table.rows) {
        auto it = xdp.find(row.handle);
        texts.push_back(it == xdp.end() ? std::string() : XdpText(it->second));
    }
    if (std::all_of(texts.begin(), texts.end(), [](const auto& t) { return t.empty(); }))
        return;
    table.columns.push_back(kXdpColumn);
    for (size_t i = 0; i < table.rows.size(); ++i)
        table.rows[i].values.push_back(std::move(texts[i]));
}

// Returns a copy for display: a NotSent column is kept only when some row is nonzero in it, and
// XDP values are cut at " (". When nothing is dropped and there is no XDP column, the table comes
// back unchanged.
ResultTable ForScreen(const ResultTable& table) {
    std::vector<size_t> kept;
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const bool shown = !IsNotSentColumn(table.columns[c]) ||
                           std::any_of(table.rows.begin(), table.rows.end(),
                                       [&](const auto& r) { return Number(r.values[c]) != 0; });
        if (shown)
            kept.push_back(c);
    }
    const int xdp = Column(table, kXdpColumn);
    if (kept.size() == table.columns.size() && xdp < 0)
        return table;
    ResultTable out;
    for (size_t c : kept)
        out.columns.push_back(table.columns[c]);
    for (const ResultRow& r : table.rows) {
        ResultRow row{r.name, r.port, r.handle, {}};
        for (size_t c : kept) {
            // The reasons are for apply --show and the results file; a screen says where.
            const std::string& v = r.values[c];
            // A value without " (" finds npos and is kept whole.
            row.values.push_back(static_cast<int>(c) == xdp ? v.substr(0, v.find(" (")) : v);
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Builds one line per problem of a link: losses, over-long frames, then either its ending error or
// its interface losses; an error hides the loss count.
std::vector<std::string> LinkLosses(const std::vector<LinkRow>& links) {
    std::vector<std::string> lines;
    for (const LinkRow& r : links) {
        const auto& l = r.link;
        const std::string where = "port " + r.port + " (" + l.interface + ")";
        if (l.captureDropped || l.interfaceDropped || l.transmitFailed) {
            lines.push_back(where + " lost frames: " + std::to_string(l.captureDropped) +
                            " dropped by the capture buffer, " +
                            std::to_string(l.interfaceDropped) + " by the interface, " +
                            std::to_string(l.transmitFailed) + " responses not transmitted");
        }
        if (l.tooLong) {
            lines.push_back(where + ": " + std::to_string(l.tooLong) +
                            " received frame(s) too long to answer (over 65535 bytes, or cut "
                            "short by the capture), not answered");
        }
        if (!l.error.empty())
            lines.push_back(where + " ended: " + l.error);
        else if (l.interfaceLosses)
            lines.push_back(where + " lost its interface " + std::to_string(l.interfaceLosses) +
                            " time(s) and answered again once it was back; frames that came "
                            "meanwhile were not answered");
    }
    return lines;
}

// The table is moved into m_samples first, so the results file has every sample even when nothing
// is printed.
void RunDisplay::Show(double timeS, ResultTable table,
                      const std::vector<ReplayJob::Progress>& replays,
                      const std::vector<LinkRow>& links, const std::string& state) {
    m_samples.push_back(ResultSample{timeS, std::move(table)});
    const ResultTable& t = m_samples.back().table;
    if (m_mode == Mode::Quiet)
        return;
    std::ostringstream out;
    char head[64];
    std::snprintf(head, sizeof head, "%.1f s", timeS);
    // Lines mode prints one appended line per call, suited to logs or pipes; endl flushes each.
    if (m_mode == Mode::Lines) {
        out << head << "  configurations " << t.rows.size() << "  matched "
            << Sum(t, "MatchedRxFrameCount") << "  transmitted " << Sum(t, "TxFrameCount");
        // NotSent counts are summed over every column with that prefix and shown only when
        // nonzero.
        uint64_t notSent = 0;
        for (const std::string& c : t.columns) {
            if (IsNotSentColumn(c))
                notSent += Sum(t, c);
        }
        if (notSent)
            out << "  not-sent " << notSent;
        for (const auto& r : replays) {
            out << "  replay " << r.port << ' ' << r.frames;
            if (r.total)
                out << '/' << r.total;
            out << " unmatched " << r.unmatched;
        }
        for (const LinkRow& r : links) {
            out << "  " << r.port << ' ' << r.link.interface << " received " << r.link.received
                << " dropped " << r.link.captureDropped + r.link.interfaceDropped << " tx-failed "
                << r.link.transmitFailed << " unmatched " << r.link.unmatched;
            if (!r.link.xdp.empty())
                out << " xdp " << r.link.xdp;
            if (!r.link.error.empty())
                out << " ended";
        }
        if (!state.empty())
            out << "  " << state;
        std::cout << out.str() << std::endl;
        return;
    }
    // Terminal: redraw in place, as many configuration rows as the screen holds. The rows are
    // counted as the screen shows them (a line wider than the screen takes several), so that a
    // redraw erases the whole previous view and nothing above it.
    const winsize screen = TerminalSize();
    // The view is built as a string first so its screen height can be measured before anything is
    // printed.
    auto draw = [&](size_t room) {
        std::ostringstream view;
        view << head << (state.empty() ? "" : "  " + state)
             << "  Ctrl-C: stop and save; again: abort\n";
        const size_t count = std::min(room, t.rows.size());
        const size_t hidden = t.rows.size() - count;
        PrintResults(ForScreen(ResultTable{t.columns, {t.rows.begin(), t.rows.begin() + count}}),
                     view);
        if (hidden)
            view << "... and " << hidden << " more configuration(s)\n";
        for (const auto& r : replays) {
            view << "replay " << r.port << " [" << Bar(r.frames, r.total, 30) << "] " << r.frames;
            if (r.total)
                view << '/' << r.total;
            view << " frames, " << r.unmatched << " unmatched\n";
        }
        if (!links.empty())
            PrintLinks(links, view);
        return view.str();
    };
    // Rows kept back from configurations: one per replay bar, the link table's header and rows,
    // and six more for the fixed lines. A 40-row screen with 2 replays and 3 links reserves 2 + 4
    // + 6 = 12, leaving room for 28.
    const size_t reserved = replays.size() + (links.empty() ? 0 : links.size() + 1) + 6;
    size_t room = screen.ws_row > reserved ? screen.ws_row - reserved : 1;
    // At least one configuration row is offered, even on a tiny screen; with no rows at all, draw
    // still shows zero since count takes the smaller value.
    room = std::max<size_t>(1, std::min(room, t.rows.size()));
    std::string text = draw(room);
    size_t rows = ScreenRows(text, screen.ws_col);
    // Wrapped lines: fewer configurations, until the view leaves the cursor's row free.
    while (rows >= screen.ws_row && room > 1) {
        room -= std::min(room - 1, rows - screen.ws_row + 1);
        text = draw(room);
        rows = ScreenRows(text, screen.ws_col);
    }
    // From the start of the row: a ^C the terminal echoed leaves the cursor past it.
    if (m_drawnLines)
        std::cout << "\r\x1b[" << m_drawnLines << "A\x1b[J";
    std::cout << text << std::flush;
    // The measured height, not the configuration count, is what the next redraw must climb.
    m_drawnLines = rows;
}

void RunDisplay::Finish() {
    // The last view stays on the screen and the final table goes below it, from the start of
    // a row of its own (the terminal may have echoed ^C after the view).
    if (m_mode == Mode::Terminal && m_drawnLines)
        std::cout << "\r\x1b[K\n" << std::flush;
    // Reset so a later Show draws as if for the first time instead of climbing over the kept view.
    m_drawnLines = 0;
}

namespace {

// Quotes a field only when it holds a comma, quote, CR or LF, and doubles inner quotes: a"b
// becomes "a""b".
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// A path ending in ".csv" writes only the final table, with link counters going to a second file
// from LinksCsvPath; every other path writes JSON with the final results, every sample, link
// counters and unmatched counts.
void WriteRunResults(const std::string& path, const ResultTable& final,
                     const std::vector<ResultSample>& samples, const std::vector<LinkRow>& links,
                     const std::vector<UnmatchedCount>& unmatched) {
    // csv stays empty in the JSON branch and when there are no links, which is what decides below
    // whether a second file is written.
    std::ostringstream out, csv;
    if (EndsWith(path, ".csv")) {
        out << "name,port,handle";
        for (const std::string& c : final.columns)
            out << ',' << CsvField(c);
        out << '\n';
        for (const ResultRow& r : final.rows) {
            out << CsvField(r.name) << ',' << CsvField(r.port) << ',' << r.handle;
            for (const std::string& v : r.values)
                out << ',' << CsvField(v);
            out << '\n';
        }
        if (!links.empty()) {
            const bool xdp = AnyXdp(links);
            csv << "port,interface,received,captureDropped,interfaceDropped,transmitted,"
                   "transmitFailed,tooLong,interfaceLosses,unmatched,error"
                << (xdp ? ",xdp\n" : "\n");
            for (const LinkRow& r : links) {
                const auto& l = r.link;
                csv << CsvField(r.port) << ',' << CsvField(l.interface) << ',' << l.received << ','
                    << l.captureDropped << ',' << l.interfaceDropped << ',' << l.transmitted << ','
                    << l.transmitFailed << ',' << l.tooLong << ',' << l.interfaceLosses << ','
                    << l.unmatched << ',' << CsvField(l.error);
                if (xdp)
                    csv << ',' << CsvField(l.xdp);
                csv << '\n';
            }
        }
    } else {
        // ordered_json keeps keys in insertion order, so the file lists fields as written here.
        nlohmann::ordered_json doc;
        doc["results"] = nlohmann::ordered_json::array();
        for (const ResultRow& r : final.rows)
            doc["results"].push_back(ResultRowJson(final, r));
        doc["series"] = nlohmann::ordered_json::array();
        for (const ResultSample& s : samples) {
            nlohmann::ordered_json sample;
            sample["time_s"] = s.timeS;
            sample["rows"] = nlohmann::ordered_json::array();
            for (const ResultRow& r : s.table.rows)
                sample["rows"].push_back(ResultRowJson(s.table, r));
            doc["series"].push_back(std::move(sample));
        }
        if (!links.empty()) {
            doc["links"] = nlohmann::ordered_json::array();
            for (const LinkRow& r : links) {
                const auto& l = r.link;
                doc["links"].push_back({{"port", r.port},
                                        {"interface", l.interface},
                                        {"received", l.received},
                                        {"captureDropped", l.captureDropped},
                                        {"interfaceDropped", l.interfaceDropped},
                                        {"transmitted", l.transmitted},
                                        {"transmitFailed", l.transmitFailed},
                                        {"tooLong", l.tooLong},
                                        {"interfaceLosses", l.interfaceLosses},
                                        {"unmatched", l.unmatched},
                                        {"error", l.error}});
                // Only links with xdp text get the key, unlike the CSV, which writes an empty cell
                // for them.
                if (!l.xdp.empty())
                    doc["links"].back()["xdp"] = l.xdp;
            }
        }
        if (!unmatched.empty()) {
            doc["ports"] = nlohmann::ordered_json::array();
            for (const UnmatchedCount& u : unmatched)
                doc["ports"].push_back({{"port", u.port}, {"UnmatchedRxFrameCount", u.frames}});
        }
        out << doc.dump(2) << '\n';
    }
    // The results file is written before the links file.
    WriteFileAtomically(path, out.str());
    if (!csv.str().empty())
        WriteFileAtomically(LinksCsvPath(path), csv.str());
}

// "out.csv" gives "out-links.csv"; any other path gives an empty string.
std::string LinksCsvPath(const std::string& resultsPath) {
    if (!EndsWith(resultsPath, ".csv"))
        return std::string();
    return resultsPath.substr(0, resultsPath.size() - 4) + "-links.csv";
}

}  // namespace frhost
