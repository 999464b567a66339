// Lines, rectangles, edges, frame controls, state drawing and icons.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "user/gdi/gdi_api.h"
#include "user/gdi/gdi_internal.h"
#include "user/gdi/raster.h"
#include "user/gdi/text_painter.h"

using namespace sim;
using namespace sim::detail;

namespace {

// Bresenham from a to b, the end point left out as LineTo does.
void DrawLine(DeviceContext& dc, POINT a, POINT b, const Region& clip)
{
    if (dc.NullPen()) {
        return;
    }
    const PenObject& pen = *dc.State().pen;
    const COLORREF color = dc.PenColor();
    const LONG width = std::max<LONG>(1, dc.ScaleX(pen.width));
    LONG dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
    LONG dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
    LONG err = dx + dy;
    LONG x = a.x, y = a.y;
    int step = 0;
    while (x != b.x || y != b.y) {
        // Cosmetic patterns: dots one on one off, dashes six on two off.
        const bool on = pen.style == PS_DOT ? (step % 2 == 0) : pen.style == PS_DASH ? (step % 8 < 6) : true;
        if (on) {
            for (LONG oy = -(width - 1) / 2; oy <= width / 2; ++oy) {
                for (LONG ox = -(width - 1) / 2; ox <= width / 2; ++ox) {
                    dc.PlotRop2(x + ox, y + oy, color, clip);
                }
            }
        }
        ++step;
        const LONG e2 = 2 * err;
        if (e2 >= dy) { err += dy; x += sx; }
        if (e2 <= dx) { err += dx; y += sy; }
    }
}

std::shared_ptr<BrushObject> BrushArg(GdiCall& gdi, HBRUSH brush)
{
    // FillRect and friends accept a system colour index + 1 in place of a brush.
    const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(brush);
    if (value >= 1 && value <= ULONG_PTR(kSysColorCount)) {
        return gdi->Get<BrushObject>(gdi->SysColorBrush(int(value - 1)));
    }
    return ObjOf<BrushObject>(gdi, brush);
}

void SolidLine(DeviceContext& dc, const RECT& surfaceRect, COLORREF color) { dc.FillSurfaceColor(surfaceRect, color); }

}  // namespace

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return FALSE;
    }
    if (previous != nullptr) {
        *previous = dc->State().position;
    }
    dc->State().position = { x, y };
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return FALSE;
    }
    const POINT from = dc->State().position;
    DrawLine(*dc, dc->ToSurface(from), dc->ToSurface({ x, y }), dc->EffectiveClip());
    dc->State().position = { x, y };
    Record(*dc, "LineTo", { from.x, from.y, x, y }, {}, DWORD(dc->State().rop2), dc->PenColor());
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || points == nullptr || count < 2) {
        return FALSE;
    }
    const Region clip = dc->EffectiveClip();
    for (int i = 1; i < count; ++i) {
        DrawLine(*dc, dc->ToSurface(points[i - 1]), dc->ToSurface(points[i]), clip);
    }
    Record(*dc, "Polyline", { points[0].x, points[0].y, points[count - 1].x, points[count - 1].y }, {}, 0, dc->PenColor());
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return FALSE;
    }
    const RECT r = dc->ToSurfaceRect({ left, top, right, bottom });
    if (dc->NullPen()) {
        // Without an outline the interior still leaves out the right and bottom edges.
        if (!dc->NullBrush()) {
            dc->FillSurfaceRect({ r.left, r.top, r.right - 1, r.bottom - 1 }, *dc->State().brush);
        }
    } else {
        const LONG w = std::max<LONG>(1, dc->ScaleX(dc->State().pen->width));
        if (!dc->NullBrush()) {
            dc->FillSurfaceRect({ r.left + w, r.top + w, r.right - w, r.bottom - w }, *dc->State().brush);
        }
        const COLORREF pen = dc->PenColor();
        SolidLine(*dc, { r.left, r.top, r.right, r.top + w }, pen);
        SolidLine(*dc, { r.left, r.bottom - w, r.right, r.bottom }, pen);
        SolidLine(*dc, { r.left, r.top, r.left + w, r.bottom }, pen);
        SolidLine(*dc, { r.right - w, r.top, r.right, r.bottom }, pen);
    }
    Record(*dc, "Rectangle", { left, top, right, bottom }, {}, 0, dc->NullBrush() ? 0 : dc->BrushColor(*dc->State().brush));
    return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || rect == nullptr) {
        return 0;
    }
    auto b = BrushArg(gdi, brush);
    if (b == nullptr) {
        return 0;
    }
    dc->FillSurfaceRect(dc->ToSurfaceRect(*rect), *b);
    Record(*dc, "FillRect", *rect, {}, PATCOPY, b->style == BS_NULL ? 0 : dc->BrushColor(*b));
    return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || rect == nullptr) {
        return 0;
    }
    auto b = BrushArg(gdi, brush);
    if (b == nullptr) {
        return 0;
    }
    const RECT r = dc->ToSurfaceRect(*rect);
    if (!RectEmpty(r)) {
        dc->FillSurfaceRect({ r.left, r.top, r.right, r.top + 1 }, *b);
        dc->FillSurfaceRect({ r.left, r.bottom - 1, r.right, r.bottom }, *b);
        dc->FillSurfaceRect({ r.left, r.top, r.left + 1, r.bottom }, *b);
        dc->FillSurfaceRect({ r.right - 1, r.top, r.right, r.bottom }, *b);
    }
    Record(*dc, "FrameRect", *rect, {}, PATCOPY, dc->BrushColor(*b));
    return 1;
}

