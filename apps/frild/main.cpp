// frild: serves the ports of one test module over ZeroMQ for hosts on other machines.
//
//   frild --bind ENDPOINT --ports N [--pcap-in PORT=FILE]... [--pcap-out PORT=FILE]...
//         [--iface PORT=IFNAME]... [--capture-buffer PORT=MIB]... [--xdp PORT=auto|on|off]...
//         [--log LOGGER=LEVEL]...
//         [--curve-secret FILE [--curve-allow DIR] | --insecure] [--ipc-group GROUP]
//         [--max-message MIB]
//   frild keygen DIR [--name NAME]
//
// Peers are authenticated by default. An ipc:// endpoint is a socket file only frild's user may
// connect to (mode 0600; --ipc-group GROUP makes it 0660 and owned by GROUP). A tcp:// endpoint,
// loopback included, needs CURVE: --curve-secret names the daemon's secret key (from
// `frild keygen`), --curve-allow a directory of the client public keys let in (checked through
// ZAP); --insecure serves it without keys, to any local user. --max-message bounds each message
// (64 MiB by default). The "serving" line names the endpoint actually bound, so
// "tcp://127.0.0.1:0" picks a free port.
//
// Requests arrive on a ROUTER socket as [tag][encoded request] and are answered as
// [tag][encoded response]; notifications go to the peer that subscribed as
// [empty][encoded message]. Captures given with --pcap-in are replayed, in their own time, on
// the request "ildiag.Replay", each port's transmissions going to its --pcap-out file: the
// request is answered as the replay starts, and its end (frames read and written per port, or
// why it failed) is told to the host that asked by the notification "ildiag.ReplayEnded", so a
// replay may take any time. One replay runs at a time; it stops early when its host asks
// ("ildiag.StopReplay"), releases its ports, loses one to another host (--take-over) or goes
// away (its session ends). Ports given with --iface answer live frames from the moment the
// daemon starts; by default (--xdp PORT=auto) what can be answered in the kernel's XDP hook is
// answered there where the interface and the kernel allow, the rest on the capture path, and a
// log line says why a port answers on the capture path alone (--xdp PORT=off: always). Each host
// has a session: it holds the ports it configures until it releases them or stays silent past its
// lease (10 s), and sees only its own configurations, results and notifications. SIGINT and SIGTERM
// stop it cleanly (a replay under way is cut short and its outputs are flushed).
//
// Exit status: 0 stopped by a signal; 1 failure (an endpoint it cannot bind too); 64 usage.

#include <grp.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include <orx/framework/NamedLogger.h>
#include <orx/il/CaptureReplay.h>
#include <orx/il/Diag.h>
#include <orx/il/IlServer.h>
#include <orx/il/LiveRunner.h>
#include <orx/il/PcapFiles.h>
#include <orx/msglib/Message.h>
#include <orx/transport/CurveKeys.h>
#include <orx/transport/ZmqIlServer.h>

