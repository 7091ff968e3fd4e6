// frhost: loads the plug-ins that sit next to the program and runs a command on a scenario.
//
// Exit status: kExitStatusText below, which --help prints.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <orx/core/Apply.h>
#include <orx/core/HostClasses.h>
#include <orx/core/Protocol.h>
#include <orx/core/Results.h>
#include <orx/framework/Logger.h>
#include <orx/framework/PluginLoader.h>
#include <orx/framework/Rpc.h>
#include <orx/framework/ScriptableCreator.h>
#include <orx/il/LiveInterface.h>
#include <orx/il/LiveRunner.h>
#include <orx/scenario/ScenarioBuilder.h>
#include <orx/scenario/ScenarioWriter.h>
#include <orx/transport/CurveKeys.h>
#include "Console.h"
#include "FrameCommands.h"
#include "IlWiring.h"
#include "OutputFiles.h"
#include "Replay.h"
#include "ResultCommands.h"
#include "RunCommand.h"
#include "RunDisplay.h"
#include "RunSignals.h"
#include "ValidateCommand.h"

namespace {

using frhost::Console;
using orx::framework::BLLLoggerFactory;
using orx::framework::PluginLoader;

// These values must stay in step with kExitStatusText, which --help prints as the footer.
constexpr int kExitMessages = 1;
constexpr int kExitScenario = 2;
constexpr int kExitPlugins = 3;
constexpr int kExitUsage = 64;
constexpr int kExitInternal = 70;

// What the exit statuses mean, for every command (130 only for run).
constexpr const char* kExitStatusText =
    "Exit status:\n"
    "  0    done\n"
    "  1    validation messages, or the command or run failed (an invalid filter or frame, an\n"
    "       apply, start or traffic that failed, a live port that ended early)\n"
    "  2    a scenario, frame, capture or key file could not be loaded, or an output cannot be\n"
    "       written\n"
    "  3    the plug-ins could not be loaded\n"
    "  64   usage error (the command line; a run without traffic)\n"
    "  70   internal error\n"
    "  130  a run ended at once by a second signal: the responders stopped, no results saved";

// How often the test ports notify changed counters to a subscription.
constexpr uint32_t kResultIntervalMs = 100;

// "LOGGER=LEVEL[,LOGGER=LEVEL...]": checked while the command line is parsed, so that a bad
// setting is a usage error and nothing has run yet.
std::string CheckLogSetting(const std::string& setting) {
    std::vector<std::pair<std::string, int>> entries;
    std::string error;
    // An empty return means accepted, as CLI11 validators expect.
    if (!orx::framework::ParseLogSetting(setting, entries, &error))
        return error;
    // A setting that parses but yields no entries is still refused.
    return entries.empty() ? "expected LOGGER=LEVEL" : std::string();
}

// Reads the /proc/self/exe link, so this works only on Linux. A failure throws out of Run, and
// main turns it into the internal-error status.
std::filesystem::path ProgramDirectory() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw std::runtime_error("cannot find the program's directory: " + ec.message());
    return exe.parent_path();
}

// A scenario that cannot be loaded exits with 2. Validation messages or filter failures exit with
// 1.
int Validate(const std::string& scenarioPath) {
    orx::scenario::Scenario scenario;
    try {
        scenario = orx::scenario::ScenarioLoader::LoadFile(scenarioPath);
    } catch (const orx::scenario::ScenarioError& e) {
        std::cerr << "frhost: " << e.what() << '\n';
        return kExitScenario;
    }
    const bool valid = frhost::ValidateScenario(scenario, std::cout);
    std::cout.flush();
    return valid ? 0 : kExitMessages;
}

// What to do with the results of an apply.
struct ResultOptions {
    bool table = false;    // print one row per configuration
    std::string json;      // write the rows as JSON
    std::string database;  // write the end-of-test database
    std::string view;      // print the providers' roll-up under port, probe or project
    // --view is left out: provider views are printed without a subscription, while the table, JSON
    // and database need the counters it brings.
    bool Subscribe() const { return table || !json.empty() || !database.empty(); }
};

