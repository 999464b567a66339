#include "mfc/c_wnd.h"

#include "mfc/afx_state.h"
#include "mfc/c_dc.h"
#include "mfc/c_dialog.h"
#include "mfc/c_menu.h"
#include "mfc/data_exchange.h"
#include "mfc/gdi_object.h"
#include "mfc/win_app.h"
#include "user/core/process_table.h"

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
    ON_WM_NCDESTROY()
END_MESSAGE_MAP()

namespace {

constexpr int kTempWnd = 1;

bool IsCtlColor(UINT message) { return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC; }

// The control a parent-bound message comes from, for reflection.
HWND ChildOf(HWND parent, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: return reinterpret_cast<HWND>(lParam);
    case WM_NOTIFY: return reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
    case WM_DRAWITEM: {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        return dis->CtlType == ODT_MENU ? nullptr : dis->hwndItem;
    }
    case WM_MEASUREITEM: {
        const auto* mis = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
        return mis->CtlType == ODT_MENU ? nullptr : ::GetDlgItem(parent, int(mis->CtlID));
    }
    case WM_DELETEITEM: return reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->hwndItem;
    case WM_COMPAREITEM: return reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam)->hwndItem;
    case WM_HSCROLL:
    case WM_VSCROLL: return reinterpret_cast<HWND>(lParam);
    default: return IsCtlColor(message) ? reinterpret_cast<HWND>(lParam) : nullptr;
    }
    (void)wParam;
}

}  // namespace

CWnd::~CWnd()
{
    if (m_hWnd && !m_temporary && !sim::CurrentProcess()) {
        // Torn down with its process (a static of it): the process's windows are gone already.
        m_hWnd = nullptr;
    }
    if (m_hWnd && !m_temporary) {
        HWND hwnd = m_hWnd;
        sim::Afx().Detach(hwnd);
        m_hWnd = nullptr;
        if (::IsWindow(hwnd)) {
            if (m_pfnSuper) {
                ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<ULONG_PTR>(m_pfnSuper)));
            }
            ::DestroyWindow(hwnd);
        }
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) { return hwnd ? sim::Afx().Permanent(hwnd) : nullptr; }

CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd) {
        return nullptr;
    }
    sim::AfxState& afx = sim::Afx();
    if (CWnd* w = afx.Permanent(hwnd)) {
        return w;
    }
    if (CObject* t = afx.Temporary(hwnd, kTempWnd)) {
        return static_cast<CWnd*>(t);
    }
    auto temp = std::make_unique<CWnd>(hwnd);
    temp->m_temporary = true;
    CWnd* raw = temp.get();
    afx.KeepTemporary(hwnd, kTempWnd, std::move(temp));
    return raw;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) { return TRUE; }

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  LPVOID param)
{
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param)
{
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, AfxHwnd(parent), reinterpret_cast<HMENU>(ULONG_PTR(id)), param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU idOrMenu, LPVOID param)
{
    CREATESTRUCTW cs {};
    cs.dwExStyle = exStyle;
    cs.lpszClass = className;
    cs.lpszName = windowName;
    cs.style = LONG(style);
    cs.x = x;
    cs.y = y;
    cs.cx = cx;
    cs.cy = cy;
    cs.hwndParent = parent;
    cs.hMenu = idOrMenu;
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = param;
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return FALSE;
    }
    sim::AfxState& afx = sim::Afx();
    afx.SetCreating(this);
    HWND hwnd = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, DWORD(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                                  cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    if (afx.TakeCreating() == this && hwnd) {
        // A class whose procedure is not AfxWndProc (a control class): subclassed once it exists.
        SubclassWindow(hwnd);
    }
    return hwnd != nullptr && m_hWnd == hwnd;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd) {
        return FALSE;
    }
    return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::Attach(HWND hwnd)
{
    if (!hwnd || m_hWnd) {
        return FALSE;
    }
    m_hWnd = hwnd;
    sim::Afx().Attach(hwnd, this);
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND hwnd = m_hWnd;
    if (hwnd) {
        sim::Afx().Detach(hwnd);
    }
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd)
{
    if (!::IsWindow(hwnd) || FromHandlePermanent(hwnd) || !Attach(hwnd)) {
        return FALSE;
    }
    PreSubclassWindow();
    const auto previous = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<ULONG_PTR>(&AfxWndProc))));
    if (previous != &AfxWndProc) {
        m_pfnSuper = previous;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    HWND control = ::GetDlgItem(AfxHwnd(parent), int(id));
    return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow()
{
    if (m_hWnd && m_pfnSuper) {
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<ULONG_PTR>(m_pfnSuper)));
        m_pfnSuper = nullptr;
    }
    return Detach();
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd) {
        // The first message of a window of an AfxWndProc class: it belongs to the object being created.
        wnd = sim::Afx().TakeCreating();
        if (!wnd) {
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        }
        wnd->Attach(hwnd);
        wnd->PreSubclassWindow();
    }
    MSG& current = sim::Afx().CurrentMessage();
    const MSG previous = current;
    current = MSG { hwnd, message, wParam, lParam, 0, {} };
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);   // wnd may be gone after this
    current = previous;
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper) {
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    }
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

