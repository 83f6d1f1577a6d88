// How TAVIX is installed: the installer's registry entry and the library files.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "report/path_info.h"

// The installer's version line, read from HKEY_LOCAL_MACHINE "SOFTWARE\Korvalenta\TAVIX".
void PrintInstallerVersion();
// The TAVIX library files in the system folders and in the program's own folder.
void PrintLibraryFiles();

// The installer's version line, read from the given key under HKEY_LOCAL_MACHINE.
void PrintInstallerVersionFrom(const char* subKey);

// Found library files: final folder -> file name -> version text, both in byte order.
using LibraryFileMap = std::map<std::string, std::map<std::string, std::string>>;

// Adds the file to the map, under its final folder and name, when it exists.
void AddLibraryFile(LibraryFileMap& map, const PathInfo& pathInfo);
// Looks for the TAVIX library files in one folder (ending in its separator).
void SearchLibraryFolder(const std::wstring& folder, LibraryFileMap& map);

namespace kx {

// Asks for a shell folder by its CSIDL into a buffer of MAX_PATH characters; S_OK when
// the folder was written.
using ShellFolderQuery = std::function<HRESULT(int csidl, char* buffer)>;

// The folders the section searches, in order (each ending in its separator): the
// system folder, the 32-bit system folder and the program's folder; or, when a system
// folder cannot be had, the section's one failure line. In UTF-16, so that a program
// folder the ANSI code page cannot spell is searched under its real name.
struct LibrarySearch {
    std::vector<std::wstring> folders;
    std::string failure;
};

}  // namespace kx

// The system's own answer to a shell-folder query (SHGetFolderPathA, the current path).
HRESULT QuerySystemShellFolder(int csidl, char* buffer);
kx::LibrarySearch LibrarySearchFolders(const std::wstring& programFolder,
                                       const kx::ShellFolderQuery& query = QuerySystemShellFolder);
// Searches the system folders and then the given program folder, and prints the section.
void PrintLibraryFilesWithProgramFolder(const std::wstring& programFolder,
                                        const kx::ShellFolderQuery& query = QuerySystemShellFolder);
// The same for a program folder in the ANSI code page.
void PrintLibraryFilesWithProgramFolder(const std::string& programFolder,
                                        const kx::ShellFolderQuery& query = QuerySystemShellFolder);
// Searches the folders in order and prints what was found; folders in UTF-16, or in the
// ANSI code page.
void PrintLibraryFilesIn(const std::vector<std::wstring>& folders);
void PrintLibraryFilesIn(const std::vector<std::string>& folders);