// Validates and applies a scenario to its ILs; prints the validation messages or the apply's
// error text when it fails.
int Apply(const std::string& scenarioPath, bool show, bool start, bool takeOver,
          const frhost::ReplayFiles& replay, const ResultOptions& results,
          const orx::transport::CurveKeyPair& clientKey) {
    orx::scenario::Scenario scenario;
    try {
        scenario = orx::scenario::ScenarioLoader::LoadFile(scenarioPath);
    } catch (const orx::scenario::ScenarioError& e) {
        std::cerr << "frhost: " << e.what() << '\n';
        return kExitScenario;
    }
    std::vector<frhost::ModuleIl> ils;
    try {
        // A failure to connect the scenario's ILs counts as a scenario that could not be loaded,
        // so it exits with 2.
        ils = frhost::ConnectIls(scenario, clientKey);
    } catch (const std::runtime_error& e) {
        std::cerr << "frhost: " << e.what() << '\n';
        return kExitScenario;
    }
    try {
        // If opening the sessions fails, nothing is held yet, so the command returns without
        // passing through leave.
        frhost::OpenSessions(ils, takeOver);
    } catch (const std::exception& e) {
        frhost::Console::Failure(std::cout, e.what());
        std::cout.flush();
        return kExitMessages;
    }
    // The test ports are left as found, but for what an apply without --start is there to
    // leave: its configurations, stopped.
    auto leave = [&ils, start](int status) {
        try {
            frhost::EndSubscriptions();
        } catch (const std::exception& e) {
            std::cerr << "frhost: " << Console::OneLine(e.what()) << '\n';
        }
        for (const std::string& line : frhost::CloseSessions(ils, !start)) {
            frhost::Console::Failure(std::cout, "The test ports were not left clean: " + line);
            status = kExitMessages;
        }
        // A lost daemon says why first: its requests failed for that reason.
        for (const std::string& line : frhost::LostLines(ils))
            std::cout << Console::OneLine(line) << '\n';
        for (const std::string& line : frhost::FailedRequestLines(ils))
            std::cout << Console::OneLine(line) << '\n';
        std::cout.flush();
        return status;
    };
    // The messages are printed whether or not the apply succeeded.
    orx::core::ApplyResult result = orx::core::ProjectApply::Apply();
    frhost::PrintValidationMessages(result.messages, scenario, std::cout);
    if (!result.ok) {
        // A failure that raised no message still prints its error text, so a failed apply is never
        // silent.
        if (result.messages.empty())
            frhost::Console::Failure(std::cout, result.error);
        return leave(kExitMessages);
    }
    // Subscriptions end however the command ends, so that no test port keeps notifying.
    struct EndSubscriptions {
        // Covers any exit that does not go through leave, for example an exception that is not a
        // std::exception leaving the try block below.
        ~EndSubscriptions() {
            try {
                frhost::EndSubscriptions();
            } catch (const std::exception& e) {
                std::cerr << "frhost: " << Console::OneLine(e.what()) << '\n';
            }
        }
    } endSubscriptions;
    try {
        // The subscription is made before the start so that the notifications cover the whole run.
        if (results.Subscribe())
            frhost::SubscribeProject(kResultIntervalMs);
        if (start) {
            // The counters are cleared before the responders start, so the results count only this
            // apply.
            frhost::ClearCounters();
            // The host's start command runs every protocol: the responders start.
            orx::framework::CScriptableAutoPtr<orx::core::CProtocolStartCommand> command =
                orx::framework::CScriptableCreator::CreateAPT<orx::core::CProtocolStartCommand>();
            command->Execute();
        }
        // The replay comes after the start, so with --start the responders are running when the
        // captured frames arrive.
        if (!replay.inputs.empty() || !replay.outputs.empty())
            frhost::Replay(scenario, ils, replay);
        if (results.Subscribe()) {
            // The notifications so far, then one last read: the counts are the ports' own.
            frhost::RefreshResults();
            frhost::ResultTable table = frhost::ReadResults();
            if (results.table)
                frhost::PrintResults(table, std::cout);
            if (!results.json.empty())
                frhost::WriteResultsJson(table, results.json);
        }
        if (!results.view.empty())
            frhost::PrintProviderViews(results.view, std::cout);
        if (!results.database.empty()) {
            // The file is set first because the stop command below saves to it. Without --start no
            // test is running to end, so the results are saved directly.
            orx::core::CResultModule::Instance().SetEndOfTestFile(results.database);
            if (start) {
                // Stopping every responder ends the test, which saves its results.
                orx::framework::CScriptableAutoPtr<orx::core::CProtocolStopCommand> stop =
                    orx::framework::CScriptableCreator::CreateAPT<
                        orx::core::CProtocolStopCommand>();
                stop->Execute();
            } else {
                orx::core::CResultModule::Instance().SaveEndOfTest(results.database);
            }
        }
    } catch (const std::exception& e) {
        frhost::Console::Failure(std::cout, e.what());
        return leave(kExitMessages);
    }
    // Printed before leave closes the sessions, while the test ports still hold what was applied.
    if (show)
        frhost::ShowIls(ils, std::cout);
    return leave(0);
}

