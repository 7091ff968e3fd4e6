#include "RunCommand.h"
#include "TracePrinter.h"
#include "UnmatchedFrames.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <orx/core/Apply.h>
#include <orx/core/HostClasses.h>
#include <orx/core/Protocol.h>
#include <orx/core/Results.h>
#include <orx/framework/Exceptions.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/NamedLogger.h>
#include <orx/framework/Rpc.h>
#include <orx/framework/ScriptableCreator.h>
#include <orx/il/Diag.h>
#include <orx/il/IlServer.h>
#include <orx/il/LiveRunner.h>
#include <orx/il/PcapFiles.h>
#include <orx/msglib/Message.h>
#include <orx/text/Text.h>
#include <orx/transport/ZmqIlTransport.h>
#include "Console.h"
#include "ResultCommands.h"
#include "RunDisplay.h"
#include "RunRecord.h"
#include "RunSignals.h"
#include "ValidateCommand.h"

namespace frhost {

using namespace orx::framework;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitInput = 2;
constexpr int kExitUsage = 64;
constexpr int kExitAborted = 130;

constinit orx::framework::NamedLogger g_runLog{"frhost.run"};

// The ends of frild replays as their daemons tell them (ildiag.ReplayEnded), by the number of
// the request that started each; told on the run's thread (ProcessNotifications), maybe before
// the thread that asked has read the answer.
class ReplayEnds {
  public:
    ReplayEnds() {
        CRpcManager::Instance().SetNotificationRoute(orx::il::diag::kReplayEnded,
                                                     [this](Message& m) { Told(m); });
    }
    ~ReplayEnds() { CRpcManager::Instance().SetNotificationRoute(orx::il::diag::kReplayEnded, {}); }
    ReplayEnds(const ReplayEnds&) = delete;
    ReplayEnds& operator=(const ReplayEnds&) = delete;

    std::optional<orx::il::ReplayEndView> Take(uint32_t requestSeq) {
        auto it = m_ends.find(requestSeq);
        if (it == m_ends.end())
            return std::nullopt;
        orx::il::ReplayEndView end = std::move(it->second);
        m_ends.erase(it);
        return end;
    }

  private:
    void Told(const Message& notification) {
        orx::il::ReplayEndView end;
        try {
            end = orx::il::diag::ParseReplayEnded(notification);
        } catch (const std::exception& e) {
            end.error = std::string("its end could not be read: ") + e.what();
        }
        m_ends[notification.get_seq_num()] = std::move(end);
    }

    std::map<uint32_t, orx::il::ReplayEndView> m_ends;
};

// A frild's own traffic: its captures replayed on request. The daemon answers as the replay
// starts (the request goes out on a thread of its own, so that the run goes on showing
// counters) and tells this host its end, however long the replay takes. A daemon without
// captures answers on its live interfaces.
class RemoteReplay {
  public:
    RemoteReplay(const ModuleIl& il, ReplayEnds& ends) : m_il(il), m_ends(ends) {
        m_thread = std::thread([this] { Run(); });
    }
    ~RemoteReplay() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Whether the replay has ended, or never started (refused, live); the run's thread only.
    bool Done() {
        if (!m_answered.load())
            return false;
        if (!m_ended) {
            if (m_answerEnd) {
                Ended(*m_answerEnd);
                m_answerEnd.reset();
            } else if (auto end = m_ends.Take(m_seq)) {
                Ended(*end);
            }
        }
        return m_ended;
    }
    // The daemon has no captures: its traffic is live and ends with the run.
    bool Live() const { return m_answered.load() && m_live; }
    // Why the traffic failed, once Done.
    const std::string& Error() const { return m_error; }
    // Once Done: each port's counts as the daemon told them at the replay's end.
    const std::vector<orx::il::ReplayPortView>& Ports() const { return m_ports; }
    const ModuleIl& Il() const { return m_il; }

    // Asks the daemon to end the replay now (a signal, a failed run), once it has answered the
    // replay request; its outputs are flushed and its end is told as ever. Returns what went
    // wrong, if anything; the end is then not waited for.
    std::string Stop() {
        if (m_thread.joinable())
            m_thread.join();
        if (Done() || m_stopAsked)
            return "";
        m_stopAsked = true;
        Messenger messenger(m_il.transport, Message::kNoDestination, m_il.endpoint);
        Message request, response;
        orx::il::diag::CreateStopReplayRequest(&request);
        std::vector<ErrorMsg> errors;
        std::string problem;
        if (!CRpcManager::Instance().SendAndWait(&messenger, request, response, errors)) {
            problem = errors.empty() ? "no answer" : errors[0].faultString;
        } else {
            try {
                orx::il::diag::ParseStopReplayResponse(response);
            } catch (const std::exception& e) {
                problem = e.what();
            }
        }
        if (problem.empty())
            return "";
        m_ended = true;
        return m_il.Label() + ": the replay could not be stopped: " + problem;
    }

