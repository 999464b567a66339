#pragma once
// A read-only view of a device-independent bitmap: header, colour table and bits. Parse() checks a packed DIB
// (as stored in resources and BMP files) against its buffer; FromInfo() trusts a program's BITMAPINFO and bits
// as Windows does. Pixels are addressed top-down whatever the row order.
#include <span>

#include "user/gdi/gdi_types.h"

namespace sim {

class DibView {
public:
    // A packed DIB: BITMAPINFOHEADER, colour table, bits. False when any part lies outside the buffer or the
    // format is not one of 1, 4, 8, 16, 24, 32 bits uncompressed (or bit fields at 16 and 32).
    static bool Parse(std::span<const BYTE> packed, DibView& out);
    static bool FromInfo(const BITMAPINFO* info, const void* bits, DibView& out);
    // Bytes of colour table that follow a header, and of pixel data; 0 for an unusable header.
    static size_t ColorTableBytes(const BITMAPINFOHEADER& header);
    static size_t ImageBytes(const BITMAPINFOHEADER& header);

    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }
    bool TopDown() const { return m_topDown; }
    WORD BitsPerPixel() const { return m_bpp; }
    LONG Stride() const { return m_stride; }
    const BITMAPINFOHEADER& Header() const { return m_header; }
    std::span<const RGBQUAD> Colors() const { return { m_colors, m_colorCount }; }
    const BYTE* Bits() const { return m_bits; }

    // Bits that hold only the scan lines from firstScan on (SetDIBitsToDevice bands); the caller reads only those.
    void SetFirstScan(LONG firstScan) { m_firstScan = firstScan; }

    COLORREF ColorAt(LONG x, LONG y) const;
    DWORD IndexAt(LONG x, LONG y) const;         // palette index of 1, 4 and 8 bpp images

private:
    static bool ValidHeader(const BITMAPINFOHEADER& header);
    bool Setup(const BITMAPINFOHEADER& header, const BYTE* afterHeader, const BYTE* bits);
    const BYTE* Row(LONG y) const
    {
        return m_bits + size_t((m_topDown ? y : m_height - 1 - y) - m_firstScan) * size_t(m_stride);
    }

    BITMAPINFOHEADER m_header {};                // a copy: packed DIBs in files need not be aligned
    const RGBQUAD* m_colors = nullptr;
    size_t m_colorCount = 0;
    const BYTE* m_bits = nullptr;
    LONG m_width = 0;
    LONG m_height = 0;
    bool m_topDown = false;
    WORD m_bpp = 0;
    LONG m_stride = 0;
    LONG m_firstScan = 0;
    DWORD m_masks[3] {};
};

}  // namespace sim