BOOL InvertRect(HDC hdc, const RECT* rect)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || rect == nullptr) {
        return FALSE;
    }
    const RECT r = dc->ToSurfaceRect(*rect);
    dc->StretchRaster(r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, 0, 0, 0, 0, DSTINVERT);
    Record(*dc, "InvertRect", *rect, {}, DSTINVERT);
    return TRUE;
}

namespace {

struct EdgeColors { int topLeft; int bottomRight; };

void DrawEdgeSurface(DeviceContext& dc, RECT& r, UINT edge, UINT flags)
{
    Gdi& gdi = dc.Owner();
    // Outer then inner ring; each ring is one pixel wide and the rectangle shrinks by it.
    const EdgeColors outer = (edge & BDR_RAISEDOUTER) ? EdgeColors { COLOR_3DLIGHT, COLOR_3DDKSHADOW }
                                                       : EdgeColors { COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT };
    const EdgeColors inner = (edge & BDR_RAISEDINNER) ? EdgeColors { COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW }
                                                       : EdgeColors { COLOR_3DDKSHADOW, COLOR_3DLIGHT };
    const bool hasOuter = (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) != 0;
    const bool hasInner = (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) != 0;
    auto ring = [&](EdgeColors colors, bool present, bool outerRing) {
        if (!present || RectEmpty(r)) {
            return;
        }
        COLORREF tl = gdi.SysColor(colors.topLeft);
        COLORREF br = gdi.SysColor(colors.bottomRight);
        if (flags & BF_MONO) {
            tl = br = gdi.SysColor(outerRing ? COLOR_WINDOWFRAME : COLOR_WINDOW);
        } else if (flags & BF_FLAT) {
            tl = br = gdi.SysColor(outerRing ? COLOR_BTNSHADOW : COLOR_BTNFACE);
        }
        if (flags & BF_TOP) {
            dc.FillSurfaceColor({ r.left, r.top, r.right, r.top + 1 }, tl);
        }
        if (flags & BF_LEFT) {
            dc.FillSurfaceColor({ r.left, r.top, r.left + 1, r.bottom }, tl);
        }
        if (flags & BF_BOTTOM) {
            dc.FillSurfaceColor({ r.left, r.bottom - 1, r.right, r.bottom }, br);
        }
        if (flags & BF_RIGHT) {
            dc.FillSurfaceColor({ r.right - 1, r.top, r.right, r.bottom }, br);
        }
        r.left += (flags & BF_LEFT) ? 1 : 0;
        r.top += (flags & BF_TOP) ? 1 : 0;
        r.right -= (flags & BF_RIGHT) ? 1 : 0;
        r.bottom -= (flags & BF_BOTTOM) ? 1 : 0;
    };
    ring(outer, hasOuter, true);
    ring(inner, hasInner, false);
    if ((flags & BF_MIDDLE) && !RectEmpty(r)) {
        dc.FillSurfaceColor(r, gdi.SysColor((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE));
    }
}

}  // namespace

BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || rect == nullptr) {
        return FALSE;
    }
    const RECT logical = *rect;
    RECT r = dc->ToSurfaceRect(*rect);
    const RECT before = r;
    DrawEdgeSurface(*dc, r, edge, flags);
    if (flags & BF_ADJUST) {
        rect->left += r.left - before.left;
        rect->top += r.top - before.top;
        rect->right += r.right - before.right;
        rect->bottom += r.bottom - before.bottom;
    }
    Record(*dc, "DrawEdge", logical, {}, (edge << 16) | (flags & 0xFFFF));
    return TRUE;
}

