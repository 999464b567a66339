// The taskbar notifier on the virtual clock: where it starts and rests for each taskbar edge, its position
// at each tick out and back, Popup in each state, the skin loaders, and the hover font and colour.
#include "user/window/system_metrics.h"
#include "widget_fixture.h"
#include "widget_ids.h"
#include "widgets/taskbar_notifier.h"

namespace {

class NotifierTest : public WidgetTest {
protected:
    CDialog owner;
    CTaskbarNotifier notifier;

    void SetUp() override
    {
        ASSERT_TRUE(owner.Create(IDD_BUTTONS));
        ASSERT_TRUE(notifier.Create(&owner));
        ASSERT_TRUE(notifier.LoadSkinBitmap(IDB_SKIN));
    }
    void TearDown() override
    {
        notifier.DestroyWindow();
        owner.DestroyWindow();
    }
    // Time passes as for a program that keeps up: each millisecond's timer messages are served in it (a
    // single jump would coalesce a timer's ticks into one).
    void Wait(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            ctx.Scheduler().Advance(sim::Milliseconds(1));
            ui.Pump();
        }
    }
    CRect Placed()
    {
        CRect r;
        notifier.GetWindowRect(&r);
        return r;
    }
    void SetWorkArea(RECT area) { wm.Metrics().SetWorkArea(area); }
};

// The default screen is 1024 x 768 with a 40-pixel taskbar at the bottom.
TEST_F(NotifierTest, SlidesOutOneStepPerTickStaysAndSlidesBack)
{
    struct Case { int step; DWORD period; int steps; };
    for (const Case c : { Case { 1, 11, 45 }, Case { 2, 22, 23 }, Case { 0, 11, 45 } }) {   // a step of 0 counts as 1
        notifier.Popup(u"", 500, 2000, 500, c.step, 50);
        ASSERT_EQ(notifier.GetEdge(), CTaskbarNotifier::kBottom);
        EXPECT_EQ(notifier.AppearPeriod(), c.period) << c.step;
        EXPECT_EQ(notifier.HidePeriod(), c.period) << c.step;
        EXPECT_EQ(notifier.Start().x, 1024 - 89 - 50);
        EXPECT_EQ(notifier.Start().y, 728 - 50);
        EXPECT_TRUE(notifier.IsWindowVisible());
        const int step = std::max(c.step, 1);
        for (int tick = 1; tick <= c.steps; ++tick) {
            Wait(int(c.period));
            EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kAppearing) << tick;
            EXPECT_EQ(Placed().top, 678 - tick * step) << "tick " << tick << " step " << c.step;
            EXPECT_EQ(Placed().Width(), 89);
            EXPECT_EQ(Placed().Height(), 45);
        }
        Wait(int(c.period));
        EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting) << "slid out";
        EXPECT_EQ(Placed().top, 678 - c.steps * step);
        EXPECT_EQ(Placed().right, 1024 - 50) << "50 pixels from the work area's right edge";
        Wait(2000);
        EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting) << "until the first tick of the slide back";
        for (int tick = 1; tick <= c.steps; ++tick) {
            Wait(int(c.period));
            EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing);
            EXPECT_EQ(Placed().top, 678 - c.steps * step + tick * step) << "back, tick " << tick;
        }
        Wait(int(c.period));
        EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden);
        EXPECT_FALSE(notifier.IsWindowVisible());
        EXPECT_EQ(Placed().top, 678 - c.steps * step + c.steps * step) << "invisible at the start";
    }
}

TEST_F(NotifierTest, StartsAtTheTaskbarsEdge)
{
    struct Case { RECT work; CTaskbarNotifier::Edge edge; POINT start; POINT rest; };
    const Case cases[] = {
        { { 0, 0, 1024, 728 }, CTaskbarNotifier::kBottom, { 885, 678 }, { 885, 633 } },
        { { 40, 0, 1024, 768 }, CTaskbarNotifier::kLeft, { 40 - 89 + 50, 768 - 45 - 50 }, { 1 + 89, 673 } },
        { { 0, 0, 984, 768 }, CTaskbarNotifier::kRight, { 984 - 50, 673 }, { 934 - 89, 673 } },
        { { 0, 40, 1024, 768 }, CTaskbarNotifier::kTop, { 885, 40 - 45 + 50 }, { 885, 45 + 45 } },
        { { 0, 0, 1024, 768 }, CTaskbarNotifier::kBottom, { 885, 718 }, { 885, 673 } },   // hidden taskbar
    };
    for (const Case& c : cases) {
        SetWorkArea(c.work);
        notifier.Popup(u"", 900, 100, 900, 1, 50);   // periods of at least the 10 ms a window timer takes
        EXPECT_EQ(notifier.GetEdge(), c.edge);
        EXPECT_EQ(notifier.Start().x, c.start.x) << c.edge;
        EXPECT_EQ(notifier.Start().y, c.start.y) << c.edge;
        Wait(950);
        EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting) << c.edge;
        EXPECT_EQ(notifier.Current().x, c.rest.x) << c.edge;
        EXPECT_EQ(notifier.Current().y, c.rest.y) << c.edge;
        Wait(100 + 950);
        ASSERT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden) << c.edge;
    }
}

