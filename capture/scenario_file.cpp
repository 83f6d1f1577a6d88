#include "capture/scenario_file.h"

#include <algorithm>

#include "loader/runtime_loader.h"

namespace capture {

PendingFile::PendingFile(const std::string& path, std::string& error)
    : path_(path), temporary_(path + "." + std::to_string(GetCurrentProcessId()) + ".partial") {
    error.clear();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "Cannot write '" + path + "': it is a folder";
        return;
    }
    file_ = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        error = "Cannot write '" + path + "' (" + kx::GetLastErrorText() + ")";
    }
}

PendingFile::~PendingFile() {
    // Still open: the file was created and neither committed nor given up yet.
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        DeleteFileA(temporary_.c_str());
    }
}

std::string PendingFile::Commit(const std::string& text) {
    if (file_ == INVALID_HANDLE_VALUE) {
        return "Cannot write '" + path_ + "'";
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1U << 20));
        DWORD written = 0;
        if (!WriteFile(file_, text.data() + done, chunk, &written, nullptr) || written == 0) {
            return "Cannot write '" + path_ + "' (" + kx::GetLastErrorText() + ")";
        }
        done += written;
    }
    if (!FlushFileBuffers(file_)) {
        return "Cannot write '" + path_ + "' (" + kx::GetLastErrorText() + ")";
    }
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!MoveFileExA(temporary_.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string reason = kx::GetLastErrorText();
        DeleteFileA(temporary_.c_str());
        return "Cannot replace '" + path_ + "' (" + reason + ")";
    }
    committed_ = true;
    return {};
}

}  // namespace capture
