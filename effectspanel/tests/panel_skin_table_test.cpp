// The panel's thirteen skin records and the artwork of its resources.
#include <map>

#include "bm_skin_object.h"
#include "panel_skin_table.h"
#include "qefx_res.h"
#include "skin_fixture.h"
#include "user/resources/resource_api.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"

namespace skin_test {
namespace {

// Loads the panel's resource image as a module and gives the tests two ways to look at a bitmap:
// its pixels as COLORREFs, and the one colour that stands out in it. The skin table is a single
// object for the whole process, so each test starts it and TearDown stops it again.
class PanelSkinTableTest : public SkinTest {
protected:
    HMODULE module = nullptr;

    void SetUp() override
    {
        std::shared_ptr<sim::ResourceModule> image;
        ASSERT_EQ(sim::ResourceModule::Load(QefxRes(), image), STATUS_SUCCESS);
        module = ctx.Service<sim::Resources>().Register(image, u"C:\\Program Files\\QEFX\\QEFX.exe");
    }
    // Runs after a failed assertion too, so no table is left over for the next test. The first
    // test has by then stopped the table itself, so Stop is also called with no table running.
    void TearDown() override { PanelSkinTable::Stop(); }

    // A bitmap's pixels, top row first.
    std::vector<COLORREF> Pixels(HBITMAP bitmap, int& w, int& h)
    {
        BITMAP bm {};
        GetObjectW(bitmap, sizeof bm, &bm);
        w = bm.bmWidth;
        h = bm.bmHeight;
        BITMAPINFO info {};
        // A negative height asks for the rows top first, whichever way the bitmap is stored. At 32
        // bits a pixel fills one DWORD and no row needs padding, so row y starts at index y * w.
        info.bmiHeader = { .biSize = 40, .biWidth = w, .biHeight = -h, .biPlanes = 1, .biBitCount = 32 };
        std::vector<DWORD> bits(size_t(w) * size_t(h));
        HDC dc = GetDC(nullptr);
        GetDIBits(dc, bitmap, 0, UINT(h), bits.data(), &info, DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
        std::vector<COLORREF> out;
        for (DWORD v : bits) {
            // GetDIBits puts blue in the low byte and red in bits 16 to 23, while a COLORREF has
            // red lowest, so the two are swapped here.
            out.push_back(RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v)));
        }
        return out;
    }
    // The colour most pixels of a look have, leaving out its surround (the colour of its top-left corner).
    COLORREF Dominant(HBITMAP bitmap)
    {
        int w = 0;
        int h = 0;
        std::vector<COLORREF> pixels = Pixels(bitmap, w, h);
        std::map<COLORREF, int> counts;
        for (COLORREF c : pixels) {
            if (c != pixels[0]) {
                ++counts[c];
            }
        }
        // The picture must hold at least one colour besides its corner's; otherwise the map is
        // empty and there is nothing to return. On a tie the lower COLORREF wins, because the map
        // is sorted and only a higher count replaces the best.
        auto best = counts.begin();
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            best = it->second > best->second ? it : best;
        }
        return best->first;
    }
    static int Lightness(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); }
};

TEST_F(PanelSkinTableTest, RecordsCarryTheirFlagsColoursAndFallbackFiles)
{
    const size_t before = wm.Graphics().GdiplusUsers();
    PanelSkinTable& table = PanelSkinTable::Start();
    EXPECT_EQ(&PanelSkinTable::Start(), &table);     // built once per process
    EXPECT_EQ(wm.Graphics().GdiplusUsers(), before + 65);  // five image objects in each of the thirteen
    for (int i = 0; i < kPanelSkins; ++i) {
        const BITMAPSKIN& r = table[PanelSkin(i)];
        EXPECT_EQ(r.flags, 0xA003u) << i;
        EXPECT_EQ(r.transparentColor, 0xFF00FFu) << i;
        EXPECT_EQ(r.textColor, 0u) << i;
        // COLORREF has red in the low byte, so 0xFF is pure red.
        EXPECT_EQ(r.hoverColor, 0xFFu) << i;
        // The first record is the odd one: its disabled and down colours are 0, and its captionY
        // below is 5 where the others have 0.
        EXPECT_EQ(r.disabledColor, i == 0 ? 0u : 0x808080u) << i;
        EXPECT_EQ(r.downColor, i == 0 ? 0u : 0xFFFFFFu) << i;
        EXPECT_EQ(r.captionX, 0) << i;
        EXPECT_EQ(r.captionY, i == 0 ? 5 : 0) << i;
        EXPECT_EQ(r.leftWidth | r.rightWidth | r.topHeight | r.bottomHeight, 0) << i;
        EXPECT_EQ(r.font, nullptr) << i;
        EXPECT_EQ(r.defaultBitmap, nullptr) << i;   // loaded when the dialog starts
    }
    struct Fallback { PanelSkin skin; const char16_t* files[4]; };
    const Fallback kFallbacks[] = {
        { PanelSkin::Background, { u"background.bmp", nullptr, nullptr, nullptr } },
        { PanelSkin::PowerOff, { u"GeneralOff.bmp", u"GeneralOffHover.bmp", u"GeneralOn.bmp", u"GeneralOn.bmp" } },
        { PanelSkin::PowerOn, { u"GeneralOn.bmp", u"GeneralOnHover.bmp", u"GeneralOff.bmp", u"GeneralOff.bmp" } },
        { PanelSkin::Close, { u"GeneralOn.bmp", u"GeneralOnHover.bmp", u"GeneralOff.bmp", u"GeneralOff.bmp" } },
        { PanelSkin::Play, { nullptr, nullptr, nullptr, nullptr } },
    };
    for (const Fallback& f : kFallbacks) {
        BITMAPSKIN& r = table[f.skin];
        const WCHAR* got[4] = { r.defaultBmpFileName, r.hoverBmpFileName, r.disabledBmpFileName, r.downBmpFileName };
        // A null name becomes "-" on both sides, so an absent file is compared as a value and no
        // null pointer reaches the string constructor.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i] ? std::u16string(got[i]) : u"-", f.files[i] ? std::u16string(f.files[i]) : u"-")
                << int(f.skin) << " slot " << i;
        }
        EXPECT_EQ(r.thumbBmpFileName, nullptr);
        EXPECT_EQ(r.regionFileName, nullptr);
    }
    PanelSkinTable::Stop();
    EXPECT_EQ(PanelSkinTable::Current(), nullptr);
    EXPECT_EQ(wm.Graphics().GdiplusUsers(), before);     // every start-up shut down again
}

