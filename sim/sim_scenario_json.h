// The bounded JSON front end of the scenario reader: the text of a scenario file read
// into a document, every refusal the reader's own error naming the key path and the
// place. No Windows header.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

// Reads text into root; origin names the file in error texts. Refuses (ScenarioError)
// numbers out of a double's range, nesting deeper than kMaxScenarioDepth, a key given
// twice and the parser's own syntax errors.
void ReadJsonDocument(const std::string& text, const std::string& origin, nlohmann::json& root);

// A key or name from the file as an error text shows it: control characters as \u00XX
// and at most the first 40 bytes.
std::string Printable(const std::string& text);

}  // namespace sim