// "NAME=FILE" options into a map; false with a usage text for a malformed one.
bool ParsePortFiles(const std::vector<std::string>& items, std::map<std::string, std::string>& out,
                    std::string& error) {
    for (const std::string& item : items) {
        // Splits at the first '=', so "p1=a=b.pcap" names the file "a=b.pcap". A missing '=', an
        // empty name ("=x") or an empty file ("p1=") is refused.
        size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) {
            error = "\"" + item + "\": expected PORT=FILE with PORT the name of a Port";
            return false;
        }
        // A port named twice is refused, even when both items give the same file. Items parsed
        // before the error stay in out.
        if (!out.emplace(item.substr(0, eq), item.substr(eq + 1)).second) {
            error = "\"" + item + "\": port " + item.substr(0, eq) + " is given twice";
            return false;
        }
    }
    return true;
}

// --capture-buffer PORT=MIB items: each port must be given an --iface.
bool ParseCaptureBuffers(const std::vector<std::string>& items, frhost::RunOptions& options,
                         std::string& error) {
    // Reuses ParsePortFiles for the PORT=VALUE syntax. Because it reads options.ifaces, the
    // --iface items must already be parsed when this runs.
    std::map<std::string, std::string> sizes;
    if (!ParsePortFiles(items, sizes, error)) {
        error = "--capture-buffer " + error;
        return false;
    }
    // Ports are checked in map order, so the error names the alphabetically first bad port.
    for (const auto& [port, size] : sizes) {
        if (!options.ifaces.count(port)) {
            error = "--capture-buffer " + port + "=" + size + ": port " + port + " has no --iface";
            return false;
        }
        try {
            options.captureBuffers[port] = orx::il::LiveInterface::ParseBufferMiB(size);
        } catch (const std::invalid_argument& e) {
            error = "--capture-buffer " + port + "=" + size + ": " + e.what();
            return false;
        }
    }
    return true;
}

// --xdp PORT=auto|on|off items: each port must be given an --iface.
bool ParseXdpModes(const std::vector<std::string>& items, frhost::RunOptions& options,
                   std::string& error) {
    std::map<std::string, std::string> modes;
    if (!ParsePortFiles(items, modes, error)) {
        // Its items name a mode, not a file.
        if (size_t file = error.find("PORT=FILE"); file != std::string::npos)
            error.replace(file, 9, "PORT=auto|on|off");
        error = "--xdp " + error;
        return false;
    }
    // As with --capture-buffer, each port needs an --iface parsed before this runs.
    for (const auto& [port, mode] : modes) {
        if (!options.ifaces.count(port)) {
            error = "--xdp " + port + "=" + mode + ": port " + port + " has no --iface";
            return false;
        }
        try {
            options.xdp[port] = orx::il::ParseXdpMode(mode);
        } catch (const std::invalid_argument& e) {
            error = "--xdp " + port + "=" + mode + ": " + e.what();
            return false;
        }
    }
    return true;
}

// The files a command writes, as (option as given, path); options not given are left out.
std::vector<std::pair<std::string, std::string>> OutputList(
    const std::string& portOption, const std::map<std::string, std::string>& portFiles,
    const std::vector<std::pair<std::string, std::string>>& others) {
    // Per-port files come first in port-name order, labelled like "--tx p1=out.pcap". The others
    // follow in the given order, and any with an empty path is left out.
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& [port, path] : portFiles)
        list.emplace_back(portOption + " " + port + "=" + path, path);
    for (const auto& [option, path] : others) {
        if (!path.empty())
            list.emplace_back(option + " " + path, path);
    }
    return list;
}

