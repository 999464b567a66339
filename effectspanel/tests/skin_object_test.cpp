#include <array>

#include "asset_writers.h"
#include "skin_files.h"
#include "skin_fixture.h"

namespace skin_test {
namespace {

size_t Entry(int w, int h) { return 40 + size_t((w * 3 + 3) & ~3) * size_t(h); }

class SkinObjectTest : public SkinTest {};

TEST_F(SkinObjectTest, RecordsBecomePackedDibsInStateOrder)
{
    struct Case {
        const char* name;
        std::array<SIZE, kSkinStates> sizes;     // 0 x 0: no bitmap for the state
        bool ok;
    };
    const Case cases[] = {
        { "normal only", { { { 12, 12 }, {}, {}, {}, {} } }, true },
        { "all five", { { { 56, 56 }, { 56, 56 }, { 10, 3 }, { 56, 56 }, { 7, 9 } } }, true },
        { "hover and down, no disabled", { { { 50, 50 }, { 50, 50 }, {}, { 43, 22 }, {} } }, true },
        { "no normal", { { {}, { 12, 12 }, {}, {}, {} } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPSKIN record;
        size_t total = 0;
        for (int s = 0; s < kSkinStates; ++s) {
            if (c.sizes[s].cx) {
                record.Bitmap(SkinState(s)) = Flat(c.sizes[s].cx, c.sizes[s].cy, RGB(10, 20, 30));
                total += Entry(c.sizes[s].cx, c.sizes[s].cy);
            }
        }
        BMSkinObject skin;
        ASSERT_EQ(skin.Create(&record), c.ok ? TRUE : FALSE);
        EXPECT_EQ(skin.IsEmpty(), c.ok ? FALSE : TRUE);
        if (!c.ok) {
            EXPECT_EQ(skin.Dib(SkinState::Normal), nullptr);
            continue;
        }
        EXPECT_EQ(skin.BlockSize(), total);
        const BYTE* expected = reinterpret_cast<const BYTE*>(skin.Dib(SkinState::Normal));
        for (int s = 0; s < kSkinStates; ++s) {
            const BITMAPINFOHEADER* dib = skin.Dib(SkinState(s));
            if (!c.sizes[s].cx) {
                EXPECT_EQ(dib, nullptr) << s;
                continue;
            }
            ASSERT_EQ(reinterpret_cast<const BYTE*>(dib), expected) << s;  // entries follow one another
            EXPECT_EQ(dib->biSize, 40u);
            EXPECT_EQ(dib->biWidth, c.sizes[s].cx);
            EXPECT_EQ(dib->biHeight, c.sizes[s].cy);  // positive: bottom-up
            EXPECT_EQ(dib->biBitCount, 24);
            EXPECT_EQ(dib->biPlanes, 1);
            EXPECT_EQ(dib->biCompression, BI_RGB);
            EXPECT_EQ(dib->biSizeImage, Entry(c.sizes[s].cx, c.sizes[s].cy) - 40);
            const BYTE* px = reinterpret_cast<const BYTE*>(dib + 1);
            EXPECT_EQ(px[0], 30);                // blue, green, red
            EXPECT_EQ(px[1], 20);
            EXPECT_EQ(px[2], 10);
            expected += Entry(c.sizes[s].cx, c.sizes[s].cy);
        }
    }
}

TEST_F(SkinObjectTest, SliceSizesDefaultToAThirdOfTheNormalBitmap)
{
    struct Case {
        DWORD flags;
        LONG l, r, t, b;
        std::array<LONG, 4> expected;
    };
    const Case cases[] = {
        { SKINF_SLICE_H, 0, -5, 0, 0, { 10, 10, 0, 0 } },
        { SKINF_SLICE_H, 4, 7, -1, 0, { 4, 7, -1, 0 } },
        { SKINF_SLICE_V, 0, 0, 0, 2, { 0, 0, 7, 2 } },
        { SKINF_SLICE_H | SKINF_SLICE_V, -1, 0, 0, -9, { 10, 10, 7, 7 } },
        { 0, 0, -3, 0, 0, { 0, -3, 0, 0 } },
    };
    for (const Case& c : cases) {
        BITMAPSKIN record;
        record.defaultBitmap = Flat(31, 22, 0);
        record.flags = c.flags;
        record.leftWidth = c.l;
        record.rightWidth = c.r;
        record.topHeight = c.t;
        record.bottomHeight = c.b;
        BMSkinObject skin;
        ASSERT_TRUE(skin.Create(&record));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(skin.Slice(i), c.expected[size_t(i)]) << "flags " << c.flags << " slice " << i;
        }
    }
}

TEST_F(SkinObjectTest, ReleaseAndInitializeClearEverything)
{
    BITMAPSKIN record;
    record.captionX = 9;
    record.hoverBmpFileName = u"x.bmp";
    InitializeSkinRecord(&record, Flat(4, 4, 0xFF), Flat(4, 4, 0xFF00), RGB(0, 0, 255), TRUE);
    EXPECT_EQ(record.flags, SKINF_REGION);
    EXPECT_EQ(record.transparentColor, RGB(0, 0, 255));
    EXPECT_EQ(record.captionX, 0);
    EXPECT_EQ(record.hoverBmpFileName, nullptr);
    BMSkinObject skin;
    ASSERT_TRUE(skin.Create(&record));
    EXPECT_NE(skin.Dib(SkinState::Down), nullptr);
    EXPECT_EQ(skin.TransparentColor(), RGB(0, 0, 255));
    skin.Release();
    EXPECT_TRUE(skin.IsEmpty());
    EXPECT_EQ(skin.Dib(SkinState::Down), nullptr);
    EXPECT_EQ(skin.BlockSize(), 0u);
    EXPECT_EQ(skin.TransparentColor(), 0u);

    InitializeSkinRecord(&record, nullptr, nullptr, RGB(0, 0, 255), FALSE);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.transparentColor, 0xFF00FFu);
}

TEST_F(SkinObjectTest, FallbackFilesFillMissingHandles)
{
    auto bmp = sim::assets::Bitmap(20, 10, 24, 7);
    Put(u"C:\\Skins\\normal.bmp", std::vector<BYTE>(bmp.begin(), bmp.end()));
    Put(u"C:\\Skins\\broken.bmp", std::string_view("BM not really a bitmap"));
    BITMAPSKIN record;
    record.defaultBmpFileName = u"C:\\Skins\\normal.bmp";
    record.hoverBmpFileName = u"C:\\Skins\\broken.bmp";
    record.downBmpFileName = u"C:\\Skins\\missing.bmp";
    record.disabledBitmap = Flat(5, 5, 0);
    record.disabledBmpFileName = u"C:\\Skins\\normal.bmp";  // a handle wins over its file
    BMSkinObject skin;
    ASSERT_TRUE(skin.Create(&record));
    ASSERT_NE(skin.Dib(SkinState::Normal), nullptr);
    EXPECT_EQ(skin.Dib(SkinState::Normal)->biWidth, 20);
    EXPECT_EQ(skin.Dib(SkinState::Hover), nullptr);
    EXPECT_EQ(skin.Dib(SkinState::Down), nullptr);
    ASSERT_NE(skin.Dib(SkinState::Disabled), nullptr);
    EXPECT_EQ(skin.Dib(SkinState::Disabled)->biWidth, 5);

    BITMAPSKIN onlyBroken;
    onlyBroken.defaultBmpFileName = u"C:\\Skins\\broken.bmp";
    EXPECT_FALSE(skin.Create(&onlyBroken));
    EXPECT_TRUE(skin.IsEmpty());
}

// RGNDATA bytes as GetRegionData writes them for a set of rectangles.
std::vector<BYTE> RegionBytes(const std::vector<RECT>& rects, DWORD claimedCount, DWORD type = 1)
{
    RGNDATAHEADER header {};
    header.dwSize = sizeof header;
    header.iType = type;
    header.nCount = claimedCount;
    header.nRgnSize = DWORD(rects.size() * sizeof(RECT));
    header.rcBound = rects.empty() ? RECT {} : rects[0];
    std::vector<BYTE> out(sizeof header + rects.size() * sizeof(RECT));
    std::memcpy(out.data(), &header, sizeof header);
    if (!rects.empty()) {
        std::memcpy(out.data() + sizeof header, rects.data(), rects.size() * sizeof(RECT));
    }
    return out;
}

TEST_F(SkinObjectTest, RegionFilesAreCheckedBeforeTheyAreUsed)
{
    const std::vector<RECT> rects { { 0, 0, 10, 5 } };
    auto good = RegionBytes(rects, 1);
    auto cut = good;
    cut.resize(cut.size() - 6);
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool ok;
    };
    const Case cases[] = {
        { "well formed", good, true },
        { "cut inside its rectangles", cut, false },
        { "claims more rectangles than it holds", RegionBytes(rects, 1000), false },
        { "not a rectangle region", RegionBytes(rects, 1, 7), false },
        { "shorter than a header", std::vector<BYTE>(good.begin(), good.begin() + 8), false },
        { "empty", {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(u"C:\\Skins\\shape.rgn", c.bytes);
        CRgn region;
        region.CreateRectRgn(50, 50, 60, 60);
        EXPECT_EQ(CreateRgnFromFile(region, u"C:\\Skins\\shape.rgn"), c.ok ? TRUE : FALSE);
        EXPECT_EQ(region.PtInRegion(2, 2), c.ok ? TRUE : FALSE);
        EXPECT_EQ(region.PtInRegion(55, 55), c.ok ? FALSE : TRUE);  // a failure leaves the region alone

        BITMAPSKIN record;
        record.defaultBitmap = Flat(4, 4, 0);
        record.regionFileName = u"C:\\Skins\\shape.rgn";
        BMSkinObject skin;
        ASSERT_TRUE(skin.Create(&record));
        EXPECT_EQ(skin.RegionPending(), c.ok ? TRUE : FALSE);
    }
    CRgn none;
    EXPECT_FALSE(CreateRgnFromFile(none, u"C:\\Skins\\absent.rgn"));
}

TEST_F(SkinObjectTest, IniSectionsJoinTheirFolderAndTakeDefaults)
{
    auto bmp = sim::assets::Bitmap(30, 12, 24, 3);
    Put(u"C:\\Skins\\Blue\\face.bmp", std::vector<BYTE>(bmp.begin(), bmp.end()));
    Put(u"C:\\Skins\\Blue\\skin.ini", std::string_view("[Play]\r\nflags=258\r\ndefaultBmpFileName=face.bmp\r\n"
                                                       "leftWidth=4\r\ntextColor=255\r\ncaptionY=-3\r\n"
                                                       "[Bare]\r\ndefaultBmpFileName=face.bmp\r\n"
                                                       "[NoFace]\r\nflags=1\r\n"));
    BMSkinObject skin;
    ASSERT_TRUE(skin.Create(u"C:\\Skins\\Blue\\skin.ini", u"Play"));
    EXPECT_EQ(skin.GetFlags(), 258u);
    EXPECT_EQ(skin.Dib(SkinState::Normal)->biWidth, 30);
    EXPECT_EQ(skin.Slice(0), 4);
    EXPECT_EQ(skin.Slice(1), 10);                // not given: a third of 30
    EXPECT_EQ(skin.CaptionColor(SkinState::Normal), 255u);

    ASSERT_TRUE(skin.Create(u"C:/Skins/Blue/skin.ini", u"Bare"));  // forward slashes split as well
    EXPECT_EQ(skin.GetFlags(), 0u);
    EXPECT_EQ(skin.TransparentColor(), 0xFF00FFu);
    EXPECT_FALSE(skin.Create(u"C:\\Skins\\Blue\\skin.ini", u"NoFace"));
    EXPECT_FALSE(skin.Create(u"C:\\Skins\\Blue\\skin.ini", u"Absent"));
}

TEST_F(SkinObjectTest, IniPathsAndValuesTooLongFail)
{
    auto bmp = sim::assets::Bitmap(8, 8, 24, 3);
    std::u16string fitFolder = u"C:\\" + std::u16string(240, u'd');
    std::string longValue(127, 'v');
    Put(fitFolder + u"\\f.bmp", std::vector<BYTE>(bmp.begin(), bmp.end()));
    Put(fitFolder + u"\\skin.ini", std::string_view("[S]\r\ndefaultBmpFileName=f.bmp\r\n"));
    BMSkinObject skin;
    ASSERT_TRUE(skin.Create((fitFolder + u"\\skin.ini").c_str(), u"S"));
    for (size_t length : { 256u, 300u, 4000u }) {  // a folder that does not fit its 256 characters
        std::u16string folder = u"C:\\" + std::u16string(length - 3, u'd');
        EXPECT_FALSE(skin.Create((folder + u"\\skin.ini").c_str(), u"S")) << length;
        EXPECT_TRUE(skin.IsEmpty());
    }
    ASSERT_TRUE(skin.Create((fitFolder + u"\\skin.ini").c_str(), u"S"));

    Put(u"C:\\Skins\\v.ini", "[S]\r\ndefaultBmpFileName=" + longValue + "\r\n");
    EXPECT_FALSE(skin.Create(u"C:\\Skins\\v.ini", u"S"));
    EXPECT_TRUE(skin.IsEmpty());
}

}  // namespace
}  // namespace skin_test
