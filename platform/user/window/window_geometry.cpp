// Window and client rectangles, positions, visibility and enabled state.
#include <algorithm>

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/window/window_constants.h"
#include "user/window/window_manager.h"
#include "user/window/control_classes.h"

namespace sim {

// The frame rules AdjustWindowRectEx applies: a sizing frame, else a dialog frame, else a thin border
// (always for overlapped windows); then the caption, the menu bar and the client and static edges.
RECT WindowManager::NonClientInsets(DWORD style, DWORD exStyle, bool menu) const
{
    RECT in {};
    auto inflate = [&](int dx, int dy) {
        in.left += dx;
        in.right += dx;
        in.top += dy;
        in.bottom += dy;
    };
    const bool child = (style & WS_CHILD) != 0;
    const bool dlgFrame = (exStyle & WS_EX_DLGMODALFRAME) || ((style & WS_DLGFRAME) && !(style & WS_THICKFRAME));
    if (style & WS_THICKFRAME) {
        inflate(m_metrics.Get(SM_CXFRAME), m_metrics.Get(SM_CYFRAME));
    } else if (dlgFrame) {
        inflate(m_metrics.Get(SM_CXDLGFRAME), m_metrics.Get(SM_CYDLGFRAME));
    } else if ((style & WS_BORDER) || (!child && !(style & WS_POPUP))) {
        inflate(m_metrics.Get(SM_CXBORDER), m_metrics.Get(SM_CYBORDER));
    }
    if ((style & WS_CAPTION) == WS_CAPTION) {
        in.top += (exStyle & WS_EX_TOOLWINDOW) ? m_metrics.Get(SM_CYSMCAPTION) : m_metrics.Get(SM_CYCAPTION);
    }
    if (menu) {
        in.top += m_metrics.Get(SM_CYMENU);
    }
    if (exStyle & WS_EX_CLIENTEDGE) {
        inflate(m_metrics.Get(SM_CXEDGE), m_metrics.Get(SM_CYEDGE));
    }
    if (exStyle & WS_EX_STATICEDGE) {
        inflate(m_metrics.Get(SM_CXBORDER), m_metrics.Get(SM_CYBORDER));
    }
    if (style & WS_VSCROLL) {
        in.right += m_metrics.Get(SM_CXVSCROLL);
    }
    if (style & WS_HSCROLL) {
        in.bottom += m_metrics.Get(SM_CYHSCROLL);
    }
    return in;
}

bool WindowManager::AdjustRect(RECT& rect, DWORD style, bool menu, DWORD exStyle) const
{
    // Scroll bars belong to the client area's neighbours but AdjustWindowRectEx leaves them out.
    RECT in = NonClientInsets(style & ~(WS_VSCROLL | WS_HSCROLL), exStyle, menu);
    rect.left -= in.left;
    rect.top -= in.top;
    rect.right += in.right;
    rect.bottom += in.bottom;
    return true;
}

POINT WindowManager::ClientOrigin(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    POINT p {};
    const Window* w = GetLocked(hwnd);
    while (w) {
        p.x += w->rect.left + w->insets.left;
        p.y += w->rect.top + w->insets.top;
        w = w->IsChild() ? GetLocked(w->parent) : nullptr;
    }
    return p;
}

RECT WindowManager::WindowRectScreen(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    if (!w) {
        return {};
    }
    POINT base {};
    if (w->IsChild()) {
        base = ClientOrigin(w->parent);
    }
    return { w->rect.left + base.x, w->rect.top + base.y, w->rect.right + base.x, w->rect.bottom + base.y };
}

RECT WindowManager::ClientRect(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    if (!w) {
        return {};
    }
    const RECT c = w->ClientInWindow();
    return { 0, 0, std::max<LONG>(c.right - c.left, 0), std::max<LONG>(c.bottom - c.top, 0) };
}

bool WindowManager::IsVisible(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    if (!w) {
        return false;
    }
    while (w) {
        if (!(w->style & WS_VISIBLE)) {
            return false;
        }
        w = w->IsChild() ? GetLocked(w->parent) : nullptr;
    }
    return true;
}

bool WindowManager::IsEnabled(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    return w && !(w->style & WS_DISABLED);
}

bool WindowManager::Enable(HWND hwnd, bool enable)
{
    bool wasDisabled = false;
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        changed = wasDisabled == enable;
        if (changed) {
            w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
        }
    }
    if (changed) {
        if (!enable) {
            HWND focus = Focus();
            if (focus == hwnd || (focus && IsDescendant(hwnd, focus))) {
                SetFocus(nullptr);
            }
            if (Capture() == hwnd) {
                ReleaseCapture();
            }
        }
        Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
        Invalidate(hwnd, nullptr, true, true);
    }
    return wasDisabled;
}

