#include "report/installation.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "report/host_info.h"
#include "report/registry_text.h"
#include "report/report_text.h"

namespace {
constexpr const char* kInstallerKey = "SOFTWARE\\Korvalenta\\TAVIX";
constexpr DWORD kRegistryTextSize = 1024;
constexpr const char* kLibraryNames[] = {"tavix32.dll", "tavix64.dll", "tavixDDI.dll"};

// Gets a shell folder and appends a backslash within the MAX_PATH buffer.
bool GetSystemFolder(int csidl, char (&buffer)[MAX_PATH]) {
    if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
        return false;
    }
    const size_t length = strnlen(buffer, MAX_PATH);
    if (length + 1 < MAX_PATH) {
        buffer[length] = '\\';
        buffer[length + 1] = '\0';
    }
    return true;
}
}  // namespace

void PrintInstallerVersion() {
    PrintInstallerVersionFrom(kInstallerKey);
}

void PrintInstallerVersionFrom(const char* subKey) {
    kx::PrintText("TAVIX installer version: ");
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        kx::PrintLine("Failure opening registry key with TAVIX version");
        return;
    }
    std::string version;
    if (QueryRegistryText(key, "Current Version", kRegistryTextSize, version) != ERROR_SUCCESS) {
        kx::PrintLine("Failure reading registry value with TAVIX version");
        RegCloseKey(key);
        return;
    }
    std::string revision;
    const LSTATUS revisionResult =
        QueryRegistryText(key, "Installer Revision", kRegistryTextSize, revision);
    if (revisionResult != ERROR_SUCCESS && revisionResult != ERROR_FILE_NOT_FOUND) {
        kx::PrintLine("Failure reading registry value with installer brand");
        RegCloseKey(key);
        return;
    }
    RegCloseKey(key);
    if (revisionResult == ERROR_SUCCESS) {
        kx::PrintLine(version + "-" + revision);
    } else {
        kx::PrintLine(version);
    }
}

void AddLibraryFile(LibraryFileMap& map, const PathInfo& pathInfo) {
    if (GetFileAttributesA(pathInfo.fullPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    map[pathInfo.folder][pathInfo.fileName] = GetFileVersionText(pathInfo.fullPath);
}

void SearchLibraryFolder(const std::string& folder, LibraryFileMap& map) {
    for (const char* name : kLibraryNames) {
        AddLibraryFile(map, PathInfo(folder + name));
    }
}

void PrintLibraryFilesIn(const std::vector<std::string>& folders) {
    LibraryFileMap map;
    for (const std::string& folder : folders) {
        SearchLibraryFolder(folder, map);
    }
    if (map.empty()) {
        kx::PrintLine("No TAVIX libraries found in standard folders");
        return;
    }
    for (const auto& [folder, files] : map) {
        kx::PrintLine("'" + folder + "':");
        for (const auto& [name, version] : files) {
            kx::PrintLine("  " + name + " - " + version);
        }
    }
}

void PrintLibraryFilesWithProgramFolder(const std::string& programFolder) {
    char systemFolder[MAX_PATH] = {};
    if (!GetSystemFolder(CSIDL_SYSTEM, systemFolder)) {
        kx::PrintLine("Failure getting Windows System32 folder path!");
        return;
    }
    char systemX86Folder[MAX_PATH] = {};
    if (!GetSystemFolder(CSIDL_SYSTEMX86, systemX86Folder)) {
        kx::PrintLine("Failure getting Windows SysWow64 folder path!");
        return;
    }
    PrintLibraryFilesIn({systemFolder, systemX86Folder, programFolder});
}

void PrintLibraryFiles() {
    PrintLibraryFilesWithProgramFolder(GetProgramPathInfo().folder);
}
