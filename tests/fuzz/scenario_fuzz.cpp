// Fuzz target of the scenario reader: read, write back, read again. A refusal must be
// the reader's own error ("bad scenario: ... (file)"), never a JSON library's; what is
// read must be written (unless the text would pass the size limit) and read back to
// the same data and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/sim_scenario.h"
#include "sim/sim_scenario_writer.h"

namespace {

void Check(bool ok, const char* what, const std::string& detail) {
    if (!ok) {
        std::fprintf(stderr, "FAULT: %s\n%s\n", what, detail.c_str());
        std::abort();
    }
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The reader's own error: its form, and no JSON library's exception text in it (unless
// the input itself holds such a text, in a key path or a token shown).
void CheckRefusal(const std::string& error, const std::string& text, const std::string& origin) {
    Check(error.rfind("bad scenario: ", 0) == 0 && EndsWith(error, " (" + origin + ")"),
          "a refusal not in the reader's own form", error);
    Check(error.find("json.exception") == std::string::npos ||
              text.find("json.exception") != std::string::npos,
          "the JSON library's exception came through", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Scenario first;
    try {
        first = sim::ParseScenario(text, "fuzz.json");
    } catch (const sim::ScenarioError& e) {
        CheckRefusal(e.what(), text, "fuzz.json");
        return 0;
    }
    std::string written;
    try {
        written = sim::WriteScenario(first);
    } catch (const sim::ScenarioError& e) {
        const std::string error = e.what();
        Check(error.find("larger than") != std::string::npos,
              "the writer refused a scenario the reader read", error + "\n" + text);
        return 0;
    }
    sim::Scenario second;
    try {
        second = sim::ParseScenario(written, "written.json");
    } catch (const sim::ScenarioError& e) {
        Check(false, "the reader refused the written scenario",
              std::string(e.what()) + "\n" + written);
    }
    Check(second == first, "the written scenario reads back differently", written);
    Check(sim::WriteScenario(second) == written, "writing it again gives another text", written);
    return 0;
}
