#include "sim_call_log.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

std::string EnvironmentText(const char* name) {
    // The wide call: Wine's GetEnvironmentVariableA cuts a value that holds double-byte
    // characters to its UTF-16 length ("...\\表.json" comes back as "...\\表.jso"), and
    // on Windows too it gives a path outside the ANSI code page with question marks.
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    std::vector<wchar_t> buffer(1024, L'\0');
    DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.assign(length + 1, L'\0');
        length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(),
                                         static_cast<DWORD>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::wstring WideFromUtf8(const std::string& utf8) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string AnsiFromUtf8(const std::string& utf8) {
    const std::wstring text = WideFromUtf8(utf8);
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), size,
                        nullptr, nullptr);
    return ansi;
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
        if (handle_ != INVALID_HANDLE_VALUE) {
            // Unbuffered: every line is in the file when WriteFile returns.
            DWORD written = 0;
            WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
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
            handle_ = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
                return;
            }
            Sleep(1);
        }
    }

    void CloseLocked() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
        path_.clear();
    }

    std::mutex mutex_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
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
