// The font model and text layout: metrics, extents, DrawText placement and DT_CALCRECT.
#include "gdi_fixture.h"

namespace {

HFONT Font(LONG height, LONG weight = FW_NORMAL, LONG width = 0)
{
    LOGFONTW lf {};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    return CreateFontIndirectW(&lf);
}

struct MetricsCase { LONG height; LONG weight; LONG width; LONG tmHeight; LONG ascent; LONG average; LONG max; };
constexpr MetricsCase kMetrics[] = {
    { .height = -11, .weight = FW_NORMAL, .width = 0, .tmHeight = 11, .ascent = 9, .average = 6, .max = 8 },
    { .height = 16, .weight = FW_NORMAL, .width = 0, .tmHeight = 16, .ascent = 13, .average = 8, .max = 12 },
    { .height = -11, .weight = FW_BOLD, .width = 0, .tmHeight = 11, .ascent = 9, .average = 7, .max = 9 },
    { .height = -20, .weight = FW_NORMAL, .width = 10, .tmHeight = 20, .ascent = 16, .average = 10, .max = 15 },
};

TEST_F(GdiTest, EveryLogFontMapsToTheDocumentedMetrics)
{
    auto dc = Colour(1, 1);
    for (const MetricsCase& c : kMetrics) {
        HFONT font = Font(c.height, c.weight, c.width);
        HGDIOBJ old = SelectObject(dc->dc, font);
        TEXTMETRICW tm {};
        ASSERT_TRUE(GetTextMetricsW(dc->dc, &tm));
        EXPECT_EQ(tm.tmHeight, c.tmHeight) << c.height;
        EXPECT_EQ(tm.tmAscent, c.ascent) << c.height;
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
        EXPECT_EQ(tm.tmAveCharWidth, c.average) << c.height << " weight " << c.weight;
        EXPECT_EQ(tm.tmMaxCharWidth, c.max) << c.height << " weight " << c.weight;
        EXPECT_EQ(tm.tmWeight, c.weight);
        TEXTMETRICA tma {};
        ASSERT_TRUE(GetTextMetricsA(dc->dc, &tma));
        EXPECT_EQ(tma.tmAveCharWidth, tm.tmAveCharWidth);
        SelectObject(dc->dc, old);
        DeleteObject(font);
    }
}

TEST_F(GdiTest, ExtentsAddPerClassAdvancesSoDialogUnitsCanBeComputed)
{
    auto dc = Colour(1, 1);
    HFONT font = Font(-11);
    SelectObject(dc->dc, font);
    struct { const char16_t* text; LONG cx; } cases[] = {
        { u"", 0 },
        { u"Hello", 6 + 6 + 3 + 3 + 6 },
        { u"Mill", 8 + 3 + 3 + 3 },
        { u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 157 + 151 },
    };
    for (const auto& c : cases) {
        SIZE size {};
        ASSERT_TRUE(GetTextExtentPoint32W(dc->dc, c.text, int(std::u16string_view(c.text).size()), &size));
        EXPECT_EQ(size.cx, c.cx) << std::string(c.text, c.text + std::u16string_view(c.text).size());
        EXPECT_EQ(size.cy, 11);
    }
    SIZE a {};
    ASSERT_TRUE(GetTextExtentPointA(dc->dc, "Hello", 5, &a));
    EXPECT_EQ(a.cx, 24);
    SelectObject(dc->dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST_F(GdiTest, DrawTextCalcRectMeasuresSingleAndWrappedText)
{
    auto dc = Colour(1, 1);
    HFONT font = Font(-11);
    SelectObject(dc->dc, font);
    struct Case { const char16_t* text; UINT format; LONG width; RECT expect; int height; };
    const Case cases[] = {
        { u"Hello", DT_SINGLELINE, 200, { 10, 5, 34, 16 }, 11 },
        { u"aaa bbb ccc", DT_WORDBREAK, 40, { 10, 5, 49, 27 }, 22 },      // "aaa bbb" is 39 wide
        { u"aaa bbb ccc", DT_WORDBREAK, 38, { 10, 5, 28, 38 }, 33 },      // one word a line
        { u"one\r\ntwo\nthree", 0, 200, { 10, 5, 10 + 30, 38 }, 33 },     // "three" is the widest
        { u"&File", DT_SINGLELINE, 200, { 10, 5, 28, 16 }, 11 },          // the prefix takes no room
        { u"&File", DT_SINGLELINE | DT_NOPREFIX, 200, { 10, 5, 34, 16 }, 11 },
        { u"longwordthatdoesnotfit", DT_WORDBREAK, 20, { 10, 5, 10 + 6 * 19 + 8 + 3 * 2, 16 }, 11 },
    };
    for (const Case& c : cases) {
        RECT r { 10, 5, 10 + c.width, 100 };
        EXPECT_EQ(DrawTextW(dc->dc, c.text, -1, &r, c.format | DT_CALCRECT), c.height);
        EXPECT_EQ(r, c.expect) << std::string(c.text, c.text + std::u16string_view(c.text).size());
    }
    EXPECT_EQ(m_gdi.JournalOf(dc->dc)->Count("DrawTextW"), 0u) << "measuring draws nothing";
    SelectObject(dc->dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

// Leftmost and topmost pixel in the text colour.
POINT FirstInk(HDC dc, int w, int h, COLORREF ink)
{
    POINT p { -1, -1 };
    for (int y = 0; y < h && p.y < 0; ++y) {
        for (int x = 0; x < w; ++x) {
            if (GetPixel(dc, x, y) == ink) {
                p.y = y;
                break;
            }
        }
    }
    for (int x = 0; x < w && p.x < 0; ++x) {
        for (int y = 0; y < h; ++y) {
            if (GetPixel(dc, x, y) == ink) {
                p.x = x;
                break;
            }
        }
    }
    return p;
}

TEST_F(GdiTest, DrawTextPlacesCentredRightAndVerticallyCentredText)
{
    constexpr COLORREF kInk = RGB(0, 0, 200);
    HFONT font = Font(-11);
    // "Hi" is 9 wide; 'H' starts at its cell's left edge and stands 6 rows above the baseline at ascent 9.
    struct Case { UINT format; POINT ink; int result; };
    const Case cases[] = {
        { DT_SINGLELINE, { 0, 3 }, 11 },
        { DT_SINGLELINE | DT_CENTER | DT_VCENTER, { 45, 10 + 3 }, 10 + 11 },
        { DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, { 91, 20 + 3 }, 20 + 11 },
    };
    for (const Case& c : cases) {
        auto dc = Colour(100, 31);
        SelectObject(dc->dc, font);
        SetTextColor(dc->dc, kInk);
        SetBkMode(dc->dc, TRANSPARENT);
        RECT r { 0, 0, 100, 31 };
        EXPECT_EQ(DrawTextW(dc->dc, u"Hi", 2, &r, c.format), c.result) << c.format;
        EXPECT_EQ(FirstInk(dc->dc, 100, 31, kInk), c.ink) << c.format;
        SelectObject(dc->dc, GetStockObject(SYSTEM_FONT));
    }
    DeleteObject(font);
}

TEST_F(GdiTest, EndEllipsisFitsTheLineAndTextIsClippedToItsRectangle)
{
    constexpr COLORREF kInk = RGB(200, 0, 0);
    HFONT font = Font(-11);
    auto dc = Colour(60, 12);
    SelectObject(dc->dc, font);
    SetTextColor(dc->dc, kInk);
    SetBkMode(dc->dc, TRANSPARENT);
    RECT r { 0, 0, 30, 12 };
    DrawTextW(dc->dc, u"Hello world", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS);
    // "Hell" (18) then three dots in 3-pixel cells: the last dot's ink is columns 24 and 25; the cells end at 27.
    auto inkInColumn = [&](int x) {
        for (int y = 0; y < 12; ++y) {
            if (GetPixel(dc->dc, x, y) == kInk) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(inkInColumn(25));
    for (int x = 27; x < 60; ++x) {
        EXPECT_FALSE(inkInColumn(x)) << x;
    }
    auto clipped = Colour(60, 12);
    SelectObject(clipped->dc, font);
    SetTextColor(clipped->dc, kInk);
    RECT small { 0, 0, 10, 12 };
    DrawTextW(clipped->dc, u"Hello", -1, &small, DT_SINGLELINE);
    EXPECT_EQ(GetPixel(clipped->dc, 13, 6), RGB(255, 255, 255)) << "beyond the rectangle";
    EXPECT_EQ(GetPixel(clipped->dc, 8, 6), kInk);
    SelectObject(dc->dc, GetStockObject(SYSTEM_FONT));
    SelectObject(clipped->dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST_F(GdiTest, TextOutPaintsBackgroundWhenOpaqueAndExtTextOutFillsItsRectangle)
{
    HFONT font = Font(-11);
    auto dc = Colour(40, 20, RGB(255, 255, 255));
    SelectObject(dc->dc, font);
    SetBkColor(dc->dc, RGB(0, 200, 0));
    TextOutW(dc->dc, 2, 2, u"ab", 2);
    EXPECT_EQ(GetPixel(dc->dc, 2, 2), RGB(0, 200, 0)) << "opaque background over the text cell";
    EXPECT_EQ(GetPixel(dc->dc, 2 + 12, 2), RGB(255, 255, 255)) << "two 6-pixel cells end at 14";
    SetBkColor(dc->dc, RGB(5, 5, 5));
    RECT fill { 20, 0, 40, 20 };
    ExtTextOutW(dc->dc, 0, 0, ETO_OPAQUE, &fill, nullptr, 0, nullptr);
    EXPECT_EQ(GetPixel(dc->dc, 39, 19), RGB(5, 5, 5));
    const sim::JournalEntry& e = m_gdi.JournalOf(dc->dc)->Entries().back();
    EXPECT_EQ(e.call, "ExtTextOutW");
    EXPECT_EQ(e.dst, fill);
    EXPECT_EQ(e.color, RGB(5, 5, 5));
    SelectObject(dc->dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

}  // namespace