// Every other pixel of the border inverted, so a second call restores the pixels.
BOOL DrawFocusRect(HDC hdc, const RECT* rect)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || rect == nullptr || dc->Target() == nullptr) {
        return FALSE;
    }
    const RECT r = dc->ToSurfaceRect(*rect);
    Surface& s = *dc->Target();
    const Region clip = dc->EffectiveClip();
    const DWORD mask = s.IsMono() ? 1u : 0xFFFFFFu;
    auto invert = [&](LONG x, LONG y) {
        if (((x + y) & 1) == 0 && s.Contains(x, y) && clip.Contains(x, y)) {
            s.Set(x, y, ~s.Get(x, y) & mask);
        }
    };
    for (LONG x = r.left; x < r.right; ++x) {
        invert(x, r.top);
        if (r.bottom - 1 > r.top) {
            invert(x, r.bottom - 1);
        }
    }
    for (LONG y = r.top + 1; y < r.bottom - 1; ++y) {
        invert(r.left, y);
        if (r.right - 1 > r.left) {
            invert(r.right - 1, y);
        }
    }
    Record(*dc, "DrawFocusRect", *rect, {}, 0);
    return TRUE;
}

namespace {

// A radio button's round mark, `size` pixels square at `at` (surface coordinates): a sunken ring of two
// one-pixel circles, shadows on the upper left and lights on the lower right, around the window colour, and a
// round dot when checked. Pixels are whole, as the system draws its classic controls.
void DrawRadioMark(DeviceContext& dc, POINT at, LONG size, UINT state)
{
    Gdi& gdi = dc.Owner();
    const bool flat = (state & DFCS_FLAT) != 0;
    const bool inactive = (state & (DFCS_INACTIVE | DFCS_PUSHED)) != 0;
    const double centre = (size - 1) / 2.0;
    const double radius = size / 2.0;
    for (LONG y = 0; y < size; ++y) {
        for (LONG x = 0; x < size; ++x) {
            const double dx = x - centre, dy = y - centre;
            const double d = std::sqrt(dx * dx + dy * dy);
            const bool upperLeft = dx + dy < 0;
            int color = -1;
            if (d > radius - 0.2) {
                continue;                        // outside the ring: the control's background shows
            } else if (d > radius - 1.2) {
                color = flat ? COLOR_BTNSHADOW : upperLeft ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT;
            } else if (d > radius - 2.2) {
                color = flat ? (inactive ? COLOR_BTNFACE : COLOR_WINDOW) : upperLeft ? COLOR_3DDKSHADOW : COLOR_3DLIGHT;
            } else if ((state & DFCS_CHECKED) && d <= radius / 3.75) {
                color = (state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT;
            } else {
                color = inactive ? COLOR_BTNFACE : COLOR_WINDOW;
            }
            dc.FillSurfaceColor({ at.x + x, at.y + y, at.x + x + 1, at.y + y + 1 }, gdi.SysColor(color));
        }
    }
}

// A caption box's glyph, centred in `box` (surface coordinates) and one pixel down and right when pushed;
// a disabled one is embossed.
void DrawCaptionGlyph(DeviceContext& dc, const RECT& box, UINT kind, UINT state)
{
    const LONG w = box.right - box.left, h = box.bottom - box.top;
    const LONG g = std::max<LONG>(4, h * 4 / 7);
    const LONG push = (state & DFCS_PUSHED) ? 1 : 0;
    const LONG x0 = box.left + (w - g) / 2 + push, y0 = box.top + (h - g) / 2 + push;
    auto glyph = [&](LONG dx, COLORREF ink) {
        auto fill = [&](LONG l, LONG t, LONG rr, LONG b) { dc.FillSurfaceColor({ x0 + dx + l, y0 + dx + t, x0 + dx + rr, y0 + dx + b }, ink); };
        switch (kind) {
        case DFCS_CAPTIONCLOSE:
            for (LONG i = 0; i < g; ++i) {
                fill(i, i, i + 2, i + 1);             // two pixels wide, down to the right
                fill(g - 1 - i, i, g + 1 - i, i + 1);  // and down to the left
            }
            break;
        case DFCS_CAPTIONMIN:
            fill(1, g - 2, g - 2, g);
            break;
        case DFCS_CAPTIONMAX:
            fill(0, 0, g + 1, 2);
            fill(0, 2, 1, g + 1);
            fill(g, 2, g + 1, g + 1);
            fill(0, g, g + 1, g + 1);
            break;
        default: {
            // Restore: a window behind another, the front one hiding the back one's lines.
            const LONG s = g - 2;
            fill(3, 0, 3 + s, 2);
            fill(3 + s - 1, 2, 3 + s, s - 1);
            fill(s, s - 2, 3 + s, s - 1);
            fill(0, 3, s, 5);
            fill(0, 5, 1, 3 + s);
            fill(s - 1, 5, s, 3 + s);
            fill(0, 3 + s - 1, s, 3 + s);
            break;
        }
        }
    };
    if (state & DFCS_INACTIVE) {
        glyph(1, dc.Owner().SysColor(COLOR_BTNHIGHLIGHT));
        glyph(0, dc.Owner().SysColor(COLOR_BTNSHADOW));
    } else {
        glyph(0, dc.Owner().SysColor(COLOR_BTNTEXT));
    }
}

// The arrow of a scroll-bar or combo-box button: a solid triangle, 7 pixels at its base for a button of
// Windows' usual 17 pixels, centred (one pixel down and right while pushed), embossed when inactive.
void ScrollArrow(DeviceContext& dc, const RECT& r, UINT state)
{
    const UINT direction = (state & 0xFF) == DFCS_SCROLLCOMBOBOX ? DFCS_SCROLLDOWN : (state & 0xFF);
    if (direction > DFCS_SCROLLRIGHT) {
        return;
    }
    const LONG side = std::min(r.right - r.left, r.bottom - r.top);
    const LONG half = std::clamp<LONG>((side - 3) / 4, 1, 8);        // rows of the triangle less one
    const LONG shift = (state & DFCS_PUSHED) ? 1 : 0;
    const LONG cx = r.left + (r.right - r.left) / 2 + shift;
    const LONG cy = r.top + (r.bottom - r.top) / 2 + shift;
    auto triangle = [&](LONG offset, COLORREF color) {
        for (LONG i = 0; i <= half; ++i) {
            // Row i of the triangle, counted from its base: 2 * (half - i) + 1 pixels.
            const LONG from = -(half - i);
            const LONG to = half - i + 1;
            const LONG at = i - half / 2;
            switch (direction) {
            case DFCS_SCROLLUP:
                dc.FillSurfaceColor({ cx + from + offset, cy - at + offset, cx + to + offset, cy - at + 1 + offset }, color);
                break;
            case DFCS_SCROLLDOWN:
                dc.FillSurfaceColor({ cx + from + offset, cy + at + offset, cx + to + offset, cy + at + 1 + offset }, color);
                break;
            case DFCS_SCROLLLEFT:
                dc.FillSurfaceColor({ cx - at + offset, cy + from + offset, cx - at + 1 + offset, cy + to + offset }, color);
                break;
            default:
                dc.FillSurfaceColor({ cx + at + offset, cy + from + offset, cx + at + 1 + offset, cy + to + offset }, color);
                break;
            }
        }
    };
    if (state & DFCS_INACTIVE) {
        triangle(1, dc.Owner().SysColor(COLOR_BTNHIGHLIGHT));
        triangle(0, dc.Owner().SysColor(COLOR_BTNSHADOW));
    } else {
        triangle(0, dc.Owner().SysColor(COLOR_BTNTEXT));
    }
}

}  // namespace

BOOL DrawFrameControl(HDC hdc, LPRECT rect, UINT type, UINT state)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || rect == nullptr || type < DFC_CAPTION || type > DFC_BUTTON) {
        return FALSE;
    }
    RECT r = dc->ToSurfaceRect(*rect);
    const UINT kind = state & 0xFF;
    const UINT flat = (state & DFCS_FLAT) ? BF_FLAT : 0;
    if (type == DFC_BUTTON && (kind & DFCS_BUTTONRADIO)) {
        // A 12-pixel ring at the left, vertically centred, with a dot when checked.
        const LONG size = std::min<LONG>(12, std::min(r.right - r.left, r.bottom - r.top));
        const POINT at { r.left, r.top + (r.bottom - r.top - size) / 2 };
        DrawRadioMark(*dc, at, size, state);
    } else if (type == DFC_BUTTON && (kind == DFCS_BUTTONCHECK || kind == DFCS_BUTTON3STATE)) {
        // A 13-pixel box at the left, vertically centred, with a mark when checked.
        const LONG size = std::min<LONG>(13, std::min(r.right - r.left, r.bottom - r.top));
        RECT box { r.left, r.top + (r.bottom - r.top - size) / 2, r.left + size, 0 };
        box.bottom = box.top + size;
        const bool inactive = (state & (DFCS_INACTIVE | DFCS_PUSHED)) != 0;
        DrawEdgeSurface(*dc, box, EDGE_SUNKEN, BF_RECT | flat);
        dc->FillSurfaceColor(box, gdi->SysColor(inactive ? COLOR_BTNFACE : COLOR_WINDOW));
        if (state & DFCS_CHECKED) {
            const COLORREF mark = gdi->SysColor((state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
            const LONG w = box.right - box.left;
            for (LONG i = 0; i < w - 2; ++i) {
                // Down from the left third, then up to the right edge; two pixels thick.
                const LONG x = box.left + 1 + i;
                const LONG y = i < w / 3 ? box.top + w / 2 + i - 1 : box.top + w / 2 + w / 3 - 1 - (i - w / 3);
                dc->FillSurfaceColor({ x, y, x + 1, y + 2 }, mark);
            }
        }
    } else {
        const UINT edge = (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED;
        const RECT face = r;
        DrawEdgeSurface(*dc, r, edge, BF_RECT | BF_MIDDLE | flat);
        if (type == DFC_CAPTION && kind <= DFCS_CAPTIONRESTORE) {
            DrawCaptionGlyph(*dc, face, kind, state);
        } else if (type == DFC_SCROLL) {
            ScrollArrow(*dc, face, state);
        }
    }
    // The journal's operation field holds the control type in the high word and the state in the low word.
    Record(*dc, "DrawFrameControl", *rect, {}, (type << 16) | (state & 0xFFFF));
    return TRUE;
}

namespace {

// The embossed look of disabled images: the shape in the highlight colour one pixel down and right, then in
// the shadow colour in place.
void Emboss(DeviceContext& dc, POINT at, LONG cx, LONG cy, const std::function<bool(LONG, LONG)>& shape)
{
    const COLORREF highlight = dc.Owner().SysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = dc.Owner().SysColor(COLOR_BTNSHADOW);
    for (int pass = 0; pass < 2; ++pass) {
        const LONG offset = pass == 0 ? 1 : 0;
        for (LONG y = 0; y < cy; ++y) {
            for (LONG x = 0; x < cx; ++x) {
                if (shape(x, y)) {
                    dc.FillSurfaceColor({ at.x + x + offset, at.y + y + offset, at.x + x + offset + 1, at.y + y + offset + 1 },
                                        pass == 0 ? highlight : shadow);
                }
            }
        }
    }
}

BOOL DrawIconSurface(DeviceContext& dc, POINT at, const IconObject& icon, LONG cx, LONG cy, UINT flags);

}  // namespace

BOOL DrawStateW(HDC hdc, HBRUSH, DRAWSTATEPROC output, LPARAM data, WPARAM extra, int x, int y, int cx, int cy,
                UINT flags)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return FALSE;
    }
    const UINT type = flags & 0xF;
    const bool disabled = (flags & DSS_DISABLED) != 0;
    const POINT at = dc->ToSurface({ x, y });
    switch (type) {
    case DST_TEXT:
    case DST_PREFIXTEXT: {
        const auto* text = reinterpret_cast<LPCWSTR>(data);
        if (text == nullptr) {
            return FALSE;
        }
        const std::u16string_view view = extra == 0 ? std::u16string_view(text) : std::u16string_view(text, size_t(extra));
        const TextLine line = StripPrefix(view, type == DST_PREFIXTEXT);
        const FontModel font = dc->Font();
        const Region clip = dc->EffectiveClip();
        if (disabled) {
            PaintText(*dc, { at.x + 1, at.y + 1 }, line, font, gdi->SysColor(COLOR_BTNHIGHLIGHT), clip);
            PaintText(*dc, at, line, font, gdi->SysColor(COLOR_BTNSHADOW), clip);
        } else {
            PaintText(*dc, at, line, font, dc->State().textColor, clip);
        }
        if (cx == 0 || cy == 0) {
            cx = font.Extent(line.text);
            cy = font.Height();
        }
        break;
    }
    case DST_BITMAP: {
        auto bitmap = ObjOf<BitmapObject>(gdi, reinterpret_cast<HGDIOBJ>(data));
        if (bitmap == nullptr) {
            return FALSE;
        }
        const Surface& s = *bitmap->surface;
        cx = cx == 0 ? s.Width() : cx;
        cy = cy == 0 ? s.Height() : cy;
        if (disabled) {
            // The image's shape is every pixel that is not white.
            Emboss(*dc, at, std::min<LONG>(cx, s.Width()), std::min<LONG>(cy, s.Height()),
                   [&](LONG px, LONG py) { return s.ColorAt(px, py) != 0xFFFFFF; });
        } else {
            const BlitSource source(s, 0xFFFFFF, !bitmap->dibSection);
            dc->StretchRaster(at.x, at.y, std::min<LONG>(cx, s.Width()), std::min<LONG>(cy, s.Height()), &source, 0, 0,
                              std::min<LONG>(cx, s.Width()), std::min<LONG>(cy, s.Height()), SRCCOPY);
        }
        break;
    }
    case DST_ICON: {
        auto icon = ObjOf<IconObject>(gdi, reinterpret_cast<HGDIOBJ>(data));
        if (icon == nullptr) {
            return FALSE;
        }
        const Surface& mask = *icon->mask;
        cx = cx == 0 ? mask.Width() : cx;
        cy = cy == 0 ? (icon->color ? mask.Height() : mask.Height() / 2) : cy;
        if (disabled) {
            Emboss(*dc, at, std::min<LONG>(cx, mask.Width()), std::min<LONG>(cy, mask.Height()),
                   [&](LONG px, LONG py) { return mask.Get(px, py) == 0; });
        } else {
            DrawIconSurface(*dc, at, *icon, cx, cy, DI_NORMAL);
        }
        break;
    }
    case DST_COMPLEX: {
        if (output == nullptr) {
            return FALSE;
        }
        // The callback draws at 0, 0 of the DC; the viewport is moved to x, y for the call.
        const POINT saved = dc->State().viewportOrg;
        const POINT device = dc->ToDevice({ x, y });
        const POINT zero = dc->ToDevice({ 0, 0 });
        dc->State().viewportOrg = { saved.x + device.x - zero.x, saved.y + device.y - zero.y };
        output(hdc, data, extra, cx, cy);
        if (DeviceContext* still = DcOf(gdi, hdc)) {
            still->State().viewportOrg = saved;
        }
        break;
    }
    default:
        return FALSE;
    }
    Record(*dc, "DrawStateW", MakeRect(x, y, cx, cy), {}, flags);
    return TRUE;
}

