// The progress bar: a range, a position kept inside it, a step (10 unless set) that wraps to the start.
#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"

namespace sim {
namespace {

struct ProgressState final : ControlState {
    int low = 0;
    int high = 100;
    int pos = 0;
    int step = 10;
    COLORREF bar = CLR_INVALID;
};

int Clamp(const ProgressState& s, int v) { return v < s.low ? s.low : v > s.high ? s.high : v; }

}  // namespace

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ProgressState& s = ControlData<ProgressState>(hwnd);
    auto changed = [&](int old) {
        if (old != s.pos) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return LRESULT(old);
    };
    switch (message) {
    case PBM_SETRANGE: {
        const LRESULT old = MAKELONG(WORD(s.low), WORD(s.high));
        s.low = LOWORD(ULONG_PTR(lParam));
        s.high = HIWORD(ULONG_PTR(lParam));
        s.pos = Clamp(s, s.pos);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case PBM_SETRANGE32: {
        const LRESULT old = MAKELONG(WORD(s.low), WORD(s.high));
        s.low = int(wParam);
        s.high = int(lParam);
        s.pos = Clamp(s, s.pos);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case PBM_GETRANGE: {
        if (lParam) {
            *reinterpret_cast<PBRANGE*>(lParam) = { s.low, s.high };
        }
        return wParam ? s.low : s.high;
    }
    case PBM_SETPOS: {
        const int old = s.pos;
        s.pos = Clamp(s, int(wParam));
        return changed(old);
    }
    case PBM_DELTAPOS: {
        const int old = s.pos;
        s.pos = Clamp(s, s.pos + int(wParam));
        return changed(old);
    }
    case PBM_SETSTEP: {
        const int old = s.step;
        s.step = int(wParam);
        return old;
    }
    case PBM_STEPIT: {
        const int old = s.pos;
        int next = s.pos + s.step;
        const int span = s.high - s.low;
        if (span > 0 && next > s.high) {
            next = s.low + (next - s.low) % span;   // past the end it starts over
        } else if (span > 0 && next < s.low) {
            next = s.high - (s.low - next) % span;
        }
        s.pos = Clamp(s, next);
        return changed(old);
    }
    case PBM_GETPOS:
        return s.pos;
    case PBM_SETBARCOLOR: {
        const COLORREF old = s.bar;
        s.bar = COLORREF(lParam);
        return LRESULT(old);
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(hdc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        const int span = s.high - s.low;
        const LONG filled = span > 0 ? LONG(int64_t(rc.right) * (s.pos - s.low) / span) : 0;
        RECT bar { 0, 0, filled, rc.bottom };
        HBRUSH brush = CreateSolidBrush(s.bar == CLR_INVALID ? GetSysColor(COLOR_HIGHLIGHT) : s.bar);
        FillRect(hdc, &bar, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
