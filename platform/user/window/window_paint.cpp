// Update regions, WM_PAINT and the device contexts of windows. A top-level window owns the backing surface;
// a child draws into its root's surface at its offset, clipped to its own client area and its ancestors'.
#include <algorithm>
#include <utility>

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/gdi/gdi.h"
#include "user/window/window_constants.h"
#include "user/window/window_manager.h"

namespace sim {

void WindowManager::MarkPaintLocked(Window& window)
{
    MessageQueue& q = QueueOf(*window.thread);
    const bool needs = !window.update.Empty() || window.internalPaint;
    auto lock = m_context.Scheduler().Lock();
    if (needs) {
        q.paint.insert(window.handle);
        m_context.Scheduler().ReevaluateLocked();
    } else {
        q.paint.erase(window.handle);
    }
}

void WindowManager::InvalidateLocked(Window& window, const Region& clientRegion, bool erase, bool children)
{
    // A hidden window, or one inside a hidden parent, collects no update region: it is painted whole
    // when it is shown.
    if (!IsVisible(window.handle)) {
        return;
    }
    const RECT c = window.ClientInWindow();
    const RECT bounds { 0, 0, std::max<LONG>(c.right - c.left, 0), std::max<LONG>(c.bottom - c.top, 0) };
    Region add = clientRegion.Intersect(bounds);
    if (!add.Empty()) {
        Region merged;
        Region::Combine(window.update, add, RGN_OR, merged);
        window.update = std::move(merged);
        window.erase = window.erase || erase;
        MarkPaintLocked(window);
    }
    if (!children && (window.style & WS_CLIPCHILDREN)) {
        return;
    }
    for (HWND ch : window.children) {
        Window* cw = GetLocked(ch);
        if (!cw || !(cw->style & WS_VISIBLE)) {
            continue;
        }
        Region mine = clientRegion.Intersect(cw->rect);
        if (mine.Empty()) {
            continue;
        }
        mine.Offset(-(cw->rect.left + cw->insets.left), -(cw->rect.top + cw->insets.top));
        InvalidateLocked(*cw, mine, erase, children);
    }
}

bool WindowManager::Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children)
{
    std::lock_guard lock(m_mutex);
    if (hwnd == nullptr) {
        for (HWND top : m_topLevel) {
            if (Window* w = GetLocked(top)) {
                InvalidateLocked(*w, Region(RECT { -32768, -32768, 32767, 32767 }), erase, true);
            }
        }
        return true;
    }
    Window* w = GetLocked(hwnd);
    if (!w) {
        SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    InvalidateLocked(*w, Region(rect ? *rect : RECT { -32768, -32768, 32767, 32767 }), erase, children);
    return true;
}

void WindowManager::DropPaintLocked(Window& window)
{
    window.update = {};
    window.erase = false;
    window.internalPaint = false;
    MarkPaintLocked(window);
    for (HWND ch : window.children) {
        if (Window* cw = GetLocked(ch)) {
            DropPaintLocked(*cw);
        }
    }
}

bool WindowManager::Validate(HWND hwnd, const RECT* rect)
{
    std::lock_guard lock(m_mutex);
    Window* w = GetLocked(hwnd);
    if (!w) {
        SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (rect) {
        Region rest;
        Region::Combine(w->update, Region(*rect), RGN_DIFF, rest);
        w->update = std::move(rest);
    } else {
        w->update = {};
        w->internalPaint = false;
    }
    if (w->update.Empty()) {
        w->erase = false;
    }
    MarkPaintLocked(*w);
    return true;
}

bool WindowManager::Redraw(HWND hwnd, const RECT* rect, UINT flags)
{
    const bool children = (flags & RDW_ALLCHILDREN) != 0;
    if (flags & RDW_INVALIDATE) {
        if (!Invalidate(hwnd, rect, (flags & RDW_ERASE) != 0, children)) {
            return false;
        }
    }
    if (flags & RDW_INTERNALPAINT) {
        std::lock_guard lock(m_mutex);
        if (Window* w = GetLocked(hwnd)) {
            w->internalPaint = true;
            MarkPaintLocked(*w);
        }
    }
    if (flags & RDW_VALIDATE) {
        Validate(hwnd, rect);
    }
    if (flags & RDW_NOERASE) {
        std::lock_guard lock(m_mutex);
        if (Window* w = GetLocked(hwnd)) {
            w->erase = false;
        }
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        UpdateNow(hwnd, !(flags & RDW_NOCHILDREN));
    }
    return true;
}

void WindowManager::UpdateNow(HWND hwnd, bool children)
{
    bool needs = false;
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            return;
        }
        needs = (!w->update.Empty() || w->internalPaint) && IsVisible(hwnd);
    }
    if (needs && ThreadOf(hwnd) == CurrentThread()) {
        Call(hwnd, WM_PAINT, 0, 0);
    }
    if (children) {
        for (HWND c : ChildrenOf(hwnd)) {
            UpdateNow(c, true);
        }
    }
}

void WindowManager::PaintFrame(HWND hwnd)
{
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w || w->insets.left + w->insets.top + w->insets.right + w->insets.bottom == 0) {
            return;
        }
        if (w->thread != CurrentThread()) {
            w->framePaint = true;                // the owner paints it with its next BeginPaint
            return;
        }
        w->framePaint = false;
    }
    if (IsVisible(hwnd)) {
        Call(hwnd, WM_NCPAINT, 1, 0);
        return;
    }
    // Hidden, or inside a hidden parent: the frame is painted when the window is next painted, as when
    // showing the parent paints its children.
    std::lock_guard lock(m_mutex);
    if (Window* w = GetLocked(hwnd)) {
        w->framePaint = true;
    }
}