HICON CreateIconIndirect(const ICONINFO* info)
{
    GdiCall gdi;
    if (!gdi || info == nullptr) {
        return nullptr;
    }
    auto mask = ObjOf<BitmapObject>(gdi, info->hbmMask);
    auto color = ObjOf<BitmapObject>(gdi, info->hbmColor);
    if (mask == nullptr || (info->hbmColor != nullptr && color == nullptr)) {
        return nullptr;
    }
    auto icon = std::make_shared<IconObject>();
    const Surface& m = *mask->surface;
    icon->mask = std::make_shared<Surface>(m.Width(), m.Height(), 1);
    for (LONG y = 0; y < m.Height(); ++y) {
        for (LONG x = 0; x < m.Width(); ++x) {
            icon->mask->Set(x, y, m.IsMono() ? m.Get(x, y) : NearestMono(m.ColorAt(x, y)));
        }
    }
    if (color != nullptr) {
        const Surface& c = *color->surface;
        icon->color = std::make_shared<Surface>(c.Width(), c.Height(), 32);
        for (LONG y = 0; y < c.Height(); ++y) {
            for (LONG x = 0; x < c.Width(); ++x) {
                icon->color->Set(x, y, c.ColorAt(x, y));
                icon->color->SetAlpha(x, y, c.BitsPerPixel() == 32 ? c.Alpha(x, y) : 0);
            }
        }
    }
    icon->icon = info->fIcon != 0;
    icon->hotspot = { LONG(info->xHotspot), LONG(info->yHotspot) };
    return reinterpret_cast<HICON>(gdi->Insert(kObjIcon, icon));
}

