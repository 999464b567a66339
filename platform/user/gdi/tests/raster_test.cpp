// Raster operations, monochrome/colour conversion, stretching, DIB transfers and transparency.
#include <vector>

#include "gdi_fixture.h"

namespace {

struct RopCase { const char* name; DWORD rop; DWORD (*expect)(DWORD p, DWORD s, DWORD d); };
constexpr RopCase kRops[] = {
    { "SRCCOPY", SRCCOPY, [](DWORD, DWORD s, DWORD) { return s; } },
    { "SRCAND", SRCAND, [](DWORD, DWORD s, DWORD d) { return s & d; } },
    { "SRCPAINT", SRCPAINT, [](DWORD, DWORD s, DWORD d) { return s | d; } },
    { "SRCINVERT", SRCINVERT, [](DWORD, DWORD s, DWORD d) { return s ^ d; } },
    { "SRCERASE", SRCERASE, [](DWORD, DWORD s, DWORD d) { return s & ~d; } },
    { "NOTSRCCOPY", NOTSRCCOPY, [](DWORD, DWORD s, DWORD) { return ~s; } },
    { "NOTSRCERASE", NOTSRCERASE, [](DWORD, DWORD s, DWORD d) { return ~(s | d); } },
    { "MERGECOPY", MERGECOPY, [](DWORD p, DWORD s, DWORD) { return p & s; } },
    { "MERGEPAINT", MERGEPAINT, [](DWORD, DWORD s, DWORD d) { return ~s | d; } },
    { "PATCOPY", PATCOPY, [](DWORD p, DWORD, DWORD) { return p; } },
    { "PATPAINT", PATPAINT, [](DWORD p, DWORD s, DWORD d) { return p | ~s | d; } },
    { "PATINVERT", PATINVERT, [](DWORD p, DWORD, DWORD d) { return p ^ d; } },
    { "DSTINVERT", DSTINVERT, [](DWORD, DWORD, DWORD d) { return ~d; } },
    { "BLACKNESS", BLACKNESS, [](DWORD, DWORD, DWORD) { return DWORD(0); } },
    { "WHITENESS", WHITENESS, [](DWORD, DWORD, DWORD) { return DWORD(0xFFFFFF); } },
};

TEST_F(GdiTest, RasterOperationsCombinePatternSourceAndDestinationOnColour)
{
    constexpr COLORREF kPattern = RGB(0xF0, 0x0F, 0x55);
    constexpr COLORREF kSource = RGB(0xCC, 0x33, 0xA5);
    constexpr COLORREF kDest = RGB(0xAA, 0x66, 0x0F);
    for (const RopCase& c : kRops) {
        auto src = Colour(4, 4, kSource);
        auto dst = Colour(4, 4, kDest);
        HBRUSH brush = CreateSolidBrush(kPattern);
        HGDIOBJ old = SelectObject(dst->dc, brush);
        ASSERT_TRUE(BitBlt(dst->dc, 1, 1, 2, 2, src->dc, 0, 0, c.rop)) << c.name;
        SelectObject(dst->dc, old);
        DeleteObject(brush);
        EXPECT_EQ(GetPixel(dst->dc, 1, 1), c.expect(kPattern, kSource, kDest) & 0xFFFFFF) << c.name;
        EXPECT_EQ(GetPixel(dst->dc, 0, 0), kDest) << c.name << ": outside the rectangle";
        EXPECT_EQ(GetPixel(dst->dc, 3, 3), kDest) << c.name << ": right and bottom edges are exclusive";
    }
}

// The same operations on monochrome bitmaps: one bit per pixel, every source and destination combination in
// one row, with a black and a white brush.
TEST_F(GdiTest, RasterOperationsCombineBitsOnMonochrome)
{
    for (const RopCase& c : kRops) {
        for (DWORD p : { 0u, 1u }) {
            auto src = Mono(4, 1);
            auto dst = Mono(4, 1);
            for (int x = 0; x < 4; ++x) {
                SetPixel(src->dc, x, 0, (x & 2) ? RGB(255, 255, 255) : 0);
                SetPixel(dst->dc, x, 0, (x & 1) ? RGB(255, 255, 255) : 0);
            }
            HGDIOBJ old = SelectObject(dst->dc, GetStockObject(p ? WHITE_BRUSH : BLACK_BRUSH));
            BitBlt(dst->dc, 0, 0, 4, 1, src->dc, 0, 0, c.rop);
            SelectObject(dst->dc, old);
            for (int x = 0; x < 4; ++x) {
                const DWORD bit = c.expect(p, (x & 2) ? 1u : 0u, (x & 1) ? 1u : 0u) & 1u;
                EXPECT_EQ(GetPixel(dst->dc, x, 0), bit ? RGB(255, 255, 255) : 0u) << c.name << " p=" << p << " x=" << x;
            }
        }
    }
}

TEST_F(GdiTest, MonochromeSourceTakesDestinationTextAndBackgroundColours)
{
    auto mono = Mono(2, 1);
    SetPixel(mono->dc, 0, 0, RGB(0, 0, 0));
    SetPixel(mono->dc, 1, 0, RGB(255, 255, 255));
    auto dst = Colour(2, 1, RGB(9, 9, 9));
    SetTextColor(dst->dc, RGB(10, 20, 30));
    SetBkColor(dst->dc, RGB(200, 100, 50));
    BitBlt(dst->dc, 0, 0, 2, 1, mono->dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(dst->dc, 0, 0), RGB(10, 20, 30));       // 0 bits: text colour
    EXPECT_EQ(GetPixel(dst->dc, 1, 0), RGB(200, 100, 50));     // 1 bits: background colour
}

TEST_F(GdiTest, ColourSourceBecomesWhiteWhereItMatchesTheSourceBackground)
{
    auto src = Colour(3, 1, RGB(255, 0, 255));
    SetPixel(src->dc, 1, 0, RGB(1, 2, 3));
    SetPixel(src->dc, 2, 0, RGB(255, 255, 255));
    SetBkColor(src->dc, RGB(255, 0, 255));
    auto mask = Mono(3, 1);
    BitBlt(mask->dc, 0, 0, 3, 1, src->dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(mask->dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mask->dc, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(mask->dc, 2, 0), RGB(0, 0, 0)) << "white is not the background colour here";
}

TEST_F(GdiTest, MonochromeDibSectionUsesItsColourTable)
{
    struct { BITMAPINFOHEADER h; RGBQUAD colors[2]; } info {
        { .biSize = 40, .biWidth = 2, .biHeight = -1, .biPlanes = 1, .biBitCount = 1 },
        { { 0, 0, 255, 0 }, { 255, 0, 0, 0 } } };
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    static_cast<BYTE*>(bits)[0] = 0x40;          // pixel 0 index 0, pixel 1 index 1
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(src, dib);
    auto dst = Colour(2, 1);
    SetTextColor(dst->dc, RGB(1, 1, 1));
    BitBlt(dst->dc, 0, 0, 2, 1, src, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(dst->dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dst->dc, 1, 0), RGB(0, 0, 255));
    SelectObject(src, old);
    DeleteDC(src);
    DeleteObject(dib);
}

// The transparent drawing the panels do by hand: a mask from the key colour, the picture's key pixels
// blackened through the mask, then mask SRCAND and picture SRCPAINT onto the background.
TEST_F(GdiTest, MaskedTransparentBlitKeepsBackgroundUnderKeyPixels)
{
    constexpr COLORREF kKey = RGB(255, 0, 255);
    constexpr COLORREF kInk = RGB(20, 120, 220);
    constexpr COLORREF kFace = RGB(240, 240, 240);
    auto picture = Colour(4, 4, kKey);
    Fill(picture->dc, { 1, 1, 3, 3 }, kInk);
    auto mask = Mono(4, 4);
    SetBkColor(picture->dc, kKey);
    BitBlt(mask->dc, 0, 0, 4, 4, picture->dc, 0, 0, SRCCOPY);
    SetTextColor(picture->dc, RGB(255, 255, 255));
    SetBkColor(picture->dc, RGB(0, 0, 0));
    BitBlt(picture->dc, 0, 0, 4, 4, mask->dc, 0, 0, SRCAND);

    auto target = Colour(6, 6, kFace);
    BitBlt(target->dc, 1, 1, 4, 4, mask->dc, 0, 0, SRCAND);
    BitBlt(target->dc, 1, 1, 4, 4, picture->dc, 0, 0, SRCPAINT);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool ink = x >= 2 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(GetPixel(target->dc, x, y), ink ? kInk : kFace) << x << "," << y;
        }
    }
}

