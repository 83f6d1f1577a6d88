#include "sim_call_log.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "report/win_owners.h"

namespace sim {

std::string EnvironmentText(const char* name) {
    std::vector<char> buffer(1024, '\0');
    DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.assign(length + 1, '\0');
        length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), length);
}

namespace {

// The log file of this process, open while TAVIX_SIM_LOG names the same path.
class LogFile {
  public:
    // Appends one line; opens the file named by path first, closing the one open
    // before when path differs from it. An empty path closes the file.
    void Append(const std::string& path, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path != path_) {
            CloseLocked();
            if (!path.empty()) {
                Open(path);
            }
        }
        if (handle_) {
            // Unbuffered: every line is in the file when WriteFile returns.
            DWORD written = 0;
            WriteFile(handle_.Get(), line.data(), static_cast<DWORD>(line.size()), &written,
                      nullptr);
        }
    }

    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseLocked();
    }

  private:
    void Open(const std::string& path) {
        path_ = path;
        // FILE_APPEND_DATA alone makes every write land at the end of the file, also
        // when other processes append at the same time.
        for (int attempt = 0; attempt < 50; ++attempt) {
            handle_.Reset(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_ || GetLastError() != ERROR_SHARING_VIOLATION) {
                return;
            }
            Sleep(1);
        }
    }

    void CloseLocked() {
        handle_.Reset();
        path_.clear();
    }

    std::mutex mutex_;
    kx::UniqueFileHandle handle_;
    std::string path_;  // the path handle_ was opened for; empty when none
};

// Never destroyed: the library closes it from DllMain, after its last line.
LogFile& TheLogFile() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, as said above
    static LogFile* file = new LogFile;
    return *file;
}

}  // namespace

void AppendLogLine(const std::string& text) {
    const DWORD lastError = GetLastError();  // logging must not disturb the caller's error
    TheLogFile().Append(EnvironmentText("TAVIX_SIM_LOG"),
                        std::to_string(GetCurrentProcessId()) + " " + text + "\n");
    SetLastError(lastError);
}

void CloseLog() {
    TheLogFile().Close();
}

}  // namespace sim
