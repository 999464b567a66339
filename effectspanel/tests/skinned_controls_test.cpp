// The skinned static, hyperlink, progress bar and slider in a window of their own: which look lands where
// for a range, position and selection, the first-paint sequence, the static's looks and plain text, the
// hyperlink's open, the slider's custom draw, hover and focus.
#include "asset_writers.h"
#include "bm_hyperlink.h"
#include "bm_progress_ctrl.h"
#include "bm_slider_ctrl.h"
#include "bm_static.h"
#include "skin_fixture.h"
#include "user/window/shell_recorder.h"
#include "user/window/ui_test_harness.h"

namespace skin_test {
namespace {

constexpr COLORREF kNormal = RGB(200, 40, 40);
constexpr COLORREF kHover = RGB(40, 200, 40);
constexpr COLORREF kDown = RGB(40, 40, 200);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kBack = RGB(250, 250, 250);
constexpr COLORREF kThumb = RGB(240, 200, 0);

class SkinnedControlsTest : public SkinTest {
protected:
    sim::UiTestHarness ui { ctx };
    CWnd parent;

    void SetUp() override
    {
        HBRUSH back = CreateSolidBrush(kBack);
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0, nullptr, back), u"Controls", WS_POPUP | WS_VISIBLE, 0, 0,
                                    300, 200, nullptr, nullptr));
    }
    void TearDown() override { parent.DestroyWindow(); }

    void Looks(BITMAPSKIN& r, DWORD flags)
    {
        InitializeSkinRecord(&r, Flat(20, 10, kNormal), Flat(20, 10, kDown), 0xFF00FF, FALSE);
        r.hoverBitmap = Flat(20, 10, kHover);
        r.disabledBitmap = Flat(20, 10, kGrey);
        r.flags = flags | SKINF_STRETCH_X | SKINF_STRETCH_Y;
        r.leftWidth = r.rightWidth = 2;            // sliced caps, drawn 1:1
    }
    COLORREF At(CWnd& control, int x, int y)
    {
        RECT r {};
        control.GetWindowRect(&r);
        return wm.SurfaceOf(parent.GetSafeHwnd())->ColorAt(r.left + x, r.top + y);
    }
};

