// Drives the real quervalis.exe for the end-to-end tests: starts it, finds its window,
// reads the report from the text box, presses keys, closes the window and reports how
// the process ended.
//
//   qvprobe [options] program.exe
//     --out FILE          write the text box's text (ANSI) to FILE
//     --out-utf8 FILE     the same in UTF-8, as Notepad saves it
//     --timeout-ms N      wait at most N ms for the report's closing line (300000)
//     --close-after-ms N  close the window N ms after its text box shows any text,
//                         without waiting for the closing line
//     --close-on-text T   close the window as soon as its text box contains T, without
//                         waiting for the closing line
//     --close-on-text-after A
//                         with --close-on-text: only a T that comes after the first A
//                         counts (a heading that an earlier section printed too)
//     --keys              press Enter and Escape and send the commands IDOK and IDCANCEL
//                         first, and check the window stays open
//     --layout            maximise and restore the window and check that the text box
//                         fills its client area each time
//     --fail-on-text T    stop waiting as soon as the text box contains T (may be given
//                         more than once): what was waited for will not come, and the
//                         line is reported ("stopped-on-text"); the run then fails
//     --settle-ms N       with --close-on-text: once the text has appeared, close only
//                         when the text box has not changed for N ms (a report held
//                         inside a library call: its last line, whenever it came)
//     --exit-wait-ms N    wait at most N ms for the process to end after the close (15000)
//     --hold-ms N         keep the window open N ms after the text was written to the
//                         --out file, so that the caller can take a screenshot
// Prints "key: value" lines and exits 0 when every step worked; among them the version
// resource of program.exe ("fixed-file-version", "file-version", "product-version"), and
// after a close "window-gone-in-ms" (from WM_CLOSE until the window is destroyed: the
// program's own close sequence) and "closed-in-ms" (until the process has ended).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "replay/program_window.h"
#include "report/utf8.h"

namespace {

using replay::HasClosingLine;

void Report(const char* key, const std::string& value) {
    std::printf("%s: %s\n", key, value.c_str());
    std::fflush(stdout);
}

// Reports the numeric file version and the version strings of a file's version
// resource, read from the file.
void ReportVersionResource(const std::string& path) {
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    std::string block(size, '\0');
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
        Report("error", "no version resource in " + path);
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length)) {
        Report("fixed-file-version", std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                         std::to_string(LOWORD(fixed->dwFileVersionLS)));
    }
    for (const char* name : {"FileVersion", "ProductVersion"}) {
        char* text = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
        if (VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) {
            Report(name == std::string("FileVersion") ? "file-version" : "product-version", text);
        }
    }
}

// Whether text holds needle after the first occurrence of after (anywhere when after is
// empty).
bool ContainsAfter(const std::wstring& text, const std::wstring& after,
                   const std::wstring& needle) {
    std::size_t from = 0;
    if (!after.empty()) {
        from = text.find(after);
        if (from == std::wstring::npos) {
            return false;
        }
        from += after.size();
    }
    return text.find(needle, from) != std::wstring::npos;
}

// The first line of text that holds one of needles; empty when none does.
std::wstring LineHolding(const std::wstring& text, const std::vector<std::wstring>& needles) {
    for (const std::wstring& needle : needles) {
        const std::size_t at = text.find(needle);
        if (at == std::wstring::npos) {
            continue;
        }
        const std::size_t begin = text.rfind(L'\n', at);
        const std::size_t end = text.find_first_of(L"\r\n", at);
        const std::size_t from = begin == std::wstring::npos ? 0 : begin + 1;
        return text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
    }
    return {};
}

}  // namespace