namespace {

using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;
using orx::framework::LOG_ERROR;
using orx::framework::LOG_INFO;
using orx::framework::LOG_WARN;
using namespace orx::il;
using orx::transport::CurveKeyPair;
using orx::transport::ServerLimits;
using orx::transport::ServerSecurity;
using orx::transport::ZmqIlServer;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

std::atomic<bool> g_stop{false};

extern "C" void OnSignal(int) {
    g_stop.store(true);
}

// Log lines of the daemon (the "frild" logger).
constinit orx::framework::NamedLogger g_frildLog{"frild"};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "PORT=VALUE" of option `option`; the port must be below `ports`.
std::pair<uint16_t, std::string> PortValue(const std::string& option, const std::string& text,
                                           unsigned ports) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError(option + " \"" + text + "\": expected PORT=VALUE");
    std::string number = text.substr(0, eq);
    unsigned long port = 0;
    size_t used = 0;
    try {
        port = std::stoul(number, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != number.size() || number.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(option + " \"" + text + "\": port \"" + number + "\" is not a number");
    if (port >= ports) {
        throw UsageError(option + " \"" + text + "\": port " + number + " is not served (--ports " +
                         std::to_string(ports) + " serves 0 to " + std::to_string(ports - 1) + ")");
    }
    return {static_cast<uint16_t>(port), text.substr(eq + 1)};
}

std::map<uint16_t, std::string> PortMap(const std::string& option,
                                        const std::vector<std::string>& items, unsigned ports) {
    std::map<uint16_t, std::string> out;
    for (const std::string& item : items) {
        auto [port, value] = PortValue(option, item, ports);
        if (!out.emplace(port, value).second)
            throw UsageError(option + ": port " + std::to_string(port) + " is given twice");
    }
    return out;
}

std::vector<uint16_t> PortList(unsigned n) {
    std::vector<uint16_t> ports;
    for (unsigned p = 0; p < n; ++p)
        ports.push_back(static_cast<uint16_t>(p));
    return ports;
}

// Endpoints whose peers the daemon cannot tell apart without CURVE: all but ipc (whose socket
// file's mode and peer uid say who connects). Text that is no endpoint at all is left for the
// bind to refuse.
bool NeedsCurve(const std::string& endpoint) {
    return endpoint.rfind("ipc://", 0) != 0 && endpoint.find("://") != std::string::npos;
}

// frild keygen DIR [--name NAME]
int Keygen(int argc, char** argv) {
    CLI::App app{
        "frild keygen: writes a CURVE key pair, DIR/NAME.key (public) and "
        "DIR/NAME.key_secret (secret, mode 0600); existing keys are never overwritten"};
    app.name("frild keygen");
    std::string dir, name = "frild";
    app.add_option("DIR", dir, "Directory of the key files (made when missing)")->required();
    app.add_option("--name", name, "Name of the key files (default frild)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    }
    try {
        CurveKeyPair pair = orx::transport::WriteKeyPair(dir, name);
        std::string base = (std::filesystem::path(dir) / name).string();
        std::cout << "public key " << pair.publicKey << " written to " << base << ".key\n"
                  << "secret key written to " << base << ".key_secret (mode 0600)\n";
    } catch (const std::exception& e) {
        std::cerr << "frild keygen: " << e.what() << '\n';
        return kExitFailure;
    }
    return 0;
}

// The keys of --curve-secret and --curve-allow; raises naming the file that is wrong.
ServerSecurity LoadSecurity(const std::string& secretFile, const std::string& allowDir) {
    ServerSecurity security;
    if (secretFile.empty())
        return security;
    orx::transport::RequireCurve("--curve-secret");
    security.server = orx::transport::ReadSecretKeyFile(secretFile);
    struct stat st {};
    if (::stat(secretFile.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        std::cerr << "frild: warning: " << secretFile
                  << " can be read by others than its owner (chmod 600 it)\n";
    }
    if (!allowDir.empty()) {
        security.allowDir = allowDir;
        security.allowed = orx::transport::ReadAllowedKeys(allowDir);
    }
    return security;
}

// The replay of the --pcap-in captures, one at a time, for the host that asks: started at its
// request and answered at once, run on a thread of its own while requests go on being served,
// and its end told to that host alone. The daemon acts for no host that has gone: the replay
// stops when its host asks, releases its ports, loses one to another host or its session ends.
class ReplayService {
  public:
    ReplayService(IlServer& il, ZmqIlServer& server, std::map<uint16_t, std::string> inputs,
                  std::map<uint16_t, std::string> outputs)
        : m_il(il), m_server(server), m_inputs(std::move(inputs)), m_outputs(std::move(outputs)) {}

    // ildiag.Replay
    void Start(const Message& request, IlServer::SessionId session, ZmqIlServer::Reply reply) {
        auto refuse = [&](const std::string& why) {
            ORX_LOG(g_frildLog, LOG_WARN,
                    std::string(diag::kReplay) + " of " + m_il.SessionWho(session) +
                        " refused: " + why);
            reply(FailedResponse(&request, FAULT_REFUSED, std::string(diag::kReplay) + ": " + why));
        };
        if (m_running)
            return refuse("a replay is under way (started by " + m_running->who + ")");
        if (m_inputs.empty())
            return refuse("frild was started without --pcap-in");
        auto job = std::make_unique<CaptureReplay>();
        try {
            for (const auto& [port, path] : m_outputs)
                job->AddOutput(m_il, port, std::to_string(port), path);
            for (const auto& [port, path] : m_inputs)
                job->AddInput(m_il, port, std::to_string(port), path);
        } catch (const std::exception& e) {
            return refuse(e.what());
        }
        m_running =
            Running{std::move(job), session, request.get_seq_num(), m_il.SessionWho(session)};
        m_running->job->Start();
        Message answer;
        diag::CreateReplayResponse(&answer);
        answer.set_seq_num(request.get_seq_num());
        answer.set_destination(request.get_destination());
        reply(answer);
        ORX_LOG(g_frildLog, LOG_INFO, "replay started for " + m_running->who);
    }

    // ildiag.StopReplay
    void Stop(const Message& request, IlServer::SessionId session, ZmqIlServer::Reply reply) {
        if (m_running && m_running->session != session) {
            reply(FailedResponse(&request, FAULT_REFUSED,
                                 std::string(diag::kStopReplay) + ": the replay under way is " +
                                     m_running->who + "'s"));
            return;
        }
        if (m_running) {
            m_running->job->Stop();
            ORX_LOG(g_frildLog, LOG_INFO, "replay stopped at the request of " + m_running->who);
        }
        Message answer;
        diag::CreateStopReplayResponse(&answer, m_running.has_value());
        answer.set_seq_num(request.get_seq_num());
        answer.set_destination(request.get_destination());
        reply(answer);
    }

    // The host of `session` released its ports or went away.
    void Released(IlServer::SessionId session) {
        if (!m_running || m_running->session != session || m_running->job->Done())
            return;
        m_running->job->Stop();
        ORX_LOG(g_frildLog, LOG_INFO,
                "replay stopped: " + m_running->who + " released its ports or its session ended");
    }

    // A turn of the daemon's loop: a replay that has ended is told to its host. Returns how soon
    // to look again (ms).
    int64_t Idle() {
        if (m_running && m_running->job->Done())
            Finish();
        Tell();
        return m_running ? 5 : m_untold.empty() ? 100 : 20;
    }

    // The daemon stops: a replay under way is cut short, its outputs flushed, and its host told
    // if it still can be.
    void Shutdown() {
        if (m_running) {
            m_running->job->Stop();
            Finish();
        }
        Tell();
    }

  private:
    struct Running {
        std::unique_ptr<CaptureReplay> job;
        IlServer::SessionId session = 0;
        uint32_t seq = 0;  // of the request that started it, which the end carries
        std::string who;
    };
    struct Untold {
        IlServer::SessionId session = 0;
        std::string who;
        Message notification;
    };

    void Finish() {
        const ReplayEndView end = ReplayEnd(*m_running->job);
        if (!end.error.empty()) {
            ORX_LOG(g_frildLog, LOG_WARN, "replay of " + m_running->who + " failed: " + end.error);
        } else {
            std::string text =
                std::string(end.stopped ? "replay stopped early" : "replay finished") + " for " +
                m_running->who;
            for (const ReplayPortView& p : end.ports) {
                text += ", port " + std::to_string(p.port) + ": " + std::to_string(p.framesRead) +
                        " frame(s) read (" + std::to_string(p.unmatched) + " unmatched), " +
                        std::to_string(p.framesWritten) + " written";
            }
            ORX_LOG(g_frildLog, LOG_INFO, text);
        }
        Untold untold{m_running->session, m_running->who, {}};
        diag::CreateReplayEnded(&untold.notification, m_running->seq, end);
        m_untold.push_back(std::move(untold));
        m_running.reset();
    }

    // Ends not sent yet wait while their host reads nothing (its queue is full).
    void Tell() {
        for (auto it = m_untold.begin(); it != m_untold.end();) {
            switch (m_server.Notify(it->session, it->notification)) {
                case ZmqIlServer::Notified::Later:
                    ++it;
                    continue;
                case ZmqIlServer::Notified::Gone:
                    ORX_LOG(g_frildLog, LOG_WARN,
                            "the end of the replay was not told to " + it->who + ": it has gone");
                    break;
                case ZmqIlServer::Notified::Sent:
                    break;
            }
            it = m_untold.erase(it);
        }
    }

    IlServer& m_il;
    ZmqIlServer& m_server;
    const std::map<uint16_t, std::string> m_inputs, m_outputs;
    std::optional<Running> m_running;
    std::vector<Untold> m_untold;
};

int Run(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "keygen")
        return Keygen(argc - 1, argv + 1);
    CLI::App app{"frild: serves the ports of one test module over ZeroMQ"};
    std::string endpoint;
    unsigned ports = 0;
    std::vector<std::string> pcapIn, pcapOut, ifaces, buffers, xdpModes, logSettings;
    app.add_option("--bind", endpoint, "ZeroMQ endpoint to serve on, e.g. tcp://127.0.0.1:5555")
        ->required();
    app.add_option("--ports", ports, "Number of ports served (0 to N-1)")
        ->required()
        ->check(CLI::Range(1u, 65535u));
    app.add_option("--pcap-in", pcapIn, "PORT=FILE: capture replayed on the port (repeatable)");
    app.add_option("--pcap-out", pcapOut,
                   "PORT=FILE: capture the port's transmissions go to (repeatable)");
    app.add_option("--iface", ifaces, "PORT=IFNAME: live interface of the port (repeatable)");
    app.add_option("--capture-buffer", buffers,
                   "PORT=MIB: capture buffer of an --iface port in MiB (default " +
                       std::to_string(LiveInterface::kDefaultBufferBytes >> 20) + "; repeatable)");
    app.add_option("--xdp", xdpModes,
                   "PORT=auto|on|off: auto (the default for every --iface port) answers in the "
                   "kernel's XDP hook what can be answered there, where the interface and the "
                   "kernel allow (not on a veth, whose peer may drop what the hook sends), and "
                   "the rest on the capture path (a log line says why a port cannot use the "
                   "hook); on uses the hook on a veth too; off answers everything on the "
                   "capture path (repeatable)");
    app.add_option("--log", logSettings, "LOGGER=LEVEL: set a named logger's level (repeatable)");
    std::string curveSecret, curveAllow;
    bool insecure = false;
    app.add_option("--curve-secret", curveSecret,
                   "FILE: the daemon's CURVE secret key (NAME.key_secret from frild keygen)");
    app.add_option("--curve-allow", curveAllow,
                   "DIR: only hosts whose public key is a DIR/*.key file may connect");
    app.add_flag("--insecure", insecure,
                 "Serve a tcp endpoint without CURVE keys: any local user (and, beyond loopback, "
                 "anyone who reaches it) may then drive the ports");
    std::string ipcGroup;
    app.add_option("--ipc-group", ipcGroup,
                   "GROUP: an ipc endpoint's socket file is mode 0660 and owned by GROUP, whose "
                   "members may connect (default: mode 0600, frild's user only)");
    unsigned maxMessageMiB = static_cast<unsigned>(ServerLimits::kDefaultMaxMessage >> 20);
    app.add_option(
           "--max-message", maxMessageMiB,
           "MIB: largest message taken or sent (default " + std::to_string(maxMessageMiB) + ")")
        ->check(CLI::Range(1u, 2047u));
    app.footer("frild keygen DIR [--name NAME] writes a CURVE key pair.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    }

    auto* logging = BLLLoggerFactory::GetInstance();
    logging->SetDefaultLevel(LOG_WARN);
    for (const std::string& setting : logSettings) {
        std::string error;
        if (!logging->Configure(setting, &error)) {
            std::cerr << "frild: --log " << error << '\n';
            return kExitUsage;
        }
    }

    std::map<uint16_t, std::string> inputs, outputs, live;
    std::vector<LivePort> livePorts;
    try {
        inputs = PortMap("--pcap-in", pcapIn, ports);
        outputs = PortMap("--pcap-out", pcapOut, ports);
        live = PortMap("--iface", ifaces, ports);
        for (const auto& [port, name] : live)
            livePorts.push_back(LivePort{port, name});
        for (const auto& [port, size] : PortMap("--capture-buffer", buffers, ports)) {
            auto it = std::find_if(livePorts.begin(), livePorts.end(),
                                   [port = port](const LivePort& p) { return p.port == port; });
            if (it == livePorts.end()) {
                throw UsageError("--capture-buffer: port " + std::to_string(port) +
                                 " has no --iface");
            }
            try {
                it->bufferBytes = LiveInterface::ParseBufferMiB(size);
            } catch (const std::invalid_argument& e) {
                throw UsageError("--capture-buffer " + std::to_string(port) + "=" + size + ": " +
                                 e.what());
            }
        }
        for (const auto& [port, mode] : PortMap("--xdp", xdpModes, ports)) {
            auto it = std::find_if(livePorts.begin(), livePorts.end(),
                                   [port = port](const LivePort& p) { return p.port == port; });
            if (it == livePorts.end())
                throw UsageError("--xdp: port " + std::to_string(port) + " has no --iface");
            try {
                it->xdp = ParseXdpMode(mode);
            } catch (const std::invalid_argument& e) {
                throw UsageError("--xdp " + std::to_string(port) + "=" + mode + ": " + e.what());
            }
        }
        if (!live.empty() && (!inputs.empty() || !outputs.empty()))
            throw UsageError("--iface cannot be combined with --pcap-in or --pcap-out");
        if (!outputs.empty() && inputs.empty())
            throw UsageError("--pcap-out needs at least one --pcap-in to replay");
        if (!curveAllow.empty() && curveSecret.empty())
            throw UsageError("--curve-allow needs --curve-secret");
        if (insecure && !curveSecret.empty())
            throw UsageError("--insecure and --curve-secret exclude each other");
        if (curveSecret.empty() && !insecure && NeedsCurve(endpoint)) {
            throw UsageError(
                endpoint +
                " needs CURVE keys (any local user, or anyone who reaches it, could drive the "
                "ports otherwise): make them with `frild keygen DIR`, start frild with "
                "--curve-secret DIR/frild.key_secret and give hosts the public key in "
                "DIR/frild.key; or serve on an ipc:// endpoint, or pass --insecure to serve "
                "without keys");
        }
        if (!ipcGroup.empty() && endpoint.rfind("ipc://", 0) != 0)
            throw UsageError("--ipc-group needs an ipc:// endpoint");
    } catch (const UsageError& e) {
        std::cerr << "frild: " << e.what() << '\n';
        return kExitUsage;
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    try {
        // Check the captures now, so that a wrong path fails at start rather than at replay.
        for (const auto& [port, path] : inputs)
            PcapFileSource check(path);
        // An output is opened and dropped unclosed: writable, yet no file is left behind. A pipe
        // or device is left alone: opening it would already write a capture header into it.
        for (const auto& [port, path] : outputs) {
            std::error_code ec;
            if (!std::filesystem::exists(path, ec) || std::filesystem::is_regular_file(path, ec))
                PcapFileSink check(path);
        }
        ServerSecurity security = LoadSecurity(curveSecret, curveAllow);
        security.insecure = insecure;
        if (!ipcGroup.empty()) {
            const struct group* g = ::getgrnam(ipcGroup.c_str());
            if (g == nullptr) {
                std::cerr << "frild: --ipc-group " << ipcGroup << ": no such group\n";
                return kExitUsage;
            }
            security.ipcGroup = static_cast<unsigned>(g->gr_gid);
        }
        ServerLimits limits;
        limits.maxMessageBytes = static_cast<size_t>(maxMessageMiB) << 20;
        IlServer il(PortList(ports));
        ZmqIlServer server(il);
        il.SetDaemonInfo(std::string("frild ") + ORX_VERSION, !inputs.empty(),
                         static_cast<uint32_t>(ZmqIlServer::kDefaultLease.count()));
        ReplayService replays(il, server, inputs, outputs);
        server.Divert(diag::kReplay, [&](const Message& request, IlServer::SessionId session,
                                         ZmqIlServer::Reply reply) {
            replays.Start(request, session, std::move(reply));
        });
        server.Divert(diag::kStopReplay, [&](const Message& request, IlServer::SessionId session,
                                             ZmqIlServer::Reply reply) {
            replays.Stop(request, session, std::move(reply));
        });
        server.SetIdle([&] { return replays.Idle(); });
        il.SetReleaseListener([&](IlServer::SessionId session) { replays.Released(session); });
        // The sessions end with the server, after the replay service has gone.
        struct Unlisten {
            IlServer& il;
            ~Unlisten() { il.SetReleaseListener({}); }
        } unlisten{il};
        std::unique_ptr<LiveRunner> runner;
        if (!livePorts.empty())
            runner = std::make_unique<LiveRunner>(livePorts, il.Engines(), il.LiveLinks());
        std::string bound = server.Bind(endpoint, security, limits);
        if (runner)
            runner->Start();
        std::string how;
        if (security.Curve()) {
            how = security.allowed.empty()
                      ? " (CURVE, any client key)"
                      : " (CURVE, " + std::to_string(security.allowed.size()) +
                            " allowed client key" + (security.allowed.size() == 1 ? ")" : "s)");
        } else if (insecure) {
            how = " (insecure: no CURVE)";
            ORX_LOG(g_frildLog, LOG_WARN,
                    "serving " + bound +
                        " without authentication (--insecure): any local user, and anyone "
                        "who can reach the endpoint, can configure responders and make the "
                        "ports send what they ask");
        } else if (security.ipcGroup) {
            how = " (socket file mode 0660, group " + ipcGroup + ")";
        } else {
            how = " (socket file mode 0600)";
        }
        ORX_LOG(g_frildLog, LOG_INFO,
                "serving " + std::to_string(ports) + " ports on " + bound + how);
        // The line tests and scripts wait for: the endpoint is bound from here on, and the
        // word after "on" is the endpoint bound.
        std::string line = "frild: serving " + std::to_string(ports) + " ports on " + bound + how;
        std::cerr << line + "\n" << std::flush;  // one write: a reader never sees half of it
        server.Serve(g_stop);
        replays.Shutdown();
        if (runner)
            runner->Stop();
        ORX_LOG(g_frildLog, LOG_INFO, "stopped");
    } catch (const std::exception& e) {
        std::cerr << "frild: " << e.what() << '\n';
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "frild: " << e.what() << '\n';
        return kExitFailure;
    } catch (...) {
        std::cerr << "frild: unexpected error\n";
        return kExitFailure;
    }
}
