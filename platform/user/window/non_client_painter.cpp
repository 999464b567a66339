#include "user/window/non_client_painter.h"

#include <algorithm>
#include <string>

#include "user/gdi/gdi.h"
#include "user/gdi/gdi_api.h"
#include "user/resources/resource_api.h"
#include "user/window/non_client_layout.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"
#include "user/window/window_manager.h"

namespace sim {
namespace {

struct FrameState {
    NonClientLayout layout;
    bool active = false;
    bool maximized = false;
    LRESULT pressed = HTNOWHERE;
    std::u16string title;
    HICON icon = nullptr;
    DWORD exStyle = 0;
};

void Fill(HDC dc, RECT r, int color)
{
    if (r.right > r.left && r.bottom > r.top) {
        FillRect(dc, &r, GetSysColorBrush(color));
    }
}

// The ring between `outer` and `outer` deflated by `width`, in one colour.
void FillRing(HDC dc, RECT outer, LONG width, int color)
{
    Fill(dc, { outer.left, outer.top, outer.right, outer.top + width }, color);
    Fill(dc, { outer.left, outer.bottom - width, outer.right, outer.bottom }, color);
    Fill(dc, { outer.left, outer.top + width, outer.left + width, outer.bottom - width }, color);
    Fill(dc, { outer.right - width, outer.top + width, outer.right, outer.bottom - width }, color);
}

COLORREF Mix(COLORREF a, COLORREF b, LONG at, LONG span)
{
    auto channel = [&](int shift) {
        const LONG x = LONG((a >> shift) & 0xFF), y = LONG((b >> shift) & 0xFF);
        return COLORREF(x + (y - x) * at / std::max<LONG>(span, 1)) << shift;
    };
    return channel(0) | channel(8) | channel(16);
}

// The title bar's background: the caption colour on the left running into its gradient colour on the right,
// drawn once into a bitmap and copied, so the journal holds one copy rather than a fill per column.
void PaintCaptionBackground(HDC dc, const RECT& caption, bool active)
{
    const LONG w = caption.right - caption.left, h = caption.bottom - caption.top;
    if (w <= 0 || h <= 0) {
        return;
    }
    const COLORREF from = GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    const COLORREF to = GetSysColor(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        Fill(dc, caption, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
        return;
    }
    auto* pixels = static_cast<DWORD*>(bits);
    for (LONG x = 0; x < w; ++x) {
        const COLORREF c = Mix(from, to, x, w - 1);
        const DWORD bgr = (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c);
        for (LONG y = 0; y < h; ++y) {
            pixels[size_t(y) * size_t(w) + size_t(x)] = bgr;
        }
    }
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(dc, caption.left, caption.top, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bitmap);
}

void PaintTitle(HDC dc, const FrameState& s, LONG left, LONG right, UINT dpi)
{
    const NonClientLayout& l = s.layout;
    if (s.title.empty() || right <= left) {
        return;
    }
    LOGFONTW lf {};
    lf.lfHeight = -LONG((9 * dpi + 36) / 72);
    lf.lfWeight = FW_BOLD;
    const std::u16string_view face = u"Segoe UI";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    if (l.small) {
        lf.lfHeight = -LONG((8 * dpi + 36) / 72);
    }
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(s.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT r { left, l.caption.top, right, l.caption.bottom };
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(s.title.c_str()), int(s.title.size()), &r,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    DeleteObject(font);
}

void PaintBox(HDC dc, RECT box, UINT glyph, bool pushed, bool enabled)
{
    DrawFrameControl(dc, &box, DFC_CAPTION, glyph | (pushed ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
}

}  // namespace

void PaintNonClient(WindowManager& wm, HWND hwnd)
{
    FrameState s;
    {
        std::lock_guard lock(wm.Mutex());
        const Window* w = wm.GetLocked(hwnd);
        if (!w || w->insets.left + w->insets.top + w->insets.right + w->insets.bottom == 0) {
            return;
        }
        s.layout = LayoutNonClient(*w, wm.Metrics());
        s.active = w->captionActive;
        s.maximized = (w->style & WS_MAXIMIZE) != 0;
        s.pressed = w->pressedBox;
        s.title = w->text;
        s.exStyle = w->exStyle;
        s.icon = w->smallIcon ? w->smallIcon : w->bigIcon;
        if (!s.icon && w->windowClass) {
            s.icon = w->windowClass->smallIcon ? w->windowClass->smallIcon : w->windowClass->icon;
        }
    }
    if (!s.icon && s.layout.hasIcon) {
        s.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION));   // the system's application icon
    }
    if (!wm.IsVisible(hwnd)) {
        return;
    }
    HDC dc = wm.GetDc(hwnd, true);
    if (!dc) {
        return;
    }
    const NonClientLayout& l = s.layout;
    const RECT whole { 0, 0, l.size.cx, l.size.cy };
    // The frame: a raised edge with the face inside it; a sizing frame shows its border colour between.
    if (l.frame == 1) {
        FillRing(dc, whole, 1, COLOR_WINDOWFRAME);
    } else if (l.frame >= 2) {
        RECT edge = whole;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
        RECT inner { 2, 2, whole.right - 2, whole.bottom - 2 };
        if (l.sizing && l.frame > 3) {
            FillRing(dc, inner, l.frame - 3, s.active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
            inner = { inner.left + l.frame - 3, inner.top + l.frame - 3, inner.right - (l.frame - 3),
                      inner.bottom - (l.frame - 3) };
            FillRing(dc, inner, 1, COLOR_BTNFACE);
        } else {
            FillRing(dc, inner, l.frame - 2, COLOR_BTNFACE);
        }
    }
    RECT rest { l.frame, l.frame, l.size.cx - l.frame, l.size.cy - l.frame };
    if (l.hasCaption) {
        PaintCaptionBackground(dc, l.caption, s.active);
        Fill(dc, { l.frame, l.caption.bottom, l.size.cx - l.frame, l.client.top }, COLOR_BTNFACE);
        rest.top = l.client.top;
        LONG titleLeft = l.caption.left + 4;
        if (l.hasIcon && s.icon) {
            const LONG side = 16;
            const LONG x = l.icon.left + 2, y = l.icon.top + (l.icon.bottom - l.icon.top - side) / 2;
            DrawIconEx(dc, x, y, s.icon, side, side, 0, nullptr, DI_NORMAL);
            titleLeft = x + side + 4;
        }
        LONG titleRight = l.caption.right - 2;
        if (l.hasClose) {
            titleRight = (l.hasMinMax ? l.minBox.left : l.closeBox.left) - 2;
            PaintBox(dc, l.closeBox, DFCS_CAPTIONCLOSE, s.pressed == HTCLOSE, true);
        }
        if (l.hasMinMax) {
            PaintBox(dc, l.maxBox, s.maximized ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX, s.pressed == HTMAXBUTTON,
                     l.maxEnabled);
            PaintBox(dc, l.minBox, DFCS_CAPTIONMIN, s.pressed == HTMINBUTTON, l.minEnabled);
        }
        PaintTitle(dc, s, titleLeft, titleRight, UINT(wm.Graphics().Dpi()));
    }
    // Edges inside the frame, around the client area.
    RECT inside { rest.left, rest.top, rest.right, rest.bottom };
    if (s.exStyle & WS_EX_CLIENTEDGE) {
        DrawEdge(dc, &inside, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    }
    if (s.exStyle & WS_EX_STATICEDGE) {
        DrawEdge(dc, &inside, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    }
    wm.ReleaseDc(hwnd, dc);
}

}  // namespace sim
