// The ListBox class: single selection, sorted or in insertion order, item data, owner-drawn items, LBN_*
// notifications for selections the user makes.
#include <algorithm>

#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"
#include "user/window/item_list.h"

namespace sim {
namespace {

struct ListBoxState final : ControlState {
    ItemList items;
    LONG_PTR cursel = -1;
    LONG_PTR top = 0;
    UINT itemHeight = 16;
    HFONT font = nullptr;
};

bool HasStrings(DWORD style) { return !(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (style & LBS_HASSTRINGS); }

ListItem ItemFrom(HWND hwnd, LPARAM lParam)
{
    if (HasStrings(StyleOf(hwnd))) {
        return { WideFromPointer(reinterpret_cast<LPCWSTR>(lParam)), 0 };
    }
    return { {}, ULONG_PTR(lParam) };
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    const ListBoxState& s = ControlData<ListBoxState>(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(hdc, &rc, ControlColor(hwnd, hdc, WM_CTLCOLORLISTBOX));
    const DWORD style = StyleOf(hwnd);
    for (size_t i = size_t(s.top); i < s.items.Count(); ++i) {
        const RECT item { 0, LONG(i - size_t(s.top)) * LONG(s.itemHeight), rc.right,
                          LONG(i - size_t(s.top) + 1) * LONG(s.itemHeight) };
        if (item.top >= rc.bottom) {
            break;
        }
        const bool selected = LONG_PTR(i) == s.cursel;
        if (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
            DRAWITEMSTRUCT dis { ODT_LISTBOX, UINT(GetDlgCtrlID(hwnd)), UINT(i), ODA_DRAWENTIRE,
                                 selected ? ODS_SELECTED : 0u, hwnd, hdc, item, s.items.At(i).data };
            SendMessageW(GetParent(hwnd), WM_DRAWITEM, WPARAM(dis.CtlID), LPARAM(reinterpret_cast<ULONG_PTR>(&dis)));
            continue;
        }
        if (selected) {
            FillRect(hdc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        SetBkMode(hdc, TRANSPARENT);
        RECT text = item;
        const std::u16string& t = s.items.At(i).text;
        DrawTextW(hdc, reinterpret_cast<LPCWSTR>(t.c_str()), int(t.size()), &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const DWORD style = StyleOf(hwnd);
    switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        ListItem item = ItemFrom(hwnd, lParam);
        LONG_PTR at = -1;
        if (message == LB_ADDSTRING && (style & LBS_SORT) && HasStrings(style)) {
            at = LONG_PTR(s.items.InsertSorted(std::move(item), ItemList::TextLess));
        } else {
            at = s.items.Insert(message == LB_ADDSTRING ? -1 : LONG_PTR(wParam), std::move(item));
        }
        if (at >= 0 && s.cursel >= at) {
            s.cursel++;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return at < 0 ? LB_ERR : at;
    }
    case LB_DELETESTRING: {
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        if (!s.items.Erase(LONG_PTR(wParam))) {
            return LB_ERR;
        }
        if (s.cursel == LONG_PTR(wParam)) {
            s.cursel = -1;
        } else if (s.cursel > LONG_PTR(wParam)) {
            s.cursel--;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return LRESULT(s.items.Count());
    }
    case LB_RESETCONTENT: {
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        s.items.Clear();
        s.cursel = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case LB_GETCOUNT:
        return LRESULT(ControlData<ListBoxState>(hwnd).items.Count());
    case LB_GETCURSEL:
        return ControlData<ListBoxState>(hwnd).cursel;
    case LB_SETCURSEL: {
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        const LONG_PTR i = LONG_PTR(INT(wParam));
        s.cursel = s.items.Valid(i) ? i : -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return s.items.Valid(i) ? i : LB_ERR;
    }
    case LB_GETSEL:
        return ControlData<ListBoxState>(hwnd).cursel == LONG_PTR(wParam) ? 1 : 0;
    case LB_GETTEXT:
    case LB_GETTEXTLEN: {
        const ListBoxState& s = ControlData<ListBoxState>(hwnd);
        if (!s.items.Valid(LONG_PTR(wParam))) {
            return LB_ERR;
        }
        const std::u16string& t = s.items.At(wParam).text;
        if (message == LB_GETTEXT && lParam) {
            auto* out = reinterpret_cast<WCHAR*>(lParam);
            std::copy(t.begin(), t.end(), out);
            out[t.size()] = 0;
        }
        return LRESULT(t.size());
    }
    case LB_GETITEMDATA: {
        const ListBoxState& s = ControlData<ListBoxState>(hwnd);
        return s.items.Valid(LONG_PTR(wParam)) ? LRESULT(s.items.At(wParam).data) : LB_ERR;
    }
    case LB_SETITEMDATA: {
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        if (!s.items.Valid(LONG_PTR(wParam))) {
            return LB_ERR;
        }
        s.items.At(wParam).data = ULONG_PTR(lParam);
        return 0;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        const LONG_PTR at = s.items.Find(LONG_PTR(INT(wParam)), WideFromPointer(reinterpret_cast<LPCWSTR>(lParam)),
                                         message == LB_FINDSTRINGEXACT);
        if (message == LB_SELECTSTRING && at >= 0) {
            s.cursel = at;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return at < 0 ? LB_ERR : at;
    }
    case LB_SETITEMHEIGHT:
        ControlData<ListBoxState>(hwnd).itemHeight = std::max<UINT>(1, LOWORD(ULONG_PTR(lParam)));
        return 0;
    case LB_GETITEMHEIGHT:
        return ControlData<ListBoxState>(hwnd).itemHeight;
    case LB_GETITEMRECT: {
        const ListBoxState& s = ControlData<ListBoxState>(hwnd);
        RECT rc;
        GetClientRect(hwnd, &rc);
        const LONG i = LONG(wParam) - LONG(s.top);
        *reinterpret_cast<RECT*>(lParam) = { 0, i * LONG(s.itemHeight), rc.right, (i + 1) * LONG(s.itemHeight) };
        return 0;
    }
    case LB_GETTOPINDEX:
        return ControlData<ListBoxState>(hwnd).top;
    case LB_SETTOPINDEX:
        ControlData<ListBoxState>(hwnd).top = LONG_PTR(wParam);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd);
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        const LONG_PTR i = s.top + LONG_PTR(GET_Y_LPARAM(lParam) / LONG(s.itemHeight));
        if (message == WM_LBUTTONDBLCLK) {
            if (style & LBS_NOTIFY) {
                NotifyParent(hwnd, LBN_DBLCLK);
            }
            return 0;
        }
        if (s.items.Valid(i) && i != s.cursel && !(style & LBS_NOSEL)) {
            s.cursel = i;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (style & LBS_NOTIFY) {
                NotifyParent(hwnd, LBN_SELCHANGE);
            }
        }
        return 0;
    }
    case WM_KEYDOWN: {
        ListBoxState& s = ControlData<ListBoxState>(hwnd);
        LONG_PTR next = s.cursel;
        if (wParam == WPARAM(VK_DOWN)) {
            next = std::min<LONG_PTR>(s.cursel + 1, LONG_PTR(s.items.Count()) - 1);
        } else if (wParam == WPARAM(VK_UP)) {
            next = std::max<LONG_PTR>(s.cursel - 1, 0);
        }
        if (next != s.cursel && s.items.Valid(next)) {
            s.cursel = next;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (style & LBS_NOTIFY) {
                NotifyParent(hwnd, LBN_SELCHANGE);
            }
        }
        return 0;
    }
    case WM_SETFOCUS:
        if (style & LBS_NOTIFY) {
            NotifyParent(hwnd, LBN_SETFOCUS);
        }
        return 0;
    case WM_KILLFOCUS:
        if (style & LBS_NOTIFY) {
            NotifyParent(hwnd, LBN_KILLFOCUS);
        }
        return 0;
    case WM_SETFONT:
        ControlData<ListBoxState>(hwnd).font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return LRESULT(reinterpret_cast<ULONG_PTR>(ControlData<ListBoxState>(hwnd).font));
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
