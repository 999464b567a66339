#include "user/window/window_snapshot.h"

#include "user/gdi/png_file.h"
#include "user/window/window.h"
#include "user/window/window_constants.h"

namespace sim {

bool SnapshotWindow(WindowManager& wm, HWND hwnd, Surface& out)
{
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(hwnd);
    if (!w || w->IsChild() || !w->surface) {
        return false;
    }
    const Surface& store = *w->surface;
    const LayeredAttributes layered = (w->exStyle & WS_EX_LAYERED) ? w->layered : LayeredAttributes {};
    const bool keyed = layered.set && (layered.flags & LWA_COLORKEY);
    const BYTE alpha = layered.set && (layered.flags & LWA_ALPHA) ? layered.alpha : BYTE(0xFF);
    Surface shot(store.Width(), store.Height(), 32);
    for (LONG y = 0; y < store.Height(); ++y) {
        for (LONG x = 0; x < store.Width(); ++x) {
            const COLORREF c = store.ColorAt(x, y);
            const bool inside = (!w->windowRegion || w->windowRegion->Contains(x, y)) && !(keyed && c == layered.key);
            shot.Set(x, y, c);
            shot.SetAlpha(x, y, inside ? alpha : BYTE(0));
        }
    }
    out = std::move(shot);
    return true;
}

bool WriteWindowPng(WindowManager& wm, HWND hwnd, const std::string& path)
{
    Surface shot(0, 0, 32);
    return SnapshotWindow(wm, hwnd, shot) && WritePngRgba(shot, path);
}

}  // namespace sim