BOOL DestroyIcon(HICON icon)
{
    GdiCall gdi;
    return gdi && gdi->TypeOf(AsObj(icon)) == kObjIcon && gdi->Delete(AsObj(icon));
}

BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

BOOL GetIconInfo(HICON handle, ICONINFO* info)
{
    GdiCall gdi;
    auto icon = ObjOf<IconObject>(gdi, handle);
    if (icon == nullptr || info == nullptr) {
        return FALSE;
    }
    auto copy = [&](const std::shared_ptr<Surface>& s) -> HBITMAP {
        if (s == nullptr) {
            return nullptr;
        }
        auto body = std::make_shared<BitmapObject>();
        body->surface = std::make_shared<Surface>(*s);
        return reinterpret_cast<HBITMAP>(gdi->Insert(OBJ_BITMAP, body));
    };
    *info = { .fIcon = icon->icon ? 1 : 0, .xHotspot = DWORD(icon->hotspot.x), .yHotspot = DWORD(icon->hotspot.y),
              .hbmMask = copy(icon->mask), .hbmColor = copy(icon->color) };
    return TRUE;
}

// A new icon or cursor with the same images and hot spot; the copy is the caller's to destroy.
HICON CopyIcon(HICON handle)
{
    ICONINFO info {};
    if (!GetIconInfo(handle, &info)) {
        return nullptr;
    }
    HICON copy = CreateIconIndirect(&info);
    DeleteObject(info.hbmMask);
    if (info.hbmColor) {
        DeleteObject(info.hbmColor);
    }
    return copy;
}

