// Drives the real quervalis.exe from another process: starts it, finds its window,
// reads the report from its text box and closes the window the way a user does
// (WM_CLOSE), then waits for the process to end. quervalis-replay.exe replays a site
// with it, and the end-to-end tests' probe (tests/tools/qvprobe.cpp) runs the program
// with it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "report/win_owners.h"

namespace replay {

// The window's caption and its text box.
inline constexpr char kCaption[] = "Quervalis";
inline constexpr int kTextBoxId = 1010;

// A kernel handle whose failure value is null (CreateProcess).
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type handle) { ::CloseHandle(handle); }
};
using UniqueKernelHandle = kx::UniqueResource<KernelHandleTraits>;

class ProgramWindow {
  public:
    // What this process does with its console before the start. The program attaches
    // to its parent's console when there is one, and takes one without a window (Wine's
    // console of a terminal or of redirected output) for a failed redirection; without
    // the parent's console it makes a hidden one of its own.
    enum class Console {
        kGiveUp,          // always give it up (a tool whose output is never a console)
        kKeepWithWindow,  // keep a console that has a window, give up one without
    };

    // Starts program (its path, in UTF-8) with the current process's environment. None, with the
    // reason in error, when the program cannot be started.
    static std::optional<ProgramWindow> Start(const std::string& program, Console console,
                                              std::string& error);

    // Waits up to timeoutMs for the window; false when the process ended first or the
    // time ran out.
    bool FindWindow(ULONGLONG timeoutMs);
    HWND Dialog() const { return dialog_; }
    HWND TextBox() const { return textBox_; }

    // The text box's whole text; false when the window does not answer within 5 s.
    bool ReadText(std::wstring& text) const;

    // Whether the process has ended, waiting up to ms for it.
    bool Ended(DWORD ms = 0) const;
    DWORD ExitCode() const;
    ULONGLONG StartedAt() const { return started_; }

    struct Closed {
        ULONGLONG windowGoneMs = 0;  // from WM_CLOSE until the window is destroyed
        ULONGLONG endedMs = 0;       // until the process has ended
        bool ended = false;          // false: it did not end within the wait, and was ended
    };
    // Posts WM_CLOSE and waits up to exitWaitMs for the process to end; a process that
    // does not end then is terminated.
    Closed Close(ULONGLONG exitWaitMs);
    // Ends the process at once (exit code 99).
    void Terminate() const;

  private:
    ProgramWindow(PROCESS_INFORMATION process);

    UniqueKernelHandle process_;
    UniqueKernelHandle thread_;
    DWORD processId_ = 0;
    ULONGLONG started_ = 0;
    HWND dialog_ = nullptr;
    HWND textBox_ = nullptr;
};

// A text of the window in the ANSI code page, in which the program wrote it.
std::string ToAnsi(const std::wstring& text);

// Whether the report has its closing line: "All tasks done" or the abort's.
bool HasClosingLine(const std::wstring& text);

}  // namespace replay