// Each slot gets its own handle of the bitmap the layout names, at the layout's size; every record makes a
// skin whose block holds one packed entry per state.
TEST_F(PanelSkinTableTest, LoadedBitmapsHaveTheLayoutsSizesAndMakeSkins)
{
    struct Size { WORD id; int w, h, bits; };
    constexpr Size kSizes[] = {
        { 132, 56, 56, 24 }, { 134, 56, 56, 24 }, { 135, 56, 56, 24 }, { 136, 56, 56, 24 },
        { 138, 12, 12, 24 }, { 139, 12, 12, 24 }, { 146, 12, 12, 24 }, { 148, 12, 12, 24 },
        { 151, 200, 185, 24 }, { 152, 200, 185, 24 }, { 153, 786, 239, 24 }, { 154, 152, 99, 24 },
        { 155, 152, 99, 24 }, { 157, 50, 50, 24 }, { 159, 50, 50, 24 }, { 160, 50, 50, 24 },
        { 162, 43, 22, 32 }, { 163, 43, 22, 32 },
    };
    std::map<WORD, Size> sizes;
    for (const Size& s : kSizes) {
        sizes[s.id] = s;
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(s.id), MAKEINTRESOURCEW(RT_BITMAP));
        ASSERT_NE(found, nullptr) << s.id;
        auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, found)));
        EXPECT_EQ(header->biBitCount, s.bits) << s.id;
        EXPECT_GT(header->biHeight, 0) << s.id << ": bottom-up";
    }

    PanelSkinTable& table = PanelSkinTable::Start();
    ASSERT_TRUE(table.LoadBitmaps(module));
    std::vector<HBITMAP> handles;
    for (const PanelSkinSpec& spec : kPanelSkinSpecs) {
        BITMAPSKIN& r = table[spec.id];
        HBITMAP slots[4] = { r.defaultBitmap, r.hoverBitmap, r.disabledBitmap, r.downBitmap };
        SIZE_T expected = 0;
        for (int i = 0; i < 4; ++i) {
            if (spec.bitmaps[i] == 0) {
                EXPECT_EQ(slots[i], nullptr);
                continue;
            }
            ASSERT_NE(slots[i], nullptr) << int(spec.id) << " slot " << i;
            BITMAP bm {};
            ASSERT_NE(GetObjectW(slots[i], sizeof bm, &bm), 0);
            // at() throws for an ID without a row in kSizes, so a bitmap added to the layout needs
            // one there.
            const Size& s = sizes.at(spec.bitmaps[i]);
            EXPECT_EQ(bm.bmWidth, s.w) << spec.bitmaps[i];
            EXPECT_EQ(bm.bmHeight, s.h) << spec.bitmaps[i];
            // The 49 slots draw on only 18 bitmaps, so some are loaded more than once; the handle
            // must still be new each time.
            EXPECT_EQ(std::count(handles.begin(), handles.end(), slots[i]), 0) << "one handle per slot";
            handles.push_back(slots[i]);
            // One entry is a 40-byte header plus rows of 3 bytes a pixel, rounded up to a multiple
            // of 4. For 50 x 50 a row of 150 becomes 152, giving 40 + 7600 = 7640. The 43 x 22
            // resources have 32 bits but count as 24 here as well: 129 becomes 132, giving 40 +
            // 2904 = 2944.
            expected += 40 + SIZE_T((s.w * 3 + 3) & ~3) * SIZE_T(s.h);
        }
        EXPECT_EQ(r.thumbBitmap, nullptr);
        BMSkinObject skin;
        ASSERT_TRUE(skin.Create(&r)) << int(spec.id);
        EXPECT_EQ(skin.BlockSize(), expected) << int(spec.id);
    }
    // Thirteen records of four slots make 52; three slots have no bitmap.
    EXPECT_EQ(handles.size(), 49u);
    // A second load replaces the handles; the first ones are deleted.
    ASSERT_TRUE(table.LoadBitmaps(module));
    BITMAP bm {};
    // GetObjectW answers 0 for a handle that no longer names an object.
    EXPECT_EQ(GetObjectW(handles[0], sizeof bm, &bm), 0);
}

