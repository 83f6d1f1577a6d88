/*
 * Turns a path text into a record of the file's final path, folder and name, and reads file
 * versions. The PathInfo constructor has the file opened to learn its final path, strips the
 * prefix and splits the result; if any step fails, it splits the given text instead.
 * GetFileVersionText works apart from that and returns its failures as texts, so a caller can
 * print whatever it gets.
 */
#include "report/path_info.h"

#include <windows.h>

#include <string>
#include <vector>

#include "report/win_owners.h"

namespace {
constexpr DWORD kFinalPathBufferSize = 4096;
constexpr size_t kLongPathPrefixLength = 4;  // "\\?\"

// The final path of an existing file, or an empty text when it cannot be had.
std::string QueryFinalPath(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    // The final path can only be asked of an open handle. A directory cannot be opened without
    // FILE_FLAG_BACKUP_SEMANTICS, and a file that another process has open for writing is refused
    // by the read-only sharing; both keep their given text.
    const kx::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    if (!file) {
        return {};
    }
    std::vector<char> buffer(kFinalPathBufferSize, '\0');
    // Flags of 0 ask for the normalized path with a drive letter.
    const DWORD length =
        GetFinalPathNameByHandleA(file.Get(), buffer.data(), kFinalPathBufferSize, 0);
    // A return of the buffer size or more is the size needed for a path that did not
    // fit: nothing was written, so the given text stays, as for the other failures.
    if (length <= kLongPathPrefixLength || length >= kFinalPathBufferSize) {
        return {};
    }
    return StripFinalPathPrefix(std::string(buffer.data(), length));
}
}  // namespace

std::string StripFinalPathPrefix(const std::string& finalPath) {
    // The prefix is cut by length and not checked, so only final paths may be passed: a plain
    // "C:\dir\file" would become "ir\file".
    if (finalPath.size() <= kLongPathPrefixLength) {
        return finalPath;
    }
    if (finalPath.compare(kLongPathPrefixLength, 4, "UNC\\") == 0) {
        // \\?\UNC\server\share\file -> \\server\share\file
        std::string networkPath(1, '\\');
        // Places 0 to 3 hold the prefix and 4 to 6 "UNC", so the copy starts at the backslash in
        // place 7 and completes the leading pair.
        networkPath.append(finalPath, 7, std::string::npos);
        return networkPath;
    }
    return finalPath.substr(kLongPathPrefixLength);
}

// The folder keeps its separator, so folder and fileName joined always give fullPath. Without a
// separator the folder is empty; with one at the end the file name is.
PathInfo SplitPath(const std::string& path) {
    PathInfo info;
    info.fullPath = path;
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        info.fileName = path;
    } else {
        info.folder = path.substr(0, separator + 1);
        info.fileName = path.substr(separator + 1);
    }
    return info;
}

PathInfo::PathInfo(const std::string& path) {
    std::string resolved;
    if (!path.empty()) {
        resolved = QueryFinalPath(path);
    }
    *this = SplitPath(resolved.empty() ? path : resolved);
}

std::string GetFileVersionText(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "N/A";
    }
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    // A file without a version resource also ends here.
    if (size == 0) {
        return "Failure reading DLL version size";
    }
    std::vector<unsigned char> block(size, 0);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
        return "Failure reading DLL version block";
    }
    // VerQueryValueA points info into block and copies nothing, so it is valid only while block
    // lives. The path "\" asks for the fixed, language-independent part.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &infoLength) ||
        info == nullptr) {
        return "Failure reading DLL version";
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}
