// The real main window in this process: its resources, redirection, worker, output
// timer, close sequence and message handlers, running a report of the test's own.
#include "app/main_dlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "app/resource.h"
#include "bench/memcopy.h"
#include "framerate/acquisition.h"
#include "loader_test_support.h"
#include "replay/replay_check.h"
#include "report/library_calls.h"
#include "report/report_driver.h"
#include "report/report_text.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to 30 s for the condition; false when it never held.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > limit) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

std::wstring ReportText(HWND window) {
    return test::WindowText(GetDlgItem(window, IDC_REPORT_TEXT));
}

BOOL CALLBACK TakeWindow(HWND window, LPARAM found) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// WM_TIMER messages the window thread takes from its queue.
std::atomic<int> g_timerMessages{0};
LRESULT CALLBACK CountTimerMessages(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && reinterpret_cast<const MSG*>(lParam)->message == WM_TIMER) {
        ++g_timerMessages;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs a main window with the given environment on this thread until it ends. drive
// runs meanwhile on another thread with the window's handle; it must end by closing the
// window. The test's own messages on standard output would land in the window while it
// runs, so drive only records what it sees, and the test checks it afterwards.
// Returns false when no window appeared.
bool RunWindow(MainDlg::Environment environment, const std::function<void(HWND)>& drive) {
    const test::StandardOutputRestorer restorer;
    const DWORD windowThread = GetCurrentThreadId();
    bool found = false;
    MainDlg dialog(std::move(environment));
    std::thread driver([&] {
        HWND window = nullptr;
        found = WaitUntil([&] {
            EnumThreadWindows(windowThread, &TakeWindow, reinterpret_cast<LPARAM>(&window));
            return window != nullptr && IsWindowVisible(window);
        });
        if (found) {
            drive(window);
        } else {
            PostThreadMessageW(windowThread, WM_QUIT, 0, 0);
        }
    });
    dialog.DoModal();
    driver.join();
    return found;
}

// A report that writes its lines and then waits for the test to let it end.
struct HeldReport {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~HeldReport() { CloseHandle(release); }
    std::function<void(ReportContext&)> Body(std::string lastLine) {
        return [this, lastLine](ReportContext&) {
            kx::PrintLine("running");
            WaitForSingleObject(release, 30000);
            kx::PrintLine(lastLine);
        };
    }
};

// Without a redirection the window shows exactly the one failure line, starts neither
// timer nor worker, and closes.
TEST(MainDlg, RedirectionFailureShowsOneLineAndRunsNothing) {
    MainDlg::Environment environment;
    environment.redirect = [] { return kx::StdoutRedirection(); };
    bool reportRan = false;
    environment.report = [&](ReportContext&) { reportRan = true; };
    HHOOK hook =
        SetWindowsHookExW(WH_GETMESSAGE, &CountTimerMessages, nullptr, GetCurrentThreadId());
    std::wstring text;
    const bool found = RunWindow(environment, [&](HWND window) {
        Sleep(500);  // five periods of the output timer
        text = ReportText(window);
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    UnhookWindowsHookEx(hook);
    ASSERT_TRUE(found) << "no window";
    EXPECT_EQ(text, L"Failed to setup stdout redirection.");
    EXPECT_FALSE(reportRan);
    EXPECT_EQ(g_timerMessages.load(), 0);
}

// A worker thread that cannot be started: its exception's text, converted from the
// ANSI code page, and a window that closes like one whose report has finished.
TEST(MainDlg, ThreadStartFailureShowsTheException) {
    struct Case {
        std::function<void()> fail;
        const wchar_t* text;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, L"Failed to start the report thread (std::bad_alloc)"},
        {[] { throw std::runtime_error("no thread for caf\xe9"); },
         L"Failed to start the report thread (no thread for caf\u00e9)"},
    };
    for (const Case& c : cases) {
        MainDlg::Environment environment;
        environment.startThread = [&](std::function<void()>) -> std::thread {
            c.fail();
            return {};
        };
        std::wstring text;
        const bool found = RunWindow(environment, [&](HWND window) {
            WaitUntil([&] { return !ReportText(window).empty(); });
            text = ReportText(window);
            PostMessageW(window, WM_CLOSE, 0, 0);
        });
        ASSERT_TRUE(found) << "no window";
        EXPECT_EQ(text, c.text);
    }
}

// A report of far more than the edit control's default 32767 characters arrives whole,
// every line ended by carriage return and line feed.
TEST(MainDlg, LongReportArrivesWhole) {
    std::wstring expected;
    MainDlg::Environment environment;
    environment.report = [](ReportContext&) {
        for (int i = 0; i < 2000; ++i) {
            kx::PrintLine("report line " + std::to_string(10000 + i) + std::string(30, '.'));
        }
    };
    for (int i = 0; i < 2000; ++i) {
        expected += L"report line " + std::to_wstring(10000 + i) + std::wstring(30, L'.') + L"\r\n";
    }
    std::wstring text;
    const bool found = RunWindow(environment, [&](HWND window) {
        WaitUntil([&] { return ReportText(window).size() >= expected.size(); });
        text = ReportText(window);
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(found) << "no window";
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "the text box holds another text";
}

// Double-byte text in the ANSI code page: lines of characters of the code page, each
// line shifted by a few ASCII bytes so that the reads of 4096 bytes split characters at
// many places. About bytes bytes in all.
std::string DoubleByteLines(size_t bytes) {
    std::string characters;
    for (wchar_t c = 0x4E00; c < 0x9FA5 && characters.size() < 2 * 400; ++c) {
        char pair[2];
        BOOL unmapped = FALSE;
        if (WideCharToMultiByte(CP_ACP, 0, &c, 1, pair, 2, nullptr, &unmapped) == 2 && !unmapped) {
            characters.append(pair, 2);
        }
    }
    std::string text;
    for (size_t line = 0; text.size() < bytes; ++line) {
        text += "  " + std::string(line % 5, 'a');
        text += characters.substr((line * 14) % (characters.size() - 80), 80) + "\n";
    }
    return text;
}

// A text's UTF-16 code units, for a message.
std::string CodeUnits(const std::wstring& text) {
    std::string units;
    for (const wchar_t c : text) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
        units += unit;
    }
    return units;
}

// How many characters of the expected text the shown one lacks or has wrong: where the
// two part, the least characters skipped on either side until eight agree again.
size_t WrongCharacters(const std::wstring& shown, const std::wstring& expected) {
    size_t i = 0, j = 0, wrong = 0;
    while (i < expected.size() && j < shown.size()) {
        if (expected[i] == shown[j]) {
            ++i, ++j;
            continue;
        }
        bool met = false;
        for (size_t skip = 1; skip <= 256 && !met; ++skip) {
            for (size_t a = 0; a <= skip && !met; ++a) {
                met = expected.compare(i + a, 8, shown, j + skip - a, 8) == 0;
                if (met) {
                    wrong += std::max(a, skip - a);
                    i += a, j += skip - a;
                }
            }
        }
        if (!met) {
            break;
        }
    }
    return wrong + (expected.size() - std::min(i, expected.size()));
}

// The window under the double-byte code pages of the labs: ctest runs this under 932 and
// under 936 (unit.cp932.*, unit.cp936.*); under any other code page there is nothing to
// check. A block of double-byte text far longer than the pipe arrives whole: the text
// box holds every character of the report's bytes converted in one piece. A text the
// library cut inside a character (a name before its closing quote, a text before its
// line end) shows its lone lead byte as one U+FFFD and keeps the quote and the line end.
// Windows and Wine convert the whole text alike; the cut texts' expected characters are
// written out here, since Wine turns a lone lead byte and the next byte into one
// character where Windows promises nothing.
TEST(MainDlg, DoubleByteTextArrivesWhole) {
    const UINT codePage = GetACP();
    if (const char* wanted = std::getenv("QV_EXPECT_ACP"); wanted != nullptr) {
        ASSERT_EQ(std::to_string(codePage), wanted) << "the prefix runs under another locale";
    }
    if (codePage != 932 && codePage != 936) {
        GTEST_SKIP() << "code page " << codePage << " has no double-byte characters";
    }
    const std::string block = DoubleByteLines(30000);
    const char* lead = codePage == 932 ? "\x82" : "\xc4";
    // The text box's text of bytes converted in one piece.
    const auto shown = [](const std::string& bytes) {
        const int size = static_cast<int>(bytes.size());
        const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
        std::wstring converted(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, converted.data(), length);
        std::wstring text;
        for (const wchar_t c : converted) {
            text += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
        }
        return text;
    };
    // One character is written in two halves with a tick between them: the report waits
    // until the window shows what came before the character's lead byte.
    size_t split = block.find('\n', block.size() / 2) + 1;
    while (static_cast<unsigned char>(block[split]) < 0x80) {
        ++split;
    }
    const size_t shownBeforeSplit = shown("Driver info:\n" + block.substr(0, split)).size();
    HeldReport held;
    MainDlg::Environment environment;
    environment.report = [&](ReportContext&) {
        kx::PrintLine("Driver info:");
        std::fwrite(block.data(), 1, split + 1, stdout);
        WaitForSingleObject(held.release, 30000);
        std::fwrite(block.data() + split + 1, 1, block.size() - split - 1, stdout);
        kx::PrintLine(std::string("Vendor name: 'TVX") + lead + "'");
        kx::PrintLine(std::string("Systems info: cut") + lead);
        kx::PrintLine("end of report");
    };
    const std::wstring expected =
        shown("Driver info:\n" + block) +
        L"Vendor name: 'TVX\ufffd'\r\nSystems info: cut\ufffd\r\nend of report\r\n";
    std::wstring text;
    const bool found = RunWindow(environment, [&](HWND window) {
        WaitUntil([&] { return ReportText(window).size() >= shownBeforeSplit; });
        Sleep(300);  // ticks that show nothing new; the character waits
        SetEvent(held.release);
        // The line and its end may come in two writes, and so in two ticks.
        WaitUntil(
            [&] { return ReportText(window).find(L"end of report\r\n") != std::wstring::npos; });
        text = ReportText(window);
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(found) << "no window";
    EXPECT_GT(block.size(), 4096u * 7);
    const auto [at, other] =
        std::mismatch(expected.begin(), expected.end(), text.begin(), text.end());
    EXPECT_TRUE(text == expected) << WrongCharacters(text, expected)
                                  << " characters wrong or missing of " << expected.size()
                                  << ", the first at " << (at - expected.begin()) << ": "
                                  << CodeUnits(expected.substr(at - expected.begin(), 8)) << "/ "
                                  << CodeUnits(text.substr(other - text.begin(), 8));
}

struct CursorCheck {
    LRESULT handled;
    bool wait;
};

// Puts the mouse at a screen point and lets the window choose the cursor there.
CursorCheck CursorAt(HWND window, POINT point, WORD hitTest) {
    static const HCURSOR waitCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
    static const HCURSOR arrow = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    SetCursorPos(point.x, point.y);
    SetCursor(arrow);
    const LRESULT handled = SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                                         MAKELPARAM(hitTest, WM_MOUSEMOVE));
    return {handled, GetCursor() == waitCursor};
}

// While the report runs the wait cursor shows over the client area only; after the run
// the ordinary cursor shows there too.
TEST(MainDlg, WaitCursorOverTheClientAreaWhileTheReportRuns) {
    HeldReport report;
    MainDlg::Environment environment;
    environment.report = report.Body("done");
    CursorCheck inside{}, outside{}, after{};
    bool finished = false;
    const bool found = RunWindow(environment, [&](HWND window) {
        // Share the window thread's input state, so that its cursor is the one seen here.
        AttachThreadInput(GetCurrentThreadId(), GetWindowThreadProcessId(window, nullptr), TRUE);
        RECT client{};
        GetClientRect(window, &client);
        POINT center{client.right / 2, client.bottom / 2};
        ClientToScreen(window, &center);
        RECT frame{};
        GetWindowRect(window, &frame);
        WaitUntil([&] { return ReportText(window).find(L"running") != std::wstring::npos; });
        inside = CursorAt(window, center, HTCLIENT);
        outside = CursorAt(window, {frame.right + 20, frame.bottom + 20}, HTNOWHERE);
        SetEvent(report.release);
        finished = WaitUntil([&] {
            after = CursorAt(window, center, HTCLIENT);
            return !after.wait;
        });
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(found) << "no window";
    EXPECT_TRUE(inside.wait && inside.handled == TRUE) << "no wait cursor over the client area";
    EXPECT_FALSE(outside.wait) << "the wait cursor outside the client area";
    EXPECT_TRUE(finished) << "still the wait cursor after the run";
}

// The window cannot be made smaller than its size when it first opened; its icon
// (group 199) is its big, small and dragging icon.
TEST(MainDlg, MinimumSizeAndIcons) {
    HeldReport report;
    MainDlg::Environment environment;
    environment.report = report.Body("done");
    SIZE initial{}, shrunk{};
    MINMAXINFO info{};
    HICON big = nullptr, small = nullptr, drag = nullptr;
    const bool found = RunWindow(environment, [&](HWND window) {
        RECT frame{};
        GetWindowRect(window, &frame);
        initial = {frame.right - frame.left, frame.bottom - frame.top};
        SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        SetWindowPos(window, nullptr, 0, 0, initial.cx / 2, initial.cy / 2,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetWindowRect(window, &frame);
        shrunk = {frame.right - frame.left, frame.bottom - frame.top};
        big = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
        small = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
        drag = reinterpret_cast<HICON>(SendMessageW(window, WM_QUERYDRAGICON, 0, 0));
        SetEvent(report.release);
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(found) << "no window";
    EXPECT_GE(info.ptMinTrackSize.x, initial.cx);
    EXPECT_GE(info.ptMinTrackSize.y, initial.cy);
    EXPECT_EQ(shrunk.cx, initial.cx);
    EXPECT_EQ(shrunk.cy, initial.cy);
    const HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(big, icon);
    EXPECT_EQ(small, icon);
    EXPECT_EQ(drag, icon);
}

// Closing the window while the memory-copy section measures: the close sequence stops
// the published pool, the worker ends after the copy in hand, and the window closes.
// The close is made right after the first pool is published, and that measurement is
// repeated until the close has landed, so it always lands in the run.
TEST(MainDlg, CloseDuringTheMemoryCopyEndsTheRun) {
    HANDLE published = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    kx::testing::afterPoolPublished = [&](ReportContext&) { SetEvent(published); };
    std::atomic<bool> sawAbort{false};
    MainDlg::Environment environment;
    environment.report = [&](ReportContext& context) {
        kx::MemoryCopyEnvironment section;
        // 3000 of 8192 MiB give 1090 "MiB" of 240 KiB: two buffers of about 256 MiB.
        section.queryMemory = [] {
            return std::optional<kx::PhysicalMemory>(
                kx::PhysicalMemory{std::uint64_t{8192} << 20, std::uint64_t{3000} << 20});
        };
        section.bytesPerMiB = 240 << 10;
        section.hardwareThreads = [] { return std::uint64_t{2}; };
        section.measure = [](ReportContext& measured, std::uint64_t threads,
                             const std::uint8_t* source, std::uint8_t* destination,
                             std::uint64_t length) {
            do {
                MeasureMemoryCopy(measured, threads, source, destination, length);
            } while (!measured.IsAborted());
        };
        kx::RunMemoryCopyTests(context, section);
        sawAbort = context.IsAborted();
    };
    Clock::time_point closeSent{};
    const bool found = RunWindow(environment, [&](HWND window) {
        WaitForSingleObject(published, 30000);
        closeSent = Clock::now();
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    const auto closeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closeSent).count();
    kx::testing::afterPoolPublished = nullptr;
    CloseHandle(published);
    ASSERT_TRUE(found) << "no window";
    EXPECT_TRUE(sawAbort);
    std::printf("close during the memory copy took %lld ms\n", static_cast<long long>(closeMs));
}

// What a report does during a close, with the library's calls as the program's meter
// sees them (a call here is a metered wait of its own, not the library's).
struct CloseCase {
    const char* what;
    std::chrono::milliseconds bound;
    // After the close: calls of this length, then the wait given outside a call.
    int calls;
    int callMs;
    int outsideMs;
    bool heldCall;  // a last call that returns only when the process would have ended
    bool ends;
};

void MeteredWait(int ms) {
    const kx::MeteredLibraryCall call;
    Sleep(static_cast<DWORD>(ms));
}

// The close waits for the report as long as it moves; only a library call in progress
// for the whole bound ends the process without it. The bound is shortened here, and
// every case but the held call runs well past it.
TEST(MainDlg, CloseEndsTheProcessOnlyForACallPastItsBound) {
    using std::chrono::milliseconds;
    const CloseCase cases[] = {
        {"a call that never returns", milliseconds(300), 0, 0, 0, true, true},
        {"a slow call that returns within the bound", milliseconds(2000), 1, 200, 0, false, false},
        {"calls that return, for ten bounds", milliseconds(300), 30, 100, 0, false, false},
        {"a wait outside a call, three bounds long, then calls", milliseconds(300), 3, 100, 900,
         false, false},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> reportEnded{false};
        int ends = 0;
        Clock::time_point closeSent{}, ended{};
        MainDlg::Environment environment;
        environment.closeBound = c.bound;
        environment.report = [&](ReportContext& context) {
            kx::PrintLine("running");
            while (!context.IsAborted()) {
                Sleep(10);
            }
            Sleep(static_cast<DWORD>(c.outsideMs));
            for (int i = 0; i < c.calls; ++i) {
                MeteredWait(c.callMs);
                kx::PrintLine("call returned");
            }
            if (c.heldCall) {
                const kx::MeteredLibraryCall call;
                WaitForSingleObject(release, 30000);
            }
            reportEnded = true;
        };
        environment.endProcess = [&] {
            ++ends;
            ended = Clock::now();
            SetEvent(release);
        };
        const bool found = RunWindow(environment, [&](HWND window) {
            WaitUntil([&] { return ReportText(window).find(L"running") != std::wstring::npos; });
            closeSent = Clock::now();
            PostMessageW(window, WM_CLOSE, 0, 0);
        });
        const auto closeMs =
            std::chrono::duration_cast<milliseconds>(Clock::now() - closeSent).count();
        CloseHandle(release);
        ASSERT_TRUE(found) << "no window";
        EXPECT_TRUE(reportEnded.load());
        EXPECT_EQ(ends, c.ends ? 1 : 0);
        if (c.ends) {
            // Not before the bound: until then the call may still return.
            EXPECT_GE(ended - closeSent, c.bound);
        }
        std::printf("%s: the close took %lld ms\n", c.what, static_cast<long long>(closeMs));
    }
}

// The meter's verdict and a call's return never both win: a call that has returned
// cannot be given up, and one given up goes no further until it is let go.
TEST(LibraryCallMeter, ACallIsGivenUpOrReturnsNeverBoth) {
    kx::LibraryCallMeter meter;
    const kx::LibraryCallMeter::Stamp idle = meter.Current();
    EXPECT_FALSE(meter.Abandon(idle)) << "no call in progress";
    meter.Begin();
    const kx::LibraryCallMeter::Stamp first = meter.Current();
    EXPECT_TRUE(kx::LibraryCallMeter::InCall(first));
    meter.End();
    EXPECT_FALSE(meter.Abandon(first)) << "the call has returned";
    meter.Begin();
    const kx::LibraryCallMeter::Stamp second = meter.Current();
    EXPECT_NE(second, first);
    ASSERT_TRUE(meter.Abandon(second));
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        meter.End();
        returned = true;
    });
    Sleep(200);
    EXPECT_FALSE(returned.load()) << "an abandoned call's return went on";
    EXPECT_EQ(meter.Current(), second);
    meter.Resume();
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(kx::LibraryCallMeter::InCall(meter.Current()));
}

// The real camera phase against the simulated library, closed while its slow calls
// all return: past the bound, every library call has still returned, the library is
// uninitialised and unloaded, and the process is never ended. The bound is shortened
// to 3 s; each case's calls after the close take longer than that in all.
TEST(MainDlg, CloseOfASlowReportStillUninitializesAndUnloads) {
    struct Case {
        const char* what;
        std::string scenario;
        const char* closeAt;    // the close once the call log holds this, or
        bool duringHostSteps;   // during steps before the library's load
        bool afterFirstFrame;   // 0.5 s later
        const char* notCalled;  // a call the close must have kept from running, if any
    };
    const std::string slowEnd = R"({"entry": "tv_cam_close", "delay_ms": 1500}, )"
                                R"({"entry": "tv_tavix_uninit", "delay_ms": 1500})";
    const Case cases[] = {
        {"a frame wait on a camera that stopped sending frames, a slow abort and close",
         R"({"cameras": [{"name": "Cam-Stops", "params": {"ParamDriverVersion": "3.1.2",
                "ParamSensorWidth": 64, "ParamSensorHeight": 64},
                "ports": [{"value": 0, "name": "P", "speeds": [
                  {"name": "once", "fps": 100, "max_frames": 1}]}]}],
             "delays": [{"entry": "tv_exp_abort", "delay_ms": 1000}, )" +
             slowEnd + "]}",
         "tv_exp_start_cont(", false, true, nullptr},
        {"the steps before the camera phase, then a slow load, initialisation and list",
         R"({"cameras": [{"name": "Cam-A"}],
             "delays": [{"entry": "tv_tavix_get_ver", "delay_ms": 1000},
                        {"entry": "tv_tavix_init", "delay_ms": 1000},
                        {"entry": "tv_cam_get_total", "delay_ms": 1000},
                        {"entry": "tv_cam_get_name", "delay_ms": 1000}, )" +
             slowEnd + "]}",
         nullptr, true, false, "tv_cam_open("},
        {"one camera's block with its two pauses, then a slow close",
         R"({"cameras": [{"name": "Cam-A", "params": {"ParamDriverVersion": "3.1.2",
                                                     "ParamDriverInfo": "driver",
                                                     "ParamSystemsInfo": "bus 3"}},
                         {"name": "Cam-B"}],
             "delays": [)" +
             slowEnd + "]}",
         "tv_cam_open(", false, false, "tv_cam_open(name=\"Cam-B\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loadertest::SimRun sim(c.scenario);
        loadertest::ScopedSearchPath path(test::SimFolder());
        int ends = 0;
        std::atomic<bool> inHostSteps{false};
        std::string lastLine;
        MainDlg::Environment environment;
        environment.closeBound = std::chrono::milliseconds(3000);
        environment.endProcess = [&] { ++ends; };
        environment.report = [&](ReportContext& context) {
            ReportSections sections = loadertest::CameraPhaseOnly();
            if (c.duringHostSteps) {
                sections.printLibraryFiles = [&context, &inHostSteps] {
                    inHostSteps = true;
                    while (!context.IsAborted()) {
                        Sleep(10);
                    }
                };
            }
            const CaptureStdout output;
            RunReport(context, sections);
            const std::vector<std::string> lines = output.Lines();
            lastLine = lines.empty() ? std::string() : lines.back();
        };
        Clock::time_point closeSent{};
        const bool found = RunWindow(environment, [&](HWND window) {
            WaitUntil([&] {
                if (c.duringHostSteps) {
                    return inHostSteps.load();
                }
                for (const std::string& call : sim.Calls()) {
                    if (call.rfind(c.closeAt, 0) == 0) {
                        return true;
                    }
                }
                return false;
            });
            // Well after the first frame: the frame wait is the one after it.
            Sleep(c.afterFirstFrame ? 500 : 0);
            closeSent = Clock::now();
            PostMessageW(window, WM_CLOSE, 0, 0);
        });
        const auto closeMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closeSent).count();
        ASSERT_TRUE(found) << "no window";
        EXPECT_EQ(ends, 0) << "the process was ended";
        const std::vector<std::string> calls = sim.Calls();
        EXPECT_EQ(lastLine, "*** Processing aborted ***") << ::testing::PrintToString(calls);
        const auto called = [&](const std::string& prefix) {
            return std::any_of(calls.begin(), calls.end(),
                               [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
        };
        EXPECT_TRUE(called("tv_cam_get_total(")) << "the cameras were not listed";
        EXPECT_TRUE(called("tv_tavix_uninit(")) << ::testing::PrintToString(calls);
        EXPECT_TRUE(called("DLL_PROCESS_DETACH")) << "not unloaded";
        // What the calls after the close sleep at least: the case runs past the bound.
        EXPECT_GT(closeMs, 3000) << ::testing::PrintToString(calls);
        if (c.notCalled != nullptr) {
            EXPECT_FALSE(called(c.notCalled)) << ::testing::PrintToString(calls);
        }
        std::printf("%s: the close took %lld ms\n", c.what, static_cast<long long>(closeMs));
    }
}

}  // namespace

// The replay tool waits out the program's own waits by their values, which it cannot
// include: they must be the program's.
TEST(MainDlg, TheReplayKnowsTheProgramsWaits) {
    const kx::FrameRateTiming timing;
    EXPECT_EQ(replay::kCloseBoundMs, static_cast<std::uint64_t>(MainDlg::kCloseBound.count()));
    EXPECT_EQ(replay::kFrameWaitMs, static_cast<std::uint64_t>(timing.frameWait.count()));
    EXPECT_EQ(replay::kMeasuredFrames, timing.minFrames);
    EXPECT_EQ(replay::kMeasuredMs, static_cast<std::uint64_t>(timing.minSeconds * 1000));
}
