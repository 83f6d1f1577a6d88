#include "report/path_info.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/win_owners.h"

namespace {
constexpr DWORD kFinalPathBufferSize = 4096;
constexpr size_t kLongPathPrefixLength = 4;  // "\\?\"

// The final path of an existing file through the wide calls, or an empty text.
std::wstring QueryFinalPath(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    const kx::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    if (!file) {
        return {};
    }
    std::vector<wchar_t> buffer(kFinalPathBufferSize, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(file.Get(), buffer.data(), kFinalPathBufferSize, 0);
    // A return of the buffer size or more is the size needed for a path that did not
    // fit: nothing was written, so the given text stays, as for the other failures.
    if (length <= kLongPathPrefixLength || length >= kFinalPathBufferSize) {
        return {};
    }
    return StripFinalPathPrefix(std::wstring(buffer.data(), length));
}

template <class Text>
Text StripPrefix(const Text& finalPath) {
    using Char = typename Text::value_type;
    if (finalPath.size() <= kLongPathPrefixLength) {
        return finalPath;
    }
    const Char unc[] = {'U', 'N', 'C', '\\'};
    if (finalPath.size() >= kLongPathPrefixLength + 4 &&
        std::equal(unc, unc + 4, finalPath.begin() + kLongPathPrefixLength)) {
        // \\?\UNC\server\share\file -> \\server\share\file
        Text networkPath(1, Char('\\'));
        networkPath.append(finalPath, 7, Text::npos);
        return networkPath;
    }
    return finalPath.substr(kLongPathPrefixLength);
}

// The "a.b.c.d" of a version block, or the failure of its root sub-block.
std::string VersionOfBlock(std::vector<unsigned char>& block) {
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
}  // namespace

std::string StripFinalPathPrefix(const std::string& finalPath) {
    return StripPrefix(finalPath);
}

std::wstring StripFinalPathPrefix(const std::wstring& finalPath) {
    return StripPrefix(finalPath);
}

std::string AnsiFromWide(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int wideLength = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), wideLength, result.data(), length, nullptr,
                        nullptr);
    return result;
}

std::wstring WideFromAnsi(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, result.data(), length);
    return result;
}

// An 8-bit path goes the wide way too: its text in the ANSI code page is the same path
// in UTF-16, and the split is made on that, where a backslash is always one.
PathInfo::PathInfo(const std::string& path) : PathInfo(WideFromAnsi(path)) {}

PathInfo::PathInfo(const std::wstring& path) {
    std::wstring resolved;
    if (!path.empty()) {
        resolved = QueryFinalPath(path);
    }
    wideFullPath = resolved.empty() ? path : resolved;
    // Split before the conversion: in the 8-bit text of a double-byte code page a
    // trail byte may be 0x5C, a backslash.
    const size_t separator = wideFullPath.find_last_of(L"\\/");
    const size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    folder = AnsiFromWide(std::wstring_view(wideFullPath).substr(0, nameStart));
    fileName = AnsiFromWide(std::wstring_view(wideFullPath).substr(nameStart));
    fullPath = folder + fileName;
}

std::string GetFileVersionText(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "N/A";
    }
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0) {
        return "Failure reading DLL version size";
    }
    std::vector<unsigned char> block(size, 0);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return "Failure reading DLL version block";
    }
    return VersionOfBlock(block);
}

std::string GetFileVersionText(const std::string& path) {
    return GetFileVersionText(WideFromAnsi(path));
}
