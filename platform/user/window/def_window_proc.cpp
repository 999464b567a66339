// The default window procedure: what a window does with a message its own procedure leaves alone.
#include <algorithm>

#include "sim/context.h"
#include "user/gdi/gdi_api.h"
#include "user/window/non_client_layout.h"
#include "user/window/non_client_painter.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {

sim::WindowManager& Wm(const char* service) { return sim::CurrentWindowManager(service); }

HBRUSH ClassBrush(sim::WindowManager& wm, HWND hwnd)
{
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        return nullptr;
    }
    HBRUSH b = w->windowClass->background;
    const ULONG_PTR v = reinterpret_cast<ULONG_PTR>(b);
    if (v != 0 && v <= ULONG_PTR(kSysColorCount)) {
        return GetSysColorBrush(int(v - 1));     // COLOR_xxx + 1 names a system colour
    }
    return b;
}

LRESULT HitTest(sim::WindowManager& wm, HWND hwnd, POINT screen)
{
    const RECT wr = wm.WindowRectScreen(hwnd);
    if (screen.x < wr.left || screen.x >= wr.right || screen.y < wr.top || screen.y >= wr.bottom) {
        return HTNOWHERE;
    }
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    return w ? sim::LayoutNonClient(*w, wm.Metrics()).Hit({ screen.x - wr.left, screen.y - wr.top }) : HTNOWHERE;
}

// A press on a caption box pushes it in; the release over the same box runs its command.
void PressBox(sim::WindowManager& wm, HWND hwnd, LRESULT hit)
{
    {
        std::lock_guard lock(wm.Mutex());
        sim::Window* w = wm.GetLocked(hwnd);
        if (!w) {
            return;
        }
        const sim::NonClientLayout l = sim::LayoutNonClient(*w, wm.Metrics());
        const bool enabled = hit == HTCLOSE ? l.hasClose : hit == HTMINBUTTON ? l.minEnabled : l.maxEnabled;
        if (!enabled) {
            return;
        }
        w->pressedBox = hit;
    }
    sim::PaintNonClient(wm, hwnd);
}

void ReleaseBox(sim::WindowManager& wm, HWND hwnd, LRESULT hit, LPARAM at)
{
    LRESULT pressed = HTNOWHERE;
    bool maximized = false;
    {
        std::lock_guard lock(wm.Mutex());
        sim::Window* w = wm.GetLocked(hwnd);
        if (!w || w->pressedBox == HTNOWHERE) {
            return;
        }
        pressed = w->pressedBox;
        w->pressedBox = HTNOWHERE;
        maximized = (w->style & WS_MAXIMIZE) != 0;
    }
    sim::PaintNonClient(wm, hwnd);
    if (hit == pressed) {
        wm.Send(hwnd, WM_SYSCOMMAND, sim::BoxCommand(pressed, maximized), at);
    }
}

