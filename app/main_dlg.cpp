#include "app/main_dlg.h"

#include <fcntl.h>
#include <io.h>

#include <exception>
#include <string>
#include <system_error>

#include "app/output_capture.h"
#include "app/resource.h"
#include "bench/thread_pool.h"
#include "report/report_driver.h"
#include "report/report_text.h"

namespace {
constexpr unsigned kPipeSize = 4096;
constexpr UINT_PTR kOutputTimer = 1;
constexpr UINT kOutputPeriodMs = 100;
}  // namespace

const MessageMapEntry<MainDlg> MainDlg::messageMap[6] = {
    {WM_CLOSE, &MainDlg::OnClose}, {WM_GETMINMAXINFO, &MainDlg::OnGetMinMaxInfo},
    {WM_PAINT, &MainDlg::OnPaint}, {WM_QUERYDRAGICON, &MainDlg::OnQueryDragIcon},
    {WM_TIMER, &MainDlg::OnTimer}, {WM_SETCURSOR, &MainDlg::OnSetCursor},
};

MainDlg::MainDlg() : CDialog(IDD_QUERVALIS_DIALOG, nullptr) {
    m_icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    RedirectStandardOutput();
}

MainDlg::~MainDlg() {
    if (m_redirected) {
        m_redirected = false;
        _close(m_pipe[0]);
        _close(m_pipe[1]);
        ::FreeConsole();
    }
}

// Gives the process a console-backed standard output and points its descriptor at the
// write end of a pipe that this window reads.
void MainDlg::RedirectStandardOutput() {
    bool created = false;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) {
        ::AllocConsole();
        created = true;
    }
    HWND console = ::GetConsoleWindow();
    if (console == nullptr) {
        ::FreeConsole();
        return;
    }
    if (created) {
        ::ShowWindow(console, SW_HIDE);
    }
    if (freopen_s(&m_console, "CONOUT$", "w", stdout) != 0 || m_console == nullptr) {
        ::FreeConsole();
        return;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (_pipe(m_pipe, kPipeSize, _O_BINARY) != 0) {
        ::FreeConsole();
        return;
    }
    if (_dup2(m_pipe[1], _fileno(stdout)) != 0) {
        _close(m_pipe[0]);
        _close(m_pipe[1]);
        ::FreeConsole();
        return;
    }
    m_redirected = true;
}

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
    if (!m_redirected) {
        SetDlgItemText(IDC_REPORT_TEXT, L"Failed to setup stdout redirection.");
        return;
    }
    // A long report must not stop at the text box's default limit.
    ::SendMessageW(GetDlgItem(IDC_REPORT_TEXT), EM_SETLIMITTEXT, 0, 0);
    m_workerDone.exchange(false);
    m_timerId = SetTimer(kOutputTimer, kOutputPeriodMs);
    try {
        m_worker = std::thread(&MainDlg::ReportThreadMain, this);
    } catch (const std::system_error& e) {
        // No report can run: say so, and leave a window that closes like a finished one.
        m_workerDone.exchange(true);
        KillTimer(m_timerId);
        const std::string line =
            std::string("Failed to start the report thread (") + e.what() + ")";
        SetDlgItemText(IDC_REPORT_TEXT, std::wstring(line.begin(), line.end()));
    }
}

void MainDlg::ReportThreadMain() {
    // What the report lets escape must not end the process: print it like any other
    // failure and still mark the run done, so that the window stops its timer.
    try {
        RunReport(m_context);
    } catch (const std::exception& e) {
        kx::PrintLine(e.what());
    } catch (...) {
        kx::PrintLine("Report ended by an unknown error");
    }
    m_workerDone.exchange(true);
}

void MainDlg::PumpOutput() {
    if (m_workerDone.load()) {
        KillTimer(m_timerId);  // this tick still drains; it is the last one
    }
    _flushall();
    const std::wstring text = DrainPipe(m_pipe[0]);
    if (!text.empty()) {
        AppendToTextBox(GetDlgItem(IDC_REPORT_TEXT), text);
    }
}

// Waits for the worker to end. Nothing shows the report any more, but the worker may
// still write its closing lines: the pipe is emptied meanwhile so that a full pipe
// cannot block it and with it this wait.
void MainDlg::WaitForWorker() {
    while (!m_workerDone.load()) {
        if (m_redirected) {
            DiscardPipe(m_pipe[0]);
        }
        ::Sleep(10);
    }
    m_worker.join();
}

BOOL MainDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
        return TRUE;  // neither key ends the dialog
    }
    return CDialog::PreTranslateMessage(msg);
}

bool MainDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return DispatchMessageMap(this, messageMap, message, wParam, lParam, result) ||
           CDialog::OnWndMsg(message, wParam, lParam, result);
}

LRESULT MainDlg::OnClose(WPARAM, LPARAM) {
    if (m_worker.joinable()) {
        m_context.abortRequested.exchange(true);
        if (std::shared_ptr<kx::ThreadPool> pool = m_context.threadPool.Load()) {
            pool->Stop();
        }
        WaitForWorker();
    }
    return Default();
}

LRESULT MainDlg::OnGetMinMaxInfo(WPARAM, LPARAM lParam) {
    const LRESULT result = Default();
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
    static const HCURSOR waitCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // IDC_WAIT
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
