// The frame and caption of a window as a user meets them: what each point of it answers to WM_NCHITTEST and
// to a press, what a click on each caption box does, and how the frame is painted, active and inactive.
#include "window_fixture.h"

namespace {

// A 300 x 200 overlapped window at (100, 100): a 4-pixel sizing frame, a 21-pixel title bar and a line under
// it; boxes 19 x 17 two pixels below the caption's top: close at x 275..293, maximise 254..272, minimise
// 235..253 (window coordinates).
constexpr RECT kWindow { 100, 100, 400, 300 };

TEST_F(WindowTest, EveryPartOfAFrameAnswersItsHitCodeAndAPressSendsIt)
{
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE, kWindow);
    struct Case { POINT at; LRESULT hit; };
    const Case cases[] = {
        { { 110, 112 }, HTSYSMENU },     { { 200, 112 }, HTCAPTION },    { { 240, 112 }, HTCAPTION },
        { { 340, 112 }, HTMINBUTTON },   { { 360, 112 }, HTMAXBUTTON },  { { 380, 112 }, HTCLOSE },
        { { 393, 112 }, HTCLOSE },       { { 394, 112 }, HTCAPTION },    { { 380, 105 }, HTCAPTION },
        { { 200, 125 }, HTCAPTION },     { { 200, 150 }, HTCLIENT },     { { 101, 200 }, HTLEFT },
        { { 398, 200 }, HTRIGHT },       { { 200, 101 }, HTTOP },        { { 200, 298 }, HTBOTTOM },
        { { 101, 101 }, HTTOPLEFT },     { { 398, 120 }, HTTOPRIGHT },   { { 110, 298 }, HTBOTTOMLEFT },
        { { 399, 299 }, HTBOTTOMRIGHT }, { { 400, 200 }, HTNOWHERE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(c.at.x, c.at.y)), c.hit);
        if (c.hit == HTNOWHERE || c.hit == HTCLIENT) {
            continue;
        }
        rec.Clear();
        ui.Input().MoveMouse(c.at);
        ui.Input().Button(0, true);
        ui.Pump();
        const auto presses = rec.Of(WM_NCLBUTTONDOWN);
        ASSERT_EQ(presses.size(), 1u);
        EXPECT_EQ(LRESULT(presses[0].wParam), c.hit);
        ui.Input().MoveMouse({ 200, 150 });      // released over the client area: no box command
        ui.Input().Button(0, false);
        ui.Pump();
        EXPECT_TRUE(rec.Of(WM_SYSCOMMAND).empty());
        ctx.Scheduler().Advance(sim::Milliseconds(1000));   // the next press is no double click
    }
    EXPECT_FALSE(IsIconic(hwnd));

    // With a menu bar, the rows between the caption's line and the client area are the menu's.
    HWND withMenu = CreateWindowExW(0, u"Recording", u"Menu", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200,
                                    nullptr, CreateMenu(), nullptr, &rec);
    EXPECT_EQ(SendMessageW(withMenu, WM_NCHITTEST, 0, MAKELPARAM(200, 125)), HTCAPTION);
    EXPECT_EQ(SendMessageW(withMenu, WM_NCHITTEST, 0, MAKELPARAM(200, 130)), HTMENU);
    EXPECT_EQ(SendMessageW(withMenu, WM_NCHITTEST, 0, MAKELPARAM(200, 146)), HTCLIENT);
}

