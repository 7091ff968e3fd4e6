/*
 * Maps scenario port names to the IL and port index that serve them, and drives a CaptureReplay
 * over in-process ILs. The ReplayJob constructor registers outputs, then expects, then inputs,
 * each through LocalPort, which refuses ports served by a remote daemon. Start, Stop, Wait and the
 * progress query then pass through to the replay. After Wait, Differences and Matches split the
 * replay's verdicts between them.
 */
#include "Replay.h"

#include <stdexcept>

#include <orx/core/HostClasses.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/il/IlServer.h>

namespace frhost {

using namespace orx::framework;

// A name that several objects hold is refused by FindObject, naming each of them.
PortPlace LocatePort(const orx::scenario::Scenario& scenario, const std::vector<ModuleIl>& ils,
                     const std::string& name) {
    // The handle from FindObject must resolve to a CPort; any other object, or none at all, gets
    // the same message.
    auto* port = dynamic_cast<orx::core::CPort*>(
        CHandleRegistry::Instance().Find(scenario.FindObject(name)));
    if (!port)
        throw std::runtime_error("\"" + name + "\" is not a port of the scenario");
    orx::core::CPhysicalPortGroup* group = port->GetPortGroup();
    // A port with no group or module, or whose module has no entry in ils, falls through to the
    // final error.
    orx::core::CPhysicalTestModule* module = group ? group->GetTestModule() : nullptr;
    for (const ModuleIl& il : ils) {
        if (module && il.module == module->GetObjectHandle())
            return PortPlace{&il, static_cast<uint16_t>(port->GetPortIndex())};
    }
    throw std::runtime_error("port " + name + " sits on no test module");
}

namespace {

PortPlace LocalPort(const orx::scenario::Scenario& scenario, const std::vector<ModuleIl>& ils,
                    const std::string& name) {
    PortPlace place = LocatePort(scenario, ils, name);
    // A null in-process server means a remote frild serves the port, so its captures cannot be
    // replayed here.
    if (!place.il->il) {
        throw std::runtime_error("port " + name + " is served by " + place.il->endpoint +
                                 ": replay its captures with frild there");
    }
    return place;
}

}  // namespace

ReplayJob::ReplayJob(const orx::scenario::Scenario& scenario, const std::vector<ModuleIl>& ils,
                     const ReplayFiles& files, bool countFrames) {
    // A name that fails raises from the constructor, so no partly built job reaches the caller.
    for (const auto& [name, path] : files.outputs) {
        PortPlace place = LocalPort(scenario, ils, name);
        m_replay.AddOutput(*place.il->il, place.port, name, path);
    }
    for (const auto& [name, path] : files.expects) {
        PortPlace place = LocalPort(scenario, ils, name);
        // The last argument is the inverse of expectIgnoreTime.
        m_replay.AddExpect(*place.il->il, place.port, name, path, !files.expectIgnoreTime);
    }
    for (const auto& [name, path] : files.inputs) {
        PortPlace place = LocalPort(scenario, ils, name);
        m_replay.AddInput(*place.il->il, place.port, name, path, countFrames);
    }
}

std::vector<std::string> ReplayJob::Differences() const {
    std::vector<std::string> out;
    for (const orx::il::CaptureReplay::Verdict& v : m_replay.Verdicts()) {
        // A difference takes precedence over a cut, and a verdict with neither counts as a match,
        // so each verdict lands in exactly one of Differences and Matches.
        if (v.difference) {
            const auto& d = *v.difference;
            std::string line = "Port " + v.label + " did not send what " + v.path +
                               " holds: frame " + std::to_string(d.frame) + ": " + d.what;
            // The configuration is named only when the difference's handle still resolves to an
            // object.
            if (CScriptable* sender = CHandleRegistry::Instance().Find(d.handle))
                line += " (configuration " + sender->GetName() + ")";
            out.push_back(line);
        } else if (v.cut) {
            out.push_back("Port " + v.label + " was not compared with all of " + v.path +
                          ": the replay was cut short after " + std::to_string(v.sent) +
                          " frame(s) sent");
        }
    }
    return out;
}

std::vector<std::string> ReplayJob::Matches() const {
    std::vector<std::string> out;
    for (const orx::il::CaptureReplay::Verdict& v : m_replay.Verdicts()) {
        if (!v.difference && !v.cut) {
            out.push_back("port " + v.label + " sent what " + v.path + " holds (" +
                          std::to_string(v.sent) + " frames)");
        }
    }
    return out;
}

void ReplayJob::Wait() {
    // An empty string from the replay means it ended without error.
    std::string error = m_replay.Wait();
    if (!error.empty())
        throw std::runtime_error(error);
}

std::vector<ReplayJob::Progress> ReplayJob::GetProgress() const {
    std::vector<Progress> out;
    // One Progress per input, in the order the replay lists its inputs.
    for (const auto& in : m_replay.Inputs())
        out.push_back(Progress{in.label, in.frames, in.total, in.unmatched});
    return out;
}

void Replay(const orx::scenario::Scenario& scenario, const std::vector<ModuleIl>& ils,
            const ReplayFiles& files) {
    // countFrames is left false here, because nothing reads this job's progress.
    ReplayJob job(scenario, ils, files);
    job.Start();
    job.Wait();
}

}  // namespace frhost