  private:
    void Run() {
        Messenger messenger(m_il.transport, Message::kNoDestination, m_il.endpoint);
        Message request, response;
        orx::il::diag::CreateReplayRequest(&request);
        std::vector<ErrorMsg> errors;
        if (!CRpcManager::Instance().SendAndWait(&messenger, request, response, errors)) {
            m_error = m_il.endpoint + ": " +
                      (errors.empty() ? "no answer to the replay request" : errors[0].faultString);
            m_ended = true;
        } else if (response.get_msg_type() != TMT_RESPONSE) {
            std::string why = orx::il::diag::FaultText(response);
            if (why.find("without --pcap-in") != std::string::npos)
                m_live = true;
            else
                m_error = m_il.endpoint + ": " + (why.empty() ? "refused" : why);
            m_ended = true;
        } else {
            try {
                // A daemon of an earlier version answers at the end.
                m_answerEnd = orx::il::diag::ParseReplayResponse(response);
                m_seq = request.get_seq_num();
            } catch (const std::exception& e) {
                m_error = m_il.endpoint + ": " + e.what();
                m_ended = true;
            }
        }
        m_answered = true;
    }

    void Ended(const orx::il::ReplayEndView& end) {
        m_ended = true;
        m_ports = end.ports;
        if (!end.error.empty()) {
            m_error = m_il.endpoint + ": " + orx::il::diag::kReplay + ": " + end.error;
        } else if (end.stopped && !m_stopAsked) {
            // The counts would pass for the whole capture's.
            m_error =
                m_il.endpoint + ": the daemon ended its replay before the end of its captures";
        }
        ORX_LOG_INFO(g_runLog, ReplayLine(end));
    }

    std::string ReplayLine(const orx::il::ReplayEndView& end) const {
        std::string text = m_il.Label() + ": replay " + (end.stopped ? "stopped" : "ended");
        for (const orx::il::ReplayPortView& p : end.ports) {
            text += ", port " + std::to_string(p.port) + ": " + std::to_string(p.framesRead) +
                    " frame(s) read, " + std::to_string(p.framesWritten) + " written";
        }
        return text;
    }

