// The call log of the simulated library: when TAVIX_SIM_LOG names a file, every call
// is appended to it as one line (format in sim/README.md).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Appends "<process id> <text>" and a line feed to the log file, if one is named.
// The file stays open while TAVIX_SIM_LOG names it and is opened again when the
// variable names another; every line is written through at once, at the end of the
// file, so several processes can share it.
void AppendLogLine(const std::string& text);
// Closes the log file (when the library is unloaded).
void CloseLog();

// The value of an environment variable of this process in UTF-8; empty when it is not
// set. Paths in it (the scenario, the log) open by their UTF-16 names.
std::string EnvironmentText(const char* name);

// A UTF-8 text (a path in a message) in UTF-16, and in the ANSI code page, as the
// library's texts are.
std::wstring WideFromUtf8(const std::string& utf8);
std::string AnsiFromUtf8(const std::string& utf8);

}  // namespace sim
