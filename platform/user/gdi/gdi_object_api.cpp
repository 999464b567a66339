// Device contexts, objects, attributes, mapping and clipping.
#include <algorithm>
#include <cstring>

#include "user/gdi/gdi_api.h"
#include "user/gdi/gdi_internal.h"

using namespace sim;
using namespace sim::detail;

HDC CreateCompatibleDC(HDC hdc)
{
    GdiCall gdi;
    if (!gdi || (hdc != nullptr && gdi->Dc(hdc) == nullptr)) {
        return nullptr;
    }
    return gdi->CreateMemoryDc();
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const void*)
{
    GdiCall gdi;
    if (!gdi || driver == nullptr || std::u16string_view(driver) != u"DISPLAY") {
        return nullptr;
    }
    return gdi->CreateScreenDc();
}

BOOL DeleteDC(HDC hdc)
{
    GdiCall gdi;
    return gdi && gdi->DeleteDc(hdc);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || gdi->TypeOf(object) == 0) {
        return nullptr;
    }
    return dc->Select(object);
}

BOOL DeleteObject(HGDIOBJ object)
{
    GdiCall gdi;
    if (!gdi) {
        return FALSE;
    }
    const DWORD type = gdi->TypeOf(object);
    if (type == OBJ_DC || type == OBJ_MEMDC || type == kObjIcon) {
        return FALSE;
    }
    return gdi->Delete(object);
}

HGDIOBJ GetStockObject(int index)
{
    GdiCall gdi;
    return gdi ? gdi->Stock(index) : nullptr;
}

int GetObjectW(HANDLE object, int size, LPVOID buffer)
{
    GdiCall gdi;
    if (!gdi || size < 0) {
        return 0;
    }
    auto put = [&](const auto& record, int bytes) -> int {
        if (buffer == nullptr) {
            return bytes;
        }
        const int n = std::min(size, bytes);
        std::memcpy(buffer, &record, size_t(n));
        return n;
    };
    switch (gdi->TypeOf(AsObj(object))) {
    case OBJ_BITMAP: {
        auto bitmap = ObjOf<BitmapObject>(gdi, object);
        const Surface& s = *bitmap->surface;
        DIBSECTION ds {};
        ds.dsBm = { .bmType = 0, .bmWidth = s.Width(), .bmHeight = s.Height(),
                    .bmWidthBytes = bitmap->dibSection ? s.Stride() : ((s.Width() * s.BitsPerPixel() + 15) / 16) * 2,
                    .bmPlanes = 1, .bmBitsPixel = s.BitsPerPixel(),
                    .bmBits = bitmap->dibSection ? bitmap->surface->Bits() : nullptr };
        if (bitmap->dibSection && (buffer == nullptr || size >= int(sizeof(DIBSECTION)))) {
            ds.dsBmih = { .biSize = sizeof(BITMAPINFOHEADER), .biWidth = s.Width(),
                          .biHeight = s.BottomUp() ? s.Height() : -s.Height(), .biPlanes = 1,
                          .biBitCount = s.BitsPerPixel(), .biCompression = BI_RGB, .biSizeImage = DWORD(s.SizeBytes()) };
            return put(ds, int(sizeof(DIBSECTION)));
        }
        return put(ds.dsBm, int(sizeof(BITMAP)));
    }
    case OBJ_BRUSH: {
        auto brush = ObjOf<BrushObject>(gdi, object);
        LOGBRUSH lb { .lbStyle = brush->style, .lbColor = brush->sysColor >= 0 ? gdi->SysColor(brush->sysColor) : brush->color,
                      .lbHatch = brush->hatch };
        return put(lb, int(sizeof(LOGBRUSH)));
    }
    case OBJ_PEN: {
        auto pen = ObjOf<PenObject>(gdi, object);
        LOGPEN lp { .lopnStyle = UINT(pen->style), .lopnWidth = { pen->width, 0 }, .lopnColor = pen->color };
        return put(lp, int(sizeof(LOGPEN)));
    }
    case OBJ_FONT:
        return put(ObjOf<FontObject>(gdi, object)->logFont, int(sizeof(LOGFONTW)));
    default:
        return 0;
    }
}

DWORD GetObjectType(HGDIOBJ object)
{
    GdiCall gdi;
    const DWORD type = gdi ? gdi->TypeOf(object) : 0;
    return type == kObjIcon ? 0 : type;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return nullptr;
    }
    switch (type) {
    case OBJ_BITMAP: return dc->State().bitmapHandle;
    case OBJ_BRUSH: return dc->State().brushHandle;
    case OBJ_PEN: return dc->State().penHandle;
    case OBJ_FONT: return dc->State().fontHandle;
    default: return nullptr;
    }
}

