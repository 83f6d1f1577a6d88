// Final paths of files on disk, split into folder and file name, and file version texts.
#pragma once

#include <string>

struct PathInfo {
    std::string fullPath;  // the final path when it could be resolved, else the text given
    std::string folder;    // fullPath up to and including its last '\' or '/'
    std::string fileName;  // the rest of fullPath

    PathInfo() = default;
    // Resolves the text to the file's final path (links and short names resolved) and
    // splits it. Never fails: what cannot be resolved is split as given.
    explicit PathInfo(const std::string& path);
};

// Splits a path at its last backslash or forward slash without touching the file system.
PathInfo SplitPath(const std::string& path);

// A final path as GetFinalPathNameByHandleA gives it (longer than its "\\?\" prefix)
// without that prefix: "\\?\C:\dir\file" gives "C:\dir\file", and a network path
// "\\?\UNC\server\share\file" gives "\\server\share\file".
std::string StripFinalPathPrefix(const std::string& finalPath);

// The file version of a file's version resource as "a.b.c.d", or one of the fixed
// failure texts "N/A", "Failure reading DLL version size", "Failure reading DLL version
// block" and "Failure reading DLL version".
std::string GetFileVersionText(const std::string& path);
