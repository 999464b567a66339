// Bitmaps, DIBs, block transfers and pixels.
#include <algorithm>
#include <cstring>

#include "user/gdi/gdi_api.h"
#include "user/gdi/gdi_internal.h"
#include "user/gdi/raster.h"

using namespace sim;
using namespace sim::detail;

namespace {

HBITMAP InsertBitmap(GdiCall& gdi, std::shared_ptr<Surface> surface, bool dibSection)
{
    auto body = std::make_shared<BitmapObject>();
    body->surface = std::move(surface);
    body->dibSection = dibSection;
    return reinterpret_cast<HBITMAP>(gdi->Insert(OBJ_BITMAP, body));
}

// Copies device-bitmap rows (top-down, WORD-aligned) into a surface.
void CopyDeviceBits(Surface& s, const BYTE* bits)
{
    const LONG rowBytes = ((s.Width() * s.BitsPerPixel() + 15) / 16) * 2;
    const LONG copy = std::min(rowBytes, s.Stride());
    for (LONG y = 0; y < s.Height(); ++y) {
        std::memcpy(s.Row(y), bits + size_t(y) * size_t(rowBytes), size_t(copy));
        if (s.BitsPerPixel() == 32) {
            for (LONG x = 0; x < s.Width(); ++x) {
                s.Row(y)[x * 4 + 3] = 0;
            }
        }
    }
}

void CopyDibInto(Surface& s, const DibView& dib, LONG firstScan, LONG lines)
{
    // Scan k counts up from the bottom of a bottom-up DIB and down from the top of a top-down one; the DIB and
    // the bitmap share that corner.
    const LONG w = std::min(s.Width(), dib.Width());
    for (LONG k = firstScan; k < firstScan + lines && k < dib.Height(); ++k) {
        const LONG y = dib.TopDown() ? k : dib.Height() - 1 - k;
        const LONG sy = dib.TopDown() ? k : s.Height() - 1 - k;
        if (sy < 0 || sy >= s.Height()) {
            continue;
        }
        for (LONG x = 0; x < w; ++x) {
            s.Set(x, sy, s.IsMono() ? NearestMono(dib.ColorAt(x, y)) : dib.ColorAt(x, y));
        }
    }
}

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    GdiCall gdi;
    if (!gdi || width < 0 || height < 0 || planes != 1) {
        return nullptr;
    }
    if (width == 0 || height == 0) {
        return gdi->DefaultBitmap();
    }
    const WORD bpp = bitsPerPixel == 1 ? 1 : bitsPerPixel == 24 ? 24 : 32;
    auto surface = std::make_shared<Surface>(width, height, bpp);
    if (bits != nullptr && (bitsPerPixel == 1 || bitsPerPixel == 24 || bitsPerPixel == 32)) {
        CopyDeviceBits(*surface, static_cast<const BYTE*>(bits));
    }
    return InsertBitmap(gdi, surface, false);
}

