#include "app/main_dlg.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/resource.h"
#include "report/library_calls.h"
#include "report/report_driver.h"
#include "report/report_text.h"

namespace {
constexpr UINT_PTR kOutputTimer = 1;
constexpr UINT kOutputPeriodMs = 100;
}  // namespace

const kx::MessageMapEntry<MainDlg> MainDlg::messageMap[6] = {
    {WM_CLOSE, &MainDlg::OnClose}, {WM_GETMINMAXINFO, &MainDlg::OnGetMinMaxInfo},
    {WM_PAINT, &MainDlg::OnPaint}, {WM_QUERYDRAGICON, &MainDlg::OnQueryDragIcon},
    {WM_TIMER, &MainDlg::OnTimer}, {WM_SETCURSOR, &MainDlg::OnSetCursor},
};

MainDlg::MainDlg() : MainDlg(Environment{}) {}

MainDlg::MainDlg(Environment environment)
    : CDialog(IDD_QUERVALIS_DIALOG, nullptr), m_environment(std::move(environment)) {
    if (!m_environment.report) {
        m_environment.report = [](ReportContext& context) { RunReport(context); };
    }
    m_icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_redirection = m_environment.redirect();
}

// The close sequence has emptied m_worker; the redirection's owner closes the pipe's
// read end, then its write end, and releases the console.
MainDlg::~MainDlg() = default;

BOOL MainDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (m_minTrackSize.cx == 0 && m_minTrackSize.cy == 0) {
        RECT rect{};
        GetWindowRect(&rect);
        m_minTrackSize = {rect.right - rect.left, rect.bottom - rect.top};
    }
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    SetWindowText(AfxLoadString(IDS_CAPTION));
    StartReport();
    return TRUE;
}

void MainDlg::StartReport() {
    if (!m_redirection.Succeeded()) {
        SetDlgItemText(IDC_REPORT_TEXT, L"Failed to setup stdout redirection.");
        return;
    }
    PrepareReportTextBox(GetDlgItem(IDC_REPORT_TEXT));
    m_workerDone.exchange(false);
    m_timerId = SetTimer(kOutputTimer, kOutputPeriodMs);
    try {
        m_worker = m_environment.startThread([this] { ReportThreadMain(); });
    } catch (const std::exception& e) {
        // No report can run: say so, and leave a window that closes like a finished one.
        m_workerDone.exchange(true);
        KillTimer(m_timerId);
        const std::string line =
            std::string("Failed to start the report thread (") + e.what() + ")";
        SetDlgItemText(IDC_REPORT_TEXT, ConvertReportChunk(line.c_str()));
    }
}

void MainDlg::ReportThreadMain() {
    // What the report lets escape must not end the process: print it like any other
    // failure and still mark the run done, so that the window stops its timer.
    try {
        m_environment.report(m_context);
    } catch (const std::exception& e) {
        kx::PrintLine(e.what());
    } catch (...) {
        kx::PrintLine("Report ended by an unknown error");
    }
    m_workerDone.exchange(true);
}

void MainDlg::PumpOutput() {
    ::PumpOutput(m_hWnd, m_timerId, m_workerDone.load(), m_redirection.ReadEnd(),
                 GetDlgItem(IDC_REPORT_TEXT), m_decoder);
}

// Waits for the worker to end; kCallHung as soon as one call of the camera library has
// been in progress for callBound, all of it within this wait (the call is then given
// up: should it still return, its thread goes no further). Nothing shows the report
// any more, but the worker may still write its closing lines: the pipe is emptied
// meanwhile so that a full pipe cannot block it and with it this wait. A worker runs
// only when the redirection succeeded, so the pipe is there.
MainDlg::WorkerWait MainDlg::WaitForWorker(std::chrono::milliseconds callBound) {
    kx::LibraryCallMeter& calls = kx::LibraryCalls();
    kx::LibraryCallMeter::Stamp seen = calls.Current();
    auto seenSince = std::chrono::steady_clock::now();
    while (!m_workerDone.load()) {
        DiscardPipe(m_redirection.ReadEnd());
        const kx::LibraryCallMeter::Stamp now = calls.Current();
        if (now != seen) {
            seen = now;
            seenSince = std::chrono::steady_clock::now();
        } else if (kx::LibraryCallMeter::InCall(seen) &&
                   std::chrono::steady_clock::now() - seenSince >= callBound &&
                   calls.Abandon(seen)) {
            return WorkerWait::kCallHung;
        }
        ::Sleep(10);
    }
    m_worker.join();
    return WorkerWait::kEnded;
}

