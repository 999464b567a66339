// A skinned dialog of the panel's kind, driven by the mouse, and its screenshot.
#include <cmath>
#include <filesystem>

#include "bm_button.h"
#include "bm_dialog.h"
#include "skin_fixture.h"
#include "panel_skin_table.h"
#include "qefx_res.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"
#include "user/window/ui_test_harness.h"
#include "user/window/window_snapshot.h"

namespace skin_test {
namespace {

constexpr COLORREF kKey = RGB(0, 0, 255);        // outside the panel's outline
constexpr COLORREF kFace = RGB(38, 44, 56);
// Outside a button's shape: the face colour, the transparent colour of the buttons' regions. A stretched
// edge pixel that blends in some of it then matches the dialog behind the button instead of showing a fringe.
constexpr COLORREF kNone = kFace;
constexpr COLORREF kEdge = RGB(96, 106, 128);

class CommandDialog : public BMDialog {
public:
    std::vector<WPARAM> commands;
    BOOL OnCommand(WPARAM wParam, LPARAM) override
    {
        commands.push_back(wParam);
        return TRUE;
    }
};

// Distance from a rounded rectangle's inside, negative inside.
double RoundedDistance(double x, double y, double w, double h, double r)
{
    double dx = std::max({ r - x, x - (w - r), 0.0 });
    double dy = std::max({ r - y, y - (h - r), 0.0 });
    if (dx > 0 && dy > 0) {
        return std::hypot(dx, dy) - r;
    }
    return std::max({ -x, x - w, -y, y - h, dx - r, dy - r });
}

class SkinnedDialogTest : public SkinTest {
protected:
    sim::UiTestHarness ui { ctx };