HBITMAP CreateBitmapIndirect(const BITMAP* bm)
{
    return bm != nullptr ? CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits) : nullptr;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || width < 0 || height < 0) {
        return nullptr;
    }
    if (width == 0 || height == 0) {
        return gdi->DefaultBitmap();
    }
    // A memory DC gives its selected bitmap's depth: the classic monochrome result for a fresh memory DC.
    const Surface* target = dc->Target();
    const WORD bpp = dc->GetKind() == DeviceContext::Kind::Memory && target != nullptr ? target->BitsPerPixel() : 32;
    return InsertBitmap(gdi, std::make_shared<Surface>(width, height, bpp), false);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    GdiCall gdi;
    if (bits != nullptr) {
        *bits = nullptr;
    }
    if (!gdi || info == nullptr || section != nullptr || usage != DIB_RGB_COLORS) {
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
        !Surface::SupportedDepth(h.biBitCount) || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) ||
        h.biWidth > 32768 || h.biHeight > 32768 || h.biHeight < -32768) {
        return nullptr;
    }
    auto surface = std::make_shared<Surface>(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biBitCount,
                                             h.biHeight > 0);
    if (h.biBitCount == 1) {
        const auto* colors = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + h.biSize);
        surface->SetMonoColors(RGB(colors[0].rgbRed, colors[0].rgbGreen, colors[0].rgbBlue),
                               RGB(colors[1].rgbRed, colors[1].rgbGreen, colors[1].rgbBlue));
    }
    if (bits != nullptr) {
        *bits = surface->Bits();
    }
    return InsertBitmap(gdi, surface, true);
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage)
{
    if (header == nullptr || header->biWidth <= 0 || header->biHeight == 0) {
        return nullptr;
    }
    HBITMAP bitmap = CreateCompatibleBitmap(hdc, header->biWidth, header->biHeight < 0 ? -header->biHeight : header->biHeight);
    if (bitmap != nullptr && (init & CBM_INIT) != 0 && bits != nullptr && info != nullptr) {
        SetDIBits(hdc, bitmap, 0, UINT(info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight),
                  bits, info, usage);
    }
    return bitmap;
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    GdiCall gdi;
    auto bm = ObjOf<BitmapObject>(gdi, bitmap);
    DibView dib;
    if (bm == nullptr || usage != DIB_RGB_COLORS || !DibView::FromInfo(info, bits, dib)) {
        return 0;
    }
    const LONG first = LONG(std::min<UINT>(start, UINT(dib.Height())));
    const LONG count = LONG(std::min<UINT>(lines, UINT(dib.Height() - first)));
    dib.SetFirstScan(first);
    CopyDibInto(*bm->surface, dib, first, count);
    return count;
}

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage)
{
    GdiCall gdi;
    auto bm = ObjOf<BitmapObject>(gdi, bitmap);
    if (DcOf(gdi, hdc) == nullptr || bm == nullptr || info == nullptr || usage != DIB_RGB_COLORS ||
        info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        return 0;
    }
    const Surface& s = *bm->surface;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (bits == nullptr && h.biBitCount == 0) {
        h.biWidth = s.Width();
        h.biHeight = s.Height();
        h.biPlanes = 1;
        h.biBitCount = s.BitsPerPixel();
        h.biCompression = BI_RGB;
        h.biSizeImage = DWORD(Surface::StrideFor(s.Width(), s.BitsPerPixel()) * s.Height());
        return s.Height();
    }
    if (!Surface::SupportedDepth(h.biBitCount) || h.biWidth <= 0 || h.biHeight == 0) {
        return 0;
    }
    const LONG outHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const LONG stride = Surface::StrideFor(h.biWidth, h.biBitCount);
    h.biSizeImage = DWORD(stride * outHeight);
    if (h.biBitCount == 1) {
        info->bmiColors[0] = { 0, 0, 0, 0 };
        reinterpret_cast<RGBQUAD*>(info->bmiColors)[1] = { 255, 255, 255, 0 };
    }
    if (bits == nullptr) {
        return outHeight;
    }
    // Scan k counts from the bottom of a bottom-up output and from the top of a top-down one; both
    // images share their bottom-left corner with the bitmap.
    const bool topDown = h.biHeight < 0;
    Surface out(h.biWidth, LONG(std::min<UINT>(lines, UINT(outHeight))), h.biBitCount, !topDown);
    int copied = 0;
    for (LONG k = LONG(start); k < LONG(start) + out.Height() && k < outHeight; ++k) {
        const LONG srcY = topDown ? k : s.Height() - 1 - k;
        const LONG outY = topDown ? k - LONG(start) : out.Height() - 1 - (k - LONG(start));
        if (srcY < 0 || srcY >= s.Height()) {
            continue;
        }
        for (LONG x = 0; x < h.biWidth && x < s.Width(); ++x) {
            const COLORREF c = s.ColorAt(x, srcY);
            out.Set(x, outY, h.biBitCount == 1 ? (c == 0xFFFFFF ? 1u : NearestMono(c)) : c);
        }
        ++copied;
    }
    std::memcpy(bits, out.Bits(), out.SizeBytes());
    return copied;
}

LONG GetBitmapBits(HBITMAP bitmap, LONG count, LPVOID bits)
{
    GdiCall gdi;
    auto bm = ObjOf<BitmapObject>(gdi, bitmap);
    if (bm == nullptr || count < 0) {
        return 0;
    }
    const Surface& s = *bm->surface;
    const LONG rowBytes = ((s.Width() * s.BitsPerPixel() + 15) / 16) * 2;
    const LONG total = rowBytes * s.Height();
    if (bits == nullptr) {
        return total;
    }
    LONG written = 0;
    for (LONG y = 0; y < s.Height() && written < count; ++y) {
        const LONG n = std::min(rowBytes, count - written);
        std::memcpy(static_cast<BYTE*>(bits) + written, s.Row(y), size_t(std::min(n, s.Stride())));
        written += n;
    }
    return written;
}

