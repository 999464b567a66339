#include "user/gdi/ole_picture.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "user/gdi/bmp_file.h"
#include "user/gdi/device_context.h"
#include "user/gdi/gdi_binding.h"
#include "user/gdi/gif_decoder.h"
#include "user/gdi/image_objects.h"
#include "user/gdi/jpeg_reader.h"

namespace sim {
namespace {

class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        const size_t n = std::min<size_t>(size, m_bytes.size() - std::min(m_position, m_bytes.size()));
        if (n > 0) {
            std::memcpy(buffer, m_bytes.data() + m_position, n);
        }
        m_position += n;
        if (read != nullptr) {
            *read = ULONG(n);
        }
        return n == size ? S_OK : S_FALSE;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        const int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(m_position) : int64_t(m_bytes.size());
        const int64_t target = base + move.QuadPart;
        if (origin > STREAM_SEEK_END || target < 0) {
            return E_INVALIDARG;
        }
        m_position = size_t(target);
        if (position != nullptr) {
            position->QuadPart = ULONGLONG(target);
        }
        return S_OK;
    }

private:
    std::vector<BYTE> m_bytes;
    size_t m_position = 0;
    std::atomic<ULONG> m_refs { 1 };
};

LONG MulDivRound(LONG a, LONG b, LONG c) { return LONG((int64_t(a) * b + (c / 2)) / c); }

class Picture final : public IPicture {
public:
    Picture(Gdi& gdi, HBITMAP bitmap, std::shared_ptr<Surface> mask) : m_gdi(gdi), m_bitmap(bitmap), m_mask(std::move(mask))
    {
        auto bm = gdi.Get<BitmapObject>(bitmap);
        m_width = bm->surface->Width();
        m_height = bm->surface->Height();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IPicture) {
            *object = static_cast<IPicture*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            {
                std::lock_guard lock(m_gdi.Mutex());
                m_gdi.Delete(m_bitmap);          // the bitmap belongs to the picture
            }
            delete this;
        }
        return left;
    }
    HRESULT get_Handle(OLE_HANDLE* handle) override
    {
        if (handle == nullptr) {
            return E_POINTER;
        }
        *handle = OLE_HANDLE(reinterpret_cast<ULONG_PTR>(m_bitmap));
        return S_OK;
    }
    HRESULT get_Type(SHORT* type) override
    {
        if (type == nullptr) {
            return E_POINTER;
        }
        *type = PICTYPE_BITMAP;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override
    {
        if (width == nullptr) {
            return E_POINTER;
        }
        *width = MulDivRound(m_width, 2540, m_gdi.Dpi());
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override
    {
        if (height == nullptr) {
            return E_POINTER;
        }
        *height = MulDivRound(m_height, 2540, m_gdi.Dpi());
        return S_OK;
    }
    HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                   OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override;

private:
    Gdi& m_gdi;
    HBITMAP m_bitmap;
    std::shared_ptr<Surface> m_mask;             // 1 where the picture is transparent; may be null
    LONG m_width = 0;
    LONG m_height = 0;
    std::atomic<ULONG> m_refs { 1 };
};

HRESULT Picture::Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                        OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT)
{
    std::lock_guard lock(m_gdi.Mutex());
    DeviceContext* dc = m_gdi.Dc(hdc);
    auto bitmap = m_gdi.Get<BitmapObject>(m_bitmap);
    if (dc == nullptr || bitmap == nullptr || dc->Target() == nullptr) {
        return E_INVALIDARG;
    }
    if (cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0) {
        return E_INVALIDARG;
    }
    // HIMETRIC runs up from the bottom edge: source y = ySrc there is pixel row height - px(ySrc) from the top,
    // and a negative extent goes down the picture.
    const LONG dpi = m_gdi.Dpi();
    auto px = [&](LONG himetric) { return LONG((int64_t(himetric) * dpi + (himetric >= 0 ? 1270 : -1270)) / 2540); };
    const LONG sx = px(xSrc);
    const LONG sw = px(cxSrc);
    const LONG sy = m_height - px(ySrc);
    const LONG sh = -px(cySrc);
    Surface& target = *dc->Target();
    const Surface& image = *bitmap->surface;
    const Region clip = dc->EffectiveClip();
    const POINT at = dc->ToSurface({ x, y });
    const LONG dw = dc->ScaleX(cx);
    const LONG dh = dc->ScaleY(cy);
    for (LONG j = 0; j < (dh < 0 ? -dh : dh); ++j) {
        for (LONG i = 0; i < (dw < 0 ? -dw : dw); ++i) {
            const LONG di = dw < 0 ? -i - 1 : i;
            const LONG dj = dh < 0 ? -j - 1 : j;
            const LONG adw = dw < 0 ? -dw : dw, adh = dh < 0 ? -dh : dh;
            // Nearest source pixel along each (possibly reversed) extent.
            const LONG u = LONG((int64_t(2 * i + 1) * (sw < 0 ? -sw : sw)) / (2 * int64_t(adw)));
            const LONG v = LONG((int64_t(2 * j + 1) * (sh < 0 ? -sh : sh)) / (2 * int64_t(adh)));
            const LONG srcX = sw < 0 ? sx - 1 - u : sx + u;
            const LONG srcY = sh < 0 ? sy - 1 - v : sy + v;
            const LONG tx = at.x + di, ty = at.y + dj;
            if (!image.Contains(srcX, srcY) || !target.Contains(tx, ty) || !clip.Contains(tx, ty)) {
                continue;
            }
            if (m_mask && m_mask->Get(srcX, srcY)) {
                continue;
            }
            target.Set(tx, ty, dc->Realize(image.ColorAt(srcX, srcY)));
        }
    }
    dc->Record({ .call = "IPicture::Render", .dst = { x, y, x + cx, y + cy },
                 .src = { xSrc, ySrc, xSrc + cxSrc, ySrc + cySrc }, .rop = SRCCOPY, .clip = clip.Box() });
    return S_OK;
}

}  // namespace

