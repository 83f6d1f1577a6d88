#include "sim_call_log.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace sim {

namespace {
std::string LogPath() {
    std::vector<char> buffer(MAX_PATH * 4, '\0');
    DWORD length =
        GetEnvironmentVariableA("TAVIX_SIM_LOG", buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.assign(length + 1, '\0');
        length = GetEnvironmentVariableA("TAVIX_SIM_LOG", buffer.data(),
                                         static_cast<DWORD>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), length);
}
}  // namespace

void AppendLogLine(const std::string& text) {
    const DWORD lastError = GetLastError();  // logging must not disturb the caller's error
    const std::string path = LogPath();
    if (!path.empty()) {
        const std::string line = std::to_string(GetCurrentProcessId()) + " " + text + "\n";
        // FILE_APPEND_DATA alone makes every write land at the end of the file, also
        // when other processes append at the same time.
        for (int attempt = 0; attempt < 50; ++attempt) {
            HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
                CloseHandle(file);
                break;
            }
            if (GetLastError() != ERROR_SHARING_VIOLATION) {
                break;
            }
            Sleep(1);
        }
    }
    SetLastError(lastError);
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace sim
