// The image object: its own GDI+ start-up for its life, and its picture drawn with the transparency's
// alpha scale. The library puts no picture in; the test does, through GDI+'s bitmap-from-handle call.
#include "image_object.h"
#include "skin_fixture.h"

namespace skin_test {
namespace {

class ImageObjectTest : public SkinTest {};

TEST_F(ImageObjectTest, DrawsItsPictureWithTheTransparencysAlphaScale)
{
    constexpr COLORREF kInk = RGB(255, 255, 255);
    struct Case { INT transparency; int expect; };  // red, green and blue of the ink over the sentinel
    constexpr Case kCases[] = {
        { 0, 255 },
        { 25, 191 },                             // 75 % of 255 over 25 % of 1..3
        { 100, -1 },                             // invisible: the sentinel stays
    };
    for (const Case& c : kCases) {
        CImageObject image;
        ASSERT_EQ(GdipCreateBitmapFromHBITMAP(Flat(4, 4, kInk), nullptr, reinterpret_cast<GpBitmap**>(&image.m_picture)),
                  Ok);
        image.transparency = c.transparency;
        auto target = NewTarget(20, 20);
        EXPECT_EQ(image.DrawImage(target->dc, 2, 3, 10, 11), 1);   // the 4 x 4 picture stretched to 8 x 8
        const COLORREF inside = target->At(9, 10);
        if (c.expect < 0) {
            EXPECT_EQ(inside, kSentinel);
        } else {
            EXPECT_NEAR(GetRValue(inside), c.expect, 1) << c.transparency;
            EXPECT_NEAR(GetBValue(inside), c.expect, 1) << c.transparency;
        }
        EXPECT_EQ(target->At(1, 3), kSentinel);  // nothing outside the rectangle
        EXPECT_EQ(target->At(10, 11), kSentinel);
    }
}

TEST_F(ImageObjectTest, EachObjectHoldsOneStartUpForItsLife)
{
    const size_t before = wm.Graphics().GdiplusUsers();
    {
        CImageObject first;
        BITMAPSKIN record;                       // five more
        EXPECT_EQ(wm.Graphics().GdiplusUsers(), before + 6);
    }
    EXPECT_EQ(wm.Graphics().GdiplusUsers(), before);
}

}  // namespace
}  // namespace skin_test