int SaveDC(HDC hdc)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    return dc != nullptr ? dc->SaveState() : 0;
}

BOOL RestoreDC(HDC hdc, int saved)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    return dc != nullptr && dc->RestoreState(saved);
}

int GetDeviceCaps(HDC hdc, int index)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return 0;
    }
    const Surface& screen = *gdi->Screen();
    const LONG dpi = gdi->Dpi();
    switch (index) {
    case HORZRES: return screen.Width();
    case VERTRES: return screen.Height();
    case HORZSIZE: return LONG(screen.Width() * 254 / (dpi * 10));
    case VERTSIZE: return LONG(screen.Height() * 254 / (dpi * 10));
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
    default: return 0;
    }
}

DWORD GetSysColor(int index)
{
    GdiCall gdi;
    return gdi ? gdi->SysColor(index) : 0;
}

HBRUSH GetSysColorBrush(int index)
{
    GdiCall gdi;
    return gdi ? gdi->SysColorBrush(index) : nullptr;
}

namespace {

HBRUSH InsertBrush(GdiCall& gdi, std::shared_ptr<BrushObject> brush)
{
    return gdi ? reinterpret_cast<HBRUSH>(gdi->Insert(OBJ_BRUSH, std::move(brush))) : nullptr;
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF color)
{
    GdiCall gdi;
    auto brush = std::make_shared<BrushObject>();
    brush->color = color & 0xFFFFFF;
    return InsertBrush(gdi, brush);
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color)
{
    GdiCall gdi;
    auto brush = std::make_shared<BrushObject>();
    brush->style = BS_HATCHED;
    brush->color = color & 0xFFFFFF;
    brush->hatch = ULONG_PTR(hatch);
    return InsertBrush(gdi, brush);
}

HBRUSH CreatePatternBrush(HBITMAP bitmap)
{
    GdiCall gdi;
    auto source = ObjOf<BitmapObject>(gdi, bitmap);
    if (source == nullptr) {
        return nullptr;
    }
    auto brush = std::make_shared<BrushObject>();
    brush->style = BS_PATTERN;
    brush->pattern = std::make_shared<const Surface>(*source->surface);
    return InsertBrush(gdi, brush);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb)
{
    if (lb == nullptr) {
        return nullptr;
    }
    switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    case BS_NULL: return reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    default: return nullptr;
    }
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    GdiCall gdi;
    if (!gdi || style < PS_SOLID || style > PS_INSIDEFRAME) {
        return nullptr;
    }
    auto pen = std::make_shared<PenObject>();
    pen->style = style;
    pen->width = width < 1 ? 1 : width;
    pen->color = color & 0xFFFFFF;
    return reinterpret_cast<HPEN>(gdi->Insert(OBJ_PEN, pen));
}

HFONT CreateFontIndirectW(const LOGFONTW* logFont)
{
    GdiCall gdi;
    if (!gdi || logFont == nullptr) {
        return nullptr;
    }
    auto font = std::make_shared<FontObject>();
    font->logFont = *logFont;
    font->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    return reinterpret_cast<HFONT>(gdi->Insert(OBJ_FONT, font));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face)
{
    LOGFONTW lf { .lfHeight = height, .lfWidth = width, .lfEscapement = escapement, .lfOrientation = orientation,
                  .lfWeight = weight, .lfItalic = BYTE(italic), .lfUnderline = BYTE(underline),
                  .lfStrikeOut = BYTE(strikeOut), .lfCharSet = BYTE(charSet), .lfOutPrecision = BYTE(outPrecision),
                  .lfClipPrecision = BYTE(clipPrecision), .lfQuality = BYTE(quality),
                  .lfPitchAndFamily = BYTE(pitchAndFamily), .lfFaceName = {} };
    for (int i = 0; face != nullptr && face[i] != 0 && i < LF_FACESIZE - 1; ++i) {
        lf.lfFaceName[i] = face[i];
    }
    return CreateFontIndirectW(&lf);
}

// Attributes: each setter answers the previous value, or the documented failure value for a bad DC.
namespace {

template <class T, class F>
T WithDc(HDC hdc, T failure, F f)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    return dc != nullptr ? f(*dc) : failure;
}

