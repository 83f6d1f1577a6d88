/*
 * Prints the installer's version from the registry and lists the TAVIX library files found on
 * disk. For the files, a list of folders is made first, each is probed for the known names, and
 * the hits gather in a sorted map that is printed at the end. Folders travel as UTF-16 up to the
 * file calls, and only the map and the output use 8-bit text. The registry key, the shell-folder
 * query and the folders can all be passed in, so each step also runs without the system's own
 * values.
 */
#include "report/installation.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "report/host_info.h"
#include "report/registry_text.h"
#include "report/report_text.h"
#include "report/win_owners.h"

namespace {
constexpr const char* kInstallerKey = "SOFTWARE\\Korvalenta\\TAVIX";
constexpr DWORD kRegistryTextSize = 1024;
constexpr const char* kLibraryNames[] = {"tavix32.dll", "tavix64.dll", "tavixDDI.dll"};

// Gets a shell folder and appends a backslash within the MAX_PATH buffer.
bool GetSystemFolder(const kx::ShellFolderQuery& query, int csidl, char (&buffer)[MAX_PATH]) {
    // Compared with S_OK rather than tested with SUCCEEDED, because SHGetFolderPathA answers
    // S_FALSE, a success code, for a folder that does not exist.
    if (query(csidl, buffer) != S_OK) {
        return false;
    }
    const size_t length = strnlen(buffer, MAX_PATH);
    // Room is needed for the backslash and the new terminator: with MAX_PATH at 260, a length of
    // 258 still fits, filling indexes 258 and 259.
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

namespace {
// The text after "TAVIX installer version: ": the version with its revision, or the
// failure of the step that failed.
std::string ReadInstallerVersion(const char* subKey) {
    kx::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
        return "Failure opening registry key with TAVIX version";
    }
    std::string version;
    if (QueryRegistryText(key.Get(), "Current Version", kRegistryTextSize, version) !=
        ERROR_SUCCESS) {
        return "Failure reading registry value with TAVIX version";
    }
    std::string revision;
    const LSTATUS revisionResult =
        QueryRegistryText(key.Get(), "Installer Revision", kRegistryTextSize, revision);
    // The revision is optional: a missing value gives the bare version, while any other error is
    // reported. Version "2.1" with revision "7" gives "2.1-7".
    if (revisionResult == ERROR_FILE_NOT_FOUND) {
        return version;
    }
    if (revisionResult != ERROR_SUCCESS) {
        return "Failure reading registry value with installer brand";
    }
    return version + "-" + revision;
}
}  // namespace

void PrintInstallerVersionFrom(const char* subKey) {
    kx::PrintLine("TAVIX installer version: " + ReadInstallerVersion(subKey));
}

// A file is found and read by its UTF-16 path and listed by its 8-bit texts: in a folder
// the ANSI code page cannot spell the 8-bit path holds question marks and names no file.
void AddLibraryFile(LibraryFileMap& map, const PathInfo& pathInfo) {
    // This test comes before the map is touched, since operator[] creates the folder's entry. An
    // empty map therefore means that no file was found, which PrintLibraryFilesIn relies on.
    if (GetFileAttributesW(pathInfo.wideFullPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    // The keys come from the resolved path, so a file reached through two of the searched folders
    // is listed once, the later entry replacing an equal one.
    map[pathInfo.folder][pathInfo.fileName] = GetFileVersionText(pathInfo.wideFullPath);
}

void SearchLibraryFolder(const std::wstring& folder, LibraryFileMap& map) {
    for (const char* name : kLibraryNames) {
        // The name is joined directly, so folder must end in a separator: "C:\Lib" would give
        // "C:\Libtavix32.dll". For a missing file PathInfo keeps the path as given, and
        // AddLibraryFile then drops it.
        AddLibraryFile(map, PathInfo(folder + WideFromAnsi(name)));
    }
}

void PrintLibraryFilesIn(const std::vector<std::string>& folders) {
    std::vector<std::wstring> wide;
    wide.reserve(folders.size());
    for (const std::string& folder : folders) {
        wide.push_back(WideFromAnsi(folder));
    }
    // The vector's element type selects the UTF-16 overload, which does the searching and
    // printing.
    PrintLibraryFilesIn(wide);
}

void PrintLibraryFilesIn(const std::vector<std::wstring>& folders) {
    LibraryFileMap map;
    for (const std::wstring& folder : folders) {
        SearchLibraryFolder(folder, map);
    }
    if (map.empty()) {
        kx::PrintLine("No TAVIX libraries found in standard folders");
        return;
    }
    // The order printed is the map's byte order, not the order in which the folders were searched.
    for (const auto& [folder, files] : map) {
        kx::PrintLine("'" + folder + "':");
        for (const auto& [name, version] : files) {
            kx::PrintLine(std::string("  ").append(name).append(" - ").append(version));
        }
    }
}

HRESULT QuerySystemShellFolder(int csidl, char* buffer) {
    return SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
}

kx::LibrarySearch LibrarySearchFolders(const std::wstring& programFolder,
                                       const kx::ShellFolderQuery& query) {
    char systemFolder[MAX_PATH] = {};
    if (!GetSystemFolder(query, CSIDL_SYSTEM, systemFolder)) {
        return {{}, "Failure getting Windows System32 folder path!"};
    }
    char systemX86Folder[MAX_PATH] = {};
    if (!GetSystemFolder(query, CSIDL_SYSTEMX86, systemX86Folder)) {
        return {{}, "Failure getting Windows SysWow64 folder path!"};
    }
    // The empty second member is the failure text, which tells the caller that the folders are
    // usable.
    return {{WideFromAnsi(systemFolder), WideFromAnsi(systemX86Folder), programFolder}, {}};
}

void PrintLibraryFilesWithProgramFolder(const std::string& programFolder,
                                        const kx::ShellFolderQuery& query) {
    PrintLibraryFilesWithProgramFolder(WideFromAnsi(programFolder), query);
}

void PrintLibraryFilesWithProgramFolder(const std::wstring& programFolder,
                                        const kx::ShellFolderQuery& query) {
    const kx::LibrarySearch search = LibrarySearchFolders(programFolder, query);
    // A single missing system folder ends the section with its one line; the program's folder is
    // not searched either.
    if (!search.failure.empty()) {
        kx::PrintLine(search.failure);
        return;
    }
    PrintLibraryFilesIn(search.folders);
}

void PrintLibraryFiles() {
    const std::wstring& program = GetProgramPathInfo().wideFullPath;
    // Adding 1 keeps the separator: in "C:\Apps\a.exe" the last one is at index 7, so 8 characters
    // remain, "C:\Apps\". Without a separator npos + 1 wraps to 0 and the folder is empty.
    PrintLibraryFilesWithProgramFolder(program.substr(0, program.find_last_of(L"\\/") + 1));
}
