// The other direction of the scenario schema: the JSON text of a scenario, in the form
// ParseScenario reads back to the same data. No Windows header.
#pragma once

#include <string>

#include "sim/sim_scenario.h"

namespace sim {

// The scenario as JSON text: keys in the schema's order, two-blank indentation, objects
// and arrays of plain values on one line when they fit in 100 columns, one trailing
// line feed. Throws ScenarioError for data the schema cannot hold (it would read back
// differently), such as a rule naming a camera both by index and by name:
// ParseScenario(WriteScenario(s), ...) == s for every scenario it writes.
std::string WriteScenario(const Scenario& scenario);

// A text as a comment holds it (JSON strings are UTF-8): itself when it is UTF-8, else
// every byte as the character of that value (U+0000 to U+00FF), as the "bytes" form
// spells a text.
std::string CommentText(const std::string& text);

}  // namespace sim