// What a person sees: no look uses the region colour, the background is pure blue outside its outline and
// nowhere inside, each control's surround is the background colour under it, and the states differ at a
// glance (on and off by colour, hover lighter).
TEST_F(PanelSkinTableTest, ArtworkKeepsItsColourRules)
{
    PanelSkinTable& table = PanelSkinTable::Start();
    ASSERT_TRUE(table.LoadBitmaps(module));
    for (const PanelSkinSpec& spec : kPanelSkinSpecs) {
        int w = 0;
        int h = 0;
        for (COLORREF c : Pixels(table[spec.id].defaultBitmap, w, h)) {
            ASSERT_NE(c, 0xFF00FFu) << int(spec.id);
        }
    }
    int bw = 0;
    int bh = 0;
    const std::vector<COLORREF> background = Pixels(table[PanelSkin::Background].defaultBitmap, bw, bh);
    auto at = [&](int x, int y) { return background[size_t(y) * size_t(bw) + size_t(x)]; };
    constexpr COLORREF kKey = RGB(0, 0, 255);
    // The background is 786 x 239, so these are its four corners, and (2, 2) shows that the key
    // colour reaches inwards from the first one.
    for (POINT p : { POINT { 0, 0 }, POINT { 785, 0 }, POINT { 0, 238 }, POINT { 785, 238 }, POINT { 2, 2 } }) {
        EXPECT_EQ(at(p.x, p.y), kKey) << p.x << "," << p.y;
    }
    for (int y = 0; y < bh; ++y) {
        // The 12 columns at each side are left out, as the outline's corners leave key-coloured
        // pixels there. From column 12 to 773 each row counts, the top and bottom ones included.
        for (int x = 12; x < bw - 12; ++x) {
            ASSERT_NE(at(x, y), kKey) << x << "," << y << ": inside the outline";
        }
    }
    // Controls at their places on the panel: their looks' corners meet the background there.
    struct Place { PanelSkin skin; int x, y; };
    constexpr Place kPlaces[] = {
        { PanelSkin::Close, 761, 24 }, { PanelSkin::Minimize, 741, 24 }, { PanelSkin::PowerOff, 506, 166 },
        { PanelSkin::PowerOn, 506, 166 }, { PanelSkin::Play, 666, 176 }, { PanelSkin::BypassOff, 744, 213 },
        { PanelSkin::LargePictureOn, 590, 47 }, { PanelSkin::SmallPictureOn, 470, 54 },
    };
    for (const Place& p : kPlaces) {
        int w = 0;
        int h = 0;
        // Index 0 is the look's top-left pixel. It is compared with the background one pixel right
        // of and below the place, for Close at (762, 25), so redrawing only the background or only
        // a look can break the match.
        EXPECT_EQ(Pixels(table[p.skin].defaultBitmap, w, h)[0], at(p.x + 1, p.y + 1)) << int(p.skin);
    }
    auto& t = table;
    EXPECT_NE(Dominant(t[PanelSkin::PowerOff].defaultBitmap), Dominant(t[PanelSkin::PowerOn].defaultBitmap));
    EXPECT_NE(Dominant(t[PanelSkin::BypassOn].defaultBitmap), Dominant(t[PanelSkin::BypassOff].defaultBitmap));
    EXPECT_NE(Dominant(t[PanelSkin::Play].defaultBitmap), Dominant(t[PanelSkin::PlayBusy].defaultBitmap));
    EXPECT_NE(Dominant(t[PanelSkin::LargePictureOn].defaultBitmap), Dominant(t[PanelSkin::LargePictureOff].defaultBitmap));
    // Hover has to be strictly lighter: the same channel sum as the default look fails.
    for (PanelSkin s : { PanelSkin::PowerOff, PanelSkin::PowerOn, PanelSkin::Close, PanelSkin::Minimize, PanelSkin::Play }) {
        EXPECT_GT(Lightness(Dominant(t[s].hoverBitmap)), Lightness(Dominant(t[s].defaultBitmap))) << int(s);
    }
}

}  // namespace
}  // namespace skin_test