    const ModuleIl& m_il;
    ReplayEnds& m_ends;
    // Written by the request's thread before m_answered is set, read by the run's after.
    std::atomic<bool> m_answered{false};
    bool m_live = false;
    uint32_t m_seq = 0;  // of the replay request, which its end carries
    std::optional<orx::il::ReplayEndView> m_answerEnd;
    std::string m_error;
    std::vector<orx::il::ReplayPortView> m_ports;
    // The run's thread only, once answered.
    bool m_ended = false;
    bool m_stopAsked = false;
    std::thread m_thread;
};

// A port of the scenario: its name and its Port object's handle.
struct PortName {
    std::string name;
    Handle handle = NULL_HANDLE;
};
using PortNameMap = std::map<std::pair<const ModuleIl*, uint16_t>, PortName>;

// `--trace`: the in-process ports tell `frames` frames each to a printer on stdout; frild's
// ports are not traced (said on stderr).
std::unique_ptr<TracePrinter> TraceInProcessPorts(const orx::scenario::Scenario& scenario,
                                                  const PortNameMap& portNames, uint64_t frames) {
    std::map<uint32_t, std::string> configurations;
    for (const auto& [name, object] : scenario.objects)
        configurations.emplace(object.handle, name);
    std::map<uint16_t, std::string> ports;
    std::vector<std::string> remote;
    for (const auto& [place, port] : portNames) {
        if (place.first->il)
            ports.emplace(place.second, port.name);
        else
            remote.push_back(port.name);
    }
    if (!remote.empty()) {
        std::string list;
        for (const std::string& name : remote)
            list += (list.empty() ? "" : ", ") + name;
        std::cerr << "frhost: --trace shows in-process ports only, not " << list
                  << " (served by frild)\n";
    }
    auto printer = std::make_unique<TracePrinter>(std::cout, std::move(configurations), ports);
    for (const auto& [place, port] : portNames) {
        (void)port;
        if (!place.first->il)
            continue;
        if (orx::il::PortEngine* engine = place.first->il->Engine(place.second))
            engine->Trace(printer.get(), frames);
    }
    return printer;
}

bool RunHostCommand(orx::framework::ClassId classId, std::string& error,
                    bool* resultsNotSaved = nullptr) {
    CScriptableAutoPtr<CScriptable> command(CScriptableCreator::Create(classId, nullptr));
    auto* c = dynamic_cast<CCommand*>(command.get());
    try {
        if (!c->Execute()) {
            error = c->GetStatus();
            return false;
        }
    } catch (const orx::core::CEndOfTestNotSaved& e) {
        // The command did its work; only the results file it writes at the end failed.
        error = e.what();
        if (resultsNotSaved)
            *resultsNotSaved = true;
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// Which ports feed on live interfaces, per in-process module.
std::map<const ModuleIl*, std::vector<orx::il::LivePort>> LivePorts(
    const orx::scenario::Scenario& scenario, const std::vector<ModuleIl>& ils,
    const RunOptions& options) {
    std::map<const ModuleIl*, std::vector<orx::il::LivePort>> out;
    for (const auto& [name, iface] : options.ifaces) {
        PortPlace place = LocatePort(scenario, ils, name);
        if (!place.il->il) {
            throw std::runtime_error("port " + name + " is served by " + place.il->endpoint +
                                     ": give frild the interface (frild --iface)");
        }
        orx::il::LivePort port{place.port, iface};
        if (auto it = options.captureBuffers.find(name); it != options.captureBuffers.end())
            port.bufferBytes = it->second;
        if (auto it = options.xdp.find(name); it != options.xdp.end())
            port.xdp = it->second;
        out[place.il].push_back(port);
    }
    return out;
}

// Whether anything feeds the responders frames: a capture to replay, a live interface, or a
// frild that replays its own captures or answers one of the scenario's ports on its interface.
// Before the host has connected (`connected` false) any frild may.
bool HasTraffic(const RunOptions& options, const std::vector<ModuleIl>& ils, bool connected) {
    if (!options.files.inputs.empty() || !options.ifaces.empty())
        return true;
    // A frild brings traffic when it replays captures or answers one of the scenario's ports
    // on a live interface, as it said when this host connected.
    for (const ModuleIl& il : ils) {
        if (il.il)
            continue;
        if (!connected || il.daemon.replays)
            return true;
        for (const orx::il::ServedPortView& p : il.daemon.ports) {
            if (!p.interface.empty() &&
                std::find(il.ports.begin(), il.ports.end(), p.port) != il.ports.end())
                return true;
        }
    }
    return false;
}

// Whether a live port in process still answers: one whose interface failed waits for it to
// come back; a run all of whose live ports wait ends.
bool LiveAnswering(const std::vector<std::unique_ptr<orx::il::LiveRunner>>& live) {
    for (const auto& runner : live) {
        for (const orx::il::LinkView& link : runner->Links()) {
            if (link.error.empty())
                return true;
        }
    }
    return false;
}

// The scenario's name of every port, by the IL that serves it and its index there.
PortNameMap PortNames(const orx::scenario::Scenario& scenario, const std::vector<ModuleIl>& ils) {
    PortNameMap names;
    for (const auto& [name, object] : scenario.objects) {
        if (!dynamic_cast<orx::core::CPort*>(CHandleRegistry::Instance().Find(object.handle)))
            continue;
        try {
            PortPlace place = LocatePort(scenario, ils, name);
            names.emplace(std::make_pair(place.il, place.port), PortName{name, object.handle});
        } catch (const std::exception&) {
            // A port on no module (or sharing its name) has no live interface to show.
        }
    }
    return names;
}

std::map<std::pair<const ModuleIl*, uint16_t>, std::string> NamesOnly(const PortNameMap& ports) {
    std::map<std::pair<const ModuleIl*, uint16_t>, std::string> names;
    for (const auto& [place, port] : ports)
        names.emplace(place, port.name);
    return names;
}

// How long the display waits for a frild's live ports: it must not stall on a daemon that went
// away.
constexpr uint32_t kLinksTimeoutMs = 1000;

// The last live-port counters each IL told, kept for an IL that can no longer tell.
using LinkCache = std::map<const ModuleIl*, std::vector<orx::il::LinkView>>;

// The live ports of every IL with their counters: an in-process IL's directly, a frild's
// through its diagnostic. A frild that cannot tell in time, or is lost, shows the counters it
// told last.
std::vector<LinkRow> ReadLinks(const std::vector<ModuleIl>& ils, const PortNameMap& names,
                               LinkCache& cache) {
    std::vector<LinkRow> rows;
    for (const ModuleIl& il : ils) {
        std::vector<orx::il::LinkView> links;
        if (il.il) {
            links = il.il->Links();
        } else if (il.remote && il.remote->Lost()) {
            links = cache[&il];
        } else {
            Messenger messenger(il.transport, Message::kNoDestination, il.endpoint);
            Message request, response;
            orx::il::diag::CreateLinksRequest(&request);
            std::vector<ErrorMsg> errors;
            links = cache[&il];
            try {
                if (CRpcManager::Instance().SendAndWait(&messenger, request, response, errors,
                                                        kLinksTimeoutMs))
                    links = orx::il::diag::ParseLinksResponse(response);
            } catch (const std::exception&) {
                // Shown as told last.
            }
            cache[&il] = links;
        }
        for (auto& link : links) {
            auto name = names.find({&il, link.port});
            if (name != names.end())
                rows.push_back(LinkRow{name->second.name, std::move(link), name->second.handle});
            else
                rows.push_back(LinkRow{il.name + "/" + std::to_string(link.port), std::move(link)});
        }
    }
    return rows;
}

// The last response counters and XDP states each IL told, kept for an IL that can no longer
// tell.
struct ResponseCache {
    std::map<const ModuleIl*, ResponseCounts> counts;
    std::map<const ModuleIl*, XdpStates> xdp;
};

// How the responses of every configuration went (turnaround, not sent), by handle, and, when
// `xdp` is given, how each is answered (the XDP hook or the capture path): each IL is asked for
// its responders' counters only (ildiag.ShowResponders), through its transport, an in-process
// IL too (its control path runs on the transport's thread). An IL that cannot tell in time, or
// is lost, gives what it told last.
ResponseCounts ReadResponses(const std::vector<ModuleIl>& ils, ResponseCache& cache,
                             XdpStates* xdp = nullptr) {
    ResponseCounts all;
    for (const ModuleIl& il : ils) {
        ResponseCounts& known = cache.counts[&il];
        XdpStates& knownXdp = cache.xdp[&il];
        if (!il.remote || !il.remote->Lost()) {
            Messenger messenger(il.transport, Message::kNoDestination, il.endpoint);
            Message request, response;
            orx::il::diag::CreateShowRequest(&request, Message::kNoDestination, true);
            std::vector<ErrorMsg> errors;
            try {
                if (CRpcManager::Instance().SendAndWait(&messenger, request, response, errors,
                                                        kLinksTimeoutMs)) {
                    ResponseCounts now;
                    XdpStates nowXdp;
                    for (const auto& r : orx::il::diag::ParseShowResponse(response)) {
                        now[r.handle] = r.responses;
                        if (!r.xdp.empty())
                            nowXdp[r.handle] = r.xdp;
                    }
                    known = std::move(now);
                    knownXdp = std::move(nowXdp);
                }
            } catch (const std::exception&) {
                // Shown as told last.
            }
        }
        all.insert(known.begin(), known.end());
        if (xdp)
            xdp->insert(knownXdp.begin(), knownXdp.end());
    }
    return all;
}

// The results of every configuration with how their responses went and, when a port has an XDP
// hook, where each is answered.
ResultTable ReadRunResults(const std::vector<ModuleIl>& ils, ResponseCache& cache,
                           ResponseCounts* counts = nullptr) {
    ResultTable table = ReadResults();
    XdpStates xdp;
    ResponseCounts read = ReadResponses(ils, cache, &xdp);
    AddResponseColumns(table, read);
    AddXdpColumn(table, xdp);
    if (counts)
        *counts = std::move(read);
    return table;
}

// The received frames no running responder matched on each port a frild replayed into, as the
// replays' ends told.
std::vector<UnmatchedCount> RemoteUnmatched(
    const std::vector<std::unique_ptr<RemoteReplay>>& remote, const PortNameMap& names) {
    std::vector<UnmatchedCount> out;
    for (const auto& r : remote) {
        for (const orx::il::ReplayPortView& p : r->Ports()) {
            auto name = names.find({&r->Il(), p.port});
            if (name != names.end() && p.framesRead)
                out.push_back(UnmatchedCount{name->second.name, p.unmatched});
        }
    }
    return out;
}

// The received frames no running responder matched, per port: the in-process ports' as their
// engines count them, a frild's live ports' as their links tell and its replayed ports' as the
// replay's end told. Each port once, named as the scenario names it.
std::vector<UnmatchedCount> UnmatchedCounts(
    const UnmatchedFrames& inProcess, const std::vector<LinkRow>& links,
    const std::vector<std::unique_ptr<RemoteReplay>>& remote, const PortNameMap& names) {
    std::vector<UnmatchedCount> out = inProcess.Counts();
    auto add = [&](const UnmatchedCount& count) {
        if (std::none_of(out.begin(), out.end(),
                         [&](const UnmatchedCount& u) { return u.port == count.port; }))
            out.push_back(count);
    };
    for (const LinkRow& l : links)
        add(UnmatchedCount{l.port, l.link.unmatched});
    for (const UnmatchedCount& u : RemoteUnmatched(remote, names))
        add(u);
    for (UnmatchedCount& u : out) {
        for (const auto& [place, port] : names) {
            if (port.name == u.port)
                u.portHandle = port.handle;
        }
    }
    return out;
}

// The modules whose daemon is gone for this host, one line each ("mod1 (tcp://...) lost
// 12:01:03: connection lost"), in module order; each line is made once and kept.
class LostModules {
  public:
    // Looks again; true when a module was found lost now.
    bool Update(const std::vector<ModuleIl>& ils) {
        bool found = false;
        for (const ModuleIl& il : ils) {
            if (!il.remote || m_lines.count(&il))
                continue;
            if (auto lost = il.remote->LostState()) {
                m_lines[&il] =
                    il.Label() + " lost " + orx::text::TimeOfDay(lost->when) + ": " + lost->reason;
                found = true;
            }
        }
        return found;
    }
    bool Lost(const ModuleIl& il) const { return m_lines.count(&il) != 0; }
    bool Any() const { return !m_lines.empty(); }
    std::string Text() const {
        std::string text;
        for (const auto& [il, line] : m_lines)
            text += (text.empty() ? "" : "; ") + line;
        return text;
    }

  private:
    std::map<const ModuleIl*, std::string> m_lines;
};

// Stops the frild replays still under way, leaving out those of lost modules; returns what
// could not be stopped, one line each.
std::vector<std::string> StopRemoteReplays(std::vector<std::unique_ptr<RemoteReplay>>& remote,
                                           LostModules& lost, const std::vector<ModuleIl>& ils) {
    std::vector<std::string> problems;
    lost.Update(ils);
    for (auto& r : remote) {
        if (lost.Lost(r->Il()))
            continue;
        if (std::string problem = r->Stop(); !problem.empty() && !lost.Update(ils))
            problems.push_back(problem);
    }
    return problems;
}

// Waits for the ends of the frild replays stopped: each comes once the daemon has flushed the
// replay's outputs, however long that takes, unless the daemon is lost or a second signal ends
// the run at once.
void AwaitRemoteReplays(std::vector<std::unique_ptr<RemoteReplay>>& remote, LostModules& lost,
                        const std::vector<ModuleIl>& ils) {
    for (;;) {
        CRpcManager::Instance().ProcessNotifications();
        lost.Update(ils);
        const bool ended = std::all_of(remote.begin(), remote.end(), [&](const auto& r) {
            return lost.Lost(r->Il()) || r->Done();
        });
        if (ended || RunSignals::Count() > 1)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int RunCommand(const RunOptions& options) {
    orx::scenario::Scenario scenario;
    try {
        scenario = orx::scenario::ScenarioLoader::LoadFile(options.scenario);
    } catch (const orx::scenario::ScenarioError& e) {
        std::cerr << "frhost: " << e.what() << '\n';
        return kExitInput;
    }
    std::vector<ModuleIl> ils;
    // Before the traffic: the ports write to its captures until the replay and the live ports
    // (destroyed first) have ended.
    std::unique_ptr<UnmatchedFrames> unmatched;
    std::unique_ptr<ReplayJob> replay;
    std::vector<std::unique_ptr<orx::il::LiveRunner>> live;
    const std::string noTraffic =
        "frhost: no traffic: give --rx, --iface, or a frild with --pcap-in or --iface\n";
    try {
        ils = ConnectIls(scenario, options.clientKey);
        // Before any file is opened or anything applied.
        if (!HasTraffic(options, ils, false)) {
            std::cerr << noTraffic;
            return kExitUsage;
        }
        if (!options.files.inputs.empty() || !options.files.outputs.empty())
            replay = std::make_unique<ReplayJob>(scenario, ils, options.files, !options.quiet);
        unmatched = std::make_unique<UnmatchedFrames>(NamesOnly(PortNames(scenario, ils)),
                                                      options.unmatched, options.unmatchedLimit);
        for (auto& [il, ports] : LivePorts(scenario, ils, options))
            live.push_back(std::make_unique<orx::il::LiveRunner>(ports, il->il->Engines(),
                                                                 il->il->LiveLinks()));
    } catch (const std::exception& e) {
        std::cerr << "frhost: " << Console::OneLine(e.what()) << '\n';
        return kExitInput;
    }
    try {
        OpenSessions(ils, options.takeOver);
    } catch (const std::exception& e) {
        Console::Failure(std::cout, e.what());
        std::cout.flush();
        return kExitFailed;
    }
    // However the run ends from here on, the test ports are left as they were found.
    auto leave = [&ils] {
        const std::vector<std::string> problems = CloseSessions(ils, false);
        for (const std::string& line : problems)
            Console::Failure(std::cout, "The test ports were not left clean: " + line);
        for (const std::string& line : FailedRequestLines(ils))
            std::cout << Console::OneLine(line) << '\n';
        return problems.empty();
    };
    // Whether the frilds bring traffic, now that they have said what they have (the outputs
    // opened meanwhile are left unwritten).
    if (!HasTraffic(options, ils, true)) {
        std::cerr << noTraffic;
        leave();
        return kExitUsage;
    }

    orx::core::ApplyResult applied = orx::core::ProjectApply::Apply();
    PrintValidationMessages(applied.messages, scenario, std::cout);
    if (!applied.ok) {
        if (applied.messages.empty())
            Console::Failure(std::cout, applied.error);
        leave();
        std::cout.flush();
        return kExitFailed;
    }

    // Trace lines go out as frames come: the live view is printed as lines beside them.
    const RunDisplay::Mode mode = options.quiet ? RunDisplay::Mode::Quiet
                                  : isatty(STDOUT_FILENO) && options.traceFrames == 0
                                      ? RunDisplay::Mode::Terminal
                                      : RunDisplay::Mode::Lines;
    RunDisplay display(mode);
    int status = 0;
    std::string failure;
    const auto begin = Clock::now();
    RunRecord record;
    record.start = std::chrono::system_clock::now();
    {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(options.scenario, ec);
        record.scenario = ec ? options.scenario : absolute.lexically_normal().string();
    }
    bool interrupted = false;
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    bool started = false;
    ReplayEnds replayEnds;
    std::vector<std::unique_ptr<RemoteReplay>> remote;
    const auto portNames = PortNames(scenario, ils);
    std::unique_ptr<TracePrinter> tracer;
    if (options.traceFrames)
        tracer = TraceInProcessPorts(scenario, portNames, options.traceFrames);
    LinkCache linkCache;
    ResponseCache responseCache;
    LostModules lost;
    std::vector<std::string> stopProblems;
    try {
        // The end-of-test file is written below, once the counters are final.
        orx::core::CResultModule::Instance().SetEndOfTestFile("");
        SubscribeProject(options.intervalMs);
        ClearCounters();
        std::string error;
        if (!RunHostCommand(orx::core::CProtocolStartCommand::CLASS_ID(), error))
            throw std::runtime_error("The responders did not start: " + error);
        started = true;

        for (auto& runner : live)
            runner->Start();
        if (replay)
            replay->Start();
        for (const ModuleIl& il : ils) {
            if (!il.il)
                remote.push_back(std::make_unique<RemoteReplay>(il, replayEnds));
        }

        const auto interval = std::chrono::milliseconds(options.intervalMs);
        auto next = Clock::now() + interval;
        for (;;) {
            if (RunSignals::Count() > 0)
                break;
            // A module found lost is shown at once, not at the next interval.
            if (lost.Update(ils))
                next = Clock::now();
            // The ends of frild replays come as notifications.
            if (!remote.empty())
                CRpcManager::Instance().ProcessNotifications();
            bool trafficDone = !replay || replay->Done();
            bool remoteLive = false;
            for (const auto& r : remote) {
                if (lost.Lost(r->Il()))
                    continue;
                trafficDone = trafficDone && r->Done();
                remoteLive = remoteLive || r->Live();
                if (r->Done() && !r->Error().empty())
                    throw std::runtime_error("Traffic of " + r->Error());
            }
            const bool liveAnswering = LiveAnswering(live);
            const bool waitsForSignal = liveAnswering || remoteLive;
            // A lost module ends the run (once shown) unless other ports still have traffic;
            // the run then fails at its end.
            if (lost.Any() && trafficDone && !waitsForSignal && Clock::now() < next)
                break;
            // Live ports that have all ended leave nothing to answer: the run ends with their
            // errors rather than waiting for a signal or the duration.
            const bool liveEnded = !live.empty() && !waitsForSignal;
            const bool durationOver = options.durationS >= 0 && seconds() >= options.durationS;
            if (trafficDone &&
                (liveEnded || (options.durationS >= 0 ? durationOver : !waitsForSignal)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (Clock::now() >= next) {
                CRpcManager::Instance().ProcessNotifications();
                display.Show(seconds(), ReadRunResults(ils, responseCache),
                             replay ? replay->GetProgress() : std::vector<ReplayJob::Progress>{},
                             ReadLinks(ils, portNames, linkCache), lost.Text());
                next += interval;
                if (next < Clock::now())
                    next = Clock::now() + interval;
            }
        }
        interrupted = RunSignals::Count() > 0;
        if (interrupted) {
            // The first signal ends the traffic; a second one, from here on, ends at once.
            if (replay)
                replay->Stop();
            stopProblems = StopRemoteReplays(remote, lost, ils);
            AwaitRemoteReplays(remote, lost, ils);
        }
        for (auto& runner : live)
            runner->Stop();
        if (replay)
            replay->Wait();
    } catch (const std::exception& e) {
        failure = Console::OneLine(e.what());
        status = kExitFailed;
        if (replay)
            replay->Stop();
        // Their ends are not waited for: a failed run saves nothing of theirs.
        StopRemoteReplays(remote, lost, ils);
        for (auto& runner : live)
            runner->Stop();
    }
    display.Finish();
    const bool aborted = RunSignals::Count() > 1;
    lost.Update(ils);
    // A run that failed saves nothing, unless it failed because a module was lost: the results
    // of its other ports are the run's.
    bool save = status == 0;
    if (lost.Any() && failure.empty()) {
        failure = lost.Text();
        status = kExitFailed;
        save = true;
    }

    // Whatever happened, the responders stop and the test ports stop notifying.
    std::vector<std::string> problems = stopProblems;
    if (!stopProblems.empty())
        status = kExitFailed;
    if (started) {
        std::string error;
        bool notSaved = false;
        if (!RunHostCommand(orx::core::CProtocolStopCommand::CLASS_ID(), error, &notSaved)) {
            if (notSaved)
                problems.push_back(Console::OneLine(error));
            else if (!lost.Any())  // a lost module cannot stop; that is said already
                problems.push_back("The responders did not stop: " + Console::OneLine(error));
            status = kExitFailed;
        }
    }
    std::vector<std::string> losses;
    // What the run printed as its failure, and the record of the run, as they stand now.
    auto printedFailure = [&] {
        return failure.empty() && !problems.empty() ? problems.front() : failure;
    };
    auto recordNow = [&] {
        record.ending = RunEnding(status, interrupted, options.durationS >= 0);
        record.failure = printedFailure();
        record.exitStatus = status;
    };
    bool dbWritten = false;
    // Those of a lost module are its last known ones.
    if (started && !aborted && save) {
        RunTables tables;
        std::vector<LinkRow>& links = tables.links;
        bool linksRead = false;
        tables.linksRead = std::chrono::system_clock::now();
        try {
            RefreshResults();
            ResultTable final = ReadRunResults(ils, responseCache, &tables.responses);
            record.end = tables.linksRead = std::chrono::system_clock::now();
            links = ReadLinks(ils, portNames, linkCache);
            tables.unmatched = UnmatchedCounts(*unmatched, links, remote, portNames);
            linksRead = true;
            losses = LinkLosses(links);
            display.Record(seconds(), final);
            if (!options.quiet) {
                PrintResults(ForScreen(final), std::cout);
                if (!links.empty())
                    PrintLinks(links, std::cout);
            }
            if (!options.results.empty()) {
                WriteRunResults(options.results, final, display.Samples(), links, tables.unmatched);
            }
            for (const LinkRow& l : links) {
                // The other ports went on; the run still must not pass for a good one.
                if (!l.link.error.empty() && failure.empty()) {
                    failure = "Port " + l.port + " ended early: its interface " + l.link.interface +
                              " failed";
                    status = kExitFailed;
                } else if (l.link.interfaceLosses && failure.empty()) {
                    failure = "Port " + l.port + " lost its interface " + l.link.interface +
                              " during the run";
                    status = kExitFailed;
                }
            }
        } catch (const std::exception& e) {
            problems.push_back(Console::OneLine(e.what()));
            status = kExitFailed;
        }
        if (!options.resultsDb.empty()) {
            bool saving = false;
            try {
                if (!linksRead) {
                    record.end = tables.linksRead = std::chrono::system_clock::now();
                    links = ReadLinks(ils, portNames, linkCache);
                    tables.responses = ReadResponses(ils, responseCache);
                    tables.unmatched = UnmatchedCounts(*unmatched, links, remote, portNames);
                }
                recordNow();
                saving = true;
                orx::core::CResultModule::Instance().SaveEndOfTest(
                    options.resultsDb, [&](sqlite3* db) { WriteRunTables(db, tables, record); });
                dbWritten = true;
            } catch (const orx::core::CEndOfTestNotSaved& e) {
                problems.push_back(Console::OneLine(e.what()));
                status = kExitFailed;
            } catch (const std::exception& e) {
                // Once saving, only a file written without the ports of a lost module.
                dbWritten = saving;
                problems.push_back(Console::OneLine(e.what()));
                status = kExitFailed;
            }
        }
    }
    try {
        EndSubscriptions();
    } catch (const std::exception& e) {
        // Printed as a failure, so the run fails too (a lost module's is said already).
        if (!lost.Any()) {
            problems.push_back(Console::OneLine(e.what()));
            status = kExitFailed;
        }
    }
    const std::vector<UnmatchedCount> remoteUnmatched = RemoteUnmatched(remote, portNames);
    remote.clear();
    // What no responder matched, once the traffic has ended (a replay stopped by a failure
    // ends here; what went wrong with it is said already).
    if (!aborted) {
        try {
            if (replay)
                replay->Wait();
        } catch (const std::exception&) {
        }
        try {
            for (const std::string& line : unmatched->Finish()) {
                if (!options.quiet)
                    std::cout << line << '\n';
            }
            for (const UnmatchedCount& u : remoteUnmatched) {
                if (!options.quiet && u.frames)
                    std::cout << "port " << u.port << ": " << u.frames
                              << " received frame(s) matched no running responder\n";
            }
        } catch (const std::exception& e) {
            problems.push_back(Console::OneLine(e.what()));
            status = kExitFailed;
        }
    }
    // The golden captures: a difference fails the run; a port that matched says so.
    if (replay && replay->Done() && !aborted) {
        for (const std::string& line : replay->Differences()) {
            problems.push_back(line);
            status = kExitFailed;
        }
        if (!options.quiet) {
            for (const std::string& line : replay->Matches())
                std::cout << line << '\n';
        }
    }
    if (failure.empty() && !problems.empty()) {
        failure = problems.front();
        problems.erase(problems.begin());
    }
    // A lost module's requests all failed the same way: its line says why, once.
    if (!failure.empty())
        Console::Failure(std::cout, failure, !lost.Any());
    for (const std::string& line : problems)
        std::cout << line << '\n';
    if (!leave() && status == 0)
        status = kExitFailed;
    if (dbWritten) {
        // The file says how the run ended: what went wrong after it was written is added.
        const RunRecord written = record;
        recordNow();
        if (!(record == written)) {
            try {
                UpdateRunRow(options.resultsDb, record);
            } catch (const std::exception& e) {
                std::cout << Console::OneLine(e.what()) << '\n';
                status = kExitFailed;
            }
        }
    }
    // Counters that leave frames out must not read as the whole traffic: the last word.
    for (const std::string& line : losses)
        std::cout << Console::OneLine(line) << '\n';
    if (aborted) {
        std::cout << "Ended at once by a second signal: the responders are stopped, no results "
                     "were saved\n";
        status = kExitAborted;
    }
    std::cout.flush();
    return status;
}

}  // namespace frhost
