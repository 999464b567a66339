#pragma once
// Raster operations and what a blit reads. A ternary operation's truth table is bits 16-23 of its code:
// for pattern p, source s and destination d the result bit is bit (p << 2 | s << 1 | d) of that byte,
// applied to every bit of the pixel value.
#include <optional>

#include "user/gdi/dib_view.h"
#include "user/gdi/surface.h"

namespace sim {

constexpr DWORD Rop3(BYTE table, DWORD p, DWORD s, DWORD d)
{
    DWORD out = 0;
    for (int i = 0; i < 8; ++i) {
        if ((table >> i) & 1) {
            out |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        }
    }
    return out;
}
constexpr BYTE RopTable(DWORD rop) { return BYTE(rop >> 16); }
constexpr bool RopUsesSource(DWORD rop) { return ((RopTable(rop) >> 2) & 0x33) != (RopTable(rop) & 0x33); }
constexpr bool RopUsesPattern(DWORD rop) { return ((RopTable(rop) >> 4) & 0x0F) != (RopTable(rop) & 0x0F); }

// Binary operations of pens: R2_* code r, result bit = bit (p << 1 | d) of r - 1.
constexpr DWORD Rop2(int code, DWORD p, DWORD d)
{
    const int table = code - 1;
    DWORD out = 0;
    for (int i = 0; i < 4; ++i) {
        if ((table >> i) & 1) {
            out |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
        }
    }
    return out;
}

// The nearer of black (0) and white (1); ties go to white.
constexpr DWORD NearestMono(COLORREF c)
{
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    const int toBlack = r * r + g * g + b * b;
    const int toWhite = (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - b) * (255 - b);
    return toWhite <= toBlack ? 1u : 0u;
}

// The source of a blit: a surface (with the source DC's background colour, used when colour turns to
// monochrome) or a DIB. A monochrome device bitmap takes the destination's text and background colours when
// it lands on colour; a monochrome DIB uses its colour table.
class BlitSource {
public:
    BlitSource(const Surface& surface, COLORREF bkColor, bool monoUsesDcColors)
        : m_surface(&surface), m_bkColor(bkColor), m_monoFromDc(monoUsesDcColors && surface.IsMono())
    {
    }
    BlitSource(const DibView& dib, COLORREF bkColor) : m_dib(&dib), m_bkColor(bkColor) {}

    LONG Width() const { return m_surface ? m_surface->Width() : m_dib->Width(); }
    LONG Height() const { return m_surface ? m_surface->Height() : m_dib->Height(); }
    bool Mono() const { return m_surface ? m_surface->IsMono() : m_dib->BitsPerPixel() == 1; }
    bool MonoFromDc() const { return m_monoFromDc; }
    COLORREF BkColor() const { return m_bkColor; }
    // Bit of a monochrome source.
    DWORD Bit(LONG x, LONG y) const { return m_surface ? m_surface->Get(x, y) : m_dib->IndexAt(x, y); }
    // Colour of a colour source, or of a monochrome one through its colour table.
    COLORREF Color(LONG x, LONG y) const { return m_surface ? m_surface->ColorAt(x, y) : m_dib->ColorAt(x, y); }

private:
    const Surface* m_surface = nullptr;
    const DibView* m_dib = nullptr;
    COLORREF m_bkColor;
    bool m_monoFromDc = false;
};

}  // namespace sim
