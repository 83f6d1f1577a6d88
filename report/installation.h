// How TAVIX is installed: the installer's registry entry and the library files.
#pragma once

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
void SearchLibraryFolder(const std::string& folder, LibraryFileMap& map);
// Searches the system folders and then the given program folder, and prints the section.
void PrintLibraryFilesWithProgramFolder(const std::string& programFolder);
// Searches the folders in order and prints what was found.
void PrintLibraryFilesIn(const std::vector<std::string>& folders);
