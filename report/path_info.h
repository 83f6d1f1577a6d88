// Final paths of files on disk, split into folder and file name, and file version texts.
#pragma once

#include <string>
#include <string_view>

struct PathInfo {
    std::string fullPath;  // the final path when it could be resolved, else the text given
    std::string folder;    // fullPath up to and including its last '\' or '/'
    std::string fileName;  // the rest of fullPath
    // The file's path for the system's file calls: fullPath in UTF-16, which also names
    // a file whose path the ANSI code page cannot spell.
    std::wstring wideFullPath;

    PathInfo() = default;
    // Resolves the text (in the ANSI code page) to the file's final path (links and
    // short names resolved) and splits it. Never fails: what cannot be resolved is split
    // as given. Through the wide calls, as below.
    explicit PathInfo(const std::string& path);
    // The same for a UTF-16 path, resolved with the wide calls. The 8-bit texts are its
    // folder and file name in the ANSI code page, what it lacks becoming '?'; the file
    // is still found and read through wideFullPath.
    explicit PathInfo(const std::wstring& path);
};

// UTF-16 text as 8-bit text in the ANSI code page (what the code page lacks becomes '?').
std::string AnsiFromWide(std::wstring_view text);
// 8-bit text in the ANSI code page as UTF-16.
std::wstring WideFromAnsi(std::string_view text);

// A final path as GetFinalPathNameByHandleA gives it (longer than its "\\?\" prefix)
// without that prefix: "\\?\C:\dir\file" gives "C:\dir\file", and a network path
// "\\?\UNC\server\share\file" gives "\\server\share\file".
std::string StripFinalPathPrefix(const std::string& finalPath);
std::wstring StripFinalPathPrefix(const std::wstring& finalPath);

// The file version of a file's version resource as "a.b.c.d", or one of the fixed
// failure texts "N/A", "Failure reading DLL version size", "Failure reading DLL version
// block" and "Failure reading DLL version".
std::string GetFileVersionText(const std::string& path);
// The same for a UTF-16 path, with the wide calls.
std::string GetFileVersionText(const std::wstring& path);
