#include "app/app_gui.h"

#include "app/main_dlg.h"

// The one application object, constructed before the entry point runs.
AppGui theApp;

BOOL AppGui::InitInstance() {
    auto* dialog = new MainDlg();
    m_pMainWnd = dialog;
    dialog->DoModal();
    m_pMainWnd = nullptr;
    delete dialog;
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