namespace {

// A blit between two DCs, with the source copied first when both draw on the same surface.
BOOL Blit(const char* call, HDC hdcDst, int x, int y, int cx, int cy, HDC hdcSrc, int xs, int ys, int cxs, int cys,
          DWORD rop, std::optional<COLORREF> key)
{
    GdiCall gdi;
    DeviceContext* dst = DcOf(gdi, hdcDst);
    if (dst == nullptr) {
        return FALSE;
    }
    const RECT dstRect = MakeRect(x, y, cx, cy);
    const POINT d = dst->ToSurface({ x, y });
    if (!RopUsesSource(rop) && !key) {
        dst->StretchRaster(d.x, d.y, dst->ScaleX(cx), dst->ScaleY(cy), nullptr, 0, 0, 0, 0, rop);
        Record(*dst, call, dstRect, {}, rop, dst->NullBrush() ? 0 : dst->BrushColor(*dst->State().brush));
        return TRUE;
    }
    DeviceContext* src = DcOf(gdi, hdcSrc);
    if (src == nullptr || src->Target() == nullptr) {
        return FALSE;
    }
    const Surface* surface = src->Target();
    Surface copy(0, 0, 1);
    if (surface == dst->Target()) {
        copy = *surface;
        surface = &copy;
    }
    const bool monoFromDc = src->GetKind() != DeviceContext::Kind::Memory || !src->State().bitmap ||
                            !src->State().bitmap->dibSection;
    const BlitSource source(*surface, src->State().bkColor, monoFromDc);
    const POINT s = src->ToSurface({ xs, ys });
    dst->StretchRaster(d.x, d.y, dst->ScaleX(cx), dst->ScaleY(cy), &source, s.x, s.y, src->ScaleX(cxs), src->ScaleY(cys),
                       rop, key);
    Record(*dst, call, dstRect, MakeRect(xs, ys, cxs, cys), rop, key.value_or(0));
    return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop)
{
    return Blit("BitBlt", dst, x, y, cx, cy, src, x1, y1, cx, cy, rop, std::nullopt);
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, DWORD rop)
{
    return Blit("StretchBlt", dst, x, y, cx, cy, src, xs, ys, cxs, cys, rop, std::nullopt);
}

BOOL PatBlt(HDC hdc, int x, int y, int cx, int cy, DWORD rop)
{
    if (RopUsesSource(rop)) {
        return FALSE;
    }
    return Blit("PatBlt", hdc, x, y, cx, cy, nullptr, 0, 0, 0, 0, rop, std::nullopt);
}

BOOL TransparentBlt(HDC dst, int xd, int yd, int cxd, int cyd, HDC src, int xs, int ys, int cxs, int cys,
                    UINT transparent)
{
    if (cxd <= 0 || cyd <= 0 || cxs <= 0 || cys <= 0) {
        return FALSE;
    }
    return Blit("TransparentBlt", dst, xd, yd, cxd, cyd, src, xs, ys, cxs, cys, SRCCOPY, COLORREF(transparent & 0xFFFFFF));
}

int StretchDIBits(HDC hdc, int xd, int yd, int cxd, int cyd, int xs, int ys, int cxs, int cys, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    DibView dib;
    if (dc == nullptr || usage != DIB_RGB_COLORS || !DibView::FromInfo(info, bits, dib)) {
        return 0;
    }
    // A bottom-up DIB's origin is its lower-left corner: the source rectangle is measured up from the bottom.
    bool flip = false;
    LONG top = ys;
    LONG height = cys;
    if (height < 0) {
        top += height;
        height = -height;
        flip = true;
    }
    if (!dib.TopDown()) {
        top = dib.Height() - top - height;
    }
    const BlitSource source(dib, dc->State().bkColor);
    const POINT d = dc->ToSurface({ xd, yd });
    dc->StretchRaster(d.x, d.y, dc->ScaleX(cxd), dc->ScaleY(cyd), &source, xs, flip ? top + height : top, cxs,
                      flip ? -height : height, rop);
    Record(*dc, "StretchDIBits", MakeRect(xd, yd, cxd, cyd), MakeRect(xs, ys, cxs, cys), rop);
    return height;
}

int SetDIBitsToDevice(HDC hdc, int xd, int yd, DWORD cx, DWORD cy, int xs, int ys, UINT startScan, UINT lines,
                      const void* bits, const BITMAPINFO* info, UINT usage)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    DibView dib;
    if (dc == nullptr || usage != DIB_RGB_COLORS || !DibView::FromInfo(info, bits, dib) || cx > 32768 || cy > 32768) {
        return 0;
    }
    Surface* target = dc->Target();
    if (target == nullptr) {
        return 0;
    }
    const LONG first = LONG(std::min<UINT>(startScan, UINT(dib.Height())));
    const LONG count = LONG(std::min<UINT>(lines, UINT(dib.Height() - first)));
    dib.SetFirstScan(first);
    const Region clip = dc->EffectiveClip();
    const POINT origin = dc->ToSurface({ xd, yd });
    for (LONG i = 0; i < LONG(cy); ++i) {
        // Scan lines count up from the bottom of a bottom-up DIB, down from the top of a top-down one.
        const LONG scan = dib.TopDown() ? ys + i : ys + LONG(cy) - 1 - i;
        if (scan < first || scan >= first + count) {
            continue;
        }
        const LONG rowTopDown = dib.TopDown() ? scan : dib.Height() - 1 - scan;
        for (LONG j = 0; j < LONG(cx); ++j) {
            const LONG sx = xs + j;
            const LONG px = origin.x + j;
            const LONG py = origin.y + i;
            if (sx < 0 || sx >= dib.Width() || !target->Contains(px, py) || !clip.Contains(px, py)) {
                continue;
            }
            target->Set(px, py, dc->Realize(dib.ColorAt(sx, rowTopDown)));
        }
    }
    Record(*dc, "SetDIBitsToDevice", MakeRect(xd, yd, LONG(cx), LONG(cy)), MakeRect(xs, ys, LONG(cx), LONG(cy)), SRCCOPY);
    return count;
}

