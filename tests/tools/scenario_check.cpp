// scenario_check.exe SCENARIO.json: reads a scenario file with the simulated library's
// own reader and prints the reader's line when it refuses the file (exit code 2), so that
// scripts/run refuses an empty or cut scenario before it starts the window.
#include <cstdio>
#include <string>

#include "report/utf8.h"
#include "sim/sim_scenario.h"

// wmain: the path as the system has it, in UTF-16, passed on in UTF-8 as the reader
// takes it.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: scenario_check SCENARIO.json\n", stderr);
        return 2;
    }
    try {
        sim::ReadScenarioFile(kx::Utf8FromWide(argv[1]));
    } catch (const sim::ScenarioError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
