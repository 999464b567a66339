#pragma once
// The deterministic font of the simulated machine. Every LOGFONTW maps to these metrics, whatever its face:
//   height   h = |lfHeight| (0 gives 16); ascent = h - h / 5, descent = h / 5, no leading
//   advance  narrow characters (i j l I ! ' , . : ; | space) (2h + 4) / 8, wide ones (m w M W @ %)
//            (6h + 4) / 8, every other character (4h + 4) / 8; at least 1 pixel
//   lfWidth  when not 0 it is the normal advance; narrow = (lfWidth + 1) / 2, wide = lfWidth * 3 / 2
//   bold     a weight of 600 or more adds 1 pixel to every advance
// Italic, underline and strike-out are carried into the text metrics; underline is drawn. Glyph shapes come
// from the built-in 5 x 7 font (glyph_font.h) scaled to the cap height.
#include <string_view>

#include "user/gdi/gdi_types.h"

namespace sim {

class FontModel {
public:
    explicit FontModel(const LOGFONTW& logFont);

    LONG Height() const { return m_height; }
    LONG Ascent() const { return m_height - m_height / 5; }
    LONG Descent() const { return m_height / 5; }
    LONG Advance(WCHAR c) const;
    LONG Extent(std::u16string_view text) const;
    bool Underline() const { return m_logFont.lfUnderline != 0; }
    const LOGFONTW& LogFont() const { return m_logFont; }
    TEXTMETRICW Metrics(LONG dpi) const;

private:
    enum class Class { Narrow, Normal, Wide };
    static Class ClassOf(WCHAR c);

    LOGFONTW m_logFont;
    LONG m_height;
    LONG m_narrow;
    LONG m_normal;
    LONG m_wide;
};

}  // namespace sim
