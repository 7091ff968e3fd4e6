#pragma once

// Small networks for tests that answer real peers: network namespaces of the test's own (their
// names carry the process id, so that runs side by side never meet), veth pairs between them,
// Linux bridges, tcpdump captures on a namespace's interface, and the frames of a capture read
// back through libpcap's filter engine. Needs root and iproute2; Unavailable says why not.
// Every command is bounded in time; the namespaces, and the interfaces in them, go with the
// object.

#include <fcntl.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

using Bytes = std::vector<uint8_t>;

// Runs `command` through the shell, stdout and stderr together; gives the exit status.
inline int Shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NetTopology {
  public:
    // Namespaces are named `prefix`, their role and the process id ("orxhost-a-1234").
    explicit NetTopology(std::string prefix) : m_prefix(std::move(prefix)) {}
    ~NetTopology() {
        for (const auto& [role, name] : m_namespaces)
            Shell("timeout 10 ip netns del " + name);
    }
    NetTopology(const NetTopology&) = delete;
    NetTopology& operator=(const NetTopology&) = delete;

    // Why this process cannot build a network with `tools` (root, and each program found on the
    // PATH); empty when it can. Whether namespaces and veth pairs are allowed shows only when
    // they are made.
    static std::string Unavailable(const std::vector<std::string>& tools) {
        if (::geteuid() != 0)
            return "needs root to create network namespaces and veth pairs";
        for (const std::string& tool : tools) {
            if (Shell("command -v " + tool) != 0)
                return "needs " + tool + " (scripts/setup-deps.sh)";
        }
        return "";
    }

    // A namespace for `role`, with its loopback up; the error text when it cannot be made.
    std::string AddNamespace(const std::string& role) {
        const std::string name = m_prefix + "-" + role + "-" + std::to_string(::getpid());
        std::string out;
        if (Shell("timeout 10 ip netns add " + name, &out) != 0)
            return "cannot create network namespace " + name + ": " + out;
        m_namespaces[role] = name;
        return Exec(role, "ip link set lo up");
    }

    // A veth pair: `ifA` in the namespace of `roleA`, `ifB` in that of `roleB` (with the MAC
    // `macB` when given), both up.
    std::string AddVeth(const std::string& roleA, const std::string& ifA, const std::string& roleB,
                        const std::string& ifB, const std::string& macB = "") {
        std::string error = Exec(roleA, "ip link add " + ifA + " type veth peer name " + ifB +
                                            " netns " + Namespace(roleB));
        if (error.empty() && !macB.empty())
            error = Exec(roleB, "ip link set " + ifB + " address " + macB);
        if (error.empty())
            error = Exec(roleA, "ip link set " + ifA + " up");
        return error.empty() ? Exec(roleB, "ip link set " + ifB + " up") : error;
    }

    // A bridge in the namespace of `role` joining `ports` (interfaces of that namespace): no
    // spanning tree, no multicast snooping (every port sees every multicast frame), up.
    std::string AddBridge(const std::string& role, const std::string& name,
                          const std::vector<std::string>& ports) {
        std::string error = Exec(role, "ip link add " + name +
                                           " type bridge stp_state 0 forward_delay 0 "
                                           "mcast_snooping 0");
        for (const std::string& port : ports) {
            if (error.empty())
                error = Exec(role, "ip link set " + port + " master " + name);
        }
        return error.empty() ? Exec(role, "ip link set " + name + " up") : error;
    }

    // Runs `command` in the namespace of `role` (at most `seconds`); the error text (the
    // command and its output) when it fails, empty when it succeeds.
    std::string Exec(const std::string& role, const std::string& command, int seconds = 10) const {
        std::string out;
        if (Run(role, command, &out, seconds) == 0)
            return "";
        return "`" + command + "` in " + Namespace(role) + " failed: " + out;
    }
    // The same, giving the exit status and the output.
    int Run(const std::string& role, const std::string& command, std::string* out = nullptr,
            int seconds = 20) const {
        return Shell("timeout " + std::to_string(seconds) + " ip netns exec " + Namespace(role) +
                         " " + command,
                     out);
    }

    // The words that run a program in the namespace of `role` (`ip netns exec` execs it, so
    // the program keeps the pid it was started with).
    std::vector<std::string> Prefix(const std::string& role) const {
        return {"ip", "netns", "exec", Namespace(role)};
    }
    std::string Namespace(const std::string& role) const {
        const auto found = m_namespaces.find(role);
        return found == m_namespaces.end() ? "(no namespace " + role + ")" : found->second;
    }

  private:
    std::string m_prefix;
    std::map<std::string, std::string> m_namespaces;
};

// tcpdump on an interface of a namespace, writing every frame it sees (both directions) to
// `file` until Stop.
class Tcpdump {
  public:
    Tcpdump(const NetTopology& net, const std::string& role, const std::string& interface,
            const std::string& file)
        : m_log(file + ".log"), m_interface(interface) {
        std::vector<std::string> all = net.Prefix(role);
        all.insert(all.end(), {"tcpdump", "-n", "--immediate-mode", "-U", "-Z", "root", "-i",
                               interface, "-w", file});
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawnp(&m_pid, argv[0], &files, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Tcpdump() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Tcpdump(const Tcpdump&) = delete;
    Tcpdump& operator=(const Tcpdump&) = delete;

    // Whether it listens, waiting up to 10 s for it to say so.
    bool Listening() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (Log().find("listening on " + m_interface) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Ends the capture (tcpdump writes out its file on SIGINT); true when it exited normally.
    bool Stop() {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int raw = 0;
        while (::waitpid(m_pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
    }
    std::string Log() const {
        std::ifstream in(m_log);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string m_log;
    std::string m_interface;
    pid_t m_pid = -1;
};

// The frames of a capture file that libpcap's filter engine matches with `filter` (all of
// them for ""); `error` says why none could be read.
inline std::vector<Bytes> ReadFrames(const std::string& path, const std::string& filter,
                                     std::string* error = nullptr) {
    std::vector<Bytes> frames;
    char text[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(path.c_str(), text);
    if (!in) {
        if (error)
            *error = text;
        return frames;
    }
    bpf_program program{};
    if (pcap_compile(in, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        if (error)
            *error = filter + ": " + pcap_geterr(in);
        pcap_close(in);
        return frames;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(in, &header, &data) == 1) {
        if (pcap_offline_filter(&program, header, data))
            frames.emplace_back(data, data + header->caplen);
    }
    pcap_freecode(&program);
    pcap_close(in);
    return frames;
}

// Writes `frames` as a capture, 1 ms apart.
inline bool WriteFrames(const std::string& path, const std::vector<Bytes>& frames) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (!dumper) {
        pcap_close(dead);
        return false;
    }
    long usec = 0;
    for (const Bytes& f : frames) {
        pcap_pkthdr header{};
        header.ts.tv_sec = 1 + usec / 1000000;
        header.ts.tv_usec = usec % 1000000;
        header.caplen = header.len = static_cast<bpf_u_int32>(f.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, f.data());
        usec += 1000;
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

}  // namespace nettest