TEST_F(GdiTest, TransparentBltLeavesOutTheKeyColourWhileStretching)
{
    auto src = Colour(2, 2, RGB(255, 0, 255));
    SetPixel(src->dc, 0, 0, RGB(1, 2, 3));
    auto dst = Colour(4, 4, RGB(7, 7, 7));
    ASSERT_TRUE(TransparentBlt(dst->dc, 0, 0, 4, 4, src->dc, 0, 0, 2, 2, RGB(255, 0, 255)));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(GetPixel(dst->dc, x, y), x < 2 && y < 2 ? RGB(1, 2, 3) : RGB(7, 7, 7)) << x << "," << y;
        }
    }
    EXPECT_FALSE(TransparentBlt(dst->dc, 0, 0, -4, 4, src->dc, 0, 0, 2, 2, 0));
}

TEST_F(GdiTest, FreshMemoryDcMakesMonochromeCompatibleBitmaps)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(dc, 8, 8);
    BITMAP info {};
    ASSERT_EQ(GetObjectW(bm, sizeof(info), &info), int(sizeof(BITMAP)));
    EXPECT_EQ(info.bmBitsPixel, 1);
    HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    HBITMAP colour = CreateCompatibleBitmap(screen, 8, 8);
    GetObjectW(colour, sizeof(info), &info);
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(info.bmWidthBytes, 32);
    DeleteObject(bm);
    DeleteObject(colour);
    DeleteDC(dc);
    DeleteDC(screen);
}

