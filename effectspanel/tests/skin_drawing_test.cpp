/*
 * Draws skins onto off-screen targets and judges the result in two ways: by reading pixels back
 * and by reading the journal of GDI calls kept for the target's DC. Each test fills a BITMAPSKIN,
 * creates the skin from it, draws into a new target and then compares. Pixels show where a source
 * column or row landed; the journal shows which call did the work, with its source and destination
 * rectangles, text and colour. Coordinate-coded bitmaps make a misplaced piece visible, since the
 * colour found names the source pixel it came from.
 */
#include <algorithm>
#include <chrono>

#include "skin_fixture.h"

namespace skin_test {
namespace {

class SkinDrawingTest : public SkinTest {
protected:
    BMSkinObject skin;
    // Slice sizes come in the order left, right, top, bottom, all defaulting to 0. The same skin
    // member is created anew on every call, so a later call in one test replaces the earlier
    // setup. Record fields not assigned here keep their BITMAPSKIN defaults.
    void Make(HBITMAP normal, DWORD flags, LONG l = 0, LONG r = 0, LONG t = 0, LONG b = 0)
    {
        BITMAPSKIN record;
        record.defaultBitmap = normal;
        record.flags = flags;
        record.leftWidth = l;
        record.rightWidth = r;
        record.topHeight = t;
        record.bottomHeight = b;
        ASSERT_TRUE(skin.Create(&record));
    }
    std::shared_ptr<sim::Journal> JournalOf(HDC dc) { return ctx.Service<sim::Gdi>().JournalOf(dc); }
};

// Which source pixel lands on a destination pixel for the 1:1 paths (or the sentinel when none does).
struct Probe {
    int x, y;
    // A negative sx alone selects the sentinel; sy is not looked at in that case.
    int sx, sy;                                  // -1: untouched
};
// One layout: skin flags and slice sizes, the destination size, an optional clip (null for none)
// and the pixels to check.
struct OneToOneCase {
    const char* name;
    DWORD flags;
    LONG l, r, t, b;
    SIZE dest;
    const RECT* clip;
    std::vector<Probe> probes;
};

// For a 10x8 source, anchored pieces keep their distance to their own edge, and tiles repeat by
// remainder.
TEST_F(SkinDrawingTest, OneToOnePiecesLandWhereTheLayoutSays)
{
    static const RECT from25 { 25, 0, 40, 8 };
    // Worked positions: with a 20 wide destination, the right cap maps x 18 to 18 - (20 - 10) = 8.
    // Caps of 6 and 6 in a width of 8 overlap, and the right one, starting at 8 - 6 = 2, wins, so
    // x 3 shows source 4 + (3 - 2) = 5. Plain tiling gives x 25 source 25 mod 10 = 5, even though
    // the clip starts there. In the tiled nine-slice the middle is 10 - 2 - 3 = 5 wide, so x 7 is
    // back at source 2 + (7 - 2) mod 5 = 2.
    const OneToOneCase cases[] = {
        { "mode 0 draws once at the top-left", 0, 0, 0, 0, 0, { 30, 20 }, nullptr,
          { { 3, 4, 3, 4 }, { 9, 7, 9, 7 }, { 10, 4, -1, -1 }, { 3, 8, -1, -1 } } },
        { "three-slice caps keep their anchors", SKINF_SLICE_H, 3, 4, 0, 0, { 20, 8 }, nullptr,
          { { 1, 1, 1, 1 }, { 18, 2, 8, 2 }, { 16, 2, 6, 2 }, { 5, 3, 5, 3 }, { 10, 3, -1, -1 } } },
        { "caps wider than the destination: right over left", SKINF_SLICE_H, 6, 6, 0, 0, { 8, 8 }, nullptr,
          { { 1, 1, 1, 1 }, { 3, 1, 5, 1 }, { 7, 1, 9, 1 } } },
        { "vertical three-slice bottom cap from the bottom", SKINF_SLICE_V, 0, 0, 2, 3, { 10, 20 }, nullptr,
          { { 4, 1, 4, 1 }, { 4, 19, 4, 7 }, { 4, 17, 4, 5 }, { 4, 3, 4, 3 }, { 4, 10, -1, -1 } } },
        { "tiling takes its phase from the source", SKINF_TILE_X, 0, 0, 0, 0, { 40, 8 }, &from25,
          { { 25, 2, 5, 2 }, { 29, 2, 9, 2 }, { 30, 2, 0, 2 }, { 24, 2, -1, -1 } } },
        { "tiling down repeats rows in one column", SKINF_TILE_Y, 0, 0, 0, 0, { 30, 20 }, nullptr,
          { { 3, 9, 3, 1 }, { 3, 17, 3, 1 }, { 12, 3, -1, -1 } } },
        { "nine-slice corners at the corners", SKINF_SLICE_H | SKINF_SLICE_V, 2, 3, 2, 2, { 30, 20 }, nullptr,
          { { 0, 0, 0, 0 }, { 29, 19, 9, 7 }, { 27, 0, 7, 0 }, { 1, 18, 1, 6 } } },
        { "nine-slice tiled edges take the phase from the area",
          SKINF_SLICE_H | SKINF_SLICE_V | SKINF_TILE_X | SKINF_TILE_Y, 2, 3, 2, 2, { 30, 20 }, nullptr,
          { { 2, 0, 2, 0 }, { 7, 0, 2, 0 }, { 0, 2, 0, 2 }, { 0, 6, 0, 2 }, { 2, 2, 2, 2 } } },
        { "hollow nine-slice leaves the centre", SKINF_SLICE_H | SKINF_SLICE_V | SKINF_HOLLOW, 2, 3, 2, 2,
          { 30, 20 }, nullptr, { { 10, 10, -1, -1 }, { 0, 0, 0, 0 } } },
    };
    for (const OneToOneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Skin and target are both renewed per case, so pixels left by the previous layout cannot
        // satisfy a probe.
        Make(Bitmap(10, 8, Coord), c.flags, c.l, c.r, c.t, c.b);
        auto target = NewTarget(c.dest.cx, c.dest.cy);
        RECT dest { 0, 0, c.dest.cx, c.dest.cy };
        skin.DrawSkinRect(target->dc, nullptr, &dest, c.clip);
        for (const Probe& p : c.probes) {
            COLORREF want = p.sx < 0 ? kSentinel : Coord(p.sx, p.sy);
            EXPECT_EQ(target->At(p.x, p.y), want) << "at " << p.x << "," << p.y;
        }
        // None of these layouts may scale, so a stretch call is an error even if the probed pixels
        // happen to match.
        EXPECT_EQ(JournalOf(target->dc)->Count("StretchDIBits"), 0u);
    }
}

// The same flags must take two routes: a plain copy when the destination equals the bitmap's size,
// and a single HALFTONE stretch when it does not.
TEST_F(SkinDrawingTest, StretchedSkinsAreCopiedAtTheirSizeAndSmoothedOtherwise)
{
    // Left half red, right half blue: a HALFTONE stretch keeps both interiors flat.
    HBITMAP halves = Bitmap(20, 10, [](int x, int) { return x < 10 ? RGB(200, 0, 0) : RGB(0, 0, 200); });
    Make(halves, 0xA003);
    auto same = NewTarget(20, 10);
    RECT exact { 0, 0, 20, 10 };
    skin.DrawSkinRect(same->dc, nullptr, &exact, nullptr);
    EXPECT_EQ(JournalOf(same->dc)->Count("StretchDIBits"), 0u);
    // Columns 9 and 10 are the two sides of the colour edge; both staying pure shows that nothing
    // was blended.
    EXPECT_EQ(same->At(9, 5), RGB(200, 0, 0));
    EXPECT_EQ(same->At(10, 5), RGB(0, 0, 200));

    // 62x31 is 3.1 times the source, so the colour edge falls at x = 10 * 3.1 = 31. The probes at
    // 25 and 40 keep clear of it, because HALFTONE averages neighbouring pixels there.
    auto big = NewTarget(62, 31);
    RECT wide { 0, 0, 62, 31 };
    skin.DrawSkinRect(big->dc, nullptr, &wide, nullptr);
    EXPECT_EQ(JournalOf(big->dc)->Count("StretchDIBits"), 1u);
    EXPECT_EQ(GetStretchBltMode(big->dc), HALFTONE);
    for (int y : { 1, 15, 29 }) {
        EXPECT_EQ(big->At(5, y), RGB(200, 0, 0));
        EXPECT_EQ(big->At(25, y), RGB(200, 0, 0));
        EXPECT_EQ(big->At(40, y), RGB(0, 0, 200));
        EXPECT_EQ(big->At(61, y), RGB(0, 0, 200));
    }
    EXPECT_EQ(JournalOf(big->dc)->Count("GetDIBits"), 0u);  // painting converts no bitmap
}

// The custom variant takes its source from the first 110 - 10 = 100 columns but still fills all
// 110 destination columns, so it has to stretch even at equal sizes. The ordinary draw afterwards
// uses the full 110.
TEST_F(SkinDrawingTest, CustomDrawLeavesOutTheTenRightmostColumns)
{
    Make(Bitmap(110, 8, Coord), SKINF_STRETCH_X | SKINF_STRETCH_Y);
    auto target = NewTarget(110, 8);
    RECT dest { 0, 0, 110, 8 };
    RECT clip { 0, 0, 110, 8 };
    skin.DrawSkinRectCustom(target->dc, nullptr, &dest, &clip);
    auto journal = JournalOf(target->dc);
    ASSERT_EQ(journal->Count("StretchDIBits"), 1u);
    const sim::JournalEntry& e = journal->Entries().back();
    EXPECT_EQ(e.src.right - e.src.left, 100);
    EXPECT_EQ(e.dst.right - e.dst.left, 110);
    skin.DrawSkinRect(target->dc, nullptr, &dest, &clip);
    // Both draws share one journal, so the last entry is fetched again to get the second draw.
    EXPECT_EQ(journal->Entries().back().src.right - journal->Entries().back().src.left, 110);
}

// The caption is centred unless an alignment flag anchors it to an edge; the offsets shift it either way,
// the box moves it, and without SKINF_CAPTION nothing is written.
TEST_F(SkinDrawingTest, CaptionIsPlacedByItsAlignmentFlags)
{
    CWnd window;
    ASSERT_TRUE(window.CreateEx(0, AfxRegisterWndClass(0), u"Play", WS_POPUP, 0, 0, 100, 40, nullptr, nullptr));
    // Unequal offsets, so that swapping the horizontal and vertical one would show.
    constexpr LONG kDx = 3;
    constexpr LONG kDy = 2;
    enum Anchor { Start, Centre, End };
    struct Case { DWORD flags; Anchor x, y; };
    constexpr Case kCases[] = {
        { 0, Centre, Centre },
        { SKINF_CAPTION_LEFT, Start, Centre },
        { SKINF_CAPTION_RIGHT, End, Centre },
        { SKINF_CAPTION_TOP, Centre, Start },
        { SKINF_CAPTION_BOTTOM, Centre, End },
        { SKINF_CAPTION_LEFT | SKINF_CAPTION_BOTTOM, Start, End },
        { SKINF_CAPTION_RIGHT | SKINF_CAPTION_TOP, End, Start },
        { SKINF_CAPTION_LEFT | SKINF_CAPTION_RIGHT, Start, Centre },   // left wins
    };
    // The second box starts away from the origin and is smaller, which exposes a caption placed
    // relative to the window instead of the box.
    for (const RECT box : { RECT { 0, 0, 100, 40 }, RECT { 10, 5, 70, 35 } }) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags << " box at " << box.left);
            BITMAPSKIN record;
            record.defaultBitmap = Flat(4, 4, RGB(9, 9, 9));
            record.flags = SKINF_CAPTION | c.flags;
            record.captionX = kDx;
            record.captionY = kDy;
            ASSERT_TRUE(skin.Create(&record));
            auto target = NewTarget(100, 40);
            // The extent is measured in the font the caption is expected to be drawn in; the old
            // font goes back so that DrawCaptionText has to select its own.
            HGDIOBJ old = SelectObject(target->dc, GetStockObject(DEFAULT_GUI_FONT));
            SIZE text {};
            GetTextExtentPoint32W(target->dc, u"Play", 4, &text);
            SelectObject(target->dc, old);
            skin.DrawCaptionText(target->dc, &window, RGB(0, 0, 255), &box);
            const LONG w = box.right - box.left;
            const LONG h = box.bottom - box.top;
            // The offset is added for every anchor, so a right-anchored caption ends kDx beyond
            // the box edge. For a text 20 wide in the 60 wide box, centred gives (60 - 20) / 2 + 3
            // = 23 and right gives 60 + 3 - 20 = 43, both counted from box.left.
            const LONG x = c.x == Start ? kDx : c.x == End ? w + kDx - text.cx : (w - text.cx) / 2 + kDx;
            const LONG y = c.y == Start ? kDy : c.y == End ? h + kDy - text.cy : (h - text.cy) / 2 + kDy;
            const auto& entries = JournalOf(target->dc)->Entries();
            // The journal also holds calls without this text, so the entry is found by its string,
            // not by its position.
            auto drawn = std::find_if(entries.begin(), entries.end(), [](const sim::JournalEntry& e) {
                return e.text == u"Play";
            });
            ASSERT_NE(drawn, entries.end());
            EXPECT_EQ(drawn->dst.left, box.left + x);
            EXPECT_EQ(drawn->dst.top, box.top + y);
            EXPECT_EQ(drawn->color, RGB(0, 0, 255));
        }
    }
    // The flags stay at their default here, which must not include SKINF_CAPTION.
    BITMAPSKIN plain;
    plain.defaultBitmap = Flat(4, 4, RGB(9, 9, 9));
    ASSERT_TRUE(skin.Create(&plain));
    auto target = NewTarget(100, 40);
    skin.DrawCaptionText(target->dc, &window, 0, nullptr);
    for (const sim::JournalEntry& e : JournalOf(target->dc)->Entries()) {
        EXPECT_TRUE(e.text.empty()) << e.call;
    }
    window.DestroyWindow();
}

