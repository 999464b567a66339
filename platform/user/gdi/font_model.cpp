#include "user/gdi/font_model.h"

#include <algorithm>

namespace sim {

FontModel::FontModel(const LOGFONTW& logFont) : m_logFont(logFont)
{
    m_height = logFont.lfHeight == 0 ? 16 : logFont.lfHeight < 0 ? -logFont.lfHeight : logFont.lfHeight;
    const LONG bold = logFont.lfWeight >= 600 ? 1 : 0;
    if (logFont.lfWidth != 0) {
        const LONG w = logFont.lfWidth < 0 ? -logFont.lfWidth : logFont.lfWidth;
        m_narrow = (w + 1) / 2;
        m_normal = w;
        m_wide = w * 3 / 2;
    } else {
        m_narrow = (2 * m_height + 4) / 8;
        m_normal = (4 * m_height + 4) / 8;
        m_wide = (6 * m_height + 4) / 8;
    }
    m_narrow = std::max<LONG>(1, m_narrow) + bold;
    m_normal = std::max<LONG>(1, m_normal) + bold;
    m_wide = std::max<LONG>(1, m_wide) + bold;
}

FontModel::Class FontModel::ClassOf(WCHAR c)
{
    constexpr std::u16string_view kNarrow = u"ijlI!',.:;| ";
    constexpr std::u16string_view kWide = u"mwMW@%";
    if (kNarrow.find(c) != std::u16string_view::npos) {
        return Class::Narrow;
    }
    if (kWide.find(c) != std::u16string_view::npos) {
        return Class::Wide;
    }
    return Class::Normal;
}

LONG FontModel::Advance(WCHAR c) const
{
    switch (ClassOf(c)) {
    case Class::Narrow: return m_narrow;
    case Class::Wide: return m_wide;
    default: return m_normal;
    }
}

LONG FontModel::Extent(std::u16string_view text) const
{
    LONG width = 0;
    for (WCHAR c : text) {
        width += Advance(c);
    }
    return width;
}

TEXTMETRICW FontModel::Metrics(LONG dpi) const
{
    TEXTMETRICW tm {};
    tm.tmHeight = m_height;
    tm.tmAscent = Ascent();
    tm.tmDescent = Descent();
    tm.tmAveCharWidth = m_normal;
    tm.tmMaxCharWidth = m_wide;
    tm.tmWeight = m_logFont.lfWeight == 0 ? 400 : m_logFont.lfWeight;
    tm.tmDigitizedAspectX = dpi;
    tm.tmDigitizedAspectY = dpi;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = m_logFont.lfItalic;
    tm.tmUnderlined = m_logFont.lfUnderline;
    tm.tmStruckOut = m_logFont.lfStrikeOut;
    tm.tmPitchAndFamily = BYTE((m_logFont.lfPitchAndFamily & 0xF0) | 0x01);   // variable pitch
    tm.tmCharSet = m_logFont.lfCharSet;
    return tm;
}

}  // namespace sim