// A 4x2 source of distinct colours, column c row r = RGB(c * 10, r * 10, 1).
std::unique_ptr<GdiTest::MemDc> Gradient(GdiTest& t, std::unique_ptr<GdiTest::MemDc> dc)
{
    (void)t;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            SetPixel(dc->dc, c, r, RGB(BYTE(c * 10), BYTE(r * 10), 1));
        }
    }
    return dc;
}

TEST_F(GdiTest, StretchBltMapsEachSourcePixelOntoItsBlockAndMirrors)
{
    auto src = Gradient(*this, Colour(4, 2));
    auto dst = Colour(8, 4);
    StretchBlt(dst->dc, 0, 0, 8, 4, src->dc, 0, 0, 4, 2, SRCCOPY);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(GetPixel(dst->dc, x, y), RGB(BYTE(x / 2 * 10), BYTE(y / 2 * 10), 1)) << x << "," << y;
        }
    }
    auto mirrored = Colour(4, 2);
    StretchBlt(mirrored->dc, 4, 0, -4, 2, src->dc, 0, 0, 4, 2, SRCCOPY);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(GetPixel(mirrored->dc, x, 0), RGB(BYTE((3 - x) * 10), 0, 1)) << x;
    }
    auto shrunk = Colour(2, 1);
    StretchBlt(shrunk->dc, 0, 0, 2, 1, src->dc, 0, 0, 4, 2, SRCCOPY);
    EXPECT_EQ(GetPixel(shrunk->dc, 0, 0), RGB(10, 10, 1));   // nearest: source column 1, row 1
    EXPECT_EQ(GetPixel(shrunk->dc, 1, 0), RGB(30, 10, 1));
}

// HALFTONE weighs every source pixel by how much of it lies under the destination pixel: a halving averages
// 2 x 2 blocks, a doubling keeps each source colour, a 2:3 enlargement blends a pixel that straddles two;
// a mirrored copy averages the mirrored blocks.
TEST_F(GdiTest, HalftoneStretchAveragesTheSourcePixelsUnderEachDestinationPixel)
{
    auto src = Gradient(*this, Colour(4, 2));    // (x, y) = RGB(x * 10, y * 10, 1)
    struct Case { int dx, dw, dh; int sw; int x; COLORREF expect; };
    constexpr Case kCases[] = {
        { 0, 2, 1, 4, 0, RGB(5, 5, 1) },         // columns 0, 1 and both rows
        { 0, 2, 1, 4, 1, RGB(25, 5, 1) },
        { 0, 8, 4, 4, 3, RGB(10, 0, 1) },        // doubled: destination column 3 lies in source column 1
        { 0, 6, 2, 4, 1, RGB(5, 0, 1) },         // 4 -> 6: column 1 covers half of source columns 0 and 1
        { 0, 6, 2, 4, 2, RGB(10, 0, 1) },        // column 2 lies wholly in source column 1
        { 2, -2, 1, 4, 0, RGB(25, 5, 1) },       // mirrored halving: the right block comes first
    };
    for (const Case& c : kCases) {
        auto dst = Colour(8, 4);
        SetStretchBltMode(dst->dc, HALFTONE);
        ASSERT_TRUE(StretchBlt(dst->dc, c.dx, 0, c.dw, c.dh, src->dc, 0, 0, c.sw, 2, SRCCOPY));
        EXPECT_EQ(GetPixel(dst->dc, c.x, 0), c.expect) << c.dw << " wide, column " << c.x;
    }
    // The default mode still takes the nearest pixel.
    auto nearest = Colour(2, 1);
    StretchBlt(nearest->dc, 0, 0, 2, 1, src->dc, 0, 0, 4, 2, SRCCOPY);
    EXPECT_EQ(GetPixel(nearest->dc, 0, 0), RGB(10, 10, 1));
}

// A bottom-up 24-bit DIB of 3x4 whose top row is y = 0: pixel (x, y) = RGB(x * 50, y * 50, 9).
struct Dib24 {
    BITMAPINFO info {};
    std::vector<BYTE> bits;
    Dib24(int w, int h, bool topDown)
    {
        info.bmiHeader = { .biSize = 40, .biWidth = w, .biHeight = topDown ? -h : h, .biPlanes = 1, .biBitCount = 24 };
        const int stride = (w * 3 + 3) & ~3;
        bits.assign(size_t(stride * h), 0);
        for (int y = 0; y < h; ++y) {
            BYTE* row = bits.data() + (topDown ? y : h - 1 - y) * stride;
            for (int x = 0; x < w; ++x) {
                row[x * 3] = 9;
                row[x * 3 + 1] = BYTE(y * 50);
                row[x * 3 + 2] = BYTE(x * 50);
            }
        }
    }
};

