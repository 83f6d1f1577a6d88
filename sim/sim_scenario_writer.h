// The other direction of the scenario schema: the JSON text of a scenario, in the form
// ParseScenario reads back to the same data. No Windows header.
#pragma once

#include <string>

#include "sim/sim_scenario.h"

namespace sim {

// The scenario as JSON text: keys in the schema's order, two-blank indentation, one
// trailing line feed. ParseScenario(WriteScenario(s), ...) == s for every scenario.
std::string WriteScenario(const Scenario& scenario);

}  // namespace sim
