// The main window: one read-only text box that shows the report while it is written.
#pragma once

#include <atomic>
#include <cstdio>
#include <thread>

#include "app/framework/framework.h"
#include "app/report_context.h"

class MainDlg : public CDialog {
  public:
    MainDlg();
    ~MainDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;

  protected:
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  private:
    void RedirectStandardOutput();
    void StartReport();
    void ReportThreadMain();
    void PumpOutput();
    void WaitForWorker();

    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnGetMinMaxInfo(WPARAM, LPARAM);
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM, LPARAM);
    LRESULT OnSetCursor(WPARAM, LPARAM);

    static const MessageMapEntry<MainDlg> messageMap[6];

    ReportContext m_context;
    std::thread m_worker;
    std::atomic<bool> m_workerDone{true};
    UINT_PTR m_timerId = 0;
    FILE* m_console = nullptr;
    int m_pipe[2] = {-1, -1};
    bool m_redirected = false;
    SIZE m_minTrackSize{0, 0};
    HICON m_icon = nullptr;
};
