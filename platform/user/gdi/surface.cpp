#include "user/gdi/surface.h"

namespace sim {

Surface::Surface(LONG width, LONG height, WORD bitsPerPixel, bool bottomUp)
    : m_width(width > 0 ? width : 0),
      m_height(height > 0 ? height : 0),
      m_bpp(SupportedDepth(bitsPerPixel) ? bitsPerPixel : 32),
      m_bottomUp(bottomUp),
      m_stride(StrideFor(m_width, m_bpp)),
      m_bits(size_t(m_stride) * size_t(m_height), 0)
{
}

DWORD Surface::Get(LONG x, LONG y) const
{
    const BYTE* row = Row(y);
    switch (m_bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 24:
        return RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    default:
        return RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
    }
}

void Surface::Set(LONG x, LONG y, DWORD value)
{
    BYTE* row = Row(y);
    switch (m_bpp) {
    case 1: {
        const BYTE bit = BYTE(0x80u >> (x & 7));
        row[x >> 3] = (value & 1u) ? BYTE(row[x >> 3] | bit) : BYTE(row[x >> 3] & ~bit);
        break;
    }
    case 24:
        row[x * 3] = GetBValue(value);
        row[x * 3 + 1] = GetGValue(value);
        row[x * 3 + 2] = GetRValue(value);
        break;
    default:
        row[x * 4] = GetBValue(value);
        row[x * 4 + 1] = GetGValue(value);
        row[x * 4 + 2] = GetRValue(value);
        row[x * 4 + 3] = 0;
        break;
    }
}

void Surface::Fill(DWORD value)
{
    for (LONG y = 0; y < m_height; ++y) {
        for (LONG x = 0; x < m_width; ++x) {
            Set(x, y, value);
        }
    }
}

}  // namespace sim