const MSG* CWnd::GetCurrentMessage() { return &sim::Afx().CurrentMessage(); }

LRESULT CWnd::Default()
{
    const MSG m = sim::Afx().CurrentMessage();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *result = 1;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        LRESULT r = 0;
        if (OnNotify(wParam, lParam, &r)) {
            *result = r;
            return TRUE;
        }
        return FALSE;
    }
    AfxMsg m { message, wParam, lParam, 0, nullptr };
    const UINT key = IsCtlColor(message) ? WM_CTLCOLOR : message;
    if (DispatchToMap(key, 0, 0, false, m)) {
        *result = m.result;
        return TRUE;
    }
    // Messages a control sends its parent about itself go to the control's object when the parent has no
    // handler of its own.
    if (HWND child = ChildOf(m_hWnd, message, wParam, lParam); child && message != WM_COMMAND) {
        if (ReflectLastMsg(child, message, wParam, lParam, result)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CWnd::ReflectLastMsg(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    CWnd* control = FromHandlePermanent(child);
    return control ? control->OnChildNotify(message, wParam, lParam, result) : FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    UINT code = HIWORD(wParam);
    if (!control) {
        code = 0;                                // menu or accelerator
    } else {
        LRESULT ignored = 0;
        if (ReflectLastMsg(control, WM_COMMAND, wParam, lParam, &ignored)) {
            return TRUE;
        }
    }
    AfxMsg m { WM_COMMAND, wParam, lParam, 0, nullptr };
    return OnCmdMsg(id, int(code), m);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    if (!nm) {
        return FALSE;
    }
    if (ReflectLastMsg(nm->hwndFrom, WM_NOTIFY, wParam, lParam, result)) {
        return TRUE;
    }
    AfxMsg m { WM_NOTIFY, wParam, lParam, 0, result };
    return DispatchToMap(WM_NOTIFY, nm->code, UINT(nm->idFrom), true, m) ? TRUE : FALSE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return ReflectChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    AfxMsg m { message, wParam, lParam, 0, result };
    bool handled = false;
    if (message == WM_COMMAND) {
        handled = DispatchToMap(kReflectBase + WM_COMMAND, HIWORD(wParam), 0, true, m);
    } else if (message == WM_NOTIFY) {
        handled = DispatchToMap(kReflectBase + WM_NOTIFY, reinterpret_cast<const NMHDR*>(lParam)->code, 0, true, m);
        return handled ? TRUE : FALSE;           // the handler wrote *result itself
    } else if (IsCtlColor(message)) {
        handled = DispatchToMap(kReflectBase + WM_CTLCOLOR, 0, 0, false, m);
    } else {
        handled = DispatchToMap(kReflectBase + message, 0, 0, false, m);
    }
    if (handled && result) {
        *result = m.result;
    }
    return handled ? TRUE : FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL AfxWalkPreTranslateTree(HWND stop, MSG* msg)
{
    for (HWND hwnd = msg->hwnd; hwnd; hwnd = ::GetParent(hwnd)) {
        CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
        if (wnd && wnd->PreTranslateMessage(msg)) {
            return TRUE;
        }
        if (hwnd == stop) {
            break;
        }
    }
    return FALSE;
}

void CWnd::OnNcDestroy()
{
    CWinThread* thread = AfxGetThread();
    if (thread && thread->m_pMainWnd == this) {
        thread->m_pMainWnd = nullptr;
        ::PostQuitMessage(0);
    } else if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
    Default();
    UnsubclassWindow();
    PostNcDestroy();                             // may delete this
}

HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd* wnd, UINT)
{
    LRESULT result = 0;
    if (ReflectLastMsg(AfxHwnd(wnd), GetCurrentMessage()->message, GetCurrentMessage()->wParam, GetCurrentMessage()->lParam, &result)) {
        return reinterpret_cast<HBRUSH>(result);
    }
    (void)dc;
    return reinterpret_cast<HBRUSH>(Default());
}

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT dis)
{
    LRESULT result = 0;
    if (dis->CtlType != ODT_MENU && ReflectLastMsg(dis->hwndItem, WM_DRAWITEM, GetCurrentMessage()->wParam, GetCurrentMessage()->lParam, &result)) {
        return;
    }
    Default();
}

void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT mis)
{
    LRESULT result = 0;
    if (mis->CtlType != ODT_MENU &&
        ReflectLastMsg(::GetDlgItem(m_hWnd, int(mis->CtlID)), WM_MEASUREITEM, GetCurrentMessage()->wParam, GetCurrentMessage()->lParam, &result)) {
        return;
    }
    Default();
}

