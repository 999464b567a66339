#include "mfc/controls.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message != WM_DRAWITEM) {
        return CWnd::OnChildNotify(message, wParam, lParam, result);
    }
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (result) *result = TRUE;
    return TRUE;
}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message != WM_DRAWITEM) {
        return CWnd::OnChildNotify(message, wParam, lParam, result);
    }
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (result) *result = TRUE;
    return TRUE;
}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    } else if (message == WM_MEASUREITEM) {
        MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
    } else {
        return CWnd::OnChildNotify(message, wParam, lParam, result);
    }
    if (result) *result = TRUE;
    return TRUE;
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    } else if (message == WM_MEASUREITEM) {
        MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
    } else {
        return CWnd::OnChildNotify(message, wParam, lParam, result);
    }
    if (result) *result = TRUE;
    return TRUE;
}

void CComboBox::GetLBText(int i, CString& text) const
{
    const int n = GetLBTextLen(i);
    if (n < 0) {
        text.Empty();
        return;
    }
    SendMessage(CB_GETLBTEXT, WPARAM(i), LPARAM(reinterpret_cast<ULONG_PTR>(text.GetBufferSetLength(n))));
    text.ReleaseBuffer(n);
}

void CListBox::GetText(int i, CString& text) const
{
    const int n = int(SendMessage(LB_GETTEXTLEN, WPARAM(i)));
    if (n < 0) {
        text.Empty();
        return;
    }
    SendMessage(LB_GETTEXT, WPARAM(i), LPARAM(reinterpret_cast<ULONG_PTR>(text.GetBufferSetLength(n))));
    text.ReleaseBuffer(n);
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style)
{
    return CreateEx(0, u"tooltips_class32", nullptr, WS_POPUP | style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, AfxHwnd(parent), nullptr);
}

TTTOOLINFOW CToolTipCtrl::Info(CWnd* wnd, UINT_PTR toolId) const
{
    TTTOOLINFOW ti {};
    ti.cbSize = sizeof ti;
    ti.hwnd = ::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : AfxHwnd(wnd);
    if (toolId == 0) {
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.uId = reinterpret_cast<UINT_PTR>(AfxHwnd(wnd));
        ti.hwnd = wnd && ::GetParent(wnd->m_hWnd) ? ::GetParent(wnd->m_hWnd) : AfxHwnd(wnd);
    } else {
        ti.hwnd = AfxHwnd(wnd);
        ti.uId = toolId;
    }
    return ti;
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, LPCWSTR text, LPCRECT rect, UINT_PTR toolId)
{
    TTTOOLINFOW ti = Info(wnd, toolId);
    ti.lpszText = const_cast<LPWSTR>(text);
    if (rect) {
        ti.rect = *rect;
    }
    return BOOL(SendMessage(TTM_ADDTOOLW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&ti))));
}

void CToolTipCtrl::UpdateTipText(LPCWSTR text, CWnd* wnd, UINT_PTR toolId)
{
    TTTOOLINFOW ti = Info(wnd, toolId);
    ti.lpszText = const_cast<LPWSTR>(text);
    SendMessage(TTM_UPDATETIPTEXTW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* wnd, UINT_PTR toolId)
{
    TTTOOLINFOW ti = Info(wnd, toolId);
    SendMessage(TTM_DELTOOLW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&ti)));
}