TEST_F(SkinnedControlsTest, ProgressShowsItsLooksOverRangeAndPosition)
{
    struct Probe { int x, y; COLORREF c; };
    struct Case {
        const char* what;
        int low, high, pos;
        DWORD style, flags;
        bool disabled;
        std::vector<Probe> probes;
    };
    const Case kCases[] = {
        { "4 of 0 to 9: 40 of 100 pixels filled", 0, 9, 4, 0, 0, false,
          { { 39, 5, kDown }, { 40, 5, kNormal }, { 99, 5, kNormal } } },
        { "at the lower bound only the normal look", 0, 9, 0, 0, 0, false, { { 1, 5, kNormal }, { 98, 5, kNormal } } },
        { "at the upper bound only the down look", 0, 9, 9, 0, 0, false, { { 1, 5, kDown }, { 98, 5, kDown } } },
        { "vertical fills from the bottom", 0, 9, 4, 0x4, 0, false, { { 50, 19, kDown }, { 50, 12, kDown },
          { 50, 11, kNormal }, { 50, 0, kNormal } } },
        // Caps of 2 pixels: the centre is x = 2 to 98, and 4 of 10 of its 96 pixels are 38.
        { "sliced: the down look over the centre's left part", 0, 9, 4, 0, SKINF_SLICE_H, false,
          { { 1, 5, kNormal }, { 2, 5, kDown }, { 39, 5, kDown }, { 40, 5, kNormal }, { 98, 5, kNormal } } },
        { "sliced and full: hover behind, down over the centre", 0, 9, 9, 0, SKINF_SLICE_H, false,
          { { 1, 5, kHover }, { 50, 5, kDown }, { 98, 5, kHover } } },
        { "disabled", 0, 9, 4, 0, 0, true, { { 5, 5, kGrey }, { 95, 5, kGrey } } },
        { "an upper bound below the lower one: drawn empty", 5, 2, 3, 0, 0, false,
          { { 1, 5, kNormal }, { 98, 5, kNormal } } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        BITMAPSKIN looks;
        Looks(looks, c.flags);
        BMProgressCtrl bar;
        ASSERT_TRUE(bar.Create(u"msctls_progress32", u"", WS_CHILD | WS_VISIBLE | c.style,
                               c.style & 0x4 ? RECT { 10, 10, 110, 30 } : RECT { 10, 10, 110, 20 }, &parent, 7));
        ASSERT_TRUE(bar.SetSkin(&looks));
        bar.SetRange32(c.low, c.high);
        bar.SetPos(c.pos);
        if (c.disabled) {
            bar.EnableWindow(FALSE);
        }
        ui.Pump();
        parent.UpdateWindow();
        for (const Probe& p : c.probes) {
            EXPECT_EQ(At(bar, p.x, p.y), p.c) << "at " << p.x << "," << p.y;
        }
        bar.DestroyWindow();
    }
}

// The first paint only drops the static edge and has the parent repaint beneath; the next one draws.
TEST_F(SkinnedControlsTest, ProgressFirstPaintLetsTheParentRepaintFirst)
{
    BITMAPSKIN looks;
    Looks(looks, 0);
    BMProgressCtrl bar;
    ASSERT_TRUE(bar.CreateEx(WS_EX_STATICEDGE, u"msctls_progress32", u"", WS_CHILD | WS_VISIBLE, { 10, 10, 110, 20 },
                             &parent, 7));
    ASSERT_TRUE(bar.SetSkin(&looks));
    bar.SetRange32(0, 9);
    bar.SetPos(4);
    bar.SendMessage(WM_PAINT);                   // the first paint draws nothing
    EXPECT_FALSE(GetWindowLongPtrW(bar.GetSafeHwnd(), GWL_EXSTYLE) & WS_EX_STATICEDGE);
    EXPECT_NE(At(bar, 5, 5), kDown);
    ui.Pump();
    parent.UpdateWindow();
    EXPECT_EQ(At(bar, 5, 5), kDown);
    bar.DestroyWindow();
}

TEST_F(SkinnedControlsTest, StaticShowsItsLooksOrPlainText)
{
    BITMAPSKIN looks;
    Looks(looks, 0);
    BMStatic label;
    ASSERT_TRUE(label.Create(u"Level", WS_CHILD | WS_VISIBLE, { 10, 50, 110, 70 }, &parent, 8));
    ASSERT_TRUE(label.SetSkin(&looks));
    ui.Pump();
    parent.UpdateWindow();
    EXPECT_EQ(At(label, 2, 2), kNormal);
    label.EnableWindow(FALSE);
    label.RedrawWindow();
    EXPECT_EQ(At(label, 2, 2), kGrey);

    // Unskinned: the text in black at the top, right-aligned with SS_RIGHT; a new text shows at once.
    BMStatic plain;
    ASSERT_TRUE(plain.Create(u"", WS_CHILD | WS_VISIBLE | 0x2, { 10, 100, 210, 130 }, &parent, 9));
    ui.Pump();
    parent.UpdateWindow();
    auto journal = wm.JournalOf(parent.GetSafeHwnd());
    const size_t before = journal->Entries().size();
    plain.SetWindowText(u"Right");
    const auto& entries = journal->Entries();
    auto text = std::find_if(entries.begin() + long(before), entries.end(),
                             [](const sim::JournalEntry& e) { return e.text == u"Right"; });
    ASSERT_NE(text, entries.end());
    EXPECT_EQ(text->color, RGB(0, 0, 0));
    EXPECT_EQ(text->dst.right, 200);             // ends at the client's right edge
    EXPECT_EQ(text->dst.top, 0);
    ASSERT_TRUE(label.SetSkin(static_cast<const BITMAPSKIN*>(nullptr)));
    EXPECT_EQ(label.GetSkin(), nullptr);
    label.DestroyWindow();
    plain.DestroyWindow();
}

// A click opens the link on behalf of the parent and leaves the link visited, its down look shown; the
// pointer over it hovers; a hyperlink without text opens nothing.
TEST_F(SkinnedControlsTest, HyperlinkOpensItsLinkAndStaysVisited)
{
    BITMAPSKIN looks;
    Looks(looks, 0);
    BMHyperlink link;
    ASSERT_TRUE(link.Create(u"https://support.example.invalid/qefx", WS_CHILD | WS_VISIBLE, { 10, 50, 110, 70 },
                            &parent, 8));
    EXPECT_TRUE(link.GetStyle() & 0x100);        // notify: clicks come back reflected
    ASSERT_TRUE(link.SetSkin(&looks));
    ui.Pump();
    parent.UpdateWindow();
    EXPECT_EQ(At(link, 2, 2), kNormal);

    ui.Input().MoveMouse(ui.Centre(link.GetSafeHwnd()));
    ui.Pump();
    EXPECT_TRUE(link.IsHover());
    parent.UpdateWindow();
    EXPECT_EQ(At(link, 2, 2), kHover);
    ui.Click(link.GetSafeHwnd());
    ui.Pump();
    ui.Input().MoveMouse({ 250, 150 });
    ui.Pump();
    EXPECT_FALSE(link.IsHover());
    parent.UpdateWindow();
    EXPECT_TRUE(link.IsVisited());
    EXPECT_EQ(At(link, 2, 2), kDown);
    const auto launches = ctx.Service<sim::ShellRecorder>().Launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].call, "ShellExecuteW");
    EXPECT_EQ(launches[0].verb, u"open");
    EXPECT_EQ(launches[0].file, u"https://support.example.invalid/qefx");
    EXPECT_EQ(launches[0].show, SW_SHOW);

    BMHyperlink empty;
    ASSERT_TRUE(empty.Create(u"", WS_CHILD | WS_VISIBLE, { 10, 100, 110, 120 }, &parent, 9));
    ui.Click(empty.GetSafeHwnd());
    ui.Pump();
    EXPECT_FALSE(empty.IsVisited());
    EXPECT_EQ(ctx.Service<sim::ShellRecorder>().Launches().size(), 1u);
    link.DestroyWindow();
    empty.DestroyWindow();
}