void WindowManager::EnsureSurfaceLocked(Window& window)
{
    if (window.IsChild()) {
        return;
    }
    // A window larger than any screen keeps a backing surface of at most kMaxSurfaceSide pixels a side;
    // drawing beyond it is clipped, as drawing off the screen is.
    const LONG w = std::clamp<LONG>(window.Width(), 1, kMaxSurfaceSide);
    const LONG h = std::clamp<LONG>(window.Height(), 1, kMaxSurfaceSide);
    if (window.surface && window.surface->Width() == w && window.surface->Height() == h) {
        return;
    }
    auto surface = std::make_shared<Surface>(w, h, 32);
    if (window.surface) {
        const LONG cw = std::min(w, window.surface->Width());
        const LONG ch = std::min(h, window.surface->Height());
        for (LONG y = 0; y < ch; ++y) {
            for (LONG x = 0; x < cw; ++x) {
                surface->Set(x, y, window.surface->Get(x, y));
            }
        }
    }
    window.surface = std::move(surface);
    if (!window.journal) {
        window.journal = std::make_shared<Journal>();
    }
}

bool WindowManager::SetPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags)
{
    WINDOWPOS pos { hwnd, after, x, y, cx, cy, flags };
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (flags & SWP_NOMOVE) {
            pos.x = w->rect.left;
            pos.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            pos.cx = w->Width();
            pos.cy = w->Height();
        }
        if ((flags & SWP_SHOWWINDOW) && (w->style & WS_VISIBLE)) {
            pos.flags &= ~SWP_SHOWWINDOW;
        }
        if ((flags & SWP_HIDEWINDOW) && !(w->style & WS_VISIBLE)) {
            pos.flags &= ~SWP_HIDEWINDOW;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING)) {
        Call(hwnd, WM_WINDOWPOSCHANGING, 0, LPARAM(&pos));
    }
    HWND parentToRepaint = nullptr;
    RECT oldRect {};
    bool moved = false;
    bool sized = false;
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            return false;
        }
        oldRect = w->rect;
        const RECT next { pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0) };
        moved = next.left != oldRect.left || next.top != oldRect.top;
        sized = (next.right - next.left) != w->Width() || (next.bottom - next.top) != w->Height();
        if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
            w->rect = next;
            if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
                w->normalRect = next;
            }
        }
        if (flags & SWP_FRAMECHANGED) {
            w->insets = NonClientInsets(w->style, w->exStyle, !w->IsChild() && w->id != 0);
        }
        if (pos.flags & SWP_SHOWWINDOW) {
            w->style |= WS_VISIBLE;
        }
        if (pos.flags & SWP_HIDEWINDOW) {
            w->style &= ~WS_VISIBLE;
            DropPaintLocked(*w);                 // a hidden window is sent no WM_PAINT
        }
        if (!(flags & SWP_NOZORDER)) {
            std::vector<HWND>* siblings = &m_topLevel;
            if (w->IsChild()) {
                Window* p = GetLocked(w->parent);
                siblings = p ? &p->children : nullptr;
            }
            if (after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
                w->exStyle = after == HWND_TOPMOST ? (w->exStyle | WS_EX_TOPMOST) : (w->exStyle & ~WS_EX_TOPMOST);
            }
            if (siblings) {
                std::erase(*siblings, hwnd);
                if (after == HWND_BOTTOM) {
                    siblings->push_back(hwnd);
                } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
                    siblings->insert(siblings->begin(), hwnd);
                } else {
                    auto it = std::find(siblings->begin(), siblings->end(), after);
                    siblings->insert(it == siblings->end() ? siblings->begin() : it + 1, hwnd);
                }
            }
        }
        EnsureSurfaceLocked(*w);
        if (w->IsChild() && (moved || sized || (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))) {
            parentToRepaint = w->parent;
        }
    }
    if (!(flags & SWP_NOREDRAW)) {
        if (sized || (pos.flags & SWP_SHOWWINDOW) || (flags & SWP_FRAMECHANGED)) {
            Invalidate(hwnd, nullptr, true, true);
        }
        if (parentToRepaint) {
            std::lock_guard lock(m_mutex);
            if (Window* p = GetLocked(parentToRepaint)) {
                const RECT pc = p->ClientInWindow();
                RECT old = RectIntersect(oldRect, { 0, 0, pc.right - pc.left, pc.bottom - pc.top });
                if (!RectEmpty(old)) {
                    InvalidateLocked(*p, Region(old), true, false);
                }
            }
        }
    }
    if (!(flags & SWP_NOREDRAW) && (sized || (pos.flags & SWP_SHOWWINDOW) || (flags & SWP_FRAMECHANGED))) {
        PaintFrame(hwnd);
    }
    Call(hwnd, WM_WINDOWPOSCHANGED, 0, LPARAM(&pos));
    return true;
}

bool WindowManager::Show(HWND hwnd, int command)
{
    bool wasVisible = false;
    bool child = false;
    DWORD style = 0;
    RECT normal {};
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = w->IsChild();
        style = w->style;
        normal = w->normalRect;
    }
    const bool show = command != SW_HIDE;
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
    if (show != wasVisible) {
        Call(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        flags |= show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
    }
    const bool activate = !child && show &&
                          (command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_RESTORE ||
                           command == SW_SHOWMAXIMIZED || command == SW_SHOWDEFAULT);
    if (!activate) {
        flags |= SWP_NOACTIVATE;
    }
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE) {
        {
            std::lock_guard lock(m_mutex);
            if (Window* w = GetLocked(hwnd)) {
                w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
            }
        }
        const int cw = m_metrics.Get(SM_CXMINIMIZED);
        const int ch = m_metrics.Get(SM_CYMINIMIZED);
        SetPos(hwnd, nullptr, -32000, -32000, cw, ch, (flags & ~(SWP_NOMOVE | SWP_NOSIZE)) | SWP_NOACTIVATE);
        Call(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        if (Active() == hwnd) {
            SetActive(nullptr);
        }
        return wasVisible;
    }
    if (command == SW_MAXIMIZE) {
        {
            std::lock_guard lock(m_mutex);
            if (Window* w = GetLocked(hwnd)) {
                w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            }
        }
        const RECT work = m_metrics.WorkArea();
        SetPos(hwnd, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
               flags & ~(SWP_NOMOVE | SWP_NOSIZE));
        const RECT c = ClientRect(hwnd);
        Call(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(WORD(c.right), WORD(c.bottom)));
    } else if ((command == SW_RESTORE || command == SW_SHOWNORMAL) && (style & (WS_MINIMIZE | WS_MAXIMIZE))) {
        {
            std::lock_guard lock(m_mutex);
            if (Window* w = GetLocked(hwnd)) {
                w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            }
        }
        SetPos(hwnd, nullptr, normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top,
               flags & ~(SWP_NOMOVE | SWP_NOSIZE));
        const RECT c = ClientRect(hwnd);
        Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(c.right), WORD(c.bottom)));
    } else if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) {
        SetPos(hwnd, nullptr, 0, 0, 0, 0, flags);
    }
    if (!show) {
        HWND focus = Focus();
        if (focus == hwnd || (focus && IsDescendant(hwnd, focus))) {
            SetFocus(nullptr);                   // a hidden window keeps no keyboard focus
        }
        if (!child && Active() == hwnd) {
            SetActive(nullptr);
        }
    } else if (activate && ThreadOf(hwnd) == CurrentThread()) {
        SetActive(hwnd);
    }
    return wasVisible;
}

HWND WindowManager::ChildFromPoint(HWND parent, POINT client, bool skipInvisible, bool skipDisabled,
                                   bool skipTransparent) const
{
    std::lock_guard lock(m_mutex);
    const Window* p = GetLocked(parent);
    if (!p) {
        return nullptr;
    }
    for (HWND c : p->children) {
        const Window* w = GetLocked(c);
        if (!w) {
            continue;
        }
        if (skipInvisible && !(w->style & WS_VISIBLE)) {
            continue;
        }
        if (skipDisabled && (w->style & WS_DISABLED)) {
            continue;
        }
        if (skipTransparent && IsHitTransparent(*w)) {
            continue;
        }
        if (client.x >= w->rect.left && client.x < w->rect.right && client.y >= w->rect.top &&
            client.y < w->rect.bottom) {
            if (w->windowRegion && !w->windowRegion->Contains(client.x - w->rect.left, client.y - w->rect.top)) {
                continue;
            }
            return c;
        }
    }
    return nullptr;
}

namespace {

// A layered window's pixel in its colour key is not part of the window for the pointer.
bool KeyedOut(const Window& w, LONG x, LONG y)
{
    if (!(w.exStyle & WS_EX_LAYERED) || !w.layered.set || !(w.layered.flags & LWA_COLORKEY) || !w.surface) {
        return false;
    }
    const Surface& store = *w.surface;
    return x >= 0 && y >= 0 && x < store.Width() && y < store.Height() && store.ColorAt(x, y) == w.layered.key;
}

}  // namespace

HWND WindowManager::FromPoint(POINT screen) const
{
    std::lock_guard lock(m_mutex);
    for (HWND top : m_topLevel) {
        const Window* w = GetLocked(top);
        if (!w || !(w->style & WS_VISIBLE) || w->stage != Window::Stage::Live) {
            continue;
        }
        if (screen.x < w->rect.left || screen.x >= w->rect.right || screen.y < w->rect.top ||
            screen.y >= w->rect.bottom) {
            continue;
        }
        if (w->windowRegion && !w->windowRegion->Contains(screen.x - w->rect.left, screen.y - w->rect.top)) {
            continue;
        }
        if (KeyedOut(*w, screen.x - w->rect.left, screen.y - w->rect.top)) {
            continue;                            // the colour key lets the pointer through to what lies below
        }
        HWND hit = top;
        for (;;) {
            const POINT origin = ClientOrigin(hit);
            HWND c = ChildFromPoint(hit, { screen.x - origin.x, screen.y - origin.y }, true, false, true);
            if (!c) {
                break;
            }
            const Window* cw = GetLocked(c);
            if (cw->style & WS_DISABLED) {
                break;                           // a disabled child leaves the point to its parent
            }
            hit = c;
        }
        return hit;
    }
    return nullptr;
}

}  // namespace sim
