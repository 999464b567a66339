#include "user/gdi/device_context.h"

#include <algorithm>
#include <cstdlib>

#include "user/gdi/gdi.h"
#include "user/gdi/raster.h"

namespace sim {
namespace {

LONG MulDivRound(LONG a, LONG b, LONG c)
{
    if (c == 0) {
        return 0;
    }
    const int64_t num = int64_t(a) * b;
    const int64_t half = (c < 0 ? -int64_t(c) : int64_t(c)) / 2;
    const int64_t q = num >= 0 ? (num + half) / c : (num - half) / c;
    return LONG(q);
}

LONG PositiveMod(LONG a, LONG m) { return ((a % m) + m) % m; }

}  // namespace

DeviceContext::DeviceContext(Gdi& gdi, Kind kind, std::shared_ptr<Journal> journal)
    : m_gdi(gdi), m_kind(kind), m_journal(journal ? std::move(journal) : std::make_shared<Journal>())
{
    m_state.brushHandle = gdi.Stock(WHITE_BRUSH);
    m_state.brush = gdi.Get<BrushObject>(m_state.brushHandle);
    m_state.penHandle = gdi.Stock(BLACK_PEN);
    m_state.pen = gdi.Get<PenObject>(m_state.penHandle);
    m_state.fontHandle = gdi.Stock(SYSTEM_FONT);
    m_state.font = gdi.Get<FontObject>(m_state.fontHandle);
    if (kind == Kind::Memory) {
        m_state.bitmapHandle = gdi.DefaultBitmap();
        m_state.bitmap = gdi.Get<BitmapObject>(m_state.bitmapHandle);
    }
}

void DeviceContext::AttachSurface(std::shared_ptr<Surface> surface, POINT origin, const Region& visible)
{
    m_surface = std::move(surface);
    m_origin = origin;
    m_visible = visible;
}

Surface* DeviceContext::Target() const
{
    if (m_kind == Kind::Memory) {
        return m_state.bitmap ? m_state.bitmap->surface.get() : nullptr;
    }
    return m_surface.get();
}

Region DeviceContext::EffectiveClip() const
{
    const Surface* target = Target();
    if (target == nullptr) {
        return {};
    }
    Region area = m_kind == Kind::Memory ? Region(target->Bounds()) : m_visible.Intersect(target->Bounds());
    if (m_state.clip) {
        Region clip = *m_state.clip;
        clip.Offset(Origin().x, Origin().y);
        Region out;
        Region::Combine(area, clip, RGN_AND, out);
        return out;
    }
    return area;
}

HGDIOBJ DeviceContext::Select(HGDIOBJ handle)
{
    switch (m_gdi.TypeOf(handle)) {
    case OBJ_BITMAP: {
        auto bitmap = m_gdi.Get<BitmapObject>(handle);
        if (m_kind != Kind::Memory || (bitmap->selectedInto != nullptr && bitmap->selectedInto != m_self)) {
            return nullptr;
        }
        HGDIOBJ previous = m_state.bitmapHandle;
        if (m_state.bitmap) {
            m_state.bitmap->selectedInto = nullptr;
        }
        if (handle != m_gdi.DefaultBitmap()) {
            bitmap->selectedInto = m_self;
        }
        m_state.bitmapHandle = handle;
        m_state.bitmap = std::move(bitmap);
        return previous;
    }
    case OBJ_BRUSH: {
        HGDIOBJ previous = m_state.brushHandle;
        m_state.brushHandle = handle;
        m_state.brush = m_gdi.Get<BrushObject>(handle);
        return previous;
    }
    case OBJ_PEN: {
        HGDIOBJ previous = m_state.penHandle;
        m_state.penHandle = handle;
        m_state.pen = m_gdi.Get<PenObject>(handle);
        return previous;
    }
    case OBJ_FONT: {
        HGDIOBJ previous = m_state.fontHandle;
        m_state.fontHandle = handle;
        m_state.font = m_gdi.Get<FontObject>(handle);
        return previous;
    }
    case OBJ_REGION:
        m_state.clip = m_gdi.Get<RegionObject>(handle)->region;
        return reinterpret_cast<HGDIOBJ>(ULONG_PTR(m_state.clip->Type()));
    default:
        return nullptr;
    }
}

int DeviceContext::SaveState()
{
    m_saved.push_back(m_state);
    return int(m_saved.size());
}

bool DeviceContext::RestoreState(int level)
{
    const int count = int(m_saved.size());
    const int instance = level < 0 ? count + level + 1 : level;
    if (level == 0 || instance < 1 || instance > count) {
        return false;
    }
    DcState restored = m_saved[size_t(instance - 1)];
    m_saved.resize(size_t(instance - 1));
    if (m_state.bitmap != restored.bitmap) {
        if (m_state.bitmap) {
            m_state.bitmap->selectedInto = nullptr;
        }
        if (restored.bitmap && restored.bitmapHandle != m_gdi.DefaultBitmap()) {
            restored.bitmap->selectedInto = m_self;
        }
    }
    m_state = std::move(restored);
    return true;
}

POINT DeviceContext::ToDevice(POINT p) const
{
    const DcState& s = m_state;
    if (s.mapMode == MM_TEXT) {
        return { p.x - s.windowOrg.x + s.viewportOrg.x, p.y - s.windowOrg.y + s.viewportOrg.y };
    }
    return { MulDivRound(p.x - s.windowOrg.x, s.viewportExt.cx, s.windowExt.cx) + s.viewportOrg.x,
             MulDivRound(p.y - s.windowOrg.y, s.viewportExt.cy, s.windowExt.cy) + s.viewportOrg.y };
}

POINT DeviceContext::ToLogical(POINT p) const
{
    const DcState& s = m_state;
    if (s.mapMode == MM_TEXT) {
        return { p.x - s.viewportOrg.x + s.windowOrg.x, p.y - s.viewportOrg.y + s.windowOrg.y };
    }
    return { MulDivRound(p.x - s.viewportOrg.x, s.windowExt.cx, s.viewportExt.cx) + s.windowOrg.x,
             MulDivRound(p.y - s.viewportOrg.y, s.windowExt.cy, s.viewportExt.cy) + s.windowOrg.y };
}

POINT DeviceContext::ToSurface(POINT logical) const
{
    const POINT d = ToDevice(logical);
    return { d.x + Origin().x, d.y + Origin().y };
}

RECT DeviceContext::ToSurfaceRect(const RECT& r) const
{
    const POINT a = ToSurface({ r.left, r.top });
    const POINT b = ToSurface({ r.right, r.bottom });
    return { a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y };
}

LONG DeviceContext::ScaleX(LONG w) const
{
    return m_state.mapMode == MM_TEXT ? w : MulDivRound(w, m_state.viewportExt.cx, m_state.windowExt.cx);
}

LONG DeviceContext::ScaleY(LONG h) const
{
    return m_state.mapMode == MM_TEXT ? h : MulDivRound(h, m_state.viewportExt.cy, m_state.windowExt.cy);
}

LONG DeviceContext::UnscaleX(LONG w) const
{
    if (m_state.mapMode == MM_TEXT || m_state.viewportExt.cx == 0) {
        return w;
    }
    return std::abs(MulDivRound(w, m_state.windowExt.cx, m_state.viewportExt.cx));
}

LONG DeviceContext::UnscaleY(LONG h) const
{
    if (m_state.mapMode == MM_TEXT || m_state.viewportExt.cy == 0) {
        return h;
    }
    return std::abs(MulDivRound(h, m_state.windowExt.cy, m_state.viewportExt.cy));
}

int DeviceContext::SetMapMode(int mode)
{
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) {
        return 0;
    }
    const int previous = m_state.mapMode;
    m_state.mapMode = mode;
    const LONG dpi = m_gdi.Dpi();
    auto metric = [&](LONG unitsPerInch) {
        m_state.windowExt = { unitsPerInch, unitsPerInch };
        m_state.viewportExt = { dpi, -dpi };
    };
    switch (mode) {
    case MM_TEXT:
        m_state.windowExt = { 1, 1 };
        m_state.viewportExt = { 1, 1 };
        break;
    case MM_LOMETRIC: metric(254); break;
    case MM_HIMETRIC: metric(2540); break;
    case MM_LOENGLISH: metric(100); break;
    case MM_HIENGLISH: metric(1000); break;
    case MM_TWIPS: metric(1440); break;
    case MM_ISOTROPIC: FixIsotropic(); break;
    default: break;
    }
    return previous;
}