// The track bar's own geometry for a slider of 100 x 30: the channel runs from x = 8 to 92 and the thumb is
// 11 pixels wide, centred on the channel at the position's share of it, from y = 4 to 26.
TEST_F(SkinnedControlsTest, SliderShowsChannelSelectionAndThumb)
{
    struct Probe { int x, y; COLORREF c; };
    struct Case {
        const char* what;
        int minimum, maximum, pos, selStart, selEnd;
        DWORD style;
        bool disabled;
        std::vector<Probe> probes;
    };
    // 0 to 99 at 90: the thumb's centre is 8 + 84 * 90 / 99 = 84. A selection of 20 to 60 covers
    // 8 + 84 * 20 / 100 = 24 up to 8 + 84 * 60 / 100 = 58.
    const Case kCases[] = {
        { "channel and thumb", 0, 99, 90, 0, 0, 0, false,
          { { 1, 1, kNormal }, { 50, 15, kNormal }, { 80, 15, kThumb }, { 89, 25, kThumb }, { 91, 15, kNormal } } },
        { "the selection in the down look", 0, 99, 90, 20, 60, 0x20, false,
          { { 23, 2, kNormal }, { 24, 2, kDown }, { 57, 28, kDown }, { 58, 2, kNormal }, { 84, 15, kThumb } } },
        { "a selection without the selection style is not drawn", 0, 99, 90, 20, 60, 0, false,
          { { 30, 2, kNormal } } },
        { "a range without span: no selection", 10, 9, 10, 2, 5, 0x20, false, { { 30, 2, kNormal } } },
        { "disabled", 0, 99, 90, 20, 60, 0x20, true, { { 30, 2, kGrey }, { 84, 15, kGrey } } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        BITMAPSKIN looks;
        Looks(looks, 0);
        looks.thumbBitmap = Flat(11, 22, kThumb);
        BMSliderCtrl slider;
        ASSERT_TRUE(slider.Create(u"msctls_trackbar32", u"", WS_CHILD | WS_VISIBLE | c.style, { 10, 10, 110, 40 },
                                  &parent, 7));
        ASSERT_TRUE(slider.SetSkin(&looks));
        slider.SetRangeMin(c.minimum);
        slider.SetRangeMax(c.maximum);
        slider.SetPos(c.pos);
        slider.SendMessage(TBM_SETSELSTART, FALSE, c.selStart);
        slider.SendMessage(TBM_SETSELEND, FALSE, c.selEnd);
        if (c.disabled) {
            slider.EnableWindow(FALSE);
        }
        ui.Pump();
        parent.UpdateWindow();
        for (const Probe& p : c.probes) {
            EXPECT_EQ(At(slider, p.x, p.y), p.c) << "at " << p.x << "," << p.y;
        }
        slider.DestroyWindow();
    }
}

// The pointer over the thumb hovers (the hover look in the thumb rectangle), over the channel it does not;
// leaving the slider ends the hover. The focus goes straight on to the parent.
TEST_F(SkinnedControlsTest, SliderHoversByItsThumbAndHandsOnTheFocus)
{
    BITMAPSKIN looks;
    Looks(looks, 0);
    looks.thumbBitmap = Flat(11, 22, kThumb);
    BMSliderCtrl slider;
    ASSERT_TRUE(slider.Create(u"msctls_trackbar32", u"", WS_CHILD | WS_VISIBLE, { 10, 10, 110, 40 }, &parent, 7));
    ASSERT_TRUE(slider.SetSkin(&looks));
    slider.SetPos(50);                           // 0 to 100: the thumb from x = 45 to 56
    ui.Pump();
    parent.UpdateWindow();
    ui.Input().MoveMouse({ 10 + 20, 10 + 15 });
    ui.Pump();
    EXPECT_FALSE(slider.IsHover());
    ui.Input().MoveMouse({ 10 + 50, 10 + 15 });
    ui.Pump();
    EXPECT_TRUE(slider.IsHover());
    EXPECT_EQ(::GetCapture(), slider.GetSafeHwnd());
    parent.UpdateWindow();
    EXPECT_EQ(At(slider, 50, 15), kHover);
    ui.Input().MoveMouse({ 250, 150 });
    ui.Pump();
    EXPECT_FALSE(slider.IsHover());
    EXPECT_EQ(::GetCapture(), nullptr);
    parent.UpdateWindow();
    EXPECT_EQ(At(slider, 50, 15), kThumb);

    slider.SetFocus();
    EXPECT_EQ(::GetFocus(), parent.GetSafeHwnd());
    slider.DestroyWindow();
}

// Unskinned, the track bar paints itself and the slider answers its custom draw: the channel is the
// parent's snapshot combined with the bar's face, the thumb its picture (the hover picture while hovered),
// the tics the bar's own; other items and stages stay unanswered.
TEST_F(SkinnedControlsTest, SliderAnswersTheBarsCustomDraw)
{
    BMSliderCtrl slider;
    ASSERT_TRUE(slider.Create(u"msctls_trackbar32", u"", WS_CHILD | WS_VISIBLE, { 10, 10, 110, 40 }, &parent, 7));
    ASSERT_EQ(GdipCreateBitmapFromHBITMAP(Flat(4, 4, kThumb), nullptr,
                                          reinterpret_cast<GpBitmap**>(&slider.Picture(ThumbPicture::Normal).m_picture)),
              Ok);
    ASSERT_EQ(GdipCreateBitmapFromHBITMAP(Flat(4, 4, kHover), nullptr,
                                          reinterpret_cast<GpBitmap**>(&slider.Picture(ThumbPicture::Hover).m_picture)),
              Ok);
    slider.SetPos(50);
    ui.Pump();
    parent.UpdateWindow();
    EXPECT_EQ(At(slider, 50, 15), kThumb);
    EXPECT_EQ(At(slider, 20, 8), At(slider, 20, 2));  // no sunken channel edge
    ui.Input().MoveMouse({ 10 + 50, 10 + 15 });
    ui.Pump();
    parent.UpdateWindow();
    EXPECT_EQ(At(slider, 50, 15), kHover);

    struct Case { DWORD stage; DWORD_PTR item; LRESULT answer; };
    constexpr LRESULT kUnanswered = 0x5A5A;
    constexpr Case kCases[] = {
        { CDDS_PREPAINT, 0, CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT },
        { CDDS_POSTPAINT, 0, CDRF_SKIPDEFAULT },
        { CDDS_ITEMPREPAINT, TBCD_TICS, CDRF_DODEFAULT },
        { CDDS_ITEMPREPAINT, 99, kUnanswered },
        { CDDS_PREERASE, 0, kUnanswered },
        { CDDS_ITEMPOSTPAINT, TBCD_THUMB, kUnanswered },
    };
    for (const Case& c : kCases) {
        NMCUSTOMDRAW cd {};
        cd.hdr.code = NM_CUSTOMDRAW;
        cd.dwDrawStage = c.stage;
        cd.dwItemSpec = c.item;
        LRESULT answer = kUnanswered;
        slider.OnCustomDraw(&cd.hdr, &answer);
        EXPECT_EQ(answer, c.answer) << std::hex << c.stage << " " << c.item;
    }
    RECT thumb { 1, 1, 1, 1 };
    EXPECT_EQ(slider.OnGetThumbRect(0, LPARAM(reinterpret_cast<ULONG_PTR>(&thumb))), 0);
    EXPECT_EQ(thumb.right, 30);
    EXPECT_EQ(thumb.bottom, 20);
    EXPECT_EQ(thumb.left + thumb.top, 0);
    slider.DestroyWindow();
}

// The record form gives the fixed-length top styles and leaves the region alone; the INI form shapes the
// window; null removes the skin and an INI section without a face fails.
TEST_F(SkinnedControlsTest, SliderSetSkinForms)
{
    BMSliderCtrl slider;
    ASSERT_TRUE(slider.Create(u"msctls_trackbar32", u"", WS_CHILD | WS_VISIBLE, { 10, 10, 110, 40 }, &parent, 7));
    BITMAPSKIN looks;
    Looks(looks, SKINF_REGION);
    ASSERT_TRUE(slider.SetSkin(&looks));
    EXPECT_EQ(slider.GetStyle() & 0x44, 0x44u);
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(::GetWindowRgn(slider.GetSafeHwnd(), probe), ERROR);
    ASSERT_TRUE(slider.SetSkin(static_cast<const BITMAPSKIN*>(nullptr)));
    EXPECT_EQ(slider.GetSkin(), nullptr);

    auto bmp = sim::assets::Bitmap(30, 12, 24, 3);
    Put(u"C:\\Skins\\Slider\\skin.ini", std::string_view("[Bar]\r\nflags=1\r\ndefaultBmpFileName=face.bmp\r\n"
                                                          "[NoFace]\r\nflags=1\r\n"));
    Put(u"C:\\Skins\\Slider\\face.bmp", std::vector<BYTE>(bmp.begin(), bmp.end()));
    EXPECT_FALSE(slider.SetSkin(u"C:\\Skins\\Slider\\skin.ini", u"NoFace"));
    ASSERT_TRUE(slider.SetSkin(u"C:\\Skins\\Slider\\skin.ini", u"Bar"));
    EXPECT_NE(slider.GetSkin(), nullptr);
    EXPECT_NE(::GetWindowRgn(slider.GetSafeHwnd(), probe), ERROR);
    DeleteObject(probe);
    slider.DestroyWindow();
}

}  // namespace
}  // namespace skin_test