BOOL AlphaBlend(HDC hdcDst, int xd, int yd, int cxd, int cyd, HDC hdcSrc, int xs, int ys, int cxs, int cys,
                BLENDFUNCTION blend)
{
    GdiCall gdi;
    DeviceContext* dst = DcOf(gdi, hdcDst);
    DeviceContext* src = DcOf(gdi, hdcSrc);
    if (dst == nullptr || src == nullptr || cxd <= 0 || cyd <= 0 || cxs <= 0 || cys <= 0 || blend.BlendOp != AC_SRC_OVER) {
        return FALSE;
    }
    Surface* target = dst->Target();
    const Surface* from = src->Target();
    if (target == nullptr || from == nullptr || target->IsMono()) {
        return FALSE;
    }
    const Region clip = dst->EffectiveClip();
    const POINT d = dst->ToSurface({ xd, yd });
    const POINT s = src->ToSurface({ xs, ys });
    const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0 && from->BitsPerPixel() == 32;
    for (LONG j = 0; j < cyd; ++j) {
        for (LONG i = 0; i < cxd; ++i) {
            const LONG sx = s.x + LONG((int64_t(2 * i + 1) * cxs) / (2 * int64_t(cxd)));
            const LONG sy = s.y + LONG((int64_t(2 * j + 1) * cys) / (2 * int64_t(cyd)));
            const LONG px = d.x + i;
            const LONG py = d.y + j;
            if (!from->Contains(sx, sy) || !target->Contains(px, py) || !clip.Contains(px, py)) {
                continue;
            }
            // Source colours of a per-pixel-alpha bitmap are premultiplied.
            const COLORREF sc = from->ColorAt(sx, sy);
            const COLORREF dc = target->Get(px, py);
            const int constant = blend.SourceConstantAlpha;
            const int alpha = perPixel ? from->Alpha(sx, sy) * constant / 255 : constant;
            auto mix = [&](int sv, int dv) {
                const int scaled = sv * constant / 255;
                return BYTE(std::min(255, scaled + dv * (255 - alpha) / 255));
            };
            const COLORREF out = perPixel ? RGB(mix(GetRValue(sc), GetRValue(dc)), mix(GetGValue(sc), GetGValue(dc)),
                                                mix(GetBValue(sc), GetBValue(dc)))
                                          : RGB(BYTE((GetRValue(sc) * alpha + GetRValue(dc) * (255 - alpha)) / 255),
                                                BYTE((GetGValue(sc) * alpha + GetGValue(dc) * (255 - alpha)) / 255),
                                                BYTE((GetBValue(sc) * alpha + GetBValue(dc) * (255 - alpha)) / 255));
            target->Set(px, py, out);
        }
    }
    Record(*dst, "AlphaBlend", MakeRect(xd, yd, cxd, cyd), MakeRect(xs, ys, cxs, cys), blend.SourceConstantAlpha);
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || dc->Target() == nullptr) {
        return CLR_INVALID;
    }
    const POINT p = dc->ToSurface({ x, y });
    if (!dc->EffectiveClip().Contains(p.x, p.y)) {
        return CLR_INVALID;
    }
    return dc->Target()->ColorAt(p.x, p.y);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    GdiCall gdi;
    DeviceContext* dc = DcOf(gdi, hdc);
    if (dc == nullptr || dc->Target() == nullptr) {
        return CLR_INVALID;
    }
    const POINT p = dc->ToSurface({ x, y });
    if (!dc->EffectiveClip().Contains(p.x, p.y)) {
        return CLR_INVALID;
    }
    dc->Target()->Set(p.x, p.y, dc->Realize(color));
    return dc->Target()->ColorAt(p.x, p.y);
}
