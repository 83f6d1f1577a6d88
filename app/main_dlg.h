// The main window: one read-only text box that shows the report while it is written.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "app/framework/framework.h"
#include "app/output_capture.h"
#include "app/report_context.h"

class MainDlg : public CDialog {
  public:
    // What the window runs. The program's window takes the defaults; tests put in
    // their own report, redirection or thread start.
    struct Environment {
        std::function<void(ReportContext&)> report;  // the driver's RunReport by default
        std::function<kx::StdoutRedirection()> redirect = kx::StdoutRedirection::Redirect;
        std::function<std::thread(std::function<void()>)> startThread =
            [](std::function<void()> body) { return std::thread(std::move(body)); };
        // How long one call of the camera library may be in progress during a close
        // before the process is ended without it, and how it is ended; tests shorten the
        // one and observe the other.
        std::chrono::milliseconds closeBound = kCloseBound;
        std::function<void()> endProcess = EndHungProcess;
    };

    // A close waits for the report as long as it moves: every call of the camera
    // library that returns and every line it writes between them is progress, and the
    // frame wait (10 s), the pauses of a camera's block and the steps before the camera
    // phase take what they take. Only one library call in progress for this long, all
    // of it while the close waits, ends the process without it: no call of the library
    // takes that long and returns (opening and closing a camera, an abort and the
    // uninitialisation take a few seconds at most).
    static constexpr std::chrono::milliseconds kCloseBound{15'000};
    // The exit code of a process ended so: its report was inside a call that did not
    // return.
    static constexpr UINT kExitReportHung = 3;
    // Ends this process at once, with kExitReportHung.
    static void EndHungProcess();

    MainDlg();
    explicit MainDlg(Environment environment);
    ~MainDlg() override;
    MainDlg(const MainDlg&) = delete;
    MainDlg& operator=(const MainDlg&) = delete;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;

  protected:
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // IDOK and IDCANCEL (Enter, Escape, or a command another program sends) do not end
    // this window: only WM_CLOSE does, after the close sequence.
    void OnOK() override {}
    void OnCancel() override {}

  private:
    void StartReport();
    void ReportThreadMain();
    void PumpOutput();
    enum class WorkerWait { kEnded, kCallHung, kStillRunning };
    WorkerWait WaitForWorker(std::chrono::milliseconds callBound);
    WorkerWait WaitForWorkerAtMost(std::chrono::milliseconds bound);

    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnGetMinMaxInfo(WPARAM, LPARAM);
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM, LPARAM);
    LRESULT OnSetCursor(WPARAM, LPARAM);

    static const kx::MessageMapEntry<MainDlg> messageMap[6];

    Environment m_environment;
    ReportContext m_context;
    std::thread m_worker;
    std::atomic<bool> m_workerDone{true};
    UINT_PTR m_timerId = 0;
    kx::StdoutRedirection m_redirection;
    ReportTextDecoder m_decoder;  // holds a character cut between two ticks
    SIZE m_minTrackSize{0, 0};
    HICON m_icon = nullptr;
};