TEST_F(GdiTest, StretchDibitsMeasuresABottomUpSourceFromItsLowerLeftCorner)
{
    for (bool topDown : { false, true }) {
        Dib24 dib(3, 4, topDown);
        auto dst = Colour(2, 2);
        // Source rows 1-2 counted from the bottom are image rows 1-2 from the top for a 4-row image.
        const int ys = topDown ? 1 : 4 - 1 - 2;
        ASSERT_EQ(StretchDIBits(dst->dc, 0, 0, 2, 2, 1, ys, 2, 2, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY), 2);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                EXPECT_EQ(GetPixel(dst->dc, x, y), RGB(BYTE((x + 1) * 50), BYTE((y + 1) * 50), 9))
                    << (topDown ? "top-down " : "bottom-up ") << x << "," << y;
            }
        }
        const sim::JournalEntry& e = m_gdi.JournalOf(dst->dc)->Entries().back();
        EXPECT_EQ(e.call, "StretchDIBits");
        EXPECT_EQ(e.src, (RECT { 1, ys, 3, ys + 2 }));
        EXPECT_EQ(e.dst, (RECT { 0, 0, 2, 2 }));
    }
}

TEST_F(GdiTest, SetDibitsToDeviceCopiesOneToOneWithTheSameOrigin)
{
    Dib24 dib(3, 4, false);
    auto dst = Colour(3, 4);
    // Lower-left origin: ySrc 0 with a height of 2 is the bottom two rows, drawn upright.
    ASSERT_GT(SetDIBitsToDevice(dst->dc, 0, 0, 3, 2, 0, 0, 0, 4, dib.bits.data(), &dib.info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetPixel(dst->dc, 2, 0), RGB(100, 100, 9));
    EXPECT_EQ(GetPixel(dst->dc, 2, 1), RGB(100, 150, 9));
    EXPECT_EQ(GetPixel(dst->dc, 0, 2), RGB(255, 255, 255)) << "nothing beyond the source part";
}

TEST_F(GdiTest, GetDibitsAnswersTheSizeThenFetchesBottomUpRows)
{
    auto src = Gradient(*this, Colour(4, 2));
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    ASSERT_NE(GetDIBits(src->dc, src->bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.bmiHeader.biWidth, 4);
    EXPECT_EQ(info.bmiHeader.biHeight, 2);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<BYTE> bits(12 * 2);           // 4 pixels of 3 bytes: rows of 12
    // The bitmap stays selected: GetDIBits reads it anyway.
    ASSERT_EQ(GetDIBits(src->dc, src->bitmap, 0, 2, bits.data(), &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 24u);
    EXPECT_EQ(bits[0 + 2], 0);                   // first stored row is the bottom row: red 0, green 10
    EXPECT_EQ(bits[0 + 1], 10);
    EXPECT_EQ(bits[12 + 3 * 3 + 2], 30);         // top row, column 3
    EXPECT_EQ(bits[12 + 3 * 3 + 1], 0);
}

TEST_F(GdiTest, BlitOntoItselfReadsTheSourceBeforeWriting)
{
    auto dc = Gradient(*this, Colour(4, 2));
    BitBlt(dc->dc, 1, 0, 3, 1, dc->dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(dc->dc, 1, 0), RGB(0, 0, 1));
    EXPECT_EQ(GetPixel(dc->dc, 3, 0), RGB(20, 0, 1));
}

TEST_F(GdiTest, PatternBrushTilesFromTheBrushOrigin)
{
    auto pattern = Mono(2, 1);
    SetPixel(pattern->dc, 0, 0, 0);
    SetPixel(pattern->dc, 1, 0, 0xFFFFFF);
    HBRUSH brush = CreatePatternBrush(pattern->bitmap);
    auto dst = Colour(4, 1);
    SetTextColor(dst->dc, RGB(1, 0, 0));
    SetBkColor(dst->dc, RGB(0, 0, 2));
    RECT r { 0, 0, 4, 1 };
    FillRect(dst->dc, &r, brush);
    EXPECT_EQ(GetPixel(dst->dc, 0, 0), RGB(1, 0, 0));
    EXPECT_EQ(GetPixel(dst->dc, 1, 0), RGB(0, 0, 2));
    EXPECT_EQ(GetPixel(dst->dc, 2, 0), RGB(1, 0, 0));
    DeleteObject(brush);
}

}  // namespace