void DeviceContext::FixIsotropic()
{
    if (m_state.mapMode != MM_ISOTROPIC) {
        return;
    }
    SIZE& we = m_state.windowExt;
    SIZE& ve = m_state.viewportExt;
    const int64_t sx = std::llabs(int64_t(ve.cx)) * std::llabs(int64_t(we.cy));   // |vx/wx| vs |vy/wy|, cross-multiplied
    const int64_t sy = std::llabs(int64_t(ve.cy)) * std::llabs(int64_t(we.cx));
    if (sx > sy) {
        const LONG v = LONG(std::llabs(int64_t(we.cx) * ve.cy / (we.cy == 0 ? 1 : we.cy)));
        ve.cx = ve.cx < 0 ? -v : v;
    } else if (sy > sx) {
        const LONG v = LONG(std::llabs(int64_t(we.cy) * ve.cx / (we.cx == 0 ? 1 : we.cx)));
        ve.cy = ve.cy < 0 ? -v : v;
    }
}

COLORREF DeviceContext::BrushColor(const BrushObject& brush) const
{
    if (brush.sysColor >= 0) {
        return m_gdi.SysColor(brush.sysColor);
    }
    return brush.dcBrush ? m_state.dcBrushColor : brush.color;
}

COLORREF DeviceContext::PenColor() const
{
    if (m_state.pen == nullptr) {
        return 0;
    }
    return m_state.pen->dcPen ? m_state.dcPenColor : m_state.pen->color;
}

