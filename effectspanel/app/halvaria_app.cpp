#include "halvaria_app.h"

#include "halvaria_dlg.h"
#include "panel_skin_table.h"
#include "user/core/win_sync.h"

// The instance mutex is left to the process's end, which closes every handle it still holds.
CHalvariaApp::~CHalvariaApp() = default;

BOOL CHalvariaApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls { .dwSize = sizeof(INITCOMMONCONTROLSEX), .dwICC = 0xFF };
    InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    m_instanceMutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    if (m_instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        return FALSE;
    }
    PanelSkinTable::Start();                     // the thirteen records, their image objects starting GDI+
    {
        CHalvariaDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    // The skin records and their image objects go with the panel, so GDI+ is shut down as often as it
    // was started while the process still runs.
    PanelSkinTable::Stop();
    return FALSE;
}

int RunQefx(HINSTANCE instance)
{
    return AfxRunApp<CHalvariaApp>(instance);
}
