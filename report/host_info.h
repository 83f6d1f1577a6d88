// Who is reporting: the program's own file, its version, and the operating system.
#pragma once

#include <string>

#include "report/path_info.h"

// The running program's own path record, built once.
const PathInfo& GetProgramPathInfo();
// The three application lines.
void PrintApplicationInfo();
// The operating system's name, computed once per process; never empty.
std::string GetOsName();
