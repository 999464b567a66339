// The Static class: text with its alignment, frames and rectangles, bitmaps and icons, owner-drawn statics,
// and clicks reported with SS_NOTIFY.
#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"

namespace sim {
namespace {

struct StaticState final : ControlState {
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    const StaticState& s = ControlData<StaticState>(hwnd);
    const DWORD style = StyleOf(hwnd);
    const DWORD type = style & SS_TYPEMASK;
    RECT rc;
    GetClientRect(hwnd, &rc);
    if (type == SS_OWNERDRAW) {
        DRAWITEMSTRUCT dis {};
        dis.CtlType = ODT_STATIC;
        dis.CtlID = UINT(GetDlgCtrlID(hwnd));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
        dis.hwndItem = hwnd;
        dis.hDC = hdc;
        dis.rcItem = rc;
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, WPARAM(dis.CtlID), LPARAM(reinterpret_cast<ULONG_PTR>(&dis)));
        EndPaint(hwnd, &ps);
        return;
    }
    HBRUSH brush = ControlColor(hwnd, hdc, WM_CTLCOLORSTATIC);
    switch (type) {
    case SS_BLACKRECT: FillRect(hdc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))); break;
    case SS_GRAYRECT: FillRect(hdc, &rc, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))); break;
    case SS_WHITERECT: FillRect(hdc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))); break;
    case SS_ETCHEDHORZ: DrawEdge(hdc, &rc, EDGE_ETCHED, BF_TOP); break;
    case SS_ETCHEDFRAME: DrawEdge(hdc, &rc, EDGE_ETCHED, BF_RECT); break;
    case SS_BITMAP:
        FillRect(hdc, &rc, brush);
        if (s.image) {
            HDC mem = CreateCompatibleDC(hdc);
            HGDIOBJ old = SelectObject(mem, s.image);
            BITMAP bm {};
            GetObjectW(s.image, sizeof bm, &bm);
            BitBlt(hdc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        break;
    case SS_ICON:
        FillRect(hdc, &rc, brush);
        if (s.image) {
            DrawIcon(hdc, 0, 0, static_cast<HICON>(s.image));
        }
        break;
    default: {
        FillRect(hdc, &rc, brush);
        WCHAR text[512] = {};
        GetWindowTextW(hwnd, text, 512);
        if (s.font) {
            SelectObject(hdc, s.font);
        }
        SetBkMode(hdc, TRANSPARENT);
        if (!IsWindowEnabled(hwnd)) {
            SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
        }
        UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
        if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
            format |= DT_SINGLELINE;
        } else {
            format |= DT_WORDBREAK;
        }
        if (style & SS_NOPREFIX) {
            format |= DT_NOPREFIX;
        }
        if (style & SS_CENTERIMAGE) {
            format |= DT_VCENTER | DT_SINGLELINE;
        }
        if (style & SS_ENDELLIPSIS) {
            format |= DT_END_ELLIPSIS;
        }
        DrawTextW(hdc, text, -1, &rc, format);
        break;
    }
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCHITTEST:
        return (StyleOf(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_LBUTTONDOWN:
        if (StyleOf(hwnd) & SS_NOTIFY) {
            NotifyParent(hwnd, STN_CLICKED);
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        if (StyleOf(hwnd) & SS_NOTIFY) {
            NotifyParent(hwnd, STN_DBLCLK);
        }
        return 0;
    case WM_ENABLE:
        if (StyleOf(hwnd) & SS_NOTIFY) {
            NotifyParent(hwnd, wParam ? STN_ENABLE : STN_DISABLE);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case STM_SETIMAGE:
    case STM_SETICON: {
        StaticState& s = ControlData<StaticState>(hwnd);
        HANDLE old = s.image;
        s.image = reinterpret_cast<HANDLE>(message == STM_SETICON ? LPARAM(wParam) : lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return LRESULT(reinterpret_cast<ULONG_PTR>(old));
    }
    case STM_GETIMAGE:
    case STM_GETICON:
        return LRESULT(reinterpret_cast<ULONG_PTR>(ControlData<StaticState>(hwnd).image));
    case WM_SETFONT:
        ControlData<StaticState>(hwnd).font = reinterpret_cast<HFONT>(wParam);
        if (lParam) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_GETFONT:
        return LRESULT(reinterpret_cast<ULONG_PTR>(ControlData<StaticState>(hwnd).font));
    case WM_SETTEXT: {
        const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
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
