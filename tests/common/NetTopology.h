#pragma once

// Small networks for tests that answer real peers: network namespaces of the test's own (their
// names carry the process id, so that runs side by side never meet), veth pairs between them,
// Linux bridges, and tcpdump captures on a namespace's interface. Needs root and iproute2;
// Unavailable says why not. Every command is bounded in time; the namespaces, and the
// interfaces in them, go with the object.

#include <map>
#include <string>
#include <vector>

#include "Programs.h"

namespace nettest {

using namespace std::chrono_literals;
using testsupport::RunCommand;

class NetTopology {
  public:
    // Namespaces are named `prefix`, their role and the process id ("orxhost-a-1234").
    explicit NetTopology(std::string prefix) : m_prefix(std::move(prefix)) {}
    ~NetTopology() {
        for (const auto& [role, name] : m_namespaces)
            RunCommand("timeout 10 ip netns del " + name);
    }
    NetTopology(const NetTopology&) = delete;
    NetTopology& operator=(const NetTopology&) = delete;

    // Why this process cannot build a network with `tools` (root, and each program found on the
    // PATH); empty when it can.
    static std::string Unavailable(const std::vector<std::string>& tools) {
        if (::geteuid() != 0)
            return "needs root to create network namespaces and veth pairs";
        for (const std::string& tool : tools) {
            if (RunCommand("command -v " + tool) != 0)
                return "needs " + tool + " (scripts/setup-deps.sh)";
        }
        return "";
    }

    // A namespace for `role`, with its loopback up; the error text when it cannot be made.
    std::string AddNamespace(const std::string& role) {
        const std::string name = m_prefix + "-" + role + "-" + std::to_string(::getpid());
        std::string out;
        if (RunCommand("timeout 10 ip netns add " + name, &out) != 0)
            return "cannot create network namespace " + name + ": " + out;
        m_namespaces[role] = name;
        return Exec(role, "ip link set lo up");
    }

    // A veth pair, both ends up: `ifA` in the namespace of `roleA`, `ifB` in that of `roleB`
    // (with the MAC `macB` when given).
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

    // A bridge in the namespace of `role` joining `ports`, up: no spanning tree, no multicast
    // snooping (every port sees every multicast frame).
    std::string AddBridge(const std::string& role, const std::string& name,
                          const std::vector<std::string>& ports) {
        std::string error = Exec(role, "ip link add " + name +
                                           " type bridge stp_state 0 forward_delay 0 "
                                           "mcast_snooping 0");
        for (const std::string& port : ports)
            error += Exec(role, "ip link set " + port + " master " + name);
        return error + Exec(role, "ip link set " + name + " up");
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
        return RunCommand("timeout " + std::to_string(seconds) + " ip netns exec " +
                              Namespace(role) + " " + command,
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
class Tcpdump : public testsupport::Process {
  public:
    Tcpdump(const NetTopology& net, const std::string& role, const std::string& interface,
            const std::string& file)
        : Process(Argv(net.Prefix(role), interface, file), file + ".log", file + ".log"),
          m_interface(interface) {}

    // Whether it listens, waiting up to 10 s for it to say so.
    bool Listening() const {
        for (int i = 0; i < 1000 && Started(); ++i, std::this_thread::sleep_for(10ms)) {
            if (Log().find("listening on " + m_interface) != std::string::npos)
                return true;
        }
        return false;
    }
    // Ends the capture (tcpdump writes out its file on SIGINT); true when it exited normally.
    bool Stop() { return Kill(SIGINT) == 0; }
    std::string Log() const { return Out(); }

  private:
    static std::vector<std::string> Argv(std::vector<std::string> prefix,
                                         const std::string& interface, const std::string& file) {
        prefix.insert(prefix.end(), {"tcpdump", "-n", "--immediate-mode", "-U", "-Z", "root", "-i",
                                     interface, "-w", file});
        return prefix;
    }
    std::string m_interface;
};

}  // namespace nettest
