#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <orx/il/Diag.h>
#include "Replay.h"
#include "ResultCommands.h"

namespace frhost {

// A port answered on a live interface, by the scenario's name of the port.
struct LinkRow {
    std::string port;
    orx::il::LinkView link;
    uint32_t portHandle = 0;  // the Port object's; 0 for a port the scenario does not name
};

// The live ports' counters as a table: port, interface, received, capture and interface drops,
// transmitted, transmit failures, received frames no responder matched; and, when a port was
// asked for an XDP hook, "xdp": whether it answers ("on", or "off: " and why).
void PrintLinks(const std::vector<LinkRow>& links, std::ostream& out);
// What a run must say about its live ports at its end, one line each: the frames a port lost
// (dropped on capture or not transmitted) and a port that ended with an error; empty when
// nothing was lost.
std::vector<std::string> LinkLosses(const std::vector<LinkRow>& links);

// How each configuration's responses went, by its handle (ildiag.ShowResponders).
using ResponseCounts = std::map<uint32_t, orx::il::ResponseCountsView>;

// The columns a run adds to every configuration's results, after the result properties.
inline const std::vector<std::string> kResponseColumns = {
    "TurnaroundP50Us",         "TurnaroundP99Us",     "TurnaroundMaxUs",
    "NotSentTooShortCount",    "NotSentRefusedCount", "NotSentTooLargeCount",
    "NotSentQueuedAtStopCount"};
// Appends kResponseColumns to `table`: the turnaround in microseconds ("1500", "12.345"), the
// responses not sent by reason; a row whose configuration `counts` lacks gets empty values.
void AddResponseColumns(ResultTable& table, const ResponseCounts& counts);
// How each configuration is answered, by its handle (ResponderView::xdp): "hook", else why the
// capture path does; "" (or none) for a configuration whose port has no XDP hook.
using XdpStates = std::map<uint32_t, std::string>;
inline const std::string kXdpColumn = "Xdp";
// Appends kXdpColumn to `table` when one of its configurations' ports has an XDP hook: "hook",
// "capture (WHY)" (XdpText), or "" for a configuration whose port has none. Nothing otherwise.
void AddXdpColumn(ResultTable& table, const XdpStates& xdp);
// `table` as a screen shows it: each not-sent column only when one of its values is not 0, and
// kXdpColumn's values without their reason ("hook" or "capture").
ResultTable ForScreen(const ResultTable& table);

// The received frames no running responder matched on one port of the scenario, by its name.
struct UnmatchedCount {
    std::string port;
    uint64_t frames = 0;
    uint32_t portHandle = 0;  // the Port object's
    bool operator==(const UnmatchedCount&) const = default;
};

// The counters of every configuration at one moment of a run.
struct ResultSample {
    double timeS = 0;
    ResultTable table;
};

// What a run shows while it goes: on a terminal a table of every configuration redrawn in
// place with a progress bar per replay, under a header that says how to stop; otherwise one
// plain line per interval; nothing when quiet. Keeps every sample for the results file.
class RunDisplay {
  public:
    enum class Mode { Terminal, Lines, Quiet };
    explicit RunDisplay(Mode mode) : m_mode(mode) {}

    // Records a sample and shows it with the replays' progress and the live ports' counters.
    void Show(double timeS, ResultTable table, const std::vector<ReplayJob::Progress>& replays,
              const std::vector<LinkRow>& links, const std::string& state);
    // Records a sample without showing it (the final counters).
    void Record(double timeS, ResultTable table) {
        m_samples.push_back(ResultSample{timeS, std::move(table)});
    }
    // Ends the live display: the last view stays on the screen, and what is printed next goes
    // below it.
    void Finish();
    const std::vector<ResultSample>& Samples() const { return m_samples; }

  private:
    Mode m_mode;
    size_t m_drawnLines = 0;
    std::vector<ResultSample> m_samples;
};

// Writes the final rows (and, for JSON, every sample as a series, the live ports' final
// counters as "links" and the ports' unmatched frames as "ports") to a .json or .csv file; for a
// .csv, the live ports' counters go to a CSV of their own (LinksCsvPath) when there are any.
// A link's XDP state is written when one was asked for: the member "xdp" of its JSON object
// when its own is not empty, a last column "xdp" of the links CSV when one port's is not.
// Raises std::runtime_error naming the file when it cannot.
void WriteRunResults(const std::string& path, const ResultTable& final,
                     const std::vector<ResultSample>& samples,
                     const std::vector<LinkRow>& links = {},
                     const std::vector<UnmatchedCount>& unmatched = {});

// Where a run with live ports writes their counters beside its CSV results: "r.csv" gives
// "r-links.csv". Empty for results that are not CSV.
std::string LinksCsvPath(const std::string& resultsPath);

}  // namespace frhost
