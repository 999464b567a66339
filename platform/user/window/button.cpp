// The Button class: push, default push, check boxes, radio buttons, group boxes and owner-drawn buttons.
#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"

namespace sim {
namespace {

struct ButtonState final : ControlState {
    WPARAM check = BST_UNCHECKED;
    bool pushed = false;
    bool focused = false;
    bool spaceDown = false;
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

DWORD TypeOf(HWND hwnd) { return StyleOf(hwnd) & BS_TYPEMASK; }

bool IsCheckType(DWORD type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
           type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Unchecks the other automatic radio buttons of the button's group.
void ClearRadioGroup(HWND hwnd)
{
    HWND parent = GetParent(hwnd);
    if (!parent) {
        return;
    }
    for (HWND other = GetNextDlgGroupItem(parent, hwnd, FALSE); other && other != hwnd;
         other = GetNextDlgGroupItem(parent, other, FALSE)) {
        if ((StyleOf(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
}

// What a completed click does: automatic buttons change state first, then the parent hears BN_CLICKED.
void Clicked(HWND hwnd)
{
    ButtonState& s = ControlData<ButtonState>(hwnd);
    switch (TypeOf(hwnd)) {
    case BS_AUTOCHECKBOX:
        SendMessageW(hwnd, BM_SETCHECK, s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
        break;
    case BS_AUTO3STATE:
        SendMessageW(hwnd, BM_SETCHECK, (s.check + 1) % 3, 0);
        break;
    case BS_AUTORADIOBUTTON:
        SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
        ClearRadioGroup(hwnd);
        break;
    default:
        break;
    }
    NotifyParent(hwnd, BN_CLICKED);
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    ButtonState& s = ControlData<ButtonState>(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    const DWORD type = TypeOf(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    if (type == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis {};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = UINT(GetDlgCtrlID(hwnd));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (s.pushed ? ODS_SELECTED : 0) | (s.focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = hdc;
        dis.rcItem = rc;
        if (s.font) {
            SelectObject(hdc, s.font);           // the owner draws in the button's font; the DC goes with EndPaint
        }
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, WPARAM(dis.CtlID), LPARAM(reinterpret_cast<ULONG_PTR>(&dis)));
        EndPaint(hwnd, &ps);
        return;
    }
    const bool checkLike = IsCheckType(type) || type == BS_GROUPBOX;
    HBRUSH brush = ControlColor(hwnd, hdc, checkLike ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN);
    if (type > BS_OWNERDRAW) {
        EndPaint(hwnd, &ps);                     // an undefined type draws nothing of its own
        return;
    }
    if (type != BS_GROUPBOX) {
        FillRect(hdc, &rc, brush);
    }
    if (s.font) {
        SelectObject(hdc, s.font);
    }
    SetBkMode(hdc, TRANSPARENT);
    if (!enabled) {
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    }
    WCHAR text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX || type == BS_USERBUTTON) {
        RECT frame = rc;
        if (type == BS_DEFPUSHBUTTON) {
            // The default button: a dark line around the raised face.
            FrameRect(hdc, &frame, GetSysColorBrush(COLOR_WINDOWFRAME));
            frame = { frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1 };
        }
        DrawFrameControl(hdc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (s.pushed ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
        DrawTextW(hdc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (s.focused) {
            RECT f { rc.left + 3, rc.top + 3, rc.right - 3, rc.bottom - 3 };
            DrawFocusRect(hdc, &f);
        }
    } else if (type == BS_GROUPBOX) {
        RECT frame { rc.left, rc.top + 6, rc.right, rc.bottom };
        DrawEdge(hdc, &frame, EDGE_ETCHED, BF_RECT);
        RECT label { rc.left + 8, rc.top, rc.right - 8, rc.top + 14 };
        DrawTextW(hdc, text, -1, &label, DT_LEFT | DT_SINGLELINE);
    } else {
        const LONG box = 13;
        RECT mark { rc.left, rc.top + (rc.bottom - rc.top - box) / 2, rc.left + box, rc.top + (rc.bottom - rc.top + box) / 2 };
        const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        UINT state = radio ? DFCS_BUTTONRADIO : (type == BS_3STATE || type == BS_AUTO3STATE) && s.check == BST_INDETERMINATE
                                                     ? DFCS_BUTTON3STATE
                                                     : DFCS_BUTTONCHECK;
        state |= (s.check != BST_UNCHECKED ? DFCS_CHECKED : 0) | (s.pushed ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE);
        DrawFrameControl(hdc, &mark, DFC_BUTTON, state);
        RECT label { rc.left + box + 4, rc.top, rc.right, rc.bottom };
        DrawTextW(hdc, text, -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const DWORD type = TypeOf(hwnd);
    switch (message) {
    case WM_GETDLGCODE:
        switch (type) {
        case BS_PUSHBUTTON:
        case BS_PUSHBOX:
        case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
        }
    case WM_NCHITTEST:
        return type == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case BM_GETCHECK:
        return IsCheckType(type) ? LRESULT(ControlData<ButtonState>(hwnd).check) : 0;
    case BM_SETCHECK: {
        if (!IsCheckType(type)) {
            return 0;
        }
        ButtonState& s = ControlData<ButtonState>(hwnd);
        const WPARAM max = (type == BS_3STATE || type == BS_AUTO3STATE) ? BST_INDETERMINATE : BST_CHECKED;
        const WPARAM next = wParam > max ? max : wParam;
        if (next != s.check) {
            s.check = next;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            // A radio group is one tab stop: the checked button.
            const DWORD style = StyleOf(hwnd);
            const DWORD want = next ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
            if (want != style) {
                SetWindowLongW(hwnd, GWL_STYLE, LONG(want));
            }
        }
        return 0;
    }
    case BM_GETSTATE: {
        const ButtonState& s = ControlData<ButtonState>(hwnd);
        return LRESULT(s.check) | (s.pushed ? BST_PUSHED : 0) | (s.focused ? BST_FOCUS : 0);
    }
    case BM_SETSTATE: {
        ButtonState& s = ControlData<ButtonState>(hwnd);
        if (s.pushed != (wParam != 0)) {
            s.pushed = wParam != 0;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case BM_SETSTYLE: {
        const DWORD style = (StyleOf(hwnd) & ~BS_TYPEMASK) | (DWORD(wParam) & BS_TYPEMASK);
        SetWindowLongW(hwnd, GWL_STYLE, LONG(style));
        if (lParam) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    }
    case BM_CLICK:
        if (IsWindowEnabled(hwnd)) {
            SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
        }
        return 0;
    case BM_SETIMAGE: {
        ButtonState& s = ControlData<ButtonState>(hwnd);
        HANDLE old = s.image;
        s.image = reinterpret_cast<HANDLE>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return LRESULT(reinterpret_cast<ULONG_PTR>(old));
    }
    case BM_GETIMAGE:
        return LRESULT(reinterpret_cast<ULONG_PTR>(ControlData<ButtonState>(hwnd).image));
    case WM_LBUTTONDBLCLK:
        if ((StyleOf(hwnd) & BS_NOTIFY) || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON || type == BS_OWNERDRAW) {
            NotifyParent(hwnd, BN_DOUBLECLICKED);
            return 0;
        }
        [[fallthrough]];
    case WM_LBUTTONDOWN:
        if (type == BS_GROUPBOX) {
            return 0;
        }
        SetFocus(hwnd);
        SetCapture(hwnd);
        SendMessageW(hwnd, BM_SETSTATE, TRUE, 0);
        return 0;
    case WM_MOUSEMOVE:
        if (GetCapture() == hwnd) {
            RECT rc;
            GetClientRect(hwnd, &rc);
            const POINT p { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) };
            const bool inside = p.x >= 0 && p.y >= 0 && p.x < rc.right && p.y < rc.bottom;
            SendMessageW(hwnd, BM_SETSTATE, inside ? TRUE : FALSE, 0);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (GetCapture() != hwnd) {
            return 0;
        }
        RECT rc;
        GetClientRect(hwnd, &rc);
        const POINT p { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) };
        const bool inside = p.x >= 0 && p.y >= 0 && p.x < rc.right && p.y < rc.bottom;
        ReleaseCapture();
        if (inside) {
            Clicked(hwnd);
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        SendMessageW(hwnd, BM_SETSTATE, FALSE, 0);
        return 0;
    case WM_KEYDOWN:
        if (wParam == WPARAM(VK_SPACE)) {
            ControlData<ButtonState>(hwnd).spaceDown = true;
            SendMessageW(hwnd, BM_SETSTATE, TRUE, 0);
        }
        return 0;
    case WM_KEYUP:
        if (wParam == WPARAM(VK_SPACE) && ControlData<ButtonState>(hwnd).spaceDown) {
            ControlData<ButtonState>(hwnd).spaceDown = false;
            SendMessageW(hwnd, BM_SETSTATE, FALSE, 0);
            Clicked(hwnd);
        }
        return 0;
    case WM_SETFOCUS:
        ControlData<ButtonState>(hwnd).focused = true;
        InvalidateRect(hwnd, nullptr, FALSE);
        if (StyleOf(hwnd) & BS_NOTIFY) {
            NotifyParent(hwnd, BN_SETFOCUS);
        }
        return 0;
    case WM_KILLFOCUS: {
        ButtonState& s = ControlData<ButtonState>(hwnd);
        s.focused = false;
        s.spaceDown = false;
        if (GetCapture() == hwnd) {
            ReleaseCapture();
        }
        InvalidateRect(hwnd, nullptr, FALSE);
        if (StyleOf(hwnd) & BS_NOTIFY) {
            NotifyParent(hwnd, BN_KILLFOCUS);
        }
        return 0;
    }
    case WM_SETFONT:
        ControlData<ButtonState>(hwnd).font = reinterpret_cast<HFONT>(wParam);
        if (lParam) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_GETFONT:
        return LRESULT(reinterpret_cast<ULONG_PTR>(ControlData<ButtonState>(hwnd).font));
    case WM_SETTEXT: {
        const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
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
