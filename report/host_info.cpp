// Placeholder until the application and OS identification lands.
#include "report/host_info.h"

const PathInfo& GetProgramPathInfo() {
    static const PathInfo info;
    return info;
}

void PrintApplicationInfo() {}

std::string GetOsName() {
    return "Unknown OS version";
}
