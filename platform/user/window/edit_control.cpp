// The Edit class, single line: text typed at the end of the selection, EN_UPDATE and EN_CHANGE after each
// change, a limit, read-only and digits-only styles.
#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"

namespace sim {
namespace {

struct EditState final : ControlState {
    DWORD selStart = 0;
    DWORD selEnd = 0;
    size_t limit = 30000;
    HFONT font = nullptr;
};

std::u16string TextOf(HWND hwnd)
{
    WindowManager& wm = CurrentWindowManager("Edit");
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(hwnd);
    return w ? w->text : std::u16string();
}

void SetText(HWND hwnd, std::u16string text)
{
    WindowManager& wm = CurrentWindowManager("Edit");
    std::lock_guard lock(wm.Mutex());
    if (Window* w = wm.GetLocked(hwnd)) {
        w->text = std::move(text);
    }
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_CHAR: {
        EditState& s = ControlData<EditState>(hwnd);
        const DWORD style = StyleOf(hwnd);
        const WCHAR c = WCHAR(wParam);
        if (style & ES_READONLY) {
            return 0;
        }
        std::u16string text = TextOf(hwnd);
        const size_t a = std::min<size_t>(std::min(s.selStart, s.selEnd), text.size());
        const size_t b = std::min<size_t>(std::max(s.selStart, s.selEnd), text.size());
        if (c == 0x08) {
            if (a == b && a == 0) {
                return 0;
            }
            text.erase(a == b ? a - 1 : a, a == b ? 1 : b - a);
            s.selStart = s.selEnd = DWORD(a == b ? a - 1 : a);
        } else if (c >= 0x20) {
            if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
                MessageBeep(0);
                return 0;
            }
            if (text.size() - (b - a) >= s.limit) {
                NotifyParent(hwnd, EN_MAXTEXT);
                return 0;
            }
            text.replace(a, b - a, 1, c);
            s.selStart = s.selEnd = DWORD(a + 1);
        } else {
            return 0;
        }
        SetText(hwnd, std::move(text));
        NotifyParent(hwnd, EN_UPDATE);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_CHANGE);
        return 0;
    }
    case WM_SETTEXT: {
        const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
        EditState& s = ControlData<EditState>(hwnd);
        s.selStart = s.selEnd = 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_UPDATE);
        NotifyParent(hwnd, EN_CHANGE);
        return r;
    }
    case EM_SETSEL: {
        EditState& s = ControlData<EditState>(hwnd);
        const size_t n = TextOf(hwnd).size();
        const LONG a = LONG(wParam);
        const LONG b = LONG(lParam);
        s.selStart = a < 0 ? DWORD(n) : DWORD(std::min<size_t>(size_t(a), n));
        s.selEnd = b < 0 ? DWORD(n) : DWORD(std::min<size_t>(size_t(b), n));
        if (a == 0 && b == -1) {
            s.selEnd = DWORD(n);
        }
        return 0;
    }
    case EM_GETSEL: {
        const EditState& s = ControlData<EditState>(hwnd);
        if (wParam) {
            *reinterpret_cast<DWORD*>(wParam) = s.selStart;
        }
        if (lParam) {
            *reinterpret_cast<DWORD*>(lParam) = s.selEnd;
        }
        return MAKELONG(WORD(s.selStart), WORD(s.selEnd));
    }
    case EM_LIMITTEXT:
        ControlData<EditState>(hwnd).limit = wParam == 0 ? 0x7FFFFFFE : size_t(wParam);
        return 0;
    case EM_GETLIMITTEXT:
        return LRESULT(ControlData<EditState>(hwnd).limit);
    case EM_SETREADONLY: {
        const DWORD style = StyleOf(hwnd);
        SetWindowLongW(hwnd, GWL_STYLE, LONG(wParam ? style | ES_READONLY : style & ~ES_READONLY));
        return TRUE;
    }
    case WM_SETFOCUS:
        NotifyParent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        NotifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    case WM_SETFONT:
        ControlData<EditState>(hwnd).font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return LRESULT(reinterpret_cast<ULONG_PTR>(ControlData<EditState>(hwnd).font));
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(hdc, &rc, ControlColor(hwnd, hdc, WM_CTLCOLOREDIT));
        const std::u16string text = TextOf(hwnd);
        if (HFONT f = ControlData<EditState>(hwnd).font) {
            SelectObject(hdc, f);
        }
        SetBkMode(hdc, TRANSPARENT);
        DrawTextW(hdc, reinterpret_cast<LPCWSTR>(text.c_str()), int(text.size()), &rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