void SetCaptionActive(sim::WindowManager& wm, HWND hwnd, bool active)
{
    std::lock_guard lock(wm.Mutex());
    if (sim::Window* w = wm.GetLocked(hwnd)) {
        w->captionActive = active;
    }
}

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& wm = Wm("DefWindowProcW");
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_NCCALCSIZE: {
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        if (p == nullptr) {
            return 0;
        }
        RECT in {};
        {
            std::lock_guard lock(wm.Mutex());
            const sim::Window* w = wm.GetLocked(hwnd);
            if (w) {
                in = wm.NonClientInsets(w->style, w->exStyle, !w->IsChild() && w->id != 0);
            }
        }
        RECT& r = p->rgrc[0];
        r = { r.left + in.left, r.top + in.top, std::max(r.left + in.left, r.right - in.right),
              std::max(r.top + in.top, r.bottom - in.bottom) };
        return 0;
    }
    case WM_SETTEXT: {
        {
            std::lock_guard lock(wm.Mutex());
            sim::Window* w = wm.GetLocked(hwnd);
            if (!w) {
                return FALSE;
            }
            w->text = sim::WideFromPointer(reinterpret_cast<LPCWSTR>(lParam));
        }
        if ((GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_CAPTION)) == LONG(WS_CAPTION)) {
            sim::PaintNonClient(wm, hwnd);
        }
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        const int max = int(wParam);
        std::lock_guard lock(wm.Mutex());
        const sim::Window* w = wm.GetLocked(hwnd);
        if (!w || out == nullptr || max <= 0) {
            return 0;
        }
        const int n = std::min<int>(int(w->text.size()), max - 1);
        std::copy_n(w->text.data(), n, out);
        out[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard lock(wm.Mutex());
        const sim::Window* w = wm.GetLocked(hwnd);
        return w ? LRESULT(w->text.size()) : 0;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_ERASEBKGND: {
        HBRUSH brush = ClassBrush(wm, hwnd);
        if (!brush) {
            return 0;
        }
        RECT box {};
        HDC hdc = reinterpret_cast<HDC>(wParam);
        GetClipBox(hdc, &box);
        FillRect(hdc, &box, brush);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (pos == nullptr) {
            return 0;
        }
        if (!(pos->flags & SWP_NOMOVE)) {
            const POINT o = wm.ClientOrigin(hwnd);
            POINT rel = o;
            if (HWND parent = GetAncestor(hwnd, GA_PARENT); parent && parent != GetDesktopWindow()) {
                const POINT po = wm.ClientOrigin(parent);
                rel = { o.x - po.x, o.y - po.y };
            }
            wm.Call(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(SHORT(rel.x)), WORD(SHORT(rel.y))));
        }
        if (!(pos->flags & SWP_NOSIZE)) {
            const RECT c = wm.ClientRect(hwnd);
            const WPARAM kind = IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            wm.Call(hwnd, WM_SIZE, kind, MAKELPARAM(WORD(c.right), WORD(c.bottom)));
        }
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) {
            HWND focus = wm.Focus();
            if (focus != hwnd && !(focus && wm.IsDescendant(hwnd, focus))) {
                wm.SetFocus(hwnd);
            }
        }
        return 0;
    case WM_MOUSEACTIVATE: {
        if (GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_CHILD)) {
            if (LRESULT r = wm.Send(GetParent(hwnd), WM_MOUSEACTIVATE, wParam, lParam)) {
                return r;
            }
        }
        return MA_ACTIVATE;
    }
    case WM_NCHITTEST:
        return HitTest(wm, hwnd, { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) });
    case WM_NCPAINT:
        sim::PaintNonClient(wm, hwnd);
        return 0;
    case WM_NCACTIVATE:
        SetCaptionActive(wm, hwnd, wParam != 0);
        sim::PaintNonClient(wm, hwnd);
        return TRUE;
    case WM_NCLBUTTONDOWN:
        if (wParam == WPARAM(HTCAPTION)) {
            std::lock_guard lock(wm.Input().Mutex());
            wm.Input().captionDrags.push_back(hwnd);
        } else if (wParam == WPARAM(HTMINBUTTON) || wParam == WPARAM(HTMAXBUTTON) || wParam == WPARAM(HTCLOSE)) {
            PressBox(wm, hwnd, LRESULT(wParam));
        }
        return 0;
    case WM_NCLBUTTONUP:
        ReleaseBox(wm, hwnd, LRESULT(wParam), lParam);
        return 0;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_CLOSE: wm.Send(hwnd, WM_CLOSE, 0, 0); break;
        default: break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        if (wParam == WPARAM(VK_F4)) {
            wm.Post(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR: {
        HDC hdc = reinterpret_cast<HDC>(wParam);
        SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(hdc, GetSysColor(COLOR_BTNFACE));
        return LRESULT(reinterpret_cast<ULONG_PTR>(GetSysColorBrush(COLOR_BTNFACE)));
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
        HDC hdc = reinterpret_cast<HDC>(wParam);
        SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(hdc, GetSysColor(COLOR_WINDOW));
        return LRESULT(reinterpret_cast<ULONG_PTR>(GetSysColorBrush(COLOR_WINDOW)));
    }
    case WM_SETREDRAW: {
        std::lock_guard lock(wm.Mutex());
        if (sim::Window* w = wm.GetLocked(hwnd)) {
            w->redraw = wParam != 0;
        }
        return 0;
    }
    case WM_SETICON: {
        std::lock_guard lock(wm.Mutex());
        sim::Window* w = wm.GetLocked(hwnd);
        if (!w) {
            return 0;
        }
        HICON& slot = wParam ? w->bigIcon : w->smallIcon;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return LRESULT(reinterpret_cast<ULONG_PTR>(old));
    }
    case WM_GETICON: {
        std::lock_guard lock(wm.Mutex());
        const sim::Window* w = wm.GetLocked(hwnd);
        return w ? LRESULT(reinterpret_cast<ULONG_PTR>(wParam ? w->bigIcon : w->smallIcon)) : 0;
    }
    case WM_CONTEXTMENU:
        if (GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_CHILD)) {
            wm.Send(GetParent(hwnd), WM_CONTEXTMENU, wParam, lParam);
        }
        return 0;
    case WM_SETCURSOR: {
        if (GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_CHILD)) {
            if (wm.Send(GetParent(hwnd), WM_SETCURSOR, wParam, lParam)) {
                return TRUE;
            }
        }
        if (LOWORD(ULONG_PTR(lParam)) == HTCLIENT) {
            HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR));
            if (c) {
                SetCursor(c);
                return TRUE;
            }
        }
        return FALSE;
    }
    case WM_QUERYDRAGICON:
        return LRESULT(GetClassLongPtrW(hwnd, GCLP_HICON));
    case WM_DEVICECHANGE:
        return TRUE;
    default:
        return 0;
    }
}
