#include "mfc/data_exchange.h"

#include <cwchar>

#include "mfc/c_wnd.h"
#include "mfc/win_app.h"

HWND CDataExchange::PrepareCtrl(int id)
{
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!control) {
        Fail();                                  // a template without the control the code expects
    }
    m_hWndLastControl = control;
    return control;
}

void CDataExchange::Fail()
{
    if (m_bSaveAndValidate && m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
    }
    throw Failed {};
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    if (control.m_hWnd) {
        return;
    }
    HWND hwnd = dx->PrepareCtrl(id);
    if (!control.SubclassWindow(hwnd)) {
        dx->Fail();
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        const int n = ::GetWindowTextLengthW(control);
        ::GetWindowTextW(control, value.GetBufferSetLength(n), n + 1);
        value.ReleaseBuffer();
    } else {
        ::SetWindowTextW(control, value);
    }
}

namespace {

bool ParseInt(const CString& text, long long& out)
{
    CString t = text;
    t.Trim();
    if (t.IsEmpty()) return false;
    int i = 0;
    bool negative = false;
    if (t[0] == u'-' || t[0] == u'+') {
        negative = t[0] == u'-';
        i = 1;
    }
    if (i >= t.GetLength()) return false;
    long long v = 0;
    for (; i < t.GetLength(); ++i) {
        if (t[i] < u'0' || t[i] > u'9') return false;
        v = v * 10 + (t[i] - u'0');
        if (v > 0xFFFFFFFFll) return false;
    }
    out = negative ? -v : v;
    return true;
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CString text;
        CWnd::FromHandle(control)->GetWindowText(text);
        long long v = 0;
        if (!ParseInt(text, v) || v < INT32_MIN || v > INT32_MAX) {
            AfxMessageBox(u"Please enter an integer.", MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = int(v);
    } else {
        CString text;
        text.Format(u"%d", value);
        ::SetWindowTextW(control, text);
    }
}

void DDX_Text(CDataExchange* dx, int id, UINT& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CString text;
        CWnd::FromHandle(control)->GetWindowText(text);
        long long v = 0;
        if (!ParseInt(text, v) || v < 0 || v > UINT32_MAX) {
            AfxMessageBox(u"Please enter a positive integer.", MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = UINT(v);
    } else {
        CString text;
        text.Format(u"%u", value);
        ::SetWindowTextW(control, text);
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = int(::SendMessageW(control, BM_GETCHECK, 0, 0));
    } else {
        ::SendMessageW(control, BM_SETCHECK, WPARAM(value), 0);
    }
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    // The group starts at `id` and runs to the next control with WS_GROUP; value is the checked button's
    // index in it, -1 for none.
    HWND control = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        // nothing to read first
    } else {
        value = -1;
    }
    int index = 0;
    for (HWND h = control; h; h = ::GetWindow(h, GW_HWNDNEXT), ++index) {
        if (h != control && (::GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP)) {
            break;
        }
        if (!(::SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) {
            continue;
        }
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                value = index;
            }
        } else {
            ::SendMessageW(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        index = int(::SendMessageW(control, CB_GETCURSEL, 0, 0));
    } else {
        ::SendMessageW(control, CB_SETCURSEL, WPARAM(index), 0);
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CWnd::FromHandle(control)->GetWindowText(value);
    } else if (::SendMessageW(control, CB_SELECTSTRING, WPARAM(-1), LPARAM(reinterpret_cast<ULONG_PTR>(value.GetString()))) == CB_ERR) {
        ::SetWindowTextW(control, value);
    }
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        index = int(::SendMessageW(control, LB_GETCURSEL, 0, 0));
    } else {
        ::SendMessageW(control, LB_SETCURSEL, WPARAM(index), 0);
    }
}

void DDX_Slider(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = int(::SendMessageW(control, TBM_GETPOS, 0, 0));
    } else {
        ::SendMessageW(control, TBM_SETPOS, TRUE, value);
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum)
{
    if (!dx->m_bSaveAndValidate || (value >= minimum && value <= maximum)) {
        return;
    }
    CString text;
    text.Format(u"Please enter an integer between %d and %d.", minimum, maximum);
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    dx->Fail();
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int count)
{
    if (!dx->m_bSaveAndValidate) {
        if (dx->m_hWndLastControl) {
            ::SendMessageW(dx->m_hWndLastControl, EM_LIMITTEXT, WPARAM(count), 0);
        }
        return;
    }
    if (value.GetLength() > count) {
        CString text;
        text.Format(u"Enter no more than %d characters.", count);
        AfxMessageBox(text, MB_ICONEXCLAMATION);
        dx->Fail();
    }
}