// wmain: a program in a folder of any name (the arguments in UTF-16, kept as UTF-8).
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(kx::Utf8FromWide(argv[i]));
    }
    std::string program;
    std::string outFile;
    bool outUtf8 = false;
    long timeoutMs = 300000;
    long closeAfterMs = -1;
    std::wstring closeOnText;
    std::wstring closeOnTextAfter;
    std::vector<std::wstring> failOnTexts;
    long exitWaitMs = 15000;
    long holdMs = 0;
    long settleMs = 0;
    bool keys = false;
    bool layout = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = arguments[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? arguments[++i] : std::string(); };
        if (arg == "--out" || arg == "--out-utf8") {
            outFile = next();
            outUtf8 = arg == "--out-utf8";
        } else if (arg == "--timeout-ms") {
            timeoutMs = std::atol(next().c_str());
        } else if (arg == "--close-after-ms") {
            closeAfterMs = std::atol(next().c_str());
        } else if (arg == "--close-on-text") {
            closeOnText = kx::WideFromUtf8(next());
        } else if (arg == "--close-on-text-after") {
            closeOnTextAfter = kx::WideFromUtf8(next());
        } else if (arg == "--fail-on-text") {
            failOnTexts.push_back(kx::WideFromUtf8(next()));
        } else if (arg == "--exit-wait-ms") {
            exitWaitMs = std::atol(next().c_str());
        } else if (arg == "--settle-ms") {
            settleMs = std::atol(next().c_str());
        } else if (arg == "--hold-ms") {
            holdMs = std::atol(next().c_str());
        } else if (arg == "--layout") {
            layout = true;
        } else if (arg == "--keys") {
            keys = true;
        } else {
            program = arg;
        }
    }
    if (program.empty()) {
        std::fprintf(stderr, "usage: qvprobe [options] program.exe\n");
        return 2;
    }

    ReportVersionResource(replay::ToAnsi(kx::WideFromUtf8(program)));

    std::string error;
    std::optional<replay::ProgramWindow> running =
        replay::ProgramWindow::Start(program, replay::ProgramWindow::Console::kGiveUp, error);
    if (!running) {
        Report("error", error);
        return 1;
    }
    replay::ProgramWindow& window = *running;
    bool ok = true;
    const ULONGLONG started = window.StartedAt();
    if (!window.FindWindow(static_cast<ULONGLONG>(timeoutMs))) {
        Report("error", "no window with caption Quervalis (process state " +
                            std::to_string(window.ExitCode()) + ")");
        window.Terminate();
        return 1;
    }
    const HWND dialog = window.Dialog();
    const HWND textBox = window.TextBox();
    Report("window", "found");
    if (textBox == nullptr) {
        Report("error", "no control 1010");
        ok = false;
    }

    std::wstring text;
    // Whether the text shows a line to stop on; reports it once.
    bool stopped = false;
    auto stopsHere = [&](const std::wstring& now) {
        const std::wstring line = LineHolding(now, failOnTexts);
        if (!stopped && !line.empty()) {
            Report("stopped-on-text", replay::ToAnsi(line));
            stopped = true;
            ok = false;
        }
        return stopped;
    };
    if (keys) {
        // Enter and Escape go to the text box, which has the focus, and to the dialog;
        // then the commands they stand for, as another program could send them.
        for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
            PostMessageW(textBox, WM_KEYDOWN, key, 1);
            PostMessageW(textBox, WM_KEYUP, key, 0xC0000001);
            PostMessageW(dialog, WM_KEYDOWN, key, 1);
            PostMessageW(dialog, WM_KEYUP, key, 0xC0000001);
        }
        for (WPARAM command : {WPARAM{IDOK}, WPARAM{IDCANCEL}}) {
            PostMessageW(dialog, WM_COMMAND, command, 0);
        }
        Sleep(1000);
        const bool open = IsWindow(dialog) && IsWindowVisible(dialog) && !window.Ended();
        Report("keys", open ? "window stayed open" : "window closed");
        ok = ok && open;
    }

    if (layout) {
        bool fills = true;
        SIZE sizes[2] = {};
        const WPARAM commands[2] = {SC_MAXIMIZE, SC_RESTORE};
        for (int i = 0; i < 2; ++i) {
            SendMessageW(dialog, WM_SYSCOMMAND, commands[i], 0);
            Sleep(300);
            RECT client{};
            GetClientRect(dialog, &client);
            RECT box{};
            GetWindowRect(textBox, &box);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&box), 2);
            sizes[i] = {client.right, client.bottom};
            fills = fills && box.left == 0 && box.top == 0 && box.right == client.right &&
                    box.bottom == client.bottom;
        }
        const bool grew = sizes[0].cx > sizes[1].cx && sizes[0].cy > sizes[1].cy;
        Report("layout",
               fills && grew ? "text box fills the window" : "text box does not follow the window");
        ok = ok && fills && grew;
    }

    if (!closeOnText.empty()) {
        bool seen = false;
        while (!seen && GetTickCount64() - started < static_cast<ULONGLONG>(timeoutMs)) {
            seen = window.ReadText(text) && ContainsAfter(text, closeOnTextAfter, closeOnText);
            if (!seen && (stopsHere(text) || window.Ended(50))) {
                break;
            }
        }
        if (!seen && !stopped) {
            Report("error", "the text to close on never appeared");
            ok = false;
        }
        ULONGLONG still = GetTickCount64();
        while (seen && GetTickCount64() - still < static_cast<ULONGLONG>(settleMs) &&
               GetTickCount64() - started < static_cast<ULONGLONG>(timeoutMs)) {
            Sleep(50);
            std::wstring now;
            if (window.ReadText(now) && now != text) {
                text = now;
                still = GetTickCount64();
            }
        }
    } else if (closeAfterMs >= 0) {
        // Wait for the first text, then close during the run.
        while (GetTickCount64() - started < static_cast<ULONGLONG>(timeoutMs)) {
            if (window.ReadText(text) && !text.empty()) {
                break;
            }
            Sleep(50);
        }
        Sleep(static_cast<DWORD>(closeAfterMs));
    } else {
        bool done = false;
        while (!done && GetTickCount64() - started < static_cast<ULONGLONG>(timeoutMs)) {
            if (window.ReadText(text) && HasClosingLine(text)) {
                done = true;
                break;
            }
            if (stopsHere(text) || window.Ended(200)) {
                break;
            }
        }
        if (!done && !stopped) {
            Report("error", "no closing line within the time-out");
            ok = false;
        }
    }
    window.ReadText(text);
    if (!outFile.empty()) {
        // Written aside and renamed, so that a caller waiting for the file sees it whole.
        const std::string partFile = outFile + ".part";
        {
            std::ofstream out(kx::PathFromUtf8(partFile), std::ios::binary);
            out << (outUtf8 ? kx::Utf8FromWide(text) : replay::ToAnsi(text));
        }
        MoveFileExW(kx::WideFromUtf8(partFile).c_str(), kx::WideFromUtf8(outFile).c_str(),
                    MOVEFILE_REPLACE_EXISTING);
    }
    Sleep(static_cast<DWORD>(holdMs));
    Report("report-ended-before-close", HasClosingLine(text) ? "yes" : "no");

    const replay::ProgramWindow::Closed closed = window.Close(static_cast<ULONGLONG>(exitWaitMs));
    Report("window-gone-in-ms", std::to_string(closed.windowGoneMs));
    if (!closed.ended) {
        Report("error", "process did not end after WM_CLOSE");
        ok = false;
    }
    Report("closed-in-ms", std::to_string(closed.endedMs));
    Report("exit-code", std::to_string(window.ExitCode()));
    return ok ? 0 : 1;
}