IStream* CreateMemoryStream(std::vector<BYTE> bytes) { return new MemoryStream(std::move(bytes)); }

}  // namespace sim

using namespace sim;

HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL, REFIID iid, void** picture)
{
    if (picture == nullptr) {
        return E_POINTER;
    }
    *picture = nullptr;
    if (stream == nullptr || size < 0 || !(iid == IID_IPicture || iid == IID_IUnknown)) {
        return stream == nullptr ? E_POINTER : E_NOINTERFACE;
    }
    GdiCall gdi;
    if (!gdi) {
        return E_FAIL;
    }
    // The picture is the stream's next size bytes, or all the rest when size is 0.
    std::vector<BYTE> bytes;
    constexpr ULONG kChunk = 64 * 1024;
    while (size == 0 || bytes.size() < size_t(size)) {
        const ULONG want = size == 0 ? kChunk : ULONG(std::min<size_t>(kChunk, size_t(size) - bytes.size()));
        const size_t old = bytes.size();
        bytes.resize(old + want);
        ULONG got = 0;
        if (FAILED(stream->Read(bytes.data() + old, want, &got))) {
            return CTL_E_INVALIDPICTURE;
        }
        bytes.resize(old + got);
        if (got < want) {
            break;
        }
    }
    HBITMAP bitmap = nullptr;
    std::shared_ptr<Surface> mask;
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        std::vector<BYTE> packed;
        DibView dib;
        if (!NT_SUCCESS(DecodeBmpFile(bytes, packed)) || !DibView::Parse(packed, dib)) {
            return CTL_E_INVALIDPICTURE;
        }
        bitmap = BitmapFromDib(*gdi, dib, false);
    } else if (bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0) {
        GifImage gif;
        if (!NT_SUCCESS(GifImage::Decode(bytes, gif))) {
            return CTL_E_INVALIDPICTURE;
        }
        std::vector<COLORREF> colors;
        std::vector<bool> opaque;
        gif.Compose(0, colors, opaque);
        auto body = std::make_shared<BitmapObject>();
        body->surface = std::make_shared<Surface>(gif.width, gif.height, 32);
        mask = std::make_shared<Surface>(gif.width, gif.height, 1);
        for (LONG py = 0; py < gif.height; ++py) {
            for (LONG pxl = 0; pxl < gif.width; ++pxl) {
                const size_t k = size_t(py) * size_t(gif.width) + size_t(pxl);
                body->surface->Set(pxl, py, colors[k]);
                mask->Set(pxl, py, opaque[k] ? 0u : 1u);
            }
        }
        bitmap = reinterpret_cast<HBITMAP>(gdi->Insert(OBJ_BITMAP, body));
    } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        JpegInfo info;
        if (!NT_SUCCESS(ReadJpegInfo(bytes, info)) || size_t(info.width) * size_t(info.height) > kMaxJpegPixels) {
            return CTL_E_INVALIDPICTURE;
        }
        JpegImage image;
        const NTSTATUS decoded = DecodeJpeg(bytes, image);
        if (!NT_SUCCESS(decoded) && decoded != STATUS_NOT_SUPPORTED) {
            return CTL_E_INVALIDPICTURE;
        }
        auto body = std::make_shared<BitmapObject>();
        body->surface = std::make_shared<Surface>(info.width, info.height, 32);
        if (NT_SUCCESS(decoded)) {
            for (LONG py = 0; py < image.height; ++py) {
                for (LONG pxl = 0; pxl < image.width; ++pxl) {
                    body->surface->Set(pxl, py, image.pixels[size_t(py) * size_t(image.width) + size_t(pxl)]);
                }
            }
        } else {
            body->surface->Fill(JpegInfo::kFlatColor);   // a kind not decoded here
        }
        bitmap = reinterpret_cast<HBITMAP>(gdi->Insert(OBJ_BITMAP, body));
    } else {
        return CTL_E_INVALIDPICTURE;
    }
    if (bitmap == nullptr) {
        return E_OUTOFMEMORY;
    }
    *picture = static_cast<IPicture*>(new Picture(*gdi, bitmap, std::move(mask)));
    return S_OK;
}
