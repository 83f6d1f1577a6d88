#include "replay/program_window.h"

#include <utility>

#include "report/utf8.h"

namespace replay {

namespace {

struct FindData {
    DWORD processId;
    HWND window;
};

// Called for one top-level window after another until it returns FALSE. The caption is compared as
// well because a process can own several top-level windows.
BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM lParam) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): EnumWindows' pointer
    auto* data = reinterpret_cast<FindData*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    // Room for 63 characters and the NUL; a longer caption arrives cut, so kCaption can match only
    // if it fits.
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof(caption));
    if (processId == data->processId && std::string(caption) == kCaption) {
        data->window = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

ProgramWindow::ProgramWindow(PROCESS_INFORMATION process)
    : process_(process.hProcess),
      thread_(process.hThread),
      processId_(process.dwProcessId),
      started_(GetTickCount64()) {}

std::optional<ProgramWindow> ProgramWindow::Start(const std::string& program, Console console,
                                                  std::string& error) {
    if (console == Console::kGiveUp || GetConsoleWindow() == nullptr) {
        FreeConsole();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const std::wstring path = kx::WideFromUtf8(program);
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        error = "cannot start " + program + " (" + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    return ProgramWindow(process);
}

bool ProgramWindow::FindWindow(ULONGLONG timeoutMs) {
    // The limit counts from the start of the process, not from this call: with timeoutMs 5000, a
    // call made 2000 ms after the start searches for about 3000 ms more.
    while (dialog_ == nullptr && GetTickCount64() - started_ < timeoutMs && !Ended()) {
        FindData data{processId_, nullptr};
        EnumWindows(&FindWindowOfProcess, reinterpret_cast<LPARAM>(&data));
        dialog_ = data.window;
        if (dialog_ == nullptr) {
            Sleep(50);
        }
    }
    // The result speaks for the dialog only; textBox_ is null if the dialog has no such control
    // yet.
    textBox_ = dialog_ != nullptr ? GetDlgItem(dialog_, kTextBoxId) : nullptr;
    return dialog_ != nullptr;
}

bool ProgramWindow::ReadText(std::wstring& text) const {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(textBox_, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
        return false;
    }
    // WM_GETTEXT counts the NUL in the size it is given but not in its result: 10 characters need
    // a buffer of 11, which is then cut back to 10. Text added between the two messages is left
    // out.
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(textBox_, WM_GETTEXT, length + 1,
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, 5000,
                             &copied)) {
        return false;
    }
    buffer.resize(copied);
    text = std::move(buffer);
    return true;
}

bool ProgramWindow::Ended(DWORD ms) const {
    return WaitForSingleObject(process_.Get(), ms) == WAIT_OBJECT_0;
}

DWORD ProgramWindow::ExitCode() const {
    // Reads STILL_ACTIVE (259) while the process runs, so it is meaningful only once Ended returns
    // true.
    DWORD code = 0;
    GetExitCodeProcess(process_.Get(), &code);
    return code;
}

ProgramWindow::Closed ProgramWindow::Close(ULONGLONG exitWaitMs) {
    Closed closed;
    const ULONGLONG sent = GetTickCount64();
    // Posted rather than sent, so the call returns at once and the waiting below can be timed.
    PostMessageW(dialog_, WM_CLOSE, 0, 0);
    // The dialog ends only after the report's worker has ended; the process then still
    // frees its memory and unloads. Polled at 10 ms, well below what either takes.
    while (IsWindow(dialog_) && !Ended(10) && GetTickCount64() - sent < exitWaitMs) {
    }
    closed.windowGoneMs = GetTickCount64() - sent;
    const ULONGLONG waited = GetTickCount64() - sent;
    // Window and process share one budget: with exitWaitMs 3000 and the window gone after 1000,
    // 2000 ms remain. Once it is spent the wait is 0, as the unsigned subtraction would wrap.
    closed.ended = Ended(waited < exitWaitMs ? static_cast<DWORD>(exitWaitMs - waited) : 0);
    if (!closed.ended) {
        Terminate();
    }
    // Includes the time spent in Terminate; ended stays false for a forced end.
    closed.endedMs = GetTickCount64() - sent;
    return closed;
}

void ProgramWindow::Terminate() const {
    // TerminateProcess returns before the process is gone, hence the wait.
    TerminateProcess(process_.Get(), 99);
    WaitForSingleObject(process_.Get(), 5000);
}

std::string ToAnsi(const std::wstring& text) {
    // WideCharToMultiByte treats a length of 0 as an error.
    if (text.empty()) {
        return {};
    }
    // Measures only; with an explicit length the size includes no NUL.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

bool HasClosingLine(const std::wstring& text) {
    return text.find(L"All tasks done") != std::wstring::npos ||
           text.find(L"*** Processing aborted ***") != std::wstring::npos;
}

}  // namespace replay
