#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <orx/framework/Rpc.h>
#include <orx/il/Diag.h>
#include <orx/scenario/ScenarioBuilder.h>
#include <orx/transport/CurveKeys.h>

namespace orx::il {
class IlServer;
}
namespace orx::transport {
class ZmqIlTransport;
}

namespace frhost {

// The IL serving one test module of a scenario.
struct ModuleIl {
    std::string name;
    orx::framework::Handle module = orx::framework::NULL_HANDLE;
    std::string endpoint;                   // "inproc" or the frild endpoint
    std::vector<uint16_t> ports;            // port indices on the module, ascending
    std::shared_ptr<orx::il::IlServer> il;  // in-process ILs only
    std::shared_ptr<orx::framework::IlTransport> transport;
    // A frild's: this host's session there, and what the daemon said of itself.
    std::shared_ptr<orx::transport::ZmqIlTransport> remote;
    orx::il::DaemonView daemon;
    // "mod1 (tcp://...)": how the run names the module.
    std::string Label() const { return name + " (" + endpoint + ")"; }
};

// Gives every module of the scenario its IL: an in-process software test port serving the
// module's ports, or the frild daemon its "il" names, through CURVE when the "il" has a
// serverKey, with `clientKey` as this host's key pair (empty: a fresh pair per connection).
// Raises std::runtime_error naming the module when an IL cannot be reached.
std::vector<ModuleIl> ConnectIls(const orx::scenario::Scenario& scenario,
                                 const orx::transport::CurveKeyPair& clientKey = {});

// Introduces this host to every frild of `ils`: learns who answers (its version, ports,
// interfaces, whether it replays captures) and takes the module's ports there, from another host
// too with `takeOver`; the session is then kept alive and watched (a lost or restarted daemon,
// ports taken over). Raises std::runtime_error naming the module and the daemon's reason when a
// port is held by another host or not served.
void OpenSessions(std::vector<ModuleIl>& ils, bool takeOver);

// Leaves every IL as this host found it: removes the responders it configured there
// ("responder_1.RemoveResponder" per port) and releases its frild ports; with `keep` the
// responders stay (stopped) and only the ports are released. ILs whose daemon is lost are
// skipped. Returns what could not be done, one line each.
std::vector<std::string> CloseSessions(const std::vector<ModuleIl>& ils, bool keep);

// One line per kind of request a lost or unreachable daemon failed, with their count.
std::vector<std::string> FailedRequestLines(const std::vector<ModuleIl>& ils);

// One line per module whose daemon this host lost, saying when and why ("mod1 (tcp://...)
// lost 12:01:03: connection lost").
std::vector<std::string> LostLines(const std::vector<ModuleIl>& ils);

}  // namespace frhost

namespace frhost {

// Prints what every port of every IL holds: its responders (handle, filter, running), their
// profiles and counters, and how each port dispatches frames to its running responders.
void ShowIls(const std::vector<ModuleIl>& ils, std::ostream& out);

// One responder as ShowIls prints it: a line with its port, handle, filter, state and counters
// (and, when its port has an XDP hook, "xdp: " and XdpText), then a line per profile.
void PrintResponder(const orx::il::ResponderView& r, std::ostream& out);

// How a responder is answered, from ResponderView::xdp: "hook" where the port's XDP hook
// answers for it, "capture (WHY)" where the capture path does, "" when its port has no hook.
std::string XdpText(const std::string& xdp);

}  // namespace frhost
