#pragma once
// A pixel buffer in DIB layout: rows DWORD-aligned, bottom-up or top-down, at 1, 24 or 32 bits per pixel.
// Bitmaps, DIB sections and window backing stores are surfaces; a DIB section's bits pointer is Bits().
#include <array>
#include <cstring>
#include <vector>

#include "user/gdi/gdi_types.h"

namespace sim {

class Surface {
public:
    Surface(LONG width, LONG height, WORD bitsPerPixel, bool bottomUp = false);

    static constexpr LONG StrideFor(LONG width, WORD bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }
    static bool SupportedDepth(WORD bitsPerPixel) { return bitsPerPixel == 1 || bitsPerPixel == 24 || bitsPerPixel == 32; }

    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }
    WORD BitsPerPixel() const { return m_bpp; }
    LONG Stride() const { return m_stride; }
    bool BottomUp() const { return m_bottomUp; }
    bool IsMono() const { return m_bpp == 1; }
    RECT Bounds() const { return { 0, 0, m_width, m_height }; }
    bool Contains(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

    BYTE* Bits() { return m_bits.data(); }
    const BYTE* Bits() const { return m_bits.data(); }
    size_t SizeBytes() const { return m_bits.size(); }

    // Row y counted from the top, whatever the storage order.
    BYTE* Row(LONG y) { return m_bits.data() + size_t(m_bottomUp ? m_height - 1 - y : y) * size_t(m_stride); }
    const BYTE* Row(LONG y) const
    {
        return m_bits.data() + size_t(m_bottomUp ? m_height - 1 - y : y) * size_t(m_stride);
    }

    // Raw value: a COLORREF on colour surfaces, 0 or 1 on monochrome ones. The caller keeps x, y inside.
    DWORD Get(LONG x, LONG y) const;
    void Set(LONG x, LONG y, DWORD value);
    // Byte 3 of a 32-bit pixel; GDI's own drawing writes it as 0.
    BYTE Alpha(LONG x, LONG y) const { return m_bpp == 32 ? Row(y)[x * 4 + 3] : 0xFF; }
    void SetAlpha(LONG x, LONG y, BYTE alpha)
    {
        if (m_bpp == 32) {
            Row(y)[x * 4 + 3] = alpha;
        }
    }

    // Colour of a pixel; monochrome pixels through the surface's two-entry colour table.
    COLORREF ColorAt(LONG x, LONG y) const { return m_bpp == 1 ? m_monoColors[Get(x, y)] : Get(x, y); }
    const std::array<COLORREF, 2>& MonoColors() const { return m_monoColors; }
    void SetMonoColors(COLORREF zero, COLORREF one) { m_monoColors = { zero, one }; }

    void Fill(DWORD value);

private:
    LONG m_width;
    LONG m_height;
    WORD m_bpp;
    bool m_bottomUp;
    LONG m_stride;
    std::array<COLORREF, 2> m_monoColors { 0x000000, 0xFFFFFF };
    std::vector<BYTE> m_bits;
};

}  // namespace sim
