#include "user/gdi/gdiplus_api.h"

#include <algorithm>
#include <optional>

#include "user/gdi/device_context.h"
#include "user/gdi/gdi_binding.h"

struct GpGraphics {
    HDC hdc;
};
struct GpImage {
    std::shared_ptr<sim::Surface> pixels;        // a copy taken when the image was made, as GDI+ does
};
struct GpImageAttributes {
    std::optional<ColorMatrix> matrix;
};

using namespace sim;

namespace {

bool Started(GdiCall& gdi) { return gdi && gdi->GdiplusUsers() > 0; }

BYTE Clamp(float v) { return BYTE(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*)
{
    GdiCall gdi;
    if (!gdi || token == nullptr || input == nullptr || input->GdiplusVersion < 1 || input->GdiplusVersion > 3) {
        return InvalidParameter;
    }
    *token = gdi->GdiplusStartup();
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token)
{
    GdiCall gdi;
    if (gdi) {
        gdi->GdiplusShutdown(token);
    }
}

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics)
{
    GdiCall gdi;
    if (!Started(gdi)) {
        return GdiplusNotInitialized;
    }
    if (graphics == nullptr || gdi->Dc(hdc) == nullptr) {
        return InvalidParameter;
    }
    *graphics = new GpGraphics { hdc };
    return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics)
{
    if (graphics == nullptr) {
        return InvalidParameter;
    }
    delete graphics;
    return Ok;
}

GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE, GpBitmap** image)
{
    GdiCall gdi;
    if (!Started(gdi)) {
        return GdiplusNotInitialized;
    }
    auto bm = gdi->Get<BitmapObject>(bitmap);
    if (bm == nullptr || image == nullptr) {
        return InvalidParameter;
    }
    *image = new GpImage { std::make_shared<Surface>(*bm->surface) };
    return Ok;
}

GpStatus GdipDisposeImage(GpImage* image)
{
    if (image == nullptr) {
        return InvalidParameter;
    }
    delete image;
    return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width)
{
    if (image == nullptr || width == nullptr) {
        return InvalidParameter;
    }
    *width = UINT(image->pixels->Width());
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height)
{
    if (image == nullptr || height == nullptr) {
        return InvalidParameter;
    }
    *height = UINT(image->pixels->Height());
    return Ok;
}

GpStatus GdipCreateImageAttributes(GpImageAttributes** attributes)
{
    GdiCall gdi;
    if (!Started(gdi)) {
        return GdiplusNotInitialized;
    }
    if (attributes == nullptr) {
        return InvalidParameter;
    }
    *attributes = new GpImageAttributes {};
    return Ok;
}

GpStatus GdipDisposeImageAttributes(GpImageAttributes* attributes)
{
    if (attributes == nullptr) {
        return InvalidParameter;
    }
    delete attributes;
    return Ok;
}

GpStatus GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType, BOOL enable,
                                           const ColorMatrix* colors, const ColorMatrix*, ColorMatrixFlags)
{
    if (attributes == nullptr || (enable && colors == nullptr)) {
        return InvalidParameter;
    }
    attributes->matrix = enable ? std::optional<ColorMatrix>(*colors) : std::nullopt;
    return Ok;
}

GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstX, INT dstY, INT dstWidth, INT dstHeight,
                                INT srcX, INT srcY, INT srcWidth, INT srcHeight, GpUnit srcUnit,
                                const GpImageAttributes* attributes, void*, void*)
{
    GdiCall gdi;
    if (!Started(gdi)) {
        return GdiplusNotInitialized;
    }
    if (graphics == nullptr || image == nullptr || srcUnit != UnitPixel || dstWidth <= 0 || dstHeight <= 0 ||
        srcWidth <= 0 || srcHeight <= 0) {
        return InvalidParameter;
    }
    DeviceContext* dc = gdi->Dc(graphics->hdc);
    if (dc == nullptr || dc->Target() == nullptr) {
        return InvalidParameter;
    }
    Surface& target = *dc->Target();
    const Surface& src = *image->pixels;
    const Region clip = dc->EffectiveClip();
    const POINT at = dc->ToSurface({ dstX, dstY });
    const bool sourceAlpha = src.BitsPerPixel() == 32;
    for (INT j = 0; j < dstHeight; ++j) {
        for (INT i = 0; i < dstWidth; ++i) {
            const LONG sx = srcX + LONG((int64_t(2 * i + 1) * srcWidth) / (2 * int64_t(dstWidth)));
            const LONG sy = srcY + LONG((int64_t(2 * j + 1) * srcHeight) / (2 * int64_t(dstHeight)));
            const LONG tx = at.x + i, ty = at.y + j;
            if (!src.Contains(sx, sy) || !target.Contains(tx, ty) || !clip.Contains(tx, ty)) {
                continue;
            }
            const COLORREF c = src.ColorAt(sx, sy);
            // A bitmap made from an HBITMAP is opaque unless its pixels carry alpha.
            const BYTE storedAlpha = sourceAlpha ? src.Alpha(sx, sy) : 255;
            const float in[5] = { float(GetRValue(c)), float(GetGValue(c)), float(GetBValue(c)),
                                  float(storedAlpha == 0 ? 255 : storedAlpha), 255.0f };
            float out[4] = { in[0], in[1], in[2], in[3] };
            if (attributes != nullptr && attributes->matrix) {
                const auto& m = attributes->matrix->m;
                for (int k = 0; k < 4; ++k) {
                    out[k] = in[0] * m[0][k] + in[1] * m[1][k] + in[2] * m[2][k] + in[3] * m[3][k] + in[4] * m[4][k];
                }
            }
            const float a = std::clamp(out[3], 0.0f, 255.0f) / 255.0f;
            const COLORREF d = target.ColorAt(tx, ty);
            const COLORREF blended = RGB(Clamp(out[0] * a + GetRValue(d) * (1 - a)), Clamp(out[1] * a + GetGValue(d) * (1 - a)),
                                         Clamp(out[2] * a + GetBValue(d) * (1 - a)));
            target.Set(tx, ty, dc->Realize(blended));
        }
    }
    dc->Record({ .call = "GdipDrawImageRectRectI", .dst = { dstX, dstY, dstX + dstWidth, dstY + dstHeight },
                 .src = { srcX, srcY, srcX + srcWidth, srcY + srcHeight }, .rop = 0, .clip = clip.Box() });
    return Ok;
}