FontModel DeviceContext::Font() const
{
    const LOGFONTW logFont = m_state.font ? m_state.font->logFont : LOGFONTW {};
    // Heights and widths are logical units; the font is realised in device pixels.
    LOGFONTW device = logFont;
    if (m_state.mapMode != MM_TEXT) {
        const auto scale = [](LONG v, LONG viewport, LONG window) {
            const int64_t bound = int64_t(RealizedFont::kMaxPixelsPerEm) * std::max<int64_t>(1, std::llabs(window));
            const LONG clamped = LONG(std::clamp<int64_t>(v, -bound, bound));
            return window == 0 ? clamped : MulDivRound(clamped, std::abs(viewport), std::abs(window));
        };
        device.lfHeight = scale(logFont.lfHeight, m_state.viewportExt.cy, m_state.windowExt.cy);
        device.lfWidth = scale(logFont.lfWidth, m_state.viewportExt.cx, m_state.windowExt.cx);
    }
    return FontModel(logFont, m_gdi.Fonts().Realize(device));
}

DWORD DeviceContext::Realize(COLORREF color) const
{
    const Surface* target = Target();
    return target != nullptr && target->IsMono() ? NearestMono(color) : (color & 0xFFFFFF);
}

void DeviceContext::StretchRaster(LONG dx, LONG dy, LONG dw, LONG dh, const BlitSource* src, LONG sx, LONG sy,
                                  LONG sw, LONG sh, DWORD rop, std::optional<COLORREF> key,
                                  const BrushObject* brushOverride)
{
    Surface* target = Target();
    if (target == nullptr || dw == 0 || dh == 0) {
        return;
    }
    const bool usesSource = RopUsesSource(rop) || key.has_value();
    if (usesSource && (src == nullptr || sw == 0 || sh == 0)) {
        return;
    }
    const BrushObject* brush = brushOverride != nullptr ? brushOverride : m_state.brush.get();
    const bool usesPattern = RopUsesPattern(rop);
    if (usesPattern && (brush == nullptr || brush->style == BS_NULL)) {
        return;
    }
    bool mirrorX = false;
    bool mirrorY = false;
    if (dw < 0) { dx += dw; dw = -dw; mirrorX = !mirrorX; }
    if (dh < 0) { dy += dh; dh = -dh; mirrorY = !mirrorY; }
    if (!usesSource) { sw = dw; sh = dh; }
    if (sw < 0) { sx += sw; sw = -sw; mirrorX = !mirrorX; }
    if (sh < 0) { sy += sh; sh = -sh; mirrorY = !mirrorY; }

    const bool monoTarget = target->IsMono();
    const DWORD mask = monoTarget ? 1u : 0xFFFFFFu;
    const BYTE table = RopTable(rop);
    DWORD solid = 0;
    if (usesPattern && brush->style != BS_PATTERN) {
        solid = Realize(BrushColor(*brush));
    }
    auto patternAt = [&](LONG x, LONG y) -> DWORD {
        if (!usesPattern) {
            return 0;
        }
        if (brush->style != BS_PATTERN || !brush->pattern || brush->pattern->Width() == 0 || brush->pattern->Height() == 0) {
            return solid;
        }
        const Surface& p = *brush->pattern;
        const LONG px = PositiveMod(x - Origin().x - m_state.brushOrg.x, p.Width());
        const LONG py = PositiveMod(y - Origin().y - m_state.brushOrg.y, p.Height());
        if (p.IsMono()) {
            const DWORD bit = p.Get(px, py);
            return monoTarget ? bit : (bit ? m_state.bkColor : m_state.textColor);
        }
        return monoTarget ? NearestMono(p.Get(px, py)) : p.Get(px, py);
    };

    // HALFTONE averages the source pixels under each destination pixel (weighted by how much of each it
    // covers); the other modes, and monochrome or keyed copies, take the nearest source pixel.
    const bool average = usesSource && m_state.stretchMode == HALFTONE && !monoTarget && !src->Mono() &&
                         !key.has_value() && (sw != dw || sh != dh);
    auto averageAt = [&](LONG i, LONG j, COLORREF& out) {
        // Destination pixel i covers source units [i * sw, (i + 1) * sw) where one source pixel is dw units.
        uint64_t sum[3] {};
        uint64_t total = 0;
        const int64_t x0 = int64_t(i) * sw, x1 = x0 + sw;
        const int64_t y0 = int64_t(j) * sh, y1 = y0 + sh;
        for (int64_t v = y0 / dh; v * dh < y1; ++v) {
            const int64_t wy = std::min(y1, (v + 1) * dh) - std::max(y0, v * dh);
            const LONG srcY = sy + LONG(mirrorY ? sh - 1 - v : v);
            if (wy <= 0 || srcY < 0 || srcY >= src->Height()) {
                continue;
            }
            for (int64_t u = x0 / dw; u * dw < x1; ++u) {
                const int64_t wx = std::min(x1, (u + 1) * dw) - std::max(x0, u * dw);
                const LONG srcX = sx + LONG(mirrorX ? sw - 1 - u : u);
                if (wx <= 0 || srcX < 0 || srcX >= src->Width()) {
                    continue;
                }
                const COLORREF c = src->Color(srcX, srcY);
                const uint64_t w = uint64_t(wx) * uint64_t(wy);
                sum[0] += w * GetRValue(c);
                sum[1] += w * GetGValue(c);
                sum[2] += w * GetBValue(c);
                total += w;
            }
        }
        if (total == 0) {
            return false;
        }
        out = RGB(BYTE((sum[0] + total / 2) / total), BYTE((sum[1] + total / 2) / total),
                  BYTE((sum[2] + total / 2) / total));
        return true;
    };

    const RECT dstRect { dx, dy, dx + dw, dy + dh };
    const Region clip = EffectiveClip();
    for (const RECT& c : clip.Rects()) {
        const RECT area = RectIntersect(c, dstRect);
        for (LONG y = area.top; y < area.bottom; ++y) {
            LONG srcY = 0;
            if (average) {
                for (LONG x = area.left; x < area.right; ++x) {
                    COLORREF color;
                    if (averageAt(x - dx, y - dy, color)) {
                        target->Set(x, y, Rop3(table, patternAt(x, y), color, target->Get(x, y)) & mask);
                    }
                }
                continue;
            }
            if (usesSource) {
                const LONG j = LONG((int64_t(2 * (y - dy) + 1) * sh) / (2 * int64_t(dh)));
                srcY = sy + (mirrorY ? sh - 1 - j : j);
                if (srcY < 0 || srcY >= src->Height()) {
                    continue;
                }
            }
            for (LONG x = area.left; x < area.right; ++x) {
                DWORD s = 0;
                if (usesSource) {
                    const LONG i = LONG((int64_t(2 * (x - dx) + 1) * sw) / (2 * int64_t(dw)));
                    const LONG srcX = sx + (mirrorX ? sw - 1 - i : i);
                    if (srcX < 0 || srcX >= src->Width()) {
                        continue;
                    }
                    COLORREF color;
                    if (src->MonoFromDc()) {
                        const DWORD bit = src->Bit(srcX, srcY);
                        color = bit ? m_state.bkColor : m_state.textColor;
                        s = monoTarget ? bit : color;
                    } else {
                        color = src->Color(srcX, srcY);
                        if (monoTarget) {
                            s = src->Mono() ? src->Bit(srcX, srcY) : (color == src->BkColor() ? 1u : 0u);
                        } else {
                            s = color;
                        }
                    }
                    if (key && color == *key) {
                        continue;
                    }
                }
                const DWORD d = target->Get(x, y);
                target->Set(x, y, Rop3(table, patternAt(x, y), s, d) & mask);
            }
        }
    }
}