// Slice sizes reaching outside the bitmap or leaving a part no source at all: parts are clipped or skipped,
// nothing hangs and nothing reads outside the pixel block.
TEST_F(SkinDrawingTest, HostileSliceSizesAreClippedOrSkipped)
{
    struct Case {
        DWORD flags;
        LONG l, r, t, b;
    };
    // Every slice layout is combined with each fill mode, including 0 for no tiling or stretching,
    // because each mode handles an empty middle in its own way.
    const DWORD tiles[] = { SKINF_TILE_X, SKINF_TILE_Y, SKINF_TILE_X | SKINF_TILE_Y, SKINF_STRETCH_X | SKINF_TILE_Y,
                            SKINF_TILE_X | SKINF_STRETCH_Y, SKINF_STRETCH_X, SKINF_STRETCH_Y, 0 };
    // The middle is the bitmap's size less both caps: 10 - 8 - 7 = -5 for the second entry, 8 - 4
    // - 4 = 0 for the fourth. A tile step of zero or less would never advance.
    const Case sizes[] = {
        { SKINF_SLICE_H, 5, 5, 0, 0 },           // middle 0 wide
        { SKINF_SLICE_H, 8, 7, 0, 0 },           // middle of negative width
        { SKINF_SLICE_H, 100, 200, 0, 0 },
        { SKINF_SLICE_V, 0, 0, 4, 4 },
        { SKINF_SLICE_V, 0, 0, 50, 90 },
        { SKINF_SLICE_H | SKINF_SLICE_V, 5, 5, 4, 4 },
        { SKINF_SLICE_H | SKINF_SLICE_V, 30, 1, 1, 40 },
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : sizes) {
        for (DWORD tile : tiles) {
            SCOPED_TRACE(testing::Message() << "flags " << std::hex << (c.flags | tile));
            ProbeSkin hostile;
            BITMAPSKIN record;
            record.defaultBitmap = Bitmap(10, 8, Coord);
            record.flags = c.flags | tile | SKINF_REGION;
            record.leftWidth = c.l;
            record.rightWidth = c.r;
            record.topHeight = c.t;
            record.bottomHeight = c.b;
            ASSERT_TRUE(hostile.Create(&record));
            // One destination is larger than the 10x8 bitmap and one smaller, so caps are tried
            // both with room to spare and overlapping.
            for (SIZE d : { SIZE { 40, 30 }, SIZE { 3, 2 } }) {
                auto target = NewTarget(d.cx, d.cy);
                RECT dest { 0, 0, d.cx, d.cy };
                hostile.DrawSkinRect(target->dc, nullptr, &dest, nullptr);
                for (const sim::JournalEntry& e : JournalOf(target->dc)->Entries()) {
                    EXPECT_GE(e.src.left, 0);
                    // The right edge is exclusive, so 10 is still inside a bitmap 10 wide.
                    EXPECT_LE(e.src.right, 10);
                }
                // The region is built from the same slice sizes; its result is not compared, the
                // call only has to return.
                hostile.BuildWindowRgn(d.cx, d.cy);
            }
        }
    }
    // One bound covers all 7 * 8 * 2 = 112 draws and their regions together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace skin_test