void CWnd::OnHScroll(UINT, UINT, CScrollBar* bar)
{
    LRESULT result = 0;
    if (!ReflectLastMsg(AfxHwnd(bar), WM_HSCROLL, GetCurrentMessage()->wParam, GetCurrentMessage()->lParam, &result)) {
        Default();
    }
}

void CWnd::OnVScroll(UINT, UINT, CScrollBar* bar)
{
    LRESULT result = 0;
    if (!ReflectLastMsg(AfxHwnd(bar), WM_VSCROLL, GetCurrentMessage()->wParam, GetCurrentMessage()->lParam, &result)) {
        Default();
    }
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CDataExchange::Failed&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags)
{
    const DWORD style = GetStyle();
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) {
        return FALSE;
    }
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, LONG_PTR(changed));
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags)
{
    const DWORD style = GetExStyle();
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) {
        return FALSE;
    }
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, LONG_PTR(changed));
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}

void CWnd::GetWindowText(CString& text) const
{
    const int n = GetWindowTextLength();
    ::GetWindowTextW(m_hWnd, text.GetBufferSetLength(n), n + 1);
    text.ReleaseBuffer();
}

int CWnd::GetDlgItemText(int id, CString& text) const
{
    HWND item = ::GetDlgItem(m_hWnd, id);
    const int n = item ? ::GetWindowTextLengthW(item) : 0;
    ::GetDlgItemTextW(m_hWnd, id, text.GetBufferSetLength(n), n + 1);
    text.ReleaseBuffer();
    return text.GetLength();
}

int CWnd::GetCheckedRadioButton(int first, int last) const
{
    for (int id = first; id <= last; ++id) {
        if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED) {
            return id;
        }
    }
    return 0;
}

void CWnd::SetFont(CFont* font, BOOL redraw)
{
    SendMessage(WM_SETFONT, WPARAM(reinterpret_cast<ULONG_PTR>(font ? font->m_hObject : nullptr)), redraw);
}

CFont* CWnd::GetFont() const
{
    return static_cast<CFont*>(CGdiObject::FromHandle(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT))));
}

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags)
{
    return ::SetWindowPos(m_hWnd, AfxHwnd(after), x, y, cx, cy, flags);
}

CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
CDC* CWnd::GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
int CWnd::ReleaseDC(CDC* dc) { return dc ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    CRect mine;
    GetWindowRect(&mine);
    CRect area;
    HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
    if (owner) {
        ::GetWindowRect(owner, &area);
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    const int x = area.left + (area.Width() - mine.Width()) / 2;
    const int y = area.top + (area.Height() - mine.Height()) / 2;
    POINT p { x, y };
    if (GetStyle() & WS_CHILD) {
        ::ScreenToClient(::GetParent(m_hWnd), &p);
    }
    ::SetWindowPos(m_hWnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CMenu* CWnd::GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
BOOL CWnd::SetMenu(CMenu* menu) { return ::SetMenu(m_hWnd, menu ? menu->m_hMenu : nullptr); }
CMenu* CWnd::GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type)
{
    CWinApp* app = AfxGetApp();
    return ::MessageBoxW(m_hWnd, text, caption ? caption : app ? app->m_pszAppName.GetString() : u"", type);
}

INT_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM)
{
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd) {
        // The dialog manager's first call for a dialog a CDialog is creating: from here on its messages go
        // through the object, and the dialog class's procedure becomes the one it subclassed.
        wnd = sim::Afx().TakeCreating();
        if (!wnd) {
            return FALSE;
        }
        wnd->Attach(hwnd);
        wnd->PreSubclassWindow();
        wnd->m_pfnSuper = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<ULONG_PTR>(&AfxWndProc))));
    }
    if (message == WM_INITDIALOG) {
        CDialog* dialog = DYNAMIC_DOWNCAST(CDialog, wnd);
        return dialog ? dialog->OnInitDialog() : TRUE;
    }
    return FALSE;
}