// A fill touches only the surface, so the rectangle is cut to it first: region data may carry rectangles
// wider or taller than a LONG can measure, whose width would overflow.
void DeviceContext::FillSurfaceRect(const RECT& r, const BrushObject& brush, DWORD rop)
{
    const Surface* target = Target();
    if (target == nullptr) {
        return;
    }
    const RECT area {
        std::max(std::min(r.left, r.right), LONG(0)), std::max(std::min(r.top, r.bottom), LONG(0)),
        std::min(std::max(r.left, r.right), target->Width()), std::min(std::max(r.top, r.bottom), target->Height()),
    };
    if (area.left >= area.right || area.top >= area.bottom) {
        return;
    }
    StretchRaster(area.left, area.top, area.right - area.left, area.bottom - area.top, nullptr, 0, 0, 0, 0, rop,
                  std::nullopt, &brush);
}

void DeviceContext::FillSurfaceColor(const RECT& r, COLORREF color)
{
    BrushObject brush;
    brush.color = color;
    FillSurfaceRect(r, brush);
}

void DeviceContext::PlotRop2(LONG x, LONG y, COLORREF color, const Region& clip)
{
    Surface* target = Target();
    if (target == nullptr || !target->Contains(x, y) || !clip.Contains(x, y)) {
        return;
    }
    const DWORD mask = target->IsMono() ? 1u : 0xFFFFFFu;
    target->Set(x, y, Rop2(m_state.rop2, Realize(color), target->Get(x, y)) & mask);
}

}  // namespace sim
