#pragma once

// A scenario description written back as a scenario file: what `frhost expand` prints. Its
// hosts are there as the plain objects they became (their frame descriptions inline), and a
// {"file": PATH} is given as an absolute path, so that the text loads from anywhere and makes
// the same objects.

#include <string>

#include <orx/scenario/ScenarioReader.h>

namespace orx::scenario {

std::string WriteScenario(const ScenarioDescription& scenario);

}  // namespace orx::scenario
