#include "capture/scenario_file.h"

#include <algorithm>
#include <vector>

#include "loader/runtime_loader.h"

namespace capture {

// The first call only measures, the second converts. The length is passed explicitly, so no
// terminator is counted: the 6 bytes of "é.txt" give 5 units. Empty input returns early because
// the system call rejects a length of 0.
std::wstring WidePath(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
    return wide;
}

std::string DisplayText(const std::string& utf8) {
    // The path as given, in UTF-8: the program's standard streams show a line of UTF-8 on
    // a console as its characters (capture_main.cpp), where the ANSI code page would
    // have turned what it lacks into '?'.
    return utf8;
}

PendingFile::PendingFile(const std::string& path, std::string& error)
    : path_(path),
      widePath_(WidePath(path)),
      temporary_(widePath_ + L"." + std::to_wstring(GetCurrentProcessId()) + L".partial") {
    error.clear();
    if (widePath_.empty()) {
        error = Problem("the name is not UTF-8 text");
        return;
    }
    error = CannotReplace();
    if (!error.empty()) {
        return;
    }
    file_ = kx::UniqueFileHandle(CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        error = Problem(kx::GetLastErrorText());
    }
}

PendingFile::~PendingFile() {
    Discard();
}

void PendingFile::Discard() {
    // Still open: the file was created and neither committed nor given up yet.
    if (file_) {
        file_.Reset();
        DeleteFileW(temporary_.c_str());
    }
}

std::string PendingFile::Problem(const std::string& what) const {
    return "Cannot write '" + DisplayText(path_) + "' (" + what + ")";
}

std::string PendingFile::CannotReplace() const {
    const DWORD attributes = GetFileAttributesW(widePath_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {};  // a new file: whether the folder takes it shows when it is created
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "Cannot write '" + DisplayText(path_) + "': it is a folder";
    }
    // Windows refuses to move a file over a read-only one, Wine replaces it: refused
    // here on both, before any camera is opened.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return Problem("the file is read-only");
    }
    // Access rights and files held open by others show when it is opened for writing.
    const kx::UniqueFileHandle existing(CreateFileW(
        widePath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!existing) {
        return Problem(kx::GetLastErrorText());
    }
    return {};
}

std::string PendingFile::Commit(const std::string& text) {
    if (!file_) {
        return "Cannot write '" + DisplayText(path_) + "'";
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1U << 20));
        DWORD written = 0;
        if (!WriteFile(file_.Get(), text.data() + done, chunk, &written, nullptr) || written == 0) {
            return Problem(kx::GetLastErrorText());
        }
        done += written;
    }
    if (!FlushFileBuffers(file_.Get())) {
        return Problem(kx::GetLastErrorText());
    }
    file_.Reset();  // closed before the move, which an open file would block
    // Checked again: the file may have changed while the cameras were read.
    std::string refused = CannotReplace();
    if (refused.empty() && !MoveFileExW(temporary_.c_str(), widePath_.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string reason = kx::GetLastErrorText();
        refused = "Cannot replace '" + DisplayText(path_) + "' (" + reason + ")";
    }
    if (!refused.empty()) {
        DeleteFileW(temporary_.c_str());
        return refused;
    }
    committed_ = true;
    return {};
}

}  // namespace capture