// Waits for the worker to end, at most bound in all.
MainDlg::WorkerWait MainDlg::WaitForWorkerAtMost(std::chrono::milliseconds bound) {
    const auto started = std::chrono::steady_clock::now();
    while (!m_workerDone.load()) {
        if (std::chrono::steady_clock::now() - started >= bound) {
            return WorkerWait::kStillRunning;
        }
        DiscardPipe(m_redirection.ReadEnd());
        ::Sleep(10);
    }
    m_worker.join();
    return WorkerWait::kEnded;
}

// The worker is inside a call of the camera library that has not returned: neither
// joining it nor an ordinary exit is safe. ExitProcess would run every library's
// detach code while the stuck call may hold that library's own locks, and hang there;
// TerminateProcess ends the process without running any of it, at once. Nothing of
// the program's is left unwritten: it writes no files.
void MainDlg::EndHungProcess() {
    ::TerminateProcess(::GetCurrentProcess(), kExitReportHung);
}

BOOL MainDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
        return TRUE;  // neither key ends the dialog
    }
    return CDialog::PreTranslateMessage(msg);
}

bool MainDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return kx::DispatchMessageMap(this, messageMap, message, wParam, lParam, result) ||
           CDialog::OnWndMsg(message, wParam, lParam, result);
}

LRESULT MainDlg::OnClose(WPARAM, LPARAM) {
    if (m_worker.joinable()) {
        m_context.RequestAbort();
        if (WaitForWorker(m_environment.closeBound) == WorkerWait::kCallHung) {
            // A library call that does not return: the window must still go.
            m_environment.endProcess();
            // Only a stand-in for the end returns (a test's): the call given up may go on,
            // and the worker gets the bound once more. A worker still running then is left
            // to the end of the process.
            kx::LibraryCalls().Resume();
            if (WaitForWorkerAtMost(m_environment.closeBound) == WorkerWait::kStillRunning) {
                m_worker.detach();
            }
        }
    }
    // The dialog's default processing of WM_CLOSE would end it through IDCANCEL, which
    // this window ignores; end it here, as that would.
    EndDialog(IDCANCEL);
    return 0;
}

LRESULT MainDlg::OnGetMinMaxInfo(WPARAM, LPARAM lParam) {
    const LRESULT result = Default();
    // NOLINTNEXTLINE(performance-no-int-to-ptr): WM_GETMINMAXINFO carries the structure
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, m_minTrackSize.cx);
    info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, m_minTrackSize.cy);
    return result;
}

LRESULT MainDlg::OnPaint(WPARAM, LPARAM) {
    if (!IsIconic()) {
        return Default();
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client{};
    GetClientRect(&client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    ::DrawIcon(dc.m_hDC, x, y, m_icon);
    return 0;
}

LRESULT MainDlg::OnQueryDragIcon(WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>(m_icon);
}

LRESULT MainDlg::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam == m_timerId) {
        PumpOutput();
    }
    return Default();
}

LRESULT MainDlg::OnSetCursor(WPARAM, LPARAM) {
    static const HCURSOR waitCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
    if (!m_workerDone.load()) {
        POINT point{};
        ::GetCursorPos(&point);
        ScreenToClient(&point);
        RECT client{};
        GetClientRect(&client);
        if (point.x >= client.left && point.x < client.right && point.y >= client.top &&
            point.y < client.bottom) {
            ::SetCursor(waitCursor);
            return TRUE;
        }
    }
    return Default();
}
