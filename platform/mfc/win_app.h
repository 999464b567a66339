#pragma once
// The application object: one per simulated process (AfxRunApp makes it in the process's statics slot), the
// main thread's CWinThread. AfxWinMain runs InitInstance, then the message loop when InitInstance answers
// TRUE, and returns ExitInstance's answer as the process's exit code.
#include "mfc/afx_state.h"
#include "mfc/c_string.h"
#include "mfc/win_thread.h"

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    HINSTANCE m_hInstance = nullptr;
    CString m_lpCmdLine;                         // the command line after the program's name
    int m_nCmdShow = SW_SHOWNORMAL;
    CString m_pszAppName;
    CString m_pszExeName;

    HCURSOR LoadStandardCursor(LPCWSTR name) const { return ::LoadCursorW(nullptr, name); }
    HCURSOR LoadCursor(UINT id) const { return ::LoadCursorW(AfxFindResourceHandleOf(id), MAKEINTRESOURCEW(id)); }
    HICON LoadIcon(UINT id) const { return ::LoadIconW(AfxFindResourceHandleOf(id), MAKEINTRESOURCEW(id)); }

private:
    static HINSTANCE AfxFindResourceHandleOf(UINT id);
};

// Runs the program whose application class is App in the calling process.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
// The application object is made in the process's statics slot first and registered after: its constructor
// runs while that slot is being filled and must not reach other per-process statics.
template <class App>
int AfxRunApp(HINSTANCE instance, int show = SW_SHOWNORMAL)
{
    App& app = AfxStatics<App>();
    sim::Afx().app = &app;
    return AfxWinMain(instance, nullptr, nullptr, show);
}

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE resource);
// The resource module when it has the resource, else the program's own.
HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type);
// The module whose string table holds `id`: the resource module first, then the program's own.
HINSTANCE AfxFindStringResourceHandle(UINT id);
// A window class for AfxWndProc windows with these attributes; the name lives as long as the process.
LPCWSTR AfxRegisterWndClass(UINT style, HCURSOR cursor = nullptr, HBRUSH background = nullptr, HICON icon = nullptr);
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT textId, UINT type = MB_OK, UINT helpId = UINT(-1));
void AfxPostQuitMessage(int code);
UINT AfxRegisteredMessage(LPCWSTR name);        // RegisterWindowMessageW, for ON_REGISTERED_MESSAGE


