// The application object.
#pragma once

#include "app/framework/framework.h"

class AppGui : public CWinApp {
  public:
    AppGui() = default;
    BOOL InitInstance() override;
    // Claims only ID_HELP; other commands fall through to default processing.
    bool OnCmdMsg(UINT id) override;
};
