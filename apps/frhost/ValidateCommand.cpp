/*
 * Runs the validate command's two checks and prints each problem with a location line made from
 * the object's ancestor names and the scenario's JSON path. The first check is the project's own
 * validation messages. The second compiles, with libpcap, the filter expression of each active
 * configuration. CheckFilters walks the project tree depth first to collect configurations, counts
 * the active ones and the distinct ports that hold them, and compiles their filters on a dead pcap
 * handle that needs no interface. ValidateScenario runs ProjectApply::Validate before CheckFilters
 * and reports valid only when neither produced anything.
 */
#include "ValidateCommand.h"

#include <pcap/pcap.h>

#include <memory>
#include <set>
#include <stdexcept>

#include <orx/core/Apply.h>
#include <orx/core/HostClasses.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/NamedLogger.h>
#include "Console.h"
#include "FrameCommands.h"

namespace frhost {

using namespace orx::framework;
using orx::core::COrxSystem;
using orx::core::CProject;

namespace {

// What a test port compiles filters for: Ethernet frames of up to 65535 bytes.
constexpr int kSnapLength = 65535;

// Carries a debug line for each filter that compiles; main sets every logger off by default, so
// these appear only when --log asks for them.
constinit orx::framework::NamedLogger g_validateLog{"frhost.validate"};

// Climbs the parent chain and stops before the project or system object, or at a null parent.
// Names are gathered leaf first and reversed below: cfg1 under probe1 under port1 under the
// project gives "port1/probe1/cfg1".
std::string NamePath(const CScriptable& object) {
    std::vector<std::string> names;
    for (const CScriptable* at = &object;
         at && !at->IsTypeOf(CProject::CLASS_ID()) && !at->IsTypeOf(COrxSystem::CLASS_ID());
         at = at->GetParent()) {
        // Objects are named when they are made; one whose name was cleared goes by its class.
        const std::string name = at->GetName();
        // A cleared name falls back to the class name, so every level keeps a segment and the path
        // still shows the depth.
        names.push_back(name.empty() ? at->GetMetaClass().GetName() : name);
    }
    // For the project or system object itself no name is gathered, and the path stays "".
    std::string path;
    // The separator goes before every name but the first, so the path never starts with "/".
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += (path.empty() ? "" : "/") + *it;
    return path;
}

// The configurations under `object`, depth first, in the order they were made.
void FindConfigurations(const CScriptable& object, std::vector<const CScriptable*>& out) {
    ScriptableVec children;
    // Only parent-child links are followed. The recursion also descends into a configuration's own
    // children, so a configuration nested under another is found too.
    object.GetObjects(children, ANY_CLASS_ID, RelationType(PARENT_CHILD));
    for (const CScriptable* child : children) {
        if (child->IsTypeOf("BaseFrameResponseConfig"))
            out.push_back(child);
        FindConfigurations(*child, out);
    }
}

// Gives "1 port" for a count of one and "0 ports" or "3 ports" otherwise.
std::string Plural(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string LocationLine(Handle object, const orx::scenario::Scenario& scenario) {
    // The null handle skips the registry lookup. A handle that is not, or no longer, registered
    // also yields "", and the caller then prints no location line.
    const CScriptable* found =
        object == NULL_HANDLE ? nullptr : CHandleRegistry::Instance().Find(object);
    if (!found)
        return std::string();
    std::string line = "  at " + NamePath(*found);
    // The JSON path is added only for objects the scenario recorded in its paths map.
    if (auto path = scenario.paths.find(object); path != scenario.paths.end())
        line += ": " + path->second;
    return Console::OneLine(line);
}

void PrintValidationMessages(const std::vector<ValidationMessage>& messages,
                             const orx::scenario::Scenario& scenario, std::ostream& out) {
    for (const ValidationMessage& message : messages) {
        out << Console::OneLine(message.message) << '\n';
        if (const std::string where = LocationLine(message.object, scenario); !where.empty())
            out << where << '\n';
    }
}

FilterCheck CheckFilters() {
    // The unique_ptr closes the handle on every exit from this function, the throw below included.
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> compiler(pcap_open_dead(DLT_EN10MB, kSnapLength),
                                                        pcap_close);
    if (!compiler)
        throw std::runtime_error("cannot open a libpcap filter compiler");
    std::vector<const CScriptable*> configs;
    FindConfigurations(CProject::Instance(), configs);
    FilterCheck check;
    // A set, so that a port holding several configurations is counted once.
    std::set<const CScriptable*> ports;
    for (const CScriptable* config : configs) {
        // An inactive configuration is neither validated nor sent to a test port.
        if (!config->GetActive())
            continue;
        ++check.configurations;
        // A configuration with no port is still counted but adds no port.
        if (const CScriptable* port = orx::core::PortOf(*config))
            ports.insert(port);
        const std::string name = NamePath(*config);
        std::string status;
        const std::string filter = ConfigFilter(*config, name, status);
        // A non-empty status means the plug-in already found this filter invalid and raised its
        // own validation message, so the configuration is not reported a second time here.
        if (!status.empty())
            continue;
        bpf_program program{};
        // Compiles with optimization on and an unknown netmask. The error text is read from the
        // handle at once, because the next compile on the same handle replaces it.
        if (pcap_compile(compiler.get(), &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            check.failures.push_back(
                FilterFailure{config->GetObjectHandle(),
                              "Filter \"" + filter + "\" of " + name +
                                  " does not compile: " + pcap_geterr(compiler.get())});
            continue;
        }
        // The program is freed only after a successful compile; a failed compile is skipped before
        // reaching this line.
        pcap_freecode(&program);
        ORX_LOG_DEBUG(g_validateLog, name + ": filter \"" + filter + "\" compiles");
    }
    check.ports = ports.size();
    return check;
}

bool ValidateScenario(const orx::scenario::Scenario& scenario, std::ostream& out) {
    // The validation messages print before the filter failures, so plug-in messages come first in
    // the output.
    const orx::core::ApplyResult result = orx::core::ProjectApply::Validate();
    PrintValidationMessages(result.messages, scenario, out);
    const FilterCheck filters = CheckFilters();
    for (const FilterFailure& failure : filters.failures) {
        out << Console::OneLine(failure.text) << '\n';
        if (const std::string where = LocationLine(failure.config, scenario); !where.empty())
            out << where << '\n';
    }
    // Both lists must be empty. For example, 3 active configurations on one port print "valid: 3
    // configurations on 1 port".
    const bool valid = result.messages.empty() && filters.failures.empty();
    if (valid) {
        out << "valid: " << Plural(filters.configurations, "configuration") << " on "
            << Plural(filters.ports, "port") << '\n';
    }
    return valid;
}

}  // namespace frhost