TEST_F(NotifierTest, PopupInEachState)
{
    notifier.Popup(u"one", 500, 2000, 500, 1, 0);
    Wait(11 * 10);
    const int y = Placed().top;
    notifier.Popup(u"two", 500, 2000, 500, 1, 0);                  // appearing: the slide goes on
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kAppearing);
    Wait(11);
    EXPECT_EQ(Placed().top, y - 1);
    Wait(11 * 36 + 1000);
    ASSERT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting);
    notifier.Popup(u"three", 500, 2000, 500, 1, 0);                // waiting: the whole stay again
    Wait(1500);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting);
    Wait(500 + 11 * 5);
    ASSERT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing);
    EXPECT_GT(Placed().top, 728 - 45);
    notifier.Popup(u"four", 500, 2000, 500, 1, 0);                 // disappearing: back to rest at once
    EXPECT_EQ(Placed().top, 728 - 45);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing) << "until the stay is over";
    Wait(1990);
    EXPECT_EQ(Placed().top, 728 - 45);
    Wait(10 + 11);
    EXPECT_EQ(Placed().top, 728 - 44) << "sliding back again";
}

TEST_F(NotifierTest, SkinLoadersAndDegenerateSizes)
{
    EXPECT_EQ(notifier.SkinSize().cx, 89);
    EXPECT_EQ(notifier.TextArea().bottom, 45) << "the whole skin";
    EXPECT_FALSE(notifier.LoadSkinFile(u"C:\\missing.bmp"));
    EXPECT_EQ(notifier.SkinSize().cx, 89) << "a file that cannot be loaded keeps the skin";
    EXPECT_FALSE(notifier.LoadSkinBitmap(9999));
    EXPECT_EQ(notifier.SkinSize().cx, 0) << "a bitmap that cannot be loaded drops it";
    notifier.Popup(u"nothing", 500, 100, 500, 1, 0);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden) << "no skin, no pop-up";
    EXPECT_FALSE(notifier.IsWindowVisible());
    ASSERT_TRUE(notifier.LoadSkinBitmap(IDB_DOT));
    notifier.Popup(u"", 500, 100, 500, 2, 0);                      // 1 / 2 = 0 steps counts as one
    EXPECT_EQ(notifier.AppearPeriod(), 500u);
    Wait(500);
    EXPECT_EQ(notifier.Current().y, 728 - 2);
}

TEST_F(NotifierTest, TheTextTurnsDarkBlueAndUnderlinedUnderThePointer)
{
    notifier.SetFonts(u"Arial", 90, 0, CTaskbarNotifier::kUnderline);
    LOGFONTW normal {}, selected {};
    GetObjectW(notifier.NormalFont(), sizeof normal, &normal);
    GetObjectW(notifier.SelectedFont(), sizeof selected, &selected);
    EXPECT_FALSE(normal.lfUnderline);
    EXPECT_TRUE(selected.lfUnderline);
    EXPECT_EQ(normal.lfWeight, 400);
    notifier.SetColors(RGB(255, 255, 255), RGB(10, 36, 106));
    notifier.Popup(u"Noise reduction is on", 450, 3000, 450, 1, 0);
    Wait(500);
    ASSERT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting);
    // The colour of the text as last drawn, from the window's drawing journal.
    auto textColor = [&]() -> COLORREF {
        notifier.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        ui.Pump();
        const auto& entries = wm.JournalOf(notifier.m_hWnd)->Entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->text == u"Noise reduction is on") {
                return it->color;
            }
        }
        return CLR_INVALID;
    };
    EXPECT_EQ(textColor(), RGB(255, 255, 255));
    ui.Input().MoveMouse(ui.Centre(notifier.m_hWnd));
    Wait(5);
    EXPECT_TRUE(notifier.IsMouseOver());
    EXPECT_EQ(textColor(), RGB(10, 36, 106));
    EXPECT_TRUE(notifier.SendMessage(WM_SETCURSOR, WPARAM(notifier.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    ui.Input().MoveMouse({ 10, 10 });
    Wait(5);
    EXPECT_FALSE(notifier.IsMouseOver());
    EXPECT_EQ(textColor(), RGB(255, 255, 255));
}

}  // namespace
