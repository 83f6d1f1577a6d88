// The command line of the report comparison: quervalis-compare.exe in the replay kit,
// scripts/compare-reports here. The arguments, texts and exit statuses are those of
// Python's argparse, which the first version of scripts/compare-reports used. No
// Windows header.
#pragma once

#include <string>
#include <vector>

namespace compare {

// Runs the comparison for the arguments (without the program's own name); program is
// the name messages give. Fills what goes to standard output and to standard error and
// returns the exit status: 0 the camera phases match, 1 they differ, 2 bad arguments,
// a report that cannot be read or two reports without a camera phase.
int RunCompare(const std::vector<std::string>& arguments, const std::string& program,
               std::string& out, std::string& err);

}  // namespace compare
