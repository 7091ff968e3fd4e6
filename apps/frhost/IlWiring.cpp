/*
 * Connects each scenario module to its IL, either in process or a remote frild, and manages this
 * host's sessions on those daemons for the run. ConnectIls comes first: it resolves each module by
 * handle, builds its transport and hands that transport to the module. OpenSessions then greets
 * each remote daemon, takes its ports and starts a keep-alive that marks the transport lost when
 * the daemon fails or changes. CloseSessions removes this host's responders and releases the ports
 * at the end. FailedRequestLines, LostLines and ShowIls all report from the same ModuleIl list.
 */
#include "IlWiring.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include <orx/core/HostClasses.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/il/Diag.h>
#include <orx/il/IlServer.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include <orx/text/Text.h>
#include <orx/transport/IlTransportFactory.h>
#include <orx/transport/ZmqIlTransport.h>

namespace frhost {

using namespace orx::framework;

namespace {

// Returns the indices of the physical ports under the module's port group, sorted ascending as
// ModuleIl::ports states. A group handle that no longer resolves gives an empty list rather than
// an error.
std::vector<uint16_t> PortsOf(const orx::scenario::ScenarioModule& m) {
    std::vector<uint16_t> ports;
    CScriptable* group = CHandleRegistry::Instance().Find(m.portGroup);
    if (!group)
        return ports;
    ScriptableVec physical;
    group->GetObjects(physical, orx::core::CPhysicalPort::CLASS_ID());
    for (CScriptable* p : physical) {
        ports.push_back(static_cast<orx::core::CPhysicalPort*>(p)->GetIndex());
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

}  // namespace

std::vector<ModuleIl> ConnectIls(const orx::scenario::Scenario& scenario,
                                 const orx::transport::CurveKeyPair& clientKey) {
    std::vector<ModuleIl> ils;
    // Scenario order is kept, so ils[i] matches scenario.modules[i]. A module whose handle no
    // longer resolves raises, and the ILs already connected are dropped with the local vector.
    for (const auto& m : scenario.modules) {
        auto* module = dynamic_cast<orx::core::CPhysicalTestModule*>(
            CHandleRegistry::Instance().Find(m.handle));
        if (!module)
            throw std::runtime_error("module " + m.name + " is gone");
        // The il and transport pointers come from MakeIlTransport. The remote pointer is set below
        // only when the transport is a ZmqIlTransport, and that is how the rest of this file tells
        // a frild from an in-process IL.
        ModuleIl il{m.name, m.handle, m.il.address, PortsOf(m), nullptr, nullptr, nullptr, {}};
        try {
            auto connection = orx::transport::MakeIlTransport(m.il, il.ports, clientKey);
            il.il = std::move(connection.il);
            il.transport = std::move(connection.transport);
        } catch (const std::exception& e) {
            throw std::runtime_error("module " + m.name + ": " + e.what());
        }
        il.remote = std::dynamic_pointer_cast<orx::transport::ZmqIlTransport>(il.transport);
        // The module and the ModuleIl share the same transport object.
        module->SetIlTransport(il.transport);
        ils.push_back(std::move(il));
    }
    return ils;
}

namespace {

// Sends `request` to the IL and waits; raises naming the module with the IL's fault.
Message Ask(const ModuleIl& m, Message& request) {
    // The request goes to its own destination on the module's endpoint. Two failures are told
    // apart: no answer at all, reported with the first RPC error's fault string or "no answer",
    // and a failed-response message, whose fault text is decoded.
    Messenger messenger(m.transport, request.get_destination(), m.endpoint);
    Message response;
    std::vector<ErrorMsg> errors;
    if (!CRpcManager::Instance().SendAndWait(&messenger, request, response, errors)) {
        throw std::runtime_error(m.Label() + ": " +
                                 (errors.empty() ? "no answer" : errors.front().faultString));
    }
    if (response.get_msg_type() == TMT_FAILED_RESPONSE)
        throw std::runtime_error(m.Label() + ": " + orx::il::diag::FaultText(response));
    return response;
}

// What this host says of itself to a daemon: its name and process.
std::string HostText() {
    // One byte is held back so the name stays zero-terminated even when gethostname truncates it.
    // On failure the text says "unknown". For example, host lab3 with pid 4242 gives "lab3 (frhost
    // pid 4242)".
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    return std::string(name[0] ? name : "unknown") + " (frhost pid " + std::to_string(getpid()) +
           ")";
}

// Period handed to KeepAlive for resending the encoded lease request.
constexpr auto kKeepAliveEvery = std::chrono::milliseconds(2000);

}  // namespace

void OpenSessions(std::vector<ModuleIl>& ils, bool takeOver) {
    for (ModuleIl& m : ils) {
        // In-process ILs have no daemon and so no session to open.
        if (!m.remote)
            continue;
        Message hello;
        // The hello carries this host's description, the module's ports and takeOver. A refusal,
        // such as ports held by another host, raises from Ask with the daemon's fault text.
        orx::il::diag::CreateHelloRequest(&hello, {HostText(), m.ports, takeOver});
        Message answer = Ask(m, hello);
        try {
            // The parsed DaemonView is kept for ShowIls, and its instance is the value the
            // keep-alive checks against.
            m.daemon = orx::il::diag::ParseHelloResponse(answer);
        } catch (const std::exception& e) {
            throw std::runtime_error(m.Label() + ": " + e.what());
        }
        // From now on a daemon that goes away, restarts or gives the ports to another host ends
        // this host's session there for good.
        Message lease;
        orx::il::diag::CreateLeaseRequest(&lease);
        // The callback captures the transport pointer and copies of instance and endpoint, not a
        // reference to m, so it does not read the ModuleIl at all.
        auto* transport = m.remote.get();
        m.remote->KeepAlive(
            ::orx::msglib::encode(lease), kKeepAliveEvery,
            [transport, instance = m.daemon.instance,
             endpoint = m.endpoint](const std::vector<uint8_t>& bytes) {
                // Each lease answer is checked three ways: a failed response, an instance other
                // than the one greeted (a restarted daemon), or an undecodable answer. Each of
                // these marks the transport lost, with a reason that LostLines later prints.
                try {
                    Message response = ::orx::msglib::decode(bytes.data(), bytes.size());
                    if (response.get_msg_type() == TMT_FAILED_RESPONSE) {
                        transport->MarkLost(orx::il::diag::FaultText(response));
                    } else if (std::string now = orx::il::diag::ParseLeaseResponse(response);
                               now != instance) {
                        transport->MarkLost("another frild answers at " + endpoint + " (instance " +
                                            now + ", was " + instance +
                                            "): the daemon was restarted and holds none of "
                                            "this host's responders");
                    }
                } catch (const std::exception& e) {
                    transport->MarkLost(std::string("unreadable keep-alive answer: ") + e.what());
                }
            });
    }
}

std::vector<std::string> CloseSessions(const std::vector<ModuleIl>& ils, bool keep) {
    std::vector<std::string> problems;
    for (const ModuleIl& m : ils) {
        // A lost daemon is skipped: neither responder removal nor port release is attempted for
        // it, and it adds no line to the returned problems.
        if (m.remote && m.remote->LostState())
            continue;
        try {
            if (!keep) {
                // What this host configured there, port by port: the IL shows a host its own.
                std::map<uint16_t, std::vector<uint32_t>> handles;
                std::vector<orx::il::ResponderView> views;
                // An in-process IL is described directly. A remote one is asked with a show
                // request over RPC.
                if (m.il) {
                    views = m.il->Describe();
                } else {
                    Message show;
                    orx::il::diag::CreateShowRequest(&show);
                    views = orx::il::diag::ParseShowResponse(Ask(m, show));
                }
                for (const auto& v : views)
                    handles[v.port].push_back(v.handle);
                for (const auto& [port, list] : handles) {
                    Message remove;
                    responder_1_bll::create_req_RemoveResponder(&remove, list, true);
                    remove.set_destination(port);
                    Ask(m, remove);
                }
            }
            // Only a frild has ports to release, and keep is passed along with the release.
            if (m.remote) {
                Message release;
                orx::il::diag::CreateReleaseRequest(&release, keep);
                Ask(m, release);
            }
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
    }
    return problems;
}

std::vector<std::string> FailedRequestLines(const std::vector<ModuleIl>& ils) {
    std::vector<std::string> lines;
    for (const ModuleIl& m : ils) {
        if (!m.remote)
            continue;
        for (const auto& [name, count] : m.remote->FailedRequests()) {
            lines.push_back(m.Label() + ": " + std::to_string(count) + " " + name +
                            " request(s) failed without an answer");
        }
    }
    return lines;
}

std::vector<std::string> LostLines(const std::vector<ModuleIl>& ils) {
    std::vector<std::string> lines;
    for (const ModuleIl& m : ils) {
        // Only remote ILs can be lost; in-process ones give std::nullopt and add no line.
        if (auto lost = m.remote ? m.remote->LostState() : std::nullopt) {
            lines.push_back(m.Label() + " lost " + orx::text::TimeOfDay(lost->when) + ": " +
                            lost->reason);
        }
    }
    return lines;
}

}  // namespace frhost

namespace frhost {

namespace {

// Asks a remote IL what it holds, through the host's RPC manager.
Message AskRemote(const ModuleIl& m) {
    // Unlike Ask, this sends with no destination and leaves a failed response to the parsers. Its
    // error also names the endpoint rather than the Label.
    Messenger messenger(m.transport, Message::kNoDestination, m.endpoint);
    Message request;
    Message response;
    orx::il::diag::CreateShowRequest(&request);
    std::vector<ErrorMsg> errors;
    if (!CRpcManager::Instance().SendAndWait(&messenger, request, response, errors)) {
        throw std::runtime_error(m.endpoint + ": " +
                                 (errors.empty() ? "no answer" : errors.front().faultString));
    }
    return response;
}

// Which responders a port finds by a key and which run on every frame: what makes it slow.
void PrintDispatch(const orx::il::PortDispatchView& p, std::ostream& out) {
    // A port with no running responders prints nothing. For example, 4 running with 3 indexed and
    // handle 9 unindexed prints "3 of 4 running responder(s) indexed, 1 run on every frame", then
    // " 9".
    if (p.running == 0)
        return;
    out << "  port " << p.port << " dispatch: " << p.indexed << " of " << p.running
        << " running responder(s) indexed, " << p.alwaysRun.size() << " run on every frame\n";
    for (const auto& k : p.keys) {
        out << "    key " << k.key << ": " << k.responders << " responder(s), " << k.values
            << " value(s)\n";
    }
    if (!p.alwaysRun.empty()) {
        out << "    run on every frame:";
        for (uint32_t h : p.alwaysRun)
            out << ' ' << h;
        out << '\n';
    }
}

}  // namespace

std::string XdpText(const std::string& xdp) {
    // Empty and "hook" pass through unchanged. Any other value is wrapped, so "r" gives "capture
    // (r)".
    if (xdp.empty() || xdp == "hook")
        return xdp;
    return "capture (" + xdp + ")";
}

void PrintResponder(const orx::il::ResponderView& r, std::ostream& out) {
    out << "  port " << r.port << " responder " << r.handle << " filter \"" << r.filter << "\" "
        << (r.running ? "running" : "stopped") << " matched " << r.matched << " transmitted "
        << r.transmitted;
    const orx::il::ResponseCountsView& c = r.responses;
    // Turnaround is printed only when there are samples. Nanoseconds are divided by 1000.0, so a
    // p50Ns of 2500 prints 2.5 us.
    if (c.turnaround.samples) {
        out << " turnaround p50 " << c.turnaround.p50Ns / 1000.0 << " us, p99 "
            << c.turnaround.p99Ns / 1000.0 << " us, max " << c.turnaround.maxNs / 1000.0 << " us";
    }
    if (c.NotSent()) {
        out << " not sent: " << c.tooShort << " too short, " << c.refused << " refused, "
            << c.tooLarge << " too large, " << c.queuedAtStop << " queued at stop";
    }
    if (!r.xdp.empty())
        out << " xdp: " << XdpText(r.xdp);
    out << '\n';
    for (const auto& p : r.profiles) {
        out << "    response on port " << p.port << " after " << p.delayUs << " us: ";
        // An empty payload is printed as the received frame plus its modifier count; otherwise
        // only the payload's size is printed.
        if (p.payload.empty()) {
            out << "received frame with " << p.modifierCount << " modifier(s)\n";
        } else {
            out << p.payload.size() << " bytes\n";
        }
    }
}

void ShowIls(const std::vector<ModuleIl>& ils, std::ostream& out) {
    for (const ModuleIl& m : ils) {
        out << "module " << m.name << " (" << m.endpoint << ")\n";
        // Daemon details come from the hello answer stored by OpenSessions and are not asked for
        // again here.
        if (m.remote) {
            // Who answered, as it said when this host arrived.
            const orx::il::DaemonView& d = m.daemon;
            out << "  " << d.version << " (instance " << d.instance << "), "
                << (d.replays ? "replays its captures" : "no captures") << ", lease "
                << d.leaseMs / 1000.0 << " s\n";
            for (const orx::il::ServedPortView& p : d.ports) {
                out << "  served port " << p.port;
                if (!p.interface.empty())
                    out << " on " << p.interface;
                out << ": " << (p.holder.empty() ? "free" : "held by " + p.holder) << ", "
                    << p.responders << " responder(s)\n";
            }
        }
        std::vector<orx::il::ResponderView> views;
        std::vector<orx::il::PortDispatchView> dispatch;
        // A module that cannot be described prints one line and the loop moves on, so one
        // unreachable IL does not hide the others.
        try {
            if (m.il) {
                views = m.il->Describe();
                dispatch = m.il->DescribeDispatch();
            } else {
                Message response = AskRemote(m);
                views = orx::il::diag::ParseShowResponse(response);
                dispatch = orx::il::diag::ParseShowDispatch(response);
            }
        } catch (const std::exception& e) {
            out << "  cannot show: " << e.what() << '\n';
            continue;
        }
        for (const auto& r : views)
            PrintResponder(r, out);
        for (const auto& p : dispatch)
            PrintDispatch(p, out);
    }
}

}  // namespace frhost
