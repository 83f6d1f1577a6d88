#include "test_support.h"

#include <io.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace test {

std::string ExeFolder() {
    char path[MAX_PATH * 4] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string text = path;
    return text.substr(0, text.find_last_of("\\/") + 1);
}

std::string BuildFolder() {
    std::string folder = ExeFolder();
    folder.pop_back();  // drop the trailing separator, then the last folder name
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::string SimFolder() {
    return BuildFolder() + "sim\\";
}

std::string SimLibraryPath() {
    return SimFolder() + "tavix64.dll";
}

std::string ScenarioPath(const std::string& name) {
    return ExeFolder() + "scenarios\\" + name;
}

namespace {
// The folder must end with a backslash, because the pattern and the names are appended to it
// directly. Contents go first, since RemoveDirectoryA removes only an empty folder.
void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = folder + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path + "\\");
            } else {
                // DeleteFileA refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}
}  // namespace

TempFolder::TempFolder() {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    static unsigned counter = 0;
    // CreateDirectoryA fails on a name that already exists, so a folder left by an earlier process
    // with the same id is passed over for the next number.
    for (;;) {
        path_ = std::string(base) + "qvtest-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter) + "\\";
        if (CreateDirectoryA(path_.c_str(), nullptr)) {
            break;
        }
    }
}

TempFolder::~TempFolder() {
    RemoveTree(path_);
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value)
    : name_(name), hadPrevious_(false) {
    std::vector<char> buffer(32768, '\0');
    const DWORD length =
        GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // The call returns 0 for an absent variable; hadPrevious_ then stays false and the destructor
    // passes null, which removes the variable.
    if (length > 0 && length < buffer.size()) {
        hadPrevious_ = true;
        previous_.assign(buffer.data(), length);
    }
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::wstring& value)
    : ScopedEnvironment(name, std::string()) {
    SetEnvironmentVariableW(std::wstring(name.begin(), name.end()).c_str(), value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableA(name_.c_str(), hadPrevious_ ? previous_.c_str() : nullptr);
}

namespace {
// Allocated by the Watchdog constructor and deleted by the thread, which outlives that
// constructor. Only the pointer to the message is kept, so its text must last as long as the
// watchdog.
struct WatchdogArguments {
    HANDLE disarmed;
    DWORD milliseconds;
    const char* message;
};

DWORD WINAPI WatchdogMain(void* parameter) {
    const auto* arguments = static_cast<const WatchdogArguments*>(parameter);
    if (WaitForSingleObject(arguments->disarmed, arguments->milliseconds) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "FAILED: %s (no progress within %lu ms)\n", arguments->message,
                     static_cast<unsigned long>(arguments->milliseconds));
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    delete arguments;
    return 0;
}
}  // namespace

Watchdog::Watchdog(int seconds, const char* message)
    : disarmed_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_(nullptr) {
    auto* arguments = new WatchdogArguments{disarmed_, static_cast<DWORD>(seconds) * 1000, message};
    thread_ = CreateThread(nullptr, 0, &WatchdogMain, arguments, 0, nullptr);
}

Watchdog::~Watchdog() {
    SetEvent(disarmed_);
    // The thread must have finished before the event it waits on is closed.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(disarmed_);
}

StandardOutputRestorer::StandardOutputRestorer() : saved_(_dup(_fileno(stdout))) {
    FreeConsole();
}

StandardOutputRestorer::~StandardOutputRestorer() {
    // Closes whatever a redirection left on this descriptor and points it back at the saved
    // target.
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
}

std::wstring WindowText(HWND window) {
    // The extra character holds the terminating zero; the count GetWindowTextW returns leaves it
    // out, so the resize trims it.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Different names can give the same result: "a-b" and "a.b" both become "a_b".
std::string TestNameOfFile(const std::string& fileName) {
    std::string name = fileName;
    for (char& c : name) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        c = kept ? c : '_';
    }
    return name;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ReadProgramHeaders(const std::string& path, IMAGE_NT_HEADERS64& headers) {
    const std::string file = ReadFileText(path);
    IMAGE_DOS_HEADER dos{};
    if (file.size() < sizeof(dos)) {
        return false;
    }
    std::memcpy(&dos, file.data(), sizeof(dos));
    // A negative offset is refused before the cast, which would turn it into a huge size. With an
    // offset of 128 and headers of 264 bytes, the file needs at least 392 bytes.
    if (dos.e_lfanew < 0 ||
        file.size() < static_cast<std::size_t>(dos.e_lfanew) + sizeof(headers)) {
        return false;
    }
    std::memcpy(&headers, file.data() + dos.e_lfanew, sizeof(headers));
    return true;
}

}  // namespace test