    HBITMAP Background(int w, int h)
    {
        return Bitmap(w, h, [=](int x, int y) {
            double d = RoundedDistance(x + 0.5, y + 0.5, w, h, 18);
            return d > 0 ? kKey : d > -2 ? kEdge : kFace;
        });
    }
    // A round power button in one colour with a white power glyph.
    HBITMAP Power(COLORREF c)
    {
        return Bitmap(56, 56, [=](int x, int y) {
            double dx = x + 0.5 - 28;
            double dy = y + 0.5 - 28;
            double r = std::hypot(dx, dy);
            if (r > 26) {
                return kNone;
            }
            bool ring = r > 11 && r < 15 && !(dy < 0 && std::abs(dx) < 6);
            bool bar = std::abs(dx) < 2 && dy > -17 && dy < -2;
            return ring || bar ? RGB(245, 245, 245) : c;
        });
    }
    // A rounded square with a white play triangle.
    HBITMAP Play(COLORREF c)
    {
        return Bitmap(50, 50, [=](int x, int y) {
            if (RoundedDistance(x + 0.5, y + 0.5, 50, 50, 10) > 0) {
                return kNone;
            }
            bool glyph = x >= 18 && x <= 34 && std::abs(y - 25) * 2 <= (34 - x) * 2 * 10 / 16 + 1;
            return glyph ? RGB(245, 245, 245) : c;
        });
    }
    HBITMAP Toggle(COLORREF c)
    {
        return Bitmap(43, 22, [=](int x, int y) {
            if (RoundedDistance(x + 0.5, y + 0.5, 43, 22, 6) > 0) {
                return kNone;
            }
            return y >= 9 && y < 13 && x >= 10 && x < 33 ? RGB(235, 235, 235) : c;
        });
    }
    static void Fill(BITMAPSKIN& r, HBITMAP normal, HBITMAP hover, HBITMAP disabled, HBITMAP down)
    {
        InitializeSkinRecord(&r, normal, down, kNone, TRUE);
        r.flags = 0xA003;
        r.hoverBitmap = hover;
        r.disabledBitmap = disabled;
    }
};

TEST_F(SkinnedDialogTest, PanelLooksDrivenByTheMouse)
{
    BITMAPSKIN background;
    InitializeSkinRecord(&background, Background(320, 140), nullptr, kKey, TRUE);
    background.flags = 0xA003;
    BITMAPSKIN power, play, toggleOn, toggleOff, disabled;
    Fill(power, Power(RGB(170, 45, 45)), Power(RGB(215, 90, 90)), Power(RGB(140, 140, 140)), Power(RGB(110, 25, 25)));
    Fill(play, Play(RGB(40, 140, 70)), Play(RGB(80, 185, 110)), Play(RGB(140, 140, 140)), Play(RGB(25, 95, 45)));
    Fill(toggleOn, Toggle(RGB(60, 150, 225)), Toggle(RGB(110, 185, 245)), Toggle(RGB(140, 140, 140)),
         Toggle(RGB(30, 100, 170)));
    Fill(toggleOff, Toggle(RGB(60, 150, 225)), Toggle(RGB(110, 185, 245)), Toggle(RGB(140, 140, 140)),
         Toggle(RGB(30, 100, 170)));
    Fill(disabled, Play(RGB(40, 140, 70)), Play(RGB(80, 185, 110)), Play(RGB(150, 150, 150)), Play(RGB(25, 95, 45)));

    CommandDialog dialog;
    ASSERT_TRUE(dialog.SetSkin(&background));
    ASSERT_TRUE(dialog.CreateEx(0, AfxRegisterWndClass(0), u"Effects", WS_POPUP | WS_VISIBLE, 200, 200, 320, 140,
                                nullptr, nullptr));
    dialog.SetActiveWindow();
    dialog.GetSkin()->ComputeWindowRgn(&dialog);

    BMButton powerButton, playButton, onButton, offButton, greyButton;
    struct Place {
        BMButton& b;
        BITMAPSKIN& skin;
        int id;
        DWORD style;
        RECT r;
    };
    Place places[] = {
        { powerButton, power, 100, BS_PUSHBUTTON, { 30, 40, 92, 95 } },
        { playButton, play, 101, BS_PUSHBUTTON, { 120, 50, 155, 84 } },
        { onButton, toggleOn, 102, BS_AUTORADIOBUTTON | WS_GROUP, { 180, 40, 223, 62 } },
        { offButton, toggleOff, 103, BS_AUTORADIOBUTTON, { 180, 72, 223, 94 } },
        { greyButton, disabled, 104, BS_PUSHBUTTON, { 250, 50, 285, 84 } },
    };
    for (Place& p : places) {
        ASSERT_TRUE(p.b.Create(u"", WS_CHILD | WS_VISIBLE | p.style, p.r, &dialog, UINT(p.id)));
        ASSERT_TRUE(p.b.SetSkin(&p.skin));
    }
    greyButton.EnableWindow(FALSE);
    onButton.SetCheck(1);
    ui.Pump();

    // Hover and press the play button, drag off and release: a command; then pick the second toggle.
    ui.Input().MoveMouse(ui.Centre(playButton.GetSafeHwnd()));
    ui.Pump();
    ui.Input().Button(0, true);
    ui.Pump();
    EXPECT_TRUE(dialog.commands.empty());
    ui.Input().MoveMouse({ 200 + 300, 200 + 130 });
    ui.Pump();
    ui.Input().Button(0, false);
    ui.Pump();
    ui.Input().MoveMouse(ui.Centre(offButton.GetSafeHwnd()));
    ui.Pump();
    ui.Click(offButton.GetSafeHwnd());
    ui.Pump();
    EXPECT_EQ(onButton.GetCheck(), 0);
    EXPECT_EQ(offButton.GetCheck(), 1);
    ui.Input().MoveMouse(ui.Centre(greyButton.GetSafeHwnd()));
    ui.Pump();
    ui.Click(greyButton.GetSafeHwnd());          // disabled: no input reaches it
    ui.Pump();
    ui.Input().MoveMouse(ui.Centre(powerButton.GetSafeHwnd()));
    ui.Pump();
    EXPECT_EQ(dialog.commands, (std::vector<WPARAM> { 101, 103 }));
    EXPECT_TRUE(powerButton.IsHover());
    dialog.UpdateWindow();

    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(powerButton.GetSafeHwnd(), shape), ERROR);
    EXPECT_TRUE(PtInRegion(shape, 31, 27));
    EXPECT_FALSE(PtInRegion(shape, 1, 1));     // cut to the round outline
    DeleteObject(shape);

