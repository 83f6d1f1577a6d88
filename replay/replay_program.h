// quervalis-replay.exe's run: checks the kit and the scenario, runs quervalis.exe on the
// scenario with the simulated library, follows its window until the camera part has
// ended, closes it, writes the report and compares it with the site's.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

namespace replay {

struct ReplaySettings {
    // The folder of quervalis.exe and the simulated tavix64.dll (UTF-8, ending in its
    // separator); empty: this program's.
    std::string folder;
    // How long the window may take to show, and to close once asked.
    ULONGLONG windowWaitMs = 60000;
    ULONGLONG closeWaitMs = 60000;
    // A progress line at most this often while the report runs.
    ULONGLONG progressEveryMs = 5000;
};

// Runs the tool on its arguments (UTF-8, from the wide command line); everything it prints
// goes to standard output, its errors to standard error. stop is set by Ctrl+C: the
// window is then closed and nothing written. Returns the exit code (replay_check.h).
int RunReplay(const std::vector<std::string>& arguments, const std::atomic<bool>& stop,
              const ReplaySettings& settings = {});

}  // namespace replay