template <class T>
T Exchange(T& field, T value)
{
    T previous = field;
    field = value;
    return previous;
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF c)
{
    return WithDc(hdc, CLR_INVALID, [&](DeviceContext& dc) { return Exchange(dc.State().textColor, c & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC hdc)
{
    return WithDc(hdc, CLR_INVALID, [](DeviceContext& dc) { return dc.State().textColor; });
}
COLORREF SetBkColor(HDC hdc, COLORREF c)
{
    return WithDc(hdc, CLR_INVALID, [&](DeviceContext& dc) { return Exchange(dc.State().bkColor, c & 0xFFFFFF); });
}
COLORREF GetBkColor(HDC hdc)
{
    return WithDc(hdc, CLR_INVALID, [](DeviceContext& dc) { return dc.State().bkColor; });
}
int SetBkMode(HDC hdc, int mode)
{
    if (mode != TRANSPARENT && mode != OPAQUE) {
        return 0;
    }
    return WithDc(hdc, 0, [&](DeviceContext& dc) { return Exchange(dc.State().bkMode, mode); });
}
int GetBkMode(HDC hdc)
{
    return WithDc(hdc, 0, [](DeviceContext& dc) { return dc.State().bkMode; });
}
int SetROP2(HDC hdc, int rop2)
{
    if (rop2 < R2_BLACK || rop2 > R2_WHITE) {
        return 0;
    }
    return WithDc(hdc, 0, [&](DeviceContext& dc) { return Exchange(dc.State().rop2, rop2); });
}
int GetROP2(HDC hdc)
{
    return WithDc(hdc, 0, [](DeviceContext& dc) { return dc.State().rop2; });
}
int SetStretchBltMode(HDC hdc, int mode)
{
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        return 0;
    }
    return WithDc(hdc, 0, [&](DeviceContext& dc) { return Exchange(dc.State().stretchMode, mode); });
}
int GetStretchBltMode(HDC hdc)
{
    return WithDc(hdc, 0, [](DeviceContext& dc) { return dc.State().stretchMode; });
}
UINT SetTextAlign(HDC hdc, UINT align)
{
    return WithDc(hdc, UINT(GDI_ERROR), [&](DeviceContext& dc) { return Exchange(dc.State().textAlign, align); });
}
UINT GetTextAlign(HDC hdc)
{
    return WithDc(hdc, UINT(GDI_ERROR), [](DeviceContext& dc) { return dc.State().textAlign; });
}
COLORREF SetDCBrushColor(HDC hdc, COLORREF c)
{
    return WithDc(hdc, CLR_INVALID, [&](DeviceContext& dc) { return Exchange(dc.State().dcBrushColor, c & 0xFFFFFF); });
}
COLORREF SetDCPenColor(HDC hdc, COLORREF c)
{
    return WithDc(hdc, CLR_INVALID, [&](DeviceContext& dc) { return Exchange(dc.State().dcPenColor, c & 0xFFFFFF); });
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT previous)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) {
        if (previous != nullptr) {
            *previous = dc.State().brushOrg;
        }
        dc.State().brushOrg = { x, y };
        return BOOL(TRUE);
    });
}

// Mapping.
int SetMapMode(HDC hdc, int mode)
{
    return WithDc(hdc, 0, [&](DeviceContext& dc) { return dc.SetMapMode(mode); });
}
int GetMapMode(HDC hdc)
{
    return WithDc(hdc, 0, [](DeviceContext& dc) { return dc.State().mapMode; });
}

namespace {

BOOL SetPoint(HDC hdc, POINT DcState::*field, POINT value, bool offset, LPPOINT previous)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) {
        POINT& p = dc.State().*field;
        if (previous != nullptr) {
            *previous = p;
        }
        p = offset ? POINT { p.x + value.x, p.y + value.y } : value;
        return BOOL(TRUE);
    });
}

// Extents change only in the two scalable modes; zero extents are refused.
BOOL SetExtent(HDC hdc, SIZE DcState::*field, SIZE value, LPSIZE previous)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) {
        SIZE& s = dc.State().*field;
        if (previous != nullptr) {
            *previous = s;
        }
        if (dc.State().mapMode != MM_ISOTROPIC && dc.State().mapMode != MM_ANISOTROPIC) {
            return BOOL(TRUE);
        }
        if (value.cx == 0 || value.cy == 0) {
            return BOOL(FALSE);
        }
        s = value;
        dc.FixIsotropic();
        return BOOL(TRUE);
    });
}

}  // namespace

BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT previous)
{
    return SetPoint(hdc, &DcState::windowOrg, { x, y }, false, previous);
}
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous)
{
    return SetPoint(hdc, &DcState::viewportOrg, { x, y }, false, previous);
}
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, LPPOINT previous)
{
    return SetPoint(hdc, &DcState::windowOrg, { dx, dy }, true, previous);
}
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT previous)
{
    return SetPoint(hdc, &DcState::viewportOrg, { dx, dy }, true, previous);
}
BOOL SetWindowExtEx(HDC hdc, int cx, int cy, LPSIZE previous)
{
    return SetExtent(hdc, &DcState::windowExt, { cx, cy }, previous);
}
BOOL SetViewportExtEx(HDC hdc, int cx, int cy, LPSIZE previous)
{
    return SetExtent(hdc, &DcState::viewportExt, { cx, cy }, previous);
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT p)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) { return p ? (*p = dc.State().windowOrg, TRUE) : FALSE; });
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT p)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) { return p ? (*p = dc.State().viewportOrg, TRUE) : FALSE; });
}
BOOL GetWindowExtEx(HDC hdc, LPSIZE s)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) { return s ? (*s = dc.State().windowExt, TRUE) : FALSE; });
}
BOOL GetViewportExtEx(HDC hdc, LPSIZE s)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) { return s ? (*s = dc.State().viewportExt, TRUE) : FALSE; });
}
BOOL LPtoDP(HDC hdc, LPPOINT points, int count)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) {
        for (int i = 0; points != nullptr && i < count; ++i) {
            points[i] = dc.ToDevice(points[i]);
        }
        return BOOL(points != nullptr || count == 0);
    });
}
BOOL DPtoLP(HDC hdc, LPPOINT points, int count)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) {
        for (int i = 0; points != nullptr && i < count; ++i) {
            points[i] = dc.ToLogical(points[i]);
        }
        return BOOL(points != nullptr || count == 0);
    });
}

// Clipping. The DC's clip region is kept in device coordinates; the whole target stands in for "no clip".
namespace {

Region DeviceArea(const DeviceContext& dc)
{
    const Surface* target = dc.Target();
    if (target == nullptr) {
        return {};
    }
    Region area(target->Bounds());
    area.Offset(-dc.Origin().x, -dc.Origin().y);
    return area;
}

int ClipType(const DeviceContext& dc) { return dc.EffectiveClip().Type(); }

int CombineClip(DeviceContext& dc, const Region& with, int mode)
{
    Region current = dc.State().clip ? *dc.State().clip : DeviceArea(dc);
    Region out;
    if (!Region::Combine(current, with, mode, out)) {
        return ERROR;
    }
    dc.State().clip = out;
    return ClipType(dc);
}

}  // namespace

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return ERROR;
    }
    if (region == nullptr) {
        if (mode != RGN_COPY) {
            return ERROR;
        }
        dc->State().clip.reset();
        return ClipType(*dc);
    }
    auto rgn = ObjOf<RegionObject>(gdi, region);
    if (rgn == nullptr) {
        return ERROR;
    }
    if (mode == RGN_COPY) {
        dc->State().clip = rgn->region;
        return ClipType(*dc);
    }
    return CombineClip(*dc, rgn->region, mode);
}

int SelectClipRgn(HDC hdc, HRGN region) { return ExtSelectClipRgn(hdc, region, RGN_COPY); }

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return ERROR;
    }
    const POINT a = dc->ToDevice({ left, top });
    const POINT b = dc->ToDevice({ right, bottom });
    return CombineClip(*dc, Region({ std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) }),
                       RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr) {
        return ERROR;
    }
    const POINT a = dc->ToDevice({ left, top });
    const POINT b = dc->ToDevice({ right, bottom });
    return CombineClip(*dc, Region({ std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) }),
                       RGN_DIFF);
}

int GetClipBox(HDC hdc, LPRECT rect)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || rect == nullptr) {
        return ERROR;
    }
    const Region clip = dc->EffectiveClip();
    RECT box = clip.Box();
    if (clip.Empty()) {
        *rect = {};
        return NULLREGION;
    }
    const POINT a = dc->ToLogical({ box.left - dc->Origin().x, box.top - dc->Origin().y });
    const POINT b = dc->ToLogical({ box.right - dc->Origin().x, box.bottom - dc->Origin().y });
    *rect = { std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) };
    return clip.Type();
}

int GetClipRgn(HDC hdc, HRGN region)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    auto rgn = ObjOf<RegionObject>(gdi, region);
    if (dc == nullptr || rgn == nullptr) {
        return -1;
    }
    if (!dc->State().clip) {
        return 0;
    }
    rgn->region = *dc->State().clip;
    return 1;
}

BOOL PtVisible(HDC hdc, int x, int y)
{
    return WithDc(hdc, BOOL(-1), [&](DeviceContext& dc) {
        const POINT p = dc.ToSurface({ x, y });
        return BOOL(dc.EffectiveClip().Contains(p.x, p.y));
    });
}

BOOL RectVisible(HDC hdc, const RECT* rect)
{
    return WithDc(hdc, BOOL(FALSE), [&](DeviceContext& dc) {
        return BOOL(rect != nullptr && dc.EffectiveClip().Intersects(dc.ToSurfaceRect(*rect)));
    });
}
