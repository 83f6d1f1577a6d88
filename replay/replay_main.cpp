// quervalis-replay.exe: replays a site's captured cameras with the simulated library and
// compares the report with the site's (replay/replay_program.h).
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "replay/replay_program.h"
#include "report/utf8.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> finished{false};

// Ctrl+C, Ctrl+Break and closing the console stop the replay: it closes the program's
// window and ends. The system ends the process after a close event returns, so that
// one waits for the window to close (the system allows about five seconds).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    stopRequested.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 45 && !finished.load(); ++i) {
            Sleep(100);
        }
    }
    return TRUE;
}

}  // namespace

// wmain: the arguments as the system has them, in UTF-16, so that a case folder in any
// language is named whole; main's would come in the ANSI code page, what it lacks as '?'.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(kx::Utf8FromWide(argv[i]));
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    const int code = replay::RunReplay(arguments, stopRequested);
    finished.store(true);
    return code;
}
