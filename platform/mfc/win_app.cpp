#include "mfc/win_app.h"

#include <algorithm>

#include "mfc/afx_state.h"
#include "mfc/c_wnd.h"
#include "user/core/process.h"

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

CWinApp::CWinApp(LPCWSTR appName)
{
    m_pszAppName = appName ? appName : u"";
    m_bAutoDelete = FALSE;
}

CWinApp::~CWinApp()
{
    m_hThread = nullptr;                         // the process's main thread handle is not ours
}

HINSTANCE CWinApp::AfxFindResourceHandleOf(UINT id) { return AfxFindResourceHandle(MAKEINTRESOURCEW(id), nullptr); }

namespace {

CString ArgumentsOf(LPCWSTR commandLine)
{
    std::u16string_view s(commandLine ? commandLine : u"");
    size_t i = 0;
    if (!s.empty() && s[0] == u'"') {
        i = s.find(u'"', 1);
        i = i == std::u16string_view::npos ? s.size() : i + 1;
    } else {
        while (i < s.size() && s[i] != u' ' && s[i] != u'\t') ++i;
    }
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    return CString(s.substr(i));
}

}  // namespace

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int show)
{
    sim::AfxState& afx = sim::Afx();
    CWinApp* app = afx.app;
    if (!app) {
        return -1;
    }
    afx.instance = instance;
    if (!afx.resource) {
        afx.resource = instance;
    }
    app->m_hInstance = instance;
    app->m_lpCmdLine = commandLine ? CString(commandLine) : ArgumentsOf(::GetCommandLineW());
    app->m_nCmdShow = show;
    app->m_nThreadID = ::GetCurrentThreadId();
    sim::Process& process = sim::RequireProcess("AfxWinMain");
    // The bare file name without its extension, whether the process was started by name or from a path.
    CString exe(process.ImageName());
    if (const int slash = std::max(exe.ReverseFind(u'\\'), exe.ReverseFind(u'/')); slash >= 0) {
        exe = exe.Mid(slash + 1);
    }
    if (const int dot = exe.ReverseFind(u'.'); dot > 0) {
        exe = exe.Left(dot);
    }
    app->m_pszExeName = exe;
    if (app->m_pszAppName.IsEmpty()) {
        app->m_pszAppName = exe;
    }
    afx.SetThread(app);
    int code = 0;
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
            app->m_pMainWnd->DestroyWindow();
        }
        code = app->ExitInstance();
    } else {
        code = app->Run();
    }
    afx.DeleteTemporaries();
    afx.SetThread(nullptr);
    return code;
}

CWinApp* AfxGetApp() { return sim::Afx().app; }

CWnd* AfxGetMainWnd()
{
    CWinThread* thread = AfxGetThread();
    return thread ? thread->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() { return sim::Afx().instance; }
HINSTANCE AfxGetResourceHandle() { return sim::Afx().resource; }
void AfxSetResourceHandle(HINSTANCE resource) { sim::Afx().resource = resource; }

HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type)
{
    sim::AfxState& afx = sim::Afx();
    if (afx.resource && type && ::FindResourceW(afx.resource, name, type)) {
        return afx.resource;
    }
    if (afx.resource && !type) {
        return afx.resource;
    }
    return afx.instance;
}

HINSTANCE AfxFindStringResourceHandle(UINT id)
{
    sim::AfxState& afx = sim::Afx();
    LPCWSTR block = MAKEINTRESOURCEW(id / 16 + 1);
    for (HINSTANCE module : { afx.resource, afx.instance }) {
        if (module && ::FindResourceW(module, block, MAKEINTRESOURCEW(RT_STRING))) {
            return module;
        }
    }
    return afx.resource ? afx.resource : afx.instance;
}

LPCWSTR AfxRegisterWndClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon)
{
    sim::AfxState& afx = sim::Afx();
    CString name;
    name.Format(u"Afx:%p:%x:%p:%p:%p", afx.instance, style, cursor, background, icon);
    LPCWSTR stable = afx.InternClassName(name.Str());
    WNDCLASSEXW existing {};
    existing.cbSize = sizeof existing;
    if (::GetClassInfoExW(afx.instance, stable, &existing)) {
        return stable;
    }
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = &AfxWndProc;
    wc.hInstance = afx.instance;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = stable;
    return ::RegisterClassExW(&wc) ? stable : nullptr;
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT)
{
    // A box given without an icon gets the class library's: the exclamation mark on OK and OK/Cancel boxes,
    // the question mark on Yes/No and Yes/No/Cancel ones.
    if ((type & MB_ICONMASK) == 0) {
        switch (type & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL:
            type |= MB_ICONEXCLAMATION;
            break;
        case MB_YESNO:
        case MB_YESNOCANCEL:
            type |= MB_ICONQUESTION;
            break;
        default:
            break;
        }
    }
    CWnd* main = AfxGetMainWnd();
    HWND owner = main && main->m_hWnd && ::IsWindowEnabled(main->m_hWnd) ? main->m_hWnd : ::GetActiveWindow();
    CWinApp* app = AfxGetApp();
    return ::MessageBoxW(owner, text, app ? app->m_pszAppName.GetString() : u"", type);
}

int AfxMessageBox(UINT textId, UINT type, UINT helpId)
{
    CString text;
    text.LoadString(textId);
    return AfxMessageBox(text, type, helpId == UINT(-1) ? textId : helpId);
}

void AfxPostQuitMessage(int code) { ::PostQuitMessage(code); }

UINT AfxRegisteredMessage(LPCWSTR name) { return ::RegisterWindowMessageW(name); }
