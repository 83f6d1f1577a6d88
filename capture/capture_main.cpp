// quervalis-capture.exe: writes the scenario file of this workstation's cameras.
#include <windows.h>

#include <conio.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_program.h"

namespace {

ReportContext* runningContext = nullptr;
std::atomic<bool> finished{false};

// Ctrl+C, Ctrl+Break and closing the console stop the capture at its next step; it
// then aborts its acquisition, closes its camera and uninitialises the library. The
// system ends the process after a close event returns, so that one waits for the
// cleanup (the system allows about five seconds).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (runningContext != nullptr) {
        runningContext->RequestAbort();
        { std::lock_guard lock(runningContext->frameMutex); }
        runningContext->frameCondition.notify_all();
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 45 && !finished.load(); ++i) {
            Sleep(100);
        }
    }
    return TRUE;
}

// An argument as the capture takes it: UTF-8, so that any file name reaches the
// system's wide file calls unchanged.
std::string Utf8(const wchar_t* argument) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argument, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

// A standard stream of the program, line by line. On a console a line is written as
// characters (WriteConsoleW), whatever the console's code page: UTF-8 when the line is
// UTF-8 (the paths the capture names), else the ANSI code page (the library's texts).
// Anything else (a file, a pipe) gets the bytes as they are.
class ConsoleLines : public std::streambuf {
  public:
    explicit ConsoleLines(DWORD stream) : handle_(GetStdHandle(stream)) {
        DWORD mode = 0;
        console_ = handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode);
    }
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;
    ~ConsoleLines() override { Flush(); }

  protected:
    // The capture's watched thread writes too: one writer at a time.
    int_type overflow(int_type c) override {
        const std::lock_guard lock(mutex_);
        if (c != traits_type::eof()) {
            line_ += static_cast<char>(c);
            if (c == '\n') {
                Flush();
            }
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const std::lock_guard lock(mutex_);
        Flush();
        return 0;
    }

  private:
    void Flush() {
        if (line_.empty()) {
            return;
        }
        DWORD written = 0;
        if (console_) {
            const UINT codePage = IsUtf8(line_) ? CP_UTF8 : CP_ACP;
            const int size = static_cast<int>(line_.size());
            const int length = MultiByteToWideChar(codePage, 0, line_.data(), size, nullptr, 0);
            std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
            MultiByteToWideChar(codePage, 0, line_.data(), size, text.data(), length);
            WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        } else {
            WriteFile(handle_, line_.data(), static_cast<DWORD>(line_.size()), &written, nullptr);
        }
        line_.clear();
    }
    static bool IsUtf8(const std::string& text) {
        return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0) > 0;
    }

    HANDLE handle_;
    bool console_ = false;
    std::mutex mutex_;
    std::string line_;
};

// Whether the console window is this program's own, made for it when it was started
// by a double-click, and closes with it: then nobody else is attached to it and its
// input is a keyboard.
bool OwnsConsoleWindow() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        return false;  // input redirected, or no console at all
    }
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ConsoleLines outLines(STD_OUTPUT_HANDLE);
    ConsoleLines errLines(STD_ERROR_HANDLE);
    std::streambuf* const outBuffer = std::cout.rdbuf(&outLines);
    std::streambuf* const errBuffer = std::cerr.rdbuf(&errLines);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(Utf8(argv[i]));
    }
    ReportContext context;
    runningContext = &context;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // The progress goes to the console through a stream of its own: the report the
    // capture runs writes to the standard output stream, which it then takes for the
    // site's report.
    std::ostream console(std::cout.rdbuf());
    const int code = capture::RunCapture(arguments, context, console, std::cerr);
    finished.store(true);
    if (OwnsConsoleWindow()) {
        // Started by a double-click: the window would close with the program, before
        // anyone could read what it printed.
        std::cout << "Press any key to close this window." << std::endl;
        _getch();
    }
    std::cout.rdbuf(outBuffer);
    std::cerr.rdbuf(errBuffer);
    return code;
}
