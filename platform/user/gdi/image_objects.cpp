#include "user/gdi/image_objects.h"

#include <cstring>

#include "user/gdi/raster.h"

namespace sim {

HBITMAP BitmapFromDib(Gdi& gdi, const DibView& dib, bool dibSection, LONG cx, LONG cy)
{
    const LONG w = cx > 0 ? cx : dib.Width();
    const LONG h = cy > 0 ? cy : dib.Height();
    WORD bpp = 32;
    if (dib.BitsPerPixel() == 1) {
        bpp = 1;
    } else if (dibSection) {
        bpp = dib.BitsPerPixel() == 32 ? 32 : 24;
    }
    auto surface = std::make_shared<Surface>(w, h, bpp, dibSection && !dib.TopDown());
    if (bpp == 1 && dib.Colors().size() >= 2) {
        const RGBQUAD a = dib.Colors()[0];
        const RGBQUAD b = dib.Colors()[1];
        if (dibSection) {
            surface->SetMonoColors(RGB(a.rgbRed, a.rgbGreen, a.rgbBlue), RGB(b.rgbRed, b.rgbGreen, b.rgbBlue));
        }
    }
    for (LONG y = 0; y < h; ++y) {
        const LONG sy = LONG((int64_t(2 * y + 1) * dib.Height()) / (2 * int64_t(h)));
        for (LONG x = 0; x < w; ++x) {
            const LONG sx = LONG((int64_t(2 * x + 1) * dib.Width()) / (2 * int64_t(w)));
            if (bpp == 1) {
                // A monochrome DIB section keeps indices; a device bitmap takes the nearer of black and white.
                surface->Set(x, y, dibSection ? dib.IndexAt(sx, sy) : NearestMono(dib.ColorAt(sx, sy)));
            } else {
                surface->Set(x, y, dib.ColorAt(sx, sy));
                if (bpp == 32 && dib.BitsPerPixel() == 32 && dibSection) {
                    surface->SetAlpha(x, y, BYTE(dib.Bits()[size_t(dib.TopDown() ? sy : dib.Height() - 1 - sy) * size_t(dib.Stride()) + size_t(sx) * 4 + 3]));
                }
            }
        }
    }
    auto body = std::make_shared<BitmapObject>();
    body->surface = std::move(surface);
    body->dibSection = dibSection;
    return reinterpret_cast<HBITMAP>(gdi.Insert(OBJ_BITMAP, body));
}

HICON IconFromImage(Gdi& gdi, std::span<const BYTE> image, bool cursor)
{
    POINT hotspot {};
    if (cursor) {
        if (image.size() < 4) {
            return nullptr;
        }
        WORD hx, hy;
        std::memcpy(&hx, image.data(), 2);
        std::memcpy(&hy, image.data() + 2, 2);
        hotspot = { hx, hy };
        image = image.subspan(4);
    }
    if (image.size() < sizeof(BITMAPINFOHEADER)) {
        return nullptr;
    }
    // The header states the height of colour and mask together; read the colour part as a DIB of half height.
    std::vector<BYTE> copy(image.begin(), image.end());
    BITMAPINFOHEADER header;
    std::memcpy(&header, copy.data(), sizeof(header));
    if (header.biHeight <= 0 || (header.biHeight & 1) != 0) {
        return nullptr;
    }
    const LONG h = header.biHeight / 2;
    header.biHeight = h;
    header.biSizeImage = 0;
    std::memcpy(copy.data(), &header, sizeof(header));
    DibView colour;
    if (!DibView::Parse(copy, colour)) {
        return nullptr;
    }
    const LONG w = colour.Width();
    const size_t colourBytes = DibView::ImageBytes(header);
    const size_t maskStride = size_t(((w + 31) / 32) * 4);
    const size_t maskOffset = header.biSize + DibView::ColorTableBytes(header) + colourBytes;
    if (maskOffset > copy.size() || maskStride * size_t(h) > copy.size() - maskOffset) {
        return nullptr;
    }
    auto icon = std::make_shared<IconObject>();
    icon->icon = !cursor;
    icon->hotspot = hotspot;
    icon->mask = std::make_shared<Surface>(w, h, 1);
    const bool mono = colour.BitsPerPixel() == 1;
    if (mono) {
        // A monochrome image stacks the AND mask over the XOR image in one 1-bit bitmap of twice the height.
        icon->mask = std::make_shared<Surface>(w, 2 * h, 1);
    } else {
        icon->color = std::make_shared<Surface>(w, h, 32);
    }
    for (LONG y = 0; y < h; ++y) {
        const BYTE* maskRow = copy.data() + maskOffset + size_t(h - 1 - y) * maskStride;
        for (LONG x = 0; x < w; ++x) {
            icon->mask->Set(x, y, (maskRow[x >> 3] >> (7 - (x & 7))) & 1u);
            if (mono) {
                icon->mask->Set(x, y + h, colour.IndexAt(x, y) ? 1u : 0u);
            } else {
                icon->color->Set(x, y, colour.ColorAt(x, y));
                if (colour.BitsPerPixel() == 32) {
                    const BYTE* row = colour.Bits() + size_t(h - 1 - y) * size_t(colour.Stride());
                    icon->color->SetAlpha(x, y, row[x * 4 + 3]);
                }
            }
        }
    }
    return reinterpret_cast<HICON>(gdi.Insert(kObjIcon, icon));
}

HICON StockIcon(Gdi& gdi, LONG size, COLORREF color, bool cursor)
{
    auto icon = std::make_shared<IconObject>();
    icon->icon = !cursor;
    icon->mask = std::make_shared<Surface>(size, size, 1);
    icon->color = std::make_shared<Surface>(size, size, 32);
    for (LONG y = 0; y < size; ++y) {
        for (LONG x = 0; x < size; ++x) {
            // A filled diamond; the corners stay transparent.
            const LONG d = (x < size / 2 ? size / 2 - x : x - size / 2) + (y < size / 2 ? size / 2 - y : y - size / 2);
            const bool inside = d <= size / 2;
            icon->mask->Set(x, y, inside ? 0u : 1u);
            icon->color->Set(x, y, inside ? color : 0u);
        }
    }
    return reinterpret_cast<HICON>(gdi.Insert(kObjIcon, icon));
}

}  // namespace sim
