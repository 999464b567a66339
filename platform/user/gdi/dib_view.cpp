#include "user/gdi/dib_view.h"

#include <bit>
#include <cstring>

#include "user/gdi/gdi_constants.h"

namespace sim {
namespace {

constexpr LONG kMaxDimension = 32768;            // larger images are refused, never allocated

BYTE Channel(DWORD pixel, DWORD mask)
{
    if (mask == 0) {
        return 0;
    }
    const int shift = std::countr_zero(mask);
    const DWORD value = (pixel & mask) >> shift;
    const DWORD max = mask >> shift;
    return BYTE((value * 255 + max / 2) / max);
}

}  // namespace

bool DibView::ValidHeader(const BITMAPINFOHEADER& h)
{
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) {
        return false;
    }
    if (h.biWidth > kMaxDimension || h.biHeight > kMaxDimension || h.biHeight < -kMaxDimension) {
        return false;
    }
    switch (h.biBitCount) {
    case 1: case 4: case 8: case 24:
        return h.biCompression == BI_RGB;
    case 16: case 32:
        return h.biCompression == BI_RGB ||
               (h.biCompression == BI_BITFIELDS && (h.biSize == sizeof(BITMAPINFOHEADER) || h.biSize >= 52));
    default:
        return false;
    }
}

size_t DibView::ColorTableBytes(const BITMAPINFOHEADER& h)
{
    size_t entries = 0;
    if (h.biBitCount <= 8) {
        const size_t max = size_t(1) << h.biBitCount;
        entries = h.biClrUsed == 0 ? max : (h.biClrUsed < max ? h.biClrUsed : max);
    }
    size_t bytes = entries * sizeof(RGBQUAD);
    if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER)) {
        bytes += 3 * sizeof(DWORD);             // the masks follow a 40-byte header
    }
    return bytes;
}

size_t DibView::ImageBytes(const BITMAPINFOHEADER& h)
{
    if (!ValidHeader(h)) {
        return 0;
    }
    const size_t stride = size_t(((h.biWidth * h.biBitCount + 31) / 32) * 4);
    return stride * size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
}

bool DibView::Setup(const BITMAPINFOHEADER& header, const BYTE* afterHeader, const BYTE* bits)
{
    m_header = header;
    m_width = header.biWidth;
    m_topDown = header.biHeight < 0;
    m_height = m_topDown ? -header.biHeight : header.biHeight;
    m_bpp = header.biBitCount;
    m_stride = ((m_width * m_bpp + 31) / 32) * 4;
    m_bits = bits;
    m_colorCount = 0;
    m_colors = nullptr;
    if (m_bpp <= 8) {
        m_colorCount = ColorTableBytes(header) / sizeof(RGBQUAD);
        m_colors = reinterpret_cast<const RGBQUAD*>(afterHeader);
    }
    if (header.biCompression == BI_BITFIELDS) {
        // After a 40-byte header the masks follow it; larger headers hold them at offset 40.
        const BYTE* masks = header.biSize == sizeof(BITMAPINFOHEADER) ? afterHeader : afterHeader - header.biSize + 40;
        std::memcpy(m_masks, masks, sizeof(m_masks));
    } else if (m_bpp == 16) {
        m_masks[0] = 0x7C00;
        m_masks[1] = 0x03E0;
        m_masks[2] = 0x001F;
    } else {
        m_masks[0] = 0xFF0000;
        m_masks[1] = 0x00FF00;
        m_masks[2] = 0x0000FF;
    }
    return true;
}

bool DibView::Parse(std::span<const BYTE> packed, DibView& out)
{
    if (packed.size() < sizeof(BITMAPINFOHEADER)) {
        return false;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, packed.data(), sizeof(header));
    if (!ValidHeader(header) || header.biSize > packed.size()) {
        return false;
    }
    const size_t table = ColorTableBytes(header);
    const size_t image = ImageBytes(header);
    if (table > packed.size() - header.biSize || image > packed.size() - header.biSize - table) {
        return false;
    }
    const BYTE* after = packed.data() + header.biSize;
    return out.Setup(header, after, after + table);
}

bool DibView::FromInfo(const BITMAPINFO* info, const void* bits, DibView& out)
{
    if (info == nullptr || bits == nullptr || !ValidHeader(info->bmiHeader)) {
        return false;
    }
    const BYTE* after = reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize;
    return out.Setup(info->bmiHeader, after, static_cast<const BYTE*>(bits));
}

DWORD DibView::IndexAt(LONG x, LONG y) const
{
    const BYTE* row = Row(y);
    switch (m_bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    case 8: return row[x];
    default: return 0;
    }
}

COLORREF DibView::ColorAt(LONG x, LONG y) const
{
    if (m_bpp <= 8) {
        const DWORD index = IndexAt(x, y);
        if (index >= m_colorCount) {
            return 0;                            // an index past a short table reads as black
        }
        const RGBQUAD& q = m_colors[index];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    const BYTE* row = Row(y);
    if (m_bpp == 24) {
        return RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    }
    DWORD pixel = 0;
    if (m_bpp == 16) {
        pixel = DWORD(row[x * 2]) | (DWORD(row[x * 2 + 1]) << 8);
    } else {
        std::memcpy(&pixel, row + x * 4, 4);
    }
    return RGB(Channel(pixel, m_masks[0]), Channel(pixel, m_masks[1]), Channel(pixel, m_masks[2]));
}

}  // namespace sim
