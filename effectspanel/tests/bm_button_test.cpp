/*
 * Drives real buttons with injected mouse input, and paints a dialog, judging them by what shows
 * from outside: the pixel at a button's centre, the commands its parent receives and the region
 * its window holds. The fixture makes the parent and a record with one flat colour per state; Add
 * puts skinned 40 x 20 buttons on the parent. The input helpers pump messages after each event, so
 * a test looks at a settled state.
 */
#include <memory>

#include "bm_button.h"
#include "bm_dialog.h"
#include "skin_fixture.h"
#include "user/window/ui_test_harness.h"

namespace skin_test {
namespace {

constexpr COLORREF kNormal = RGB(200, 40, 40);
constexpr COLORREF kHover = RGB(240, 120, 120);
constexpr COLORREF kDisabled = RGB(128, 128, 128);
constexpr COLORREF kDown = RGB(120, 20, 20);

// A parent that records the commands its buttons send.
class CommandWnd : public CWnd {
public:
    // A click's notification code, BN_CLICKED, is 0 in the high word, so wParam equals the
    // button's ID.
    std::vector<std::pair<WPARAM, HWND>> commands;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        commands.emplace_back(wParam, reinterpret_cast<HWND>(lParam));
        return TRUE;
    }
};

class BMButtonTest : public SkinTest {
protected:
    sim::UiTestHarness ui { ctx };
    CommandWnd parent;
    BITMAPSKIN record;
    // Held by pointer, so the references Add returns stay valid when the vector grows.
    std::vector<std::unique_ptr<BMButton>> buttons;

    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), u"Parent", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                                    nullptr, nullptr));
        // Hover needs an active window, as the NoHoverWithoutAnActiveWindow test shows.
        parent.SetActiveWindow();
        InitializeSkinRecord(&record, Flat(20, 10, kNormal), Flat(20, 10, kDown), 0xFF00FF, FALSE);
        // The bitmaps are 20 x 10 and the buttons 40 x 20: without stretching, the pixel Colour
        // reads at (20, 10) would lie just outside the bitmap.
        record.flags = SKINF_STRETCH_X | SKINF_STRETCH_Y;
        record.hoverBitmap = Flat(20, 10, kHover);
        record.disabledBitmap = Flat(20, 10, kDisabled);
    }
    void TearDown() override
    {
        // The buttons go first, while their parent still exists; destroying the parent would take
        // their windows away under the objects.
        buttons.clear();
        parent.DestroyWindow();
    }
    BMButton& Add(int id, DWORD style, int x, const BITMAPSKIN* skin)
    {
        auto b = std::make_unique<BMButton>();
        RECT r { x, 10, x + 40, 30 };
        EXPECT_TRUE(b->Create(u"", WS_CHILD | WS_VISIBLE | style, r, &parent, UINT(id)));
        EXPECT_TRUE(b->SetSkin(skin));
        buttons.push_back(std::move(b));
        return *buttons.back();
    }
    COLORREF Colour(BMButton& b)
    {
        ui.Pump();
        // Paints the invalid area at once, so the pixel read next shows the present state.
        b.UpdateWindow();
        HDC dc = ::GetDC(b.GetSafeHwnd());
        COLORREF c = GetPixel(dc, 20, 10);
        ::ReleaseDC(b.GetSafeHwnd(), dc);
        return c;
    }
    void MoveTo(HWND w) { ui.Input().MoveMouse(ui.Centre(w)); ui.Pump(); }
    void Press(bool down) { ui.Input().Button(0, down); ui.Pump(); }
};

TEST_F(BMButtonTest, OneCommandPerReleaseAlsoAfterDraggingOff)
{
    BMButton& b = Add(1001, BS_PUSHBUTTON, 10, &record);
    MoveTo(b.GetSafeHwnd());
    EXPECT_TRUE(b.IsHover());
    Press(true);
    EXPECT_TRUE(parent.commands.empty());
    EXPECT_TRUE(b.IsDown());
    Press(false);
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0], std::make_pair(WPARAM(1001), b.GetSafeHwnd()));

    Press(true);
    // On the screen the parent spans 100..300 by 100..200 and the button 110..150 by 110..130, so
    // this point is over the parent but outside the button.
    ui.Input().MoveMouse({ 250, 180 });          // off the button, still pressed: the capture stays
    ui.Pump();
    EXPECT_FALSE(b.IsHover());
    // The release off the button still sends a command, unlike a standard push button's.
    Press(false);
    EXPECT_EQ(parent.commands.size(), 2u);
}

TEST_F(BMButtonTest, StatesPaintTheirBitmapsInPriorityOrder)
{
    BITMAPSKIN noHover;
    InitializeSkinRecord(&noHover, Flat(20, 10, kNormal), nullptr, 0xFF00FF, FALSE);
    noHover.flags = SKINF_STRETCH_X | SKINF_STRETCH_Y;
    BMButton& b = Add(1, BS_PUSHBUTTON, 10, &record);
    BMButton& plain = Add(2, BS_PUSHBUTTON, 60, &noHover);
    EXPECT_EQ(Colour(b), kNormal);
    MoveTo(b.GetSafeHwnd());
    EXPECT_EQ(Colour(b), kHover);
    Press(true);
    EXPECT_EQ(Colour(b), kDown);
    Press(false);
    // The pointer still rests on the button, so disabled has to win over hover here.
    b.EnableWindow(FALSE);
    EXPECT_EQ(Colour(b), kDisabled);

    MoveTo(plain.GetSafeHwnd());
    EXPECT_TRUE(plain.IsHover());
    EXPECT_EQ(Colour(plain), kNormal);           // no hover bitmap: the normal one
    Press(true);
    EXPECT_EQ(Colour(plain), kNormal);
    Press(false);
}

TEST_F(BMButtonTest, RadioReleaseUnchecksTheGroupAndCheckBoxesToggle)
{
    BMButton& first = Add(11, BS_AUTORADIOBUTTON | WS_GROUP, 0, &record);
    BMButton& second = Add(12, BS_AUTORADIOBUTTON, 45, &record);
    BMButton& third = Add(13, BS_AUTORADIOBUTTON, 90, &record);
    // WS_GROUP here ends the radio group begun at the first button, so the check box is not part
    // of it.
    BMButton& box = Add(14, BS_AUTOCHECKBOX | WS_GROUP, 140, &record);
    // Both siblings are checked by hand, so the click on the third must clear each of them.
    first.SetCheck(1);
    second.SetCheck(1);
    ui.Click(third.GetSafeHwnd());
    ui.Pump();
    EXPECT_EQ(first.GetCheck(), 0);
    EXPECT_EQ(second.GetCheck(), 0);
    EXPECT_EQ(third.GetCheck(), 1);
    EXPECT_EQ(Colour(third), kDown);             // checked paints the down bitmap
    // Input is routed when it is injected: the move lets the radio button give up its capture first.
    MoveTo(box.GetSafeHwnd());
    ui.Click(box.GetSafeHwnd());
    ui.Pump();
    EXPECT_EQ(box.GetCheck(), 1);
    ui.Click(box.GetSafeHwnd());
    ui.Pump();
    EXPECT_EQ(box.GetCheck(), 0);
    ASSERT_EQ(parent.commands.size(), 3u);
    EXPECT_EQ(parent.commands[0].first, 13u);
}

TEST_F(BMButtonTest, NoHoverWithoutAnActiveWindow)
{
    BMButton& b = Add(1, BS_PUSHBUTTON, 10, &record);
    ::SetActiveWindow(nullptr);
    if (::GetActiveWindow()) {
        GTEST_SKIP() << "the window manager keeps an active window";
    }
    MoveTo(b.GetSafeHwnd());
    EXPECT_FALSE(b.IsHover());
}

TEST_F(BMButtonTest, SkinsShapeTheWindowAndAFailedSkinRemovesTheShape)
{
    // A disc-ish shape: opaque in the middle, the transparent colour in the corners.
    BITMAPSKIN shaped;
    // The bitmap has the button's own size. The centre (20, 10) gives 0 and is opaque; the corner
    // (0, 0) gives 100 + 100 = 200, above 90, and is transparent.
    InitializeSkinRecord(&shaped, Bitmap(40, 20, [](int x, int y) {
                                    return (x - 20) * (x - 20) / 4 + (y - 10) * (y - 10) <= 90 ? kNormal : 0xFF00FF;
                                }),
                                nullptr, 0xFF00FF, TRUE);
    BMButton& b = Add(1, BS_PUSHBUTTON, 10, &shaped);
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn answers ERROR for a window without a region, and it copies into a region that
    // must already exist.
    ASSERT_NE(::GetWindowRgn(b.GetSafeHwnd(), probe), ERROR);
    EXPECT_TRUE(PtInRegion(probe, 20, 10));
    EXPECT_FALSE(PtInRegion(probe, 0, 0));

    BITMAPSKIN broken;                            // no normal bitmap
    EXPECT_FALSE(b.SetSkin(&broken));
    EXPECT_EQ(::GetWindowRgn(b.GetSafeHwnd(), probe), ERROR);
    EXPECT_EQ(b.GetSkin(), nullptr);
    DeleteObject(probe);
}

TEST_F(BMButtonTest, DialogPaintsItsSkinOneToOne)
{
    class SkinnedWnd : public BMDialog {};
    HBITMAP face = Bitmap(200, 100, [](int x, int) { return x < 100 ? RGB(10, 100, 10) : RGB(10, 10, 100); });
    BITMAPSKIN skin;
    InitializeSkinRecord(&skin, face, nullptr, 0xFF00FF, FALSE);
    SkinnedWnd dialog;
    // Set before the window exists, so the skin has to be there for its first paint.
    ASSERT_TRUE(dialog.SetSkin(&skin));
    ASSERT_NE(dialog.GetSkin(), nullptr);
    ASSERT_TRUE(dialog.CreateEx(0, AfxRegisterWndClass(0), u"Skinned", WS_POPUP | WS_VISIBLE, 300, 300, 200, 100,
                                nullptr, nullptr));
    dialog.UpdateWindow();
    HDC dc = ::GetDC(dialog.GetSafeHwnd());
    EXPECT_EQ(GetPixel(dc, 10, 50), RGB(10, 100, 10));
    EXPECT_EQ(GetPixel(dc, 150, 50), RGB(10, 10, 100));
    ::ReleaseDC(dialog.GetSafeHwnd(), dc);
    // The cast picks the record form of SetSkin, where null removes the skin.
    EXPECT_TRUE(dialog.SetSkin(static_cast<const BITMAPSKIN*>(nullptr)));
    EXPECT_EQ(dialog.GetSkin(), nullptr);
    dialog.DestroyWindow();
}

}  // namespace
}  // namespace skin_test
