#pragma once

// `frhost validate`: a loaded scenario's validation messages, each with where its object is,
// and its configurations' filters compiled as the test ports compile them.

#include <ostream>
#include <string>
#include <vector>

#include <orx/framework/Validation.h>
#include <orx/scenario/ScenarioBuilder.h>

namespace frhost {

// "  at port1/probe1/cfg1: objects[0].children[0].children[0]": the object's names from the
// project (or, for equipment, the system) down, and where the scenario describes it. Without the
// JSON path for an object the scenario did not make; "" when there is no such object.
std::string LocationLine(orx::framework::Handle object, const orx::scenario::Scenario& scenario);

// Each message as it was raised, on one line, followed by the location line of its object.
void PrintValidationMessages(const std::vector<orx::framework::ValidationMessage>& messages,
                             const orx::scenario::Scenario& scenario, std::ostream& out);

struct FilterFailure {
    orx::framework::Handle config = orx::framework::NULL_HANDLE;
    std::string text;  // Filter "udp and and" of port1/probe1/cfg1 does not compile: syntax error
};

struct FilterCheck {
    size_t configurations = 0;  // the active configurations
    size_t ports = 0;           // the ports that hold them
    std::vector<FilterFailure> failures;
};

// Compiles the filter expression every active configuration of the project sends, as a test
// port compiles it when the configuration is applied. A configuration whose filter the plug-in
// finds invalid has the plug-in's message already and is left out.
FilterCheck CheckFilters();

// The project's validation messages and the filters that do not compile, each with its location
// line; when there are none, "valid: N configurations on M ports". Returns whether it is valid.
bool ValidateScenario(const orx::scenario::Scenario& scenario, std::ostream& out);

}  // namespace frhost