RECT WindowManager::RectInSurface(HWND hwnd, bool client) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    if (!w) {
        return {};
    }
    const RECT rootRect = WindowRectScreen(Root(hwnd));
    const RECT mine = WindowRectScreen(hwnd);
    RECT r { mine.left - rootRect.left, mine.top - rootRect.top, mine.right - rootRect.left,
             mine.bottom - rootRect.top };
    if (client) {
        r = { r.left + w->insets.left, r.top + w->insets.top, r.right - w->insets.right, r.bottom - w->insets.bottom };
        r.right = std::max(r.right, r.left);
        r.bottom = std::max(r.bottom, r.top);
    }
    return r;
}

std::shared_ptr<Surface> WindowManager::SurfaceOf(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* root = GetLocked(Root(hwnd));
    return root ? root->surface : nullptr;
}

std::shared_ptr<Journal> WindowManager::JournalOf(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* root = GetLocked(Root(hwnd));
    return root ? root->journal : nullptr;
}

namespace {

// The part of `hwnd` that drawing may touch, in its root's surface: its own area clipped by every ancestor's
// client area, less its visible children when it clips them.
Region VisibleInSurface(const WindowManager& wm, HWND hwnd, bool client)
{
    if (!wm.IsVisible(hwnd)) {
        return {};
    }
    Region area(wm.RectInSurface(hwnd, client));
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(hwnd);
    // A window region (window coordinates) limits drawing to the window's shape, its own and its ancestors'.
    auto clipToShape = [&](const Window* shaped) {
        if (!shaped || !shaped->windowRegion) {
            return;
        }
        const RECT at = wm.RectInSurface(shaped->handle, false);
        Region shape = *shaped->windowRegion;
        shape.Offset(at.left, at.top);
        Region inside;
        Region::Combine(area, shape, RGN_AND, inside);
        area = std::move(inside);
    };
    clipToShape(w);
    for (const Window* a = w && w->IsChild() ? wm.GetLocked(w->parent) : nullptr; a;
         a = a->IsChild() ? wm.GetLocked(a->parent) : nullptr) {
        area = area.Intersect(wm.RectInSurface(a->handle, true));
        clipToShape(a);
    }
    if (w && (w->style & WS_CLIPCHILDREN)) {
        for (HWND c : w->children) {
            const Window* cw = wm.GetLocked(c);
            if (cw && (cw->style & WS_VISIBLE)) {
                Region rest;
                Region::Combine(area, Region(wm.RectInSurface(c, false)), RGN_DIFF, rest);
                area = std::move(rest);
            }
        }
    }
    return area;
}

}  // namespace

HDC WindowManager::GetDc(HWND hwnd, bool wholeWindow)
{
    Gdi& gdi = Graphics();
    if (hwnd == nullptr) {
        std::lock_guard g(gdi.Mutex());
        return gdi.CreateScreenDc();
    }
    std::shared_ptr<Surface> surface = SurfaceOf(hwnd);
    if (!surface) {
        SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const RECT where = RectInSurface(hwnd, !wholeWindow);
    const Region visible = VisibleInSurface(*this, hwnd, !wholeWindow);
    std::shared_ptr<Journal> journal = JournalOf(hwnd);
    std::lock_guard g(gdi.Mutex());              // GDI's lock is taken after, never before, the manager's
    return gdi.CreateSurfaceDc(surface, { where.left, where.top }, visible, std::move(journal));
}

bool WindowManager::ReleaseDc(HWND, HDC hdc)
{
    Gdi& gdi = Graphics();
    std::lock_guard g(gdi.Mutex());
    return gdi.DeleteDc(hdc);
}

HDC WindowManager::BeginPaint(HWND hwnd, PAINTSTRUCT* paint)
{
    if (paint == nullptr) {
        SetWindowError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *paint = {};
    Region update;
    bool erase = false;
    bool frame = false;
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        update = std::move(w->update);
        w->update = {};
        frame = std::exchange(w->framePaint, false);
        erase = w->erase;
        w->erase = false;
        w->internalPaint = false;
        MarkPaintLocked(*w);
    }
    if (frame) {
        Send(hwnd, WM_NCPAINT, 1, 0);
    }
    std::shared_ptr<Surface> surface = SurfaceOf(hwnd);
    const RECT where = RectInSurface(hwnd, true);
    Region visible = update;
    visible.Offset(where.left, where.top);
    Region clipped;
    Region::Combine(visible, VisibleInSurface(*this, hwnd, true), RGN_AND, clipped);
    HDC hdc = nullptr;
    {
        std::shared_ptr<Journal> journal = JournalOf(hwnd);
        Gdi& gdi = Graphics();
        std::lock_guard g(gdi.Mutex());
        hdc = gdi.CreateSurfaceDc(surface, { where.left, where.top }, clipped, std::move(journal));
    }
    paint->hdc = hdc;
    paint->rcPaint = update.Box();
    paint->fErase = TRUE;
    if (erase) {
        paint->fErase = Send(hwnd, WM_ERASEBKGND, WPARAM(reinterpret_cast<ULONG_PTR>(hdc)), 0) == 0 ? TRUE : FALSE;
    }
    return hdc;
}

bool WindowManager::EndPaint(HWND hwnd, const PAINTSTRUCT* paint)
{
    return paint != nullptr && ReleaseDc(hwnd, paint->hdc);
}

bool WindowManager::GetUpdateRect(HWND hwnd, RECT* rect)
{
    std::lock_guard lock(m_mutex);
    Window* w = GetLocked(hwnd);
    if (!w) {
        return false;
    }
    if (rect) {
        *rect = w->update.Box();
    }
    return !w->update.Empty();
}

}  // namespace sim
