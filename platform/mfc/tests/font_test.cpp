// Point fonts from a font description: the height in tenths of a point becomes a character height at the
// screen's resolution; every other field of the description is kept.
#include "mfc_fixture.h"

#include "user/gdi/gdi_api.h"

namespace {

class PointFontTest : public MfcTest {};

TEST_F(PointFontTest, TheDescriptionsHeightIsTenthsOfAPointAtTheScreensResolution)
{
    struct Case {
        LONG dpi;
        LONG tenths;
        LONG height;
    };
    constexpr Case kCases[] = {
        { 96, 70, -9 },                          // 7 pt: 9.33 pixels
        { 96, 85, -11 },                         // 8.5 pt: 11.33
        { 120, 55, -9 },                         // 5.5 pt: 9.17
        { 120, 70, -12 },                        // 7 pt: 11.67 rounds up
        { 96, -70, -9 },                         // a negative height counts the same
    };
    sim::Process& p = NewProcess();
    sim::ProcessScope scope(p);
    for (const Case& c : kCases) {
        ctx.Service<sim::Gdi>().SetDpi(c.dpi);
        LOGFONTW description {};
        description.lfHeight = c.tenths;
        description.lfWeight = FW_BOLD;
        description.lfItalic = 1;
        std::copy_n(u"Microsoft Sans Serif", 21, description.lfFaceName);
        CFont font;
        ASSERT_TRUE(font.CreatePointFontIndirect(&description));
        LOGFONTW made {};
        ASSERT_EQ(GetObjectW(font.m_hObject, sizeof made, &made), int(sizeof made));
        EXPECT_EQ(made.lfHeight, c.height) << c.dpi << " dpi, " << c.tenths;
        EXPECT_EQ(made.lfWeight, FW_BOLD);
        EXPECT_EQ(made.lfItalic, 1);
        EXPECT_EQ(std::u16string(made.lfFaceName), u"Microsoft Sans Serif");
    }
    CFont none;
    EXPECT_FALSE(none.CreatePointFontIndirect(nullptr));
}

}  // namespace