TEST_F(WindowTest, AClickOnACaptionBoxRunsItsCommandAndADialogFrameHasOnlyTheCloseBox)
{
    struct Case { DWORD style; DWORD exStyle; POINT at; WPARAM command; };
    const Case cases[] = {
        { WS_OVERLAPPEDWINDOW, 0, { 340, 112 }, SC_MINIMIZE },
        { WS_OVERLAPPEDWINDOW, 0, { 360, 112 }, SC_MAXIMIZE },
        { WS_OVERLAPPEDWINDOW, 0, { 380, 112 }, SC_CLOSE },
        // A modal dialog frame (3 pixels): no icon and no minimise or maximise box, so those places are caption.
        { WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, { 110, 110 }, 0 },
        { WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, { 340, 110 }, 0 },
        { WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, { 385, 110 }, SC_CLOSE },
        // A disabled box (maximise without WS_MAXIMIZEBOX) shows but does nothing.
        { WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, { 365, 110 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.style << " " << std::dec << c.at.x);
        Recorder r;
        HWND hwnd = CreateWindowExW(c.exStyle, u"Recording", u"Box", c.style | WS_VISIBLE, kWindow.left, kWindow.top,
                                    300, 200, nullptr, nullptr, nullptr, &r);
        ui.Pump();
        ui.Input().Click(c.at);
        ui.Pump();
        const auto commands = r.Of(WM_SYSCOMMAND);
        ASSERT_EQ(commands.size(), c.command ? 1u : 0u);
        if (c.command) {
            EXPECT_EQ(commands[0].wParam & 0xFFF0, c.command);
        }
        EXPECT_EQ(IsIconic(hwnd) != FALSE, c.command == SC_MINIMIZE);
        EXPECT_EQ(IsZoomed(hwnd) != FALSE, c.command == SC_MAXIMIZE);
        EXPECT_EQ(IsWindow(hwnd) == FALSE, c.command == SC_CLOSE);
        DestroyWindow(hwnd);
        ctx.Scheduler().Advance(sim::Milliseconds(1000));
    }
}

// Children made inside a hidden window (a dialog made hidden and shown later) get their frames painted
// when it is shown, as their client areas are.
TEST_F(WindowTest, ShowingAWindowPaintsTheFramesOfItsChildren)
{
    HWND hwnd = TopLevel(WS_POPUP, kWindow);
    HWND bordered = Child(hwnd, u"Static", u"", WS_BORDER, { 10, 20, 110, 40 }, 1);
    HWND edged = CreateWindowExW(WS_EX_CLIENTEDGE, u"Static", u"", WS_CHILD | WS_VISIBLE, 10, 60, 100, 20, hwnd, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(bordered, nullptr);
    ASSERT_NE(edged, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    ui.Pump();
    const std::shared_ptr<sim::Surface> s = wm.SurfaceOf(hwnd);
    EXPECT_EQ(s->ColorAt(10, 30), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(s->ColorAt(60, 20), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(s->ColorAt(60, 39), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(s->ColorAt(60, 30), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(s->ColorAt(10, 70), GetSysColor(COLOR_BTNSHADOW));     // the sunken edge's outer line
}

TEST_F(WindowTest, TheFrameIsPaintedWithItsCaptionActiveThenInactive)
{
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW, kWindow);
    SetWindowTextW(hwnd, u"Mixer");
    ShowWindow(hwnd, SW_SHOW);
    ui.Pump();
    const std::shared_ptr<sim::Surface> s = wm.SurfaceOf(hwnd);
    auto pixel = [&](LONG x, LONG y) { return s->ColorAt(x, y); };
    auto inkIn = [&](RECT r, COLORREF background) {
        for (LONG y = r.top; y < r.bottom; ++y) {
            for (LONG x = r.left; x < r.right; ++x) {
                if (pixel(x, y) != background) {
                    return true;
                }
            }
        }
        return false;
    };
    ASSERT_EQ(GetActiveWindow(), hwnd);
    // The raised edge outside, the face and the border colour inside it, the line under the caption.
    EXPECT_EQ(pixel(0, 100), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(pixel(1, 100), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(pixel(299, 100), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(pixel(298, 100), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(2, 100), GetSysColor(COLOR_ACTIVEBORDER));
    EXPECT_EQ(pixel(3, 100), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(pixel(150, 25), GetSysColor(COLOR_BTNFACE));
    // The title bar runs from the caption colour into its gradient colour; the title is written on it after
    // the icon's place; the close box is a raised button with a glyph.
    EXPECT_EQ(pixel(4, 4), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_EQ(pixel(295, 4), GetSysColor(COLOR_GRADIENTACTIVECAPTION));
    EXPECT_TRUE(inkIn({ 8, 6, 60, 23 }, pixel(8, 5))) << "the title";
    EXPECT_EQ(pixel(275, 6), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(pixel(277, 8), GetSysColor(COLOR_BTNFACE));
    EXPECT_TRUE(inkIn({ 277, 8, 291, 21 }, GetSysColor(COLOR_BTNFACE))) << "the close glyph";

    HWND other = TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE, { 500, 100, 700, 300 });
    ASSERT_EQ(GetActiveWindow(), other);
    EXPECT_EQ(pixel(4, 4), GetSysColor(COLOR_INACTIVECAPTION));
    EXPECT_EQ(pixel(2, 100), GetSysColor(COLOR_INACTIVEBORDER));

    // A press pushes the box in; the release elsewhere lets it out again.
    SetActiveWindow(hwnd);
    ui.Input().MoveMouse({ 380, 112 });
    ui.Input().Button(0, true);
    ui.Pump();
    EXPECT_EQ(pixel(275, 6), GetSysColor(COLOR_BTNSHADOW)) << "sunken";
    ui.Input().MoveMouse({ 200, 200 });
    ui.Input().Button(0, false);
    ui.Pump();
    EXPECT_EQ(pixel(275, 6), GetSysColor(COLOR_3DLIGHT));
    EXPECT_TRUE(IsWindow(hwnd));
}

}  // namespace
