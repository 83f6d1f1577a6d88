// quervalis-capture.exe: writes the scenario file of this workstation's cameras.
#include <windows.h>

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
        {
            std::lock_guard<std::mutex> lock(runningContext->frameMutex);
        }
        runningContext->frameCondition.notify_all();
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 45 && !finished.load(); ++i) {
            Sleep(100);
        }
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ReportContext context;
    runningContext = &context;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    const int code = capture::RunCapture(arguments, context, std::cout, std::cerr);
    finished.store(true);
    return code;
}
