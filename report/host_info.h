// Who is reporting: the program's own file, its version, and the operating system.
#pragma once

#include <objbase.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "report/path_info.h"

// The running program's own path record, built once; safe to call from any thread.
const PathInfo& GetProgramPathInfo();
// The three application lines of the running program.
void PrintApplicationInfo();
// The operating system's name, computed once per process; never empty.
std::string GetOsName();

// The application lines for a given path record: name and bitness, version, folder.
void PrintApplicationLines(const PathInfo& info);

// Where the operating system's name comes from, in the order they are asked.
namespace kx {
struct OsNameSources {
    std::function<std::string()> queryWmi;         // "caption (version)", caption, or empty
    std::function<std::string()> readProductName;  // the registry's product name, or empty
    std::function<bool()> isWorkstation;           // false on a server system
    std::function<bool(std::uint16_t, std::uint16_t, std::uint16_t)> isVersionAtLeast;
};
}  // namespace kx
// The system's own sources.
kx::OsNameSources SystemOsNameSources();
// The first non-empty name of WMI and the registry, else the name the version tests give.
std::string ComputeOsName(const kx::OsNameSources& sources);

// Sets the process's COM security: CoInitializeSecurity's shape. Wine's always succeeds,
// so tests put in one that fails as Windows does once the security is set.
using ComSecurityInitializer = HRESULT(WINAPI*)(PSECURITY_DESCRIPTOR, LONG,
                                                SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD,
                                                void*, DWORD, void*);
// The operating system's caption and version as WMI reports them: "caption (version)",
// the caption alone when there is no version, or an empty text when WMI fails (COM
// security already set in the process among other causes).
std::string QueryWmiOsName(ComSecurityInitializer initializeSecurity = CoInitializeSecurity);
// What WMI's caption and version make: "caption (version)", or the caption alone when
// either is missing.
std::string JoinWmiOsName(const std::string& caption, const std::string& version);
// The value "ProductName" of the given key under HKEY_LOCAL_MACHINE; empty when the key
// or the value cannot be read.
std::string ReadProductName(const char* subKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
// True when the system is a workstation (not a server).
bool IsWorkstation();
// True when the system's version is at least major.minor with the given service pack.
bool IsVersionAtLeast(std::uint16_t major, std::uint16_t minor, std::uint16_t servicePackMajor);
