#include "user/gdi/text_painter.h"

#include <algorithm>

#include "user/gdi/gdi_constants.h"
#include "user/gdi/glyph_font.h"

namespace sim {

TextLine StripPrefix(std::u16string_view text, bool process)
{
    TextLine line;
    if (!process) {
        line.text = std::u16string(text);
        return line;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                line.text.push_back(u'&');
                ++i;
            } else if (i + 1 < text.size()) {
                line.underline = int(line.text.size());
            }
            continue;
        }
        line.text.push_back(text[i]);
    }
    return line;
}

namespace {

std::vector<std::u16string_view> Paragraphs(std::u16string_view text, bool single)
{
    std::vector<std::u16string_view> out;
    if (single) {
        out.push_back(text);
        return out;
    }
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            out.push_back(text.substr(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

LONG TrimmedExtent(const FontModel& font, std::u16string_view s)
{
    while (!s.empty() && s.back() == u' ') {
        s.remove_suffix(1);
    }
    return font.Extent(s);
}

// Splits one prefix-stripped paragraph into lines no wider than width where the words allow.
void Wrap(const TextLine& paragraph, LONG width, const FontModel& font, std::vector<TextLine>& out)
{
    const std::u16string& t = paragraph.text;
    size_t lineStart = 0;
    size_t lineEnd = 0;                          // end of the last word that fits
    size_t i = 0;
    auto emit = [&](size_t from, size_t to) {
        TextLine line;
        line.text = t.substr(from, to - from);
        while (!line.text.empty() && line.text.back() == u' ') {
            line.text.pop_back();
        }
        if (paragraph.underline >= int(from) && paragraph.underline < int(from + line.text.size())) {
            line.underline = paragraph.underline - int(from);
        }
        out.push_back(std::move(line));
    };
    while (i < t.size()) {
        size_t wordEnd = i;
        while (wordEnd < t.size() && t[wordEnd] == u' ') {
            ++wordEnd;
        }
        while (wordEnd < t.size() && t[wordEnd] != u' ') {
            ++wordEnd;
        }
        const LONG w = TrimmedExtent(font, std::u16string_view(t).substr(lineStart, wordEnd - lineStart));
        if (w > width && lineEnd > lineStart) {
            emit(lineStart, lineEnd);
            lineStart = lineEnd;
            while (lineStart < t.size() && t[lineStart] == u' ') {
                ++lineStart;
            }
            lineEnd = lineStart;
            i = lineStart;
            continue;
        }
        lineEnd = wordEnd;
        i = wordEnd;
    }
    emit(lineStart, std::max(lineEnd, lineStart));
}

void Ellipsize(TextLine& line, LONG width, const FontModel& font)
{
    if (font.Extent(line.text) <= width) {
        return;
    }
    std::u16string kept = line.text;
    while (!kept.empty() && font.Extent(kept + u"...") > width) {
        kept.pop_back();
    }
    line.text = kept + u"...";
    if (line.underline >= int(kept.size())) {
        line.underline = -1;
    }
}

}  // namespace

std::vector<TextLine> LayoutText(std::u16string_view text, UINT format, LONG width, const FontModel& font)
{
    std::vector<TextLine> lines;
    const bool single = (format & DT_SINGLELINE) != 0;
    for (std::u16string_view paragraph : Paragraphs(text, single)) {
        TextLine stripped = StripPrefix(paragraph, (format & DT_NOPREFIX) == 0);
        if ((format & DT_WORDBREAK) && !single) {
            Wrap(stripped, width, font, lines);
        } else {
            lines.push_back(std::move(stripped));
        }
    }
    if (format & DT_END_ELLIPSIS) {
        for (TextLine& line : lines) {
            Ellipsize(line, width, font);
        }
    }
    return lines;
}

void FillInClip(DeviceContext& dc, const Region& clip, const RECT& rect, COLORREF color)
{
    const Region part = clip.Intersect(rect);
    for (const RECT& r : part.Rects()) {
        dc.FillSurfaceColor(r, color);
    }
}

namespace {

// The glyph's 5 x 7 cells scaled onto a box; a pixel is inked when any cell it covers is, so thin strokes
// survive at small sizes. Narrow characters use the middle three columns, where their strokes are.
void PaintGlyph(DeviceContext& dc, const Region& clip, const RECT& box, WCHAR c, bool narrow, COLORREF color)
{
    const GlyphRows& rows = GlyphFor(c);
    const LONG w = box.right - box.left;
    const LONG h = box.bottom - box.top;
    if (w <= 0 || h <= 0) {
        return;
    }
    Surface* target = dc.Target();
    if (target == nullptr) {
        return;
    }
    const DWORD value = dc.Realize(color);
    const int firstColumn = narrow ? 1 : 0;
    const int columns = narrow ? 3 : 5;
    for (LONG y = 0; y < h; ++y) {
        const int r0 = int(y * 7 / h);
        const int r1 = std::max(r0 + 1, int(((y + 1) * 7 + h - 1) / h));
        BYTE bits = 0;
        for (int r = r0; r < r1 && r < 7; ++r) {
            bits |= rows[size_t(r)];
        }
        if (bits == 0) {
            continue;
        }
        for (LONG x = 0; x < w; ++x) {
            const int c0 = int(x * columns / w);
            const int c1 = std::max(c0 + 1, int(((x + 1) * columns + w - 1) / w));
            bool ink = false;
            for (int col = c0; col < c1 && col < columns; ++col) {
                ink = ink || ((bits >> (4 - (firstColumn + col))) & 1) != 0;
            }
            const LONG px = box.left + x, py = box.top + y;
            if (ink && target->Contains(px, py) && clip.Contains(px, py)) {
                target->Set(px, py, value);
            }
        }
    }
}

}  // namespace

void PaintText(DeviceContext& dc, POINT at, const TextLine& line, const FontModel& font, COLORREF color,
               const Region& clip, const INT* dx)
{
    // Glyphs stand on the baseline with the cap height of 7/10 of the ascent, one pixel of each advance
    // left as the gap to the next character.
    const LONG ascent = font.Ascent();
    const LONG baseline = at.y + ascent;
    const LONG capTop = baseline - std::max<LONG>(1, ascent * 7 / 10);
    const LONG underlineY = baseline + (font.Descent() > 1 ? 1 : 0);
    const LONG narrowAdvance = font.Advance(u'i');
    LONG x = at.x;
    for (size_t i = 0; i < line.text.size(); ++i) {
        const WCHAR c = line.text[i];
        const LONG advance = dx != nullptr ? dx[i] : font.Advance(c);
        if (c > u' ') {
            const RECT box { x, capTop, x + std::max<LONG>(1, advance - 1), baseline };
            PaintGlyph(dc, clip, box, c, font.Advance(c) <= narrowAdvance, color);
        }
        if (font.Underline() || int(i) == line.underline) {
            FillInClip(dc, clip, { x, underlineY, x + advance, underlineY + 1 }, color);
        }
        x += advance;
    }
}

}  // namespace sim