// Every output is checked before anything runs, so that a run is not lost to a typo at its end.
bool CheckOutputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
    // CheckOutputPaths reports through its return value: an empty string means every path passed.
    const std::string error = frhost::CheckOutputPaths(outputs);
    if (!error.empty())
        std::cerr << "frhost: " << error << '\n';
    return error.empty();
}

int Run(int argc, char** argv) {
    CLI::App app{
        "Frame-response host: loads the plug-ins next to this program and runs a command."};
    app.name("frhost");
    // Exactly one subcommand must be given.
    app.require_subcommand(1);
    app.footer(kExitStatusText);  // before the subcommands, which take it over

    std::vector<std::string> logSettings;
    // allow_extra_args(false) makes each --log take one value, so a following word is not taken in
    // as a second setting.
    app.add_option("--log", logSettings, "Set a named logger's level (repeatable)")
        ->type_name("LOGGER=LEVEL")
        ->allow_extra_args(false)
        ->check(CLI::Validator(CheckLogSetting, "", "log setting"));

    // Defaults to 30 s and may be set from 1 ms to one hour. It is applied to the RPC manager
    // after parsing.
    unsigned timeoutMs = 30000;
    app.add_option("--timeout", timeoutMs,
                   "How long to wait for a test port's answer (ms); a frild's replay may last "
                   "longer, its end is awaited apart")
        ->check(CLI::Range(1u, 3600000u));
    // Left empty, clientKey stays default-constructed.
    std::string curveKeyFile;
    app.add_option("--curve-key", curveKeyFile,
                   "This host's CURVE secret key (NAME.key_secret from frild keygen), for frild "
                   "daemons that only let listed hosts in; default: a fresh key per connection")
        ->type_name("FILE");

    CLI::App* version = app.add_subcommand("version", "Print each loaded plug-in's version");
    CLI::App* validate = app.add_subcommand(
        "validate",
        "Load a scenario, print every validation message with where its object is, and compile "
        "every configuration's filter as the test ports do");
    // validate, expand and apply share this string, and filter and frame share framePath, since
    // only one subcommand runs.
    std::string scenario;
    validate->add_option("SCENARIO", scenario, "Scenario file (JSON)")->required();
    CLI::App* filter = app.add_subcommand(
        "filter", "Print the filter expression a configuration with this frame filter sends");
    std::string framePath;
    filter->add_option("FRAME", framePath, "Frame description (XML)")->required();
    CLI::App* frame =
        app.add_subcommand("frame", "Print the bytes and PDU offsets of a response frame");
    frame->add_option("FRAME", framePath, "Frame description (XML)")->required();
    std::string pcapPath;
    frame->add_option("--pcap", pcapPath, "Also write the frame as a one-frame capture file");
    CLI::App* expand = app.add_subcommand(
        "expand", "Print a scenario with its hosts expanded into the objects they become");
    expand->add_option("SCENARIO", scenario, "Scenario file (JSON)")->required();
    CLI::App* apply =
        app.add_subcommand("apply", "Validate a scenario and apply it to its test ports");
    apply->add_option("SCENARIO", scenario, "Scenario file (JSON)")->required();
    bool show = false;
    apply->add_flag("--show", show, "Print what each port's test port then holds");
    bool start = false;
    apply->add_flag("--start", start,
                    "Start every responder once applied (they are removed again at the end; "
                    "without --start the configuration stays on the test ports, stopped)");
    bool takeOver = false;
    apply->add_flag("--take-over", takeOver,
                    "Take a frild's ports even when another host holds them (its responders "
                    "there are removed)");
    // The PORT=FILE items are kept as raw strings and split after parsing, once the chosen
    // subcommand is known.
    std::vector<std::string> pcapIn, pcapOut;
    apply
        ->add_option("--pcap-in", pcapIn,
                     "Replay a capture into a port of an in-process test port (repeatable)")
        ->type_name("PORT=FILE");
    apply
        ->add_option("--pcap-out", pcapOut,
                     "Write a port's transmissions to a capture (repeatable)")
        ->type_name("PORT=FILE");
    ResultOptions results;
    apply->add_flag("--results", results.table,
                    "Print each configuration's counters from its result object");
    apply->add_option("--results-json", results.json, "Write the same rows as a JSON array")
        ->type_name("FILE");
    apply
        ->add_option("--results-db", results.database,
                     "Write the end-of-test results database (SQLite)")
        ->type_name("FILE");
    apply->add_option("--view", results.view, "Print the result providers' roll-up")
        ->check(CLI::IsMember({"port", "probe", "project"}));

    CLI::App* run = app.add_subcommand(
        "run", "Apply a scenario, start its responders, feed them traffic and show their counters");
    frhost::RunOptions runOptions;
    run->add_option("SCENARIO", runOptions.scenario, "Scenario file (JSON)")->required();
    // The run items are also parsed after the command line, by ParsePortFiles and the two helpers
    // above.
    std::vector<std::string> runRx, runTx, runIface;
    run->add_option("--rx", runRx,
                    "Replay a capture into a port, as fast as the port answers, in the capture's "
                    "timestamps")
        ->type_name("PORT=FILE.pcap");
    run->add_option("--tx", runTx, "Write what a port transmits to a capture")
        ->type_name("PORT=FILE.pcap");
    std::vector<std::string> runExpect;
    run->add_option("--expect", runExpect,
                    "Hold what a port transmits against a golden capture, frame by frame: the "
                    "run fails naming the first difference (needs --rx)")
        ->type_name("PORT=GOLDEN.pcap");
    run->add_flag("--expect-ignore-time", runOptions.files.expectIgnoreTime,
                  "Compare the bytes of --expect's frames only, not their timestamps");
    run->add_option("--iface", runIface,
                    "Answer the frames a live interface receives on a port (inbound only)")
        ->type_name("PORT=IFNAME");
    std::vector<std::string> runBuffers;
    run->add_option("--capture-buffer", runBuffers,
                    "Capture buffer of an --iface port in MiB (default " +
                        std::to_string(orx::il::LiveInterface::kDefaultBufferBytes >> 20) +
                        "): room for a burst the responders have not answered yet")
        ->type_name("PORT=MIB");
    std::vector<std::string> runXdp;
    run->add_option("--xdp", runXdp,
                    "How an --iface port answers: auto (the default) answers in the kernel's XDP "
                    "hook what can be answered there, where the interface and the kernel allow "
                    "(not on a veth, whose peer may drop what the hook sends), and the rest on "
                    "the capture path (the live ports' table says why a port cannot use the "
                    "hook); on uses the hook on a veth too; off answers everything on the "
                    "capture path")
        ->type_name("PORT=auto|on|off");
    run->add_option("--duration", runOptions.durationS,
                    "Run at least this long (default: until the replays end; with live "
                    "interfaces, until SIGINT or SIGTERM)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 31536000.0));
    run->add_option("--interval", runOptions.intervalMs,
                    "How often the counters are shown and sampled (ms)")
        ->check(CLI::Range(10u, 3600000u));
    run->add_option("--results", runOptions.results,
                    "Write the final counters (and, in JSON, their series) to FILE.json or "
                    "FILE.csv")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](const std::string& path) {
                // Matches only a suffix with at least one character before it, so ".json" alone is
                // refused. The match is case-sensitive: "r.JSON" is refused.
                auto ends = [&](const char* e) {
                    std::string end(e);
                    return path.size() > end.size() &&
                           path.compare(path.size() - end.size(), end.size(), end) == 0;
                };
                return ends(".json") || ends(".csv")
                           ? std::string()
                           : "expected a file name ending in .json or .csv";
            },
            "", "results file"));
    run->add_option("--results-db", runOptions.resultsDb,
                    "Write the end-of-test results database (SQLite) when the run ends")
        ->type_name("FILE");
    run->add_flag("--quiet", runOptions.quiet, "Show nothing while running");
    std::vector<std::string> runUnmatched;
    run->add_option("--unmatched", runUnmatched,
                    "Write the received frames no running responder matched to a capture (a "
                    "port in process)")
        ->type_name("PORT=FILE.pcap");
    run->add_option("--unmatched-limit", runOptions.unmatchedLimit,
                    "How many unmatched frames --unmatched writes at most per port (default "
                    "10000)")
        ->type_name("N")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1000000000}));
    run->add_option("--trace", runOptions.traceFrames,
                    "Print a line for each of the first N frames each in-process port receives: "
                    "what it is, the responders tried and matched, what was sent")
        ->type_name("N")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1000000000}));
    run->add_flag("--take-over", runOptions.takeOver,
                  "Take a frild's ports even when another host holds them (its responders there "
                  "are removed)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Help requests exit through CLI11, which prints the help text and returns its status.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // CLI11 reports a mistyped subcommand as a missing one; name the word it did not know.
        const std::vector<std::string> rest = app.remaining();
        // This happens when no subcommand was selected and words were left over. A leftover
        // starting with '-' is reported as an option, otherwise as a subcommand, and every
        // subcommand is listed; get_subcommands({}) with an empty filter returns all of them. For
        // example, "frhost vaildate s.json" reports unknown subcommand "vaildate".
        if (app.get_subcommands().empty() && !rest.empty()) {
            const bool option = rest.front().starts_with('-');
            what = (option ? "unknown option \"" : "unknown subcommand \"") + rest.front() +
                   "\" (the subcommands are";
            for (const CLI::App* sub : app.get_subcommands({}))
                what += " " + sub->get_name();
            what += ")";
        }
        std::cerr << "frhost: " << what << "\nRun with --help for more information.\n";
        return kExitUsage;
    }
    // A run takes SIGINT and SIGTERM from here on, while the plug-ins and the scenario load.
    std::optional<frhost::RunSignals> runSignals;
    // The signal handling is set up only for run, and before the plug-ins and scenario load, so a
    // signal during loading is already taken.
    if (*run)
        runSignals.emplace();

    // The program prints each failure once, in its own words; log lines appear only as --log
    // asks for them.
    auto* logging = BLLLoggerFactory::GetInstance();
    // Every logger starts off; each --log setting then turns one on.
    logging->SetDefaultLevel(orx::framework::LOG_OFF);
    for (const std::string& setting : logSettings) {
        std::string error;
        // CheckLogSetting checked only the syntax while parsing; Configure can still refuse a
        // setting, and that is a usage error too.
        if (!logging->Configure(setting, &error)) {
            std::cerr << "frhost: --log " << error << '\n';
            return kExitUsage;
        }
    }
    // Console is told whether log lines may appear, either from --log or from the ORX_LOG
    // environment variable.
    frhost::Console::Init(!logSettings.empty() || std::getenv("ORX_LOG") != nullptr);

    // One timeout applies to every RPC the commands make.
    orx::framework::CRpcManager::Instance().SetDefaultTimeout(std::chrono::milliseconds(timeoutMs));
    orx::transport::CurveKeyPair clientKey;
    if (!curveKeyFile.empty()) {
        try {
            // An unreadable key file is reported like any other file that cannot be loaded, with
            // exit status 2.
            clientKey = orx::transport::ReadSecretKeyFile(curveKeyFile);
        } catch (const std::exception& e) {
            std::cerr << "frhost: --curve-key " << e.what() << '\n';
            return kExitScenario;
        }
    }
    runOptions.clientKey = clientKey;

    // Plug-ins load before any command, version included. A load failure exits with 3.
    std::filesystem::path directory = ProgramDirectory();
    std::string error;
    if (!PluginLoader::Instance().LoadDirectory(directory.string(), &error)) {
        std::cerr << "frhost: cannot load plug-ins: " << error << '\n';
        return kExitPlugins;
    }

    if (*version) {
        const auto& plugins = PluginLoader::Instance().GetPlugins();
        // No plug-ins only warns; version still exits 0, having printed nothing on stdout.
        if (plugins.empty()) {
            std::cerr << "frhost: no plug-ins (*.plugin.so) in " << directory.string() << '\n';
        }
        for (const auto& plugin : plugins)
            std::cout << plugin.version << '\n';
        std::cout.flush();
        return 0;
    }
    if (*validate)
        return Validate(scenario);
    if (*expand) {
        try {
            // Loading errors of the scenario reader exit with 2, as for the other commands.
            std::cout << orx::scenario::WriteScenario(
                orx::scenario::ScenarioReader::ReadFile(scenario));
        } catch (const orx::scenario::ScenarioError& e) {
            std::cerr << "frhost: " << e.what() << '\n';
            return kExitScenario;
        }
        std::cout.flush();
        return 0;
    }
    if (*run) {
        std::string error;
        // The || chain stops at the first error. The --iface items are parsed before
        // --capture-buffer and --xdp because those two check the ifaces map.
        if (!ParsePortFiles(runRx, runOptions.files.inputs, error) ||
            !ParsePortFiles(runTx, runOptions.files.outputs, error) ||
            !ParsePortFiles(runExpect, runOptions.files.expects, error) ||
            !ParsePortFiles(runUnmatched, runOptions.unmatched, error) ||
            !ParsePortFiles(runIface, runOptions.ifaces, error) ||
            !ParseCaptureBuffers(runBuffers, runOptions, error) ||
            !ParseXdpModes(runXdp, runOptions, error)) {
            std::cerr << "frhost: " << error << '\n';
            return kExitUsage;
        }
        if (!runOptions.files.expects.empty() && runOptions.files.inputs.empty()) {
            std::cerr << "frhost: --expect compares the answers of a replay: give --rx too\n";
            return kExitUsage;
        }
        // count tells whether the option was given on the command line, which the value alone
        // cannot show since it has a default.
        if (run->count("--unmatched-limit") && runOptions.unmatched.empty()) {
            std::cerr << "frhost: --unmatched-limit needs --unmatched\n";
            return kExitUsage;
        }
        if (runOptions.files.expectIgnoreTime && runOptions.files.expects.empty()) {
            std::cerr << "frhost: --expect-ignore-time needs --expect\n";
            return kExitUsage;
        }
        // A CSV's live-port counters go beside it, and must not land on another output.
        if (!CheckOutputs(OutputList("--tx", runOptions.files.outputs,
                                     {{"--results", runOptions.results},
                                      {"--results-db", runOptions.resultsDb},
                                      {"--results " + runOptions.results + " writes its links to",
                                       frhost::LinksCsvPath(runOptions.results)}}))) {
            return kExitScenario;
        }
        return frhost::RunCommand(runOptions);
    }
    if (*apply) {
        frhost::ReplayFiles replay;
        std::string error;
        if (!ParsePortFiles(pcapIn, replay.inputs, error) ||
            !ParsePortFiles(pcapOut, replay.outputs, error)) {
            std::cerr << "frhost: " << error << '\n';
            return kExitUsage;
        }
        // apply checks its capture outputs and result files the same way before the scenario is
        // loaded.
        if (!CheckOutputs(OutputList(
                "--pcap-out", replay.outputs,
                {{"--results-json", results.json}, {"--results-db", results.database}}))) {
            return kExitScenario;
        }
        return Apply(scenario, show, start, takeOver, replay, results, clientKey);
    }
    // The frame command's capture path is checked before any frame is built.
    if (*frame && !pcapPath.empty() && !CheckOutputs({{"--pcap " + pcapPath, pcapPath}}))
        return kExitScenario;
    try {
        // A runtime_error from either command means a frame file that could not be loaded or an
        // output that could not be written, so it exits with 2.
        if (*filter)
            return frhost::FilterCommand(framePath);
        if (*frame)
            return frhost::FrameCommand(framePath, pcapPath);
    } catch (const std::runtime_error& e) {
        std::cerr << "frhost: " << e.what() << '\n';
        return kExitScenario;
    }
    // Reached only when none of the subcommand branches above matched.
    std::cerr << "frhost: no command given\n";
    return kExitUsage;
}

}  // namespace

// The test's objects go before the program's statics do: a test module's transport runs a
// thread of its own, which must be stopped while the loggers it uses still exist.
void TearDownHost() {
    try {
        // Any exception is caught so that main still returns the command's status.
        orx::core::CProject::Instance().Reset();
    } catch (const std::exception& e) {
        std::cerr << "frhost: internal error while ending: " << e.what() << '\n';
    }
}

int main(int argc, char** argv) {
    // Starts as the internal-error status, so an exception escaping Run leaves 70.
    int status = kExitInternal;
    try {
        status = Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "frhost: internal error: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "frhost: internal error: unknown exception\n";
    }
    // Runs after both the normal and the exceptional paths, before main returns and the statics
    // are destroyed.
    TearDownHost();
    return status;
}