namespace {

BOOL DrawIconSurface(DeviceContext& dc, POINT at, const IconObject& icon, LONG cx, LONG cy, UINT flags)
{
    Surface* target = dc.Target();
    if (target == nullptr) {
        return FALSE;
    }
    const Surface& mask = *icon.mask;
    const LONG w = mask.Width();
    const LONG h = icon.color ? mask.Height() : mask.Height() / 2;   // a monochrome icon stacks AND over XOR
    if (w <= 0 || h <= 0) {
        return FALSE;
    }
    cx = cx == 0 ? w : cx;
    cy = cy == 0 ? h : cy;
    bool alpha = false;
    for (LONG y = 0; icon.color && y < icon.color->Height() && !alpha; ++y) {
        for (LONG x = 0; x < icon.color->Width() && !alpha; ++x) {
            alpha = icon.color->Alpha(x, y) != 0;
        }
    }
    const Region clip = dc.EffectiveClip();
    const DWORD pixelMask = target->IsMono() ? 1u : 0xFFFFFFu;
    for (LONG j = 0; j < cy; ++j) {
        for (LONG i = 0; i < cx; ++i) {
            const LONG px = at.x + i, py = at.y + j;
            if (!target->Contains(px, py) || !clip.Contains(px, py)) {
                continue;
            }
            const LONG sx = LONG((int64_t(2 * i + 1) * w) / (2 * int64_t(cx)));
            const LONG sy = LONG((int64_t(2 * j + 1) * h) / (2 * int64_t(cy)));
            DWORD d = target->Get(px, py);
            const COLORREF image = icon.color ? icon.color->ColorAt(sx, sy) : (mask.Get(sx, sy + h) ? 0xFFFFFFu : 0u);
            if (alpha && (flags & DI_IMAGE)) {
                const int a = icon.color->Alpha(sx, sy);
                const COLORREF dcol = target->ColorAt(px, py);
                auto mix = [&](int s, int dv) { return BYTE((s * a + dv * (255 - a)) / 255); };
                target->Set(px, py, dc.Realize(RGB(mix(GetRValue(image), GetRValue(dcol)),
                                                   mix(GetGValue(image), GetGValue(dcol)),
                                                   mix(GetBValue(image), GetBValue(dcol)))));
                continue;
            }
            if (flags & DI_MASK) {
                d &= mask.Get(sx, sy) ? pixelMask : 0u;
            }
            if (flags & DI_IMAGE) {
                d = (flags & DI_MASK) ? (d ^ dc.Realize(image)) : dc.Realize(image);
            }
            target->Set(px, py, d & pixelMask);
        }
    }
    return TRUE;
}

}  // namespace

BOOL DrawIconEx(HDC hdc, int x, int y, HICON handle, int cx, int cy, UINT, HBRUSH, UINT flags)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    auto icon = ObjOf<IconObject>(gdi, handle);
    if (dc == nullptr || icon == nullptr) {
        return FALSE;
    }
    const BOOL ok = DrawIconSurface(*dc, dc->ToSurface({ x, y }), *icon, dc->ScaleX(cx), dc->ScaleY(cy),
                                    (flags & DI_NORMAL) == 0 ? DI_NORMAL : flags);
    Record(*dc, "DrawIconEx", MakeRect(x, y, cx, cy), {}, flags);
    return ok;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }
