// quervalis-capture.exe: writes the scenario file of this workstation's cameras.
#include <windows.h>

#include <conio.h>

#include <atomic>
#include <iostream>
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
    return code;
}