    const auto path = std::filesystem::temp_directory_path() / "qhda_skinned_dialog.png";
    ASSERT_TRUE(sim::WriteWindowPng(wm, dialog.GetSafeHwnd(), path.string()));
    std::printf("screenshot: %s\n", path.string().c_str());
    for (Place& p : places) {
        p.b.DestroyWindow();
    }
    dialog.DestroyWindow();
}

// The panel's own records and artwork on a dialog of the panel's size with its controls where the panel puts
// them (its 6 x 13 dialog base units): the background copied 1:1, every control stretched from its look, the
// outline made by the layered window's colour key. Hover and clicks change looks as the records say.
TEST_F(SkinnedDialogTest, PanelRecordsOnThePanelsLayout)
{
    std::shared_ptr<sim::ResourceModule> image;
    ASSERT_EQ(sim::ResourceModule::Load(QefxRes(), image), STATUS_SUCCESS);
    HMODULE module = ctx.Service<sim::Resources>().Register(image, u"C:\\Program Files\\QEFX\\QEFX.exe");
    PanelSkinTable& table = PanelSkinTable::Start();
    ASSERT_TRUE(table.LoadBitmaps(module));

    CommandDialog dialog;
    ASSERT_TRUE(dialog.SetSkin(&table[PanelSkin::Background]));
    ASSERT_TRUE(dialog.CreateEx(WS_EX_LAYERED, AfxRegisterWndClass(0), u"Effects", WS_POPUP | WS_VISIBLE, 100, 100, 786,
                                239, nullptr, nullptr));
    ASSERT_TRUE(SetLayeredWindowAttributes(dialog.GetSafeHwnd(), kKey, 0, LWA_COLORKEY));
    dialog.SetActiveWindow();

    struct Place {
        PanelSkin skin;
        int id;
        RECT r;
        bool disabled;
    };
    const Place places[] = {
        { PanelSkin::Close, 1, { 761, 24, 776, 39 }, false },
        { PanelSkin::PowerOff, 1000, { 506, 166, 567, 221 }, false },
        { PanelSkin::Minimize, 2, { 741, 24, 756, 39 }, false },
        { PanelSkin::LargePictureOn, 1001, { 590, 47, 780, 205 }, true },
        { PanelSkin::SmallPictureOn, 1002, { 470, 54, 606, 148 }, true },
        { PanelSkin::Play, 1003, { 666, 176, 701, 210 }, false },
        { PanelSkin::BypassOff, 1004, { 744, 213, 779, 234 }, false },
    };
    BMButton buttons[std::size(places)];
    for (size_t i = 0; i < std::size(places); ++i) {
        const Place& p = places[i];
        ASSERT_TRUE(buttons[i].Create(u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, p.r, &dialog, UINT(p.id)));
        ASSERT_TRUE(buttons[i].SetSkin(&table[p.skin]));
        if (p.disabled) {
            buttons[i].EnableWindow(FALSE);
        }
    }
    BMButton& power = buttons[1];
    ui.Pump();

    // Power: hovered, then clicked; the panel answers its command by switching the record.
    ui.Input().MoveMouse(ui.Centre(power.GetSafeHwnd()));
    ui.Pump();
    EXPECT_TRUE(power.IsHover());
    ui.Click(power.GetSafeHwnd());
    ui.Pump();
    ASSERT_EQ(dialog.commands, (std::vector<WPARAM> { 1000 }));
    ASSERT_TRUE(power.SetSkin(&table[PanelSkin::PowerOn]));
    ui.Input().MoveMouse({ 100 + 300, 100 + 120 });          // off every control: no hover left
    ui.Pump();
    EXPECT_FALSE(power.IsHover());
    dialog.UpdateWindow();

    sim::Surface shot(0, 0, 32);
    ASSERT_TRUE(sim::SnapshotWindow(wm, dialog.GetSafeHwnd(), shot));
    EXPECT_EQ(shot.Alpha(0, 0), 0);              // outside the outline
    EXPECT_EQ(shot.Alpha(785, 238), 0);
    EXPECT_EQ(shot.Alpha(300, 120), 255);
    // The power button's looks fill its 61 x 55 without a seam: its corner is the body's colour, its middle
    // the on look's teal.
    EXPECT_EQ(shot.ColorAt(507, 167), shot.ColorAt(505, 167));
    EXPECT_EQ(shot.ColorAt(515, 193), RGB(0x25, 0xA5, 0x96));
    const auto path = std::filesystem::temp_directory_path() / "qhda_panel_skins.png";
    ASSERT_TRUE(sim::WriteWindowPng(wm, dialog.GetSafeHwnd(), path.string()));
    std::printf("screenshot: %s\n", path.string().c_str());

    for (BMButton& b : buttons) {
        b.DestroyWindow();
    }
    dialog.DestroyWindow();
    PanelSkinTable::Stop();
}

}  // namespace
}  // namespace skin_test
