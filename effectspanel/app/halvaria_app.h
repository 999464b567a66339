#pragma once
// The effects panel's application: one instance per session (a second start ends silently), one modal
// panel dialog, and the program ends when the dialog does.
#include "mfc/afxwin.h"

class CHalvariaApp : public CWinApp {
public:
    static constexpr WCHAR kInstanceMutex[] = u"CD6C3C5E-3ED9-4b19-A741-6383E70050E7";

    CHalvariaApp() = default;
    ~CHalvariaApp() override;
    BOOL InitInstance() override;

private:
    HANDLE m_instanceMutex = nullptr;            // held for the life of the process
};

// QEFX.exe's entry: runs the application in the calling process with `instance` as its module.
int RunQefx(HINSTANCE instance);
