#include "app/app_gui.h"

#include <memory>

#include "app/main_dlg.h"

// The one application object, constructed before the entry point runs.
AppGui theApp;

BOOL AppGui::InitInstance() {
    auto dialog = std::make_unique<MainDlg>();
    m_pMainWnd = dialog.get();
    dialog->DoModal();
    m_pMainWnd = nullptr;
    dialog.reset();  // closes the pipe and releases the console
    // No message loop of the application's own: returning FALSE ends the program.
    return FALSE;
}

bool AppGui::OnCmdMsg(UINT id) {
    if (id == ID_HELP) {
        OnHelp();
        return true;
    }
    return false;
}
