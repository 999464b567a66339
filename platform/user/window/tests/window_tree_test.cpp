// Windows: creation and destruction messages in Windows' order, rectangles from styles, child order, regions,
// painting into the window's backing surface.
#include "window_fixture.h"

#include "base/win32_error.h"
#include "user/gdi/png_file.h"
#include "user/gdi/surface.h"
#include "user/window/window_snapshot.h"

namespace {

TEST_F(WindowTest, CreationSendsItsMessagesInOrderAndWsVisibleTakesEffectAfterCreate)
{
    bool visibleDuringCreate = true;
    rec.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CREATE) {
            visibleDuringCreate = IsWindowVisible(h) != FALSE;
        }
        return std::nullopt;
    };
    HWND hwnd = TopLevel();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(visibleDuringCreate);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // WM_GETMINMAXINFO comes before WM_NCCREATE, before this recorder is attached to the window.
    const std::vector<UINT> order = { WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE,
                                      WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE,
                                      WM_ACTIVATE, WM_SETFOCUS };
    EXPECT_TRUE(InOrder(rec.Messages(), order));
    EXPECT_EQ(rec.Messages()[0], WM_NCCREATE);
    EXPECT_EQ(GetActiveWindow(), hwnd);
    EXPECT_EQ(GetFocus(), hwnd);
    EXPECT_EQ(GetForegroundWindow(), hwnd);
}

TEST_F(WindowTest, ClientAreaFollowsTheFrameRulesOfAdjustWindowRectEx)
{
    struct Case { DWORD style; DWORD exStyle; SIZE client; };
    // A 400 x 300 window: sizing frame 4, dialog frame 3, border 1, caption 22, tool caption 18, client edge 2.
    constexpr Case kCases[] = {
        { .style = WS_OVERLAPPEDWINDOW, .exStyle = 0, .client = { 392, 270 } },
        { .style = WS_POPUP | WS_CAPTION | WS_SYSMENU, .exStyle = WS_EX_DLGMODALFRAME, .client = { 394, 272 } },
        { .style = WS_POPUP | WS_BORDER, .exStyle = 0, .client = { 398, 298 } },
        { .style = WS_POPUP, .exStyle = WS_EX_CLIENTEDGE, .client = { 396, 296 } },
        { .style = WS_POPUP | WS_CAPTION, .exStyle = WS_EX_TOOLWINDOW, .client = { 394, 276 } },  // a caption implies the dialog frame
        { .style = WS_POPUP | WS_VSCROLL, .exStyle = 0, .client = { 383, 300 } },
    };
    for (const Case& c : kCases) {
        HWND hwnd = CreateWindowExW(c.exStyle, u"Recording", u"", c.style, 10, 20, 400, 300, nullptr, nullptr, nullptr, &rec);
        RECT client {};
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, c.client.cx) << std::hex << c.style << " " << c.exStyle;
        EXPECT_EQ(client.bottom, c.client.cy) << std::hex << c.style << " " << c.exStyle;
        // AdjustWindowRectEx of that client area gives the window back (scroll bars are not part of it).
        RECT back { 0, 0, client.right + ((c.style & WS_VSCROLL) ? 17 : 0), client.bottom };
        AdjustWindowRectEx(&back, c.style, FALSE, c.exStyle);
        EXPECT_EQ(back.right - back.left, 400) << std::hex << c.style;
        EXPECT_EQ(back.bottom - back.top, 300) << std::hex << c.style;
        DestroyWindow(hwnd);
    }
}

TEST_F(WindowTest, ChildrenKeepCreationOrderUntilRestacked)
{
    HWND parent = TopLevel();
    HWND a = Child(parent, u"Button", u"a", 0, { 0, 0, 10, 10 }, 1);
    HWND b = Child(parent, u"Button", u"b", 0, { 0, 0, 10, 10 }, 2);
    HWND c = Child(parent, u"Button", u"c", 0, { 0, 0, 10, 10 }, 3);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetDlgItem(parent, 2), b);
    EXPECT_EQ(GetDlgCtrlID(c), 3);
    SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), a);
    EXPECT_EQ(GetParent(b), parent);
    EXPECT_TRUE(IsChild(parent, b));
}

TEST_F(WindowTest, DestroyReachesTheParentFirstAndEndsWithItsNcDestroy)
{
    Recorder all;
    HWND parent = TopLevel(WS_OVERLAPPEDWINDOW, { 0, 0, 200, 200 }, &all);
    HWND child = CreateWindowExW(0, u"Recording", u"", WS_CHILD, 0, 0, 50, 50, parent, reinterpret_cast<HMENU>(1), nullptr, &all);
    HWND grand = CreateWindowExW(0, u"Recording", u"", WS_CHILD, 0, 0, 20, 20, child, reinterpret_cast<HMENU>(2), nullptr, &all);
    SetTimer(child, 1, 100, nullptr);
    PostMessageW(grand, WM_APP, 0, 0);
    all.Clear();
    EXPECT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<HWND, UINT>> seen;
    for (const MSG& m : all.log) {
        if (m.message == WM_DESTROY || m.message == WM_NCDESTROY) {
            seen.emplace_back(m.hwnd, m.message);
        }
    }
    const std::vector<std::pair<HWND, UINT>> expected = {
        { parent, WM_DESTROY }, { child, WM_DESTROY }, { grand, WM_DESTROY },
        { grand, WM_NCDESTROY }, { child, WM_NCDESTROY }, { parent, WM_NCDESTROY },
    };
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(IsWindow(child));
    // Their timers and queued messages went with them.
    ctx.Scheduler().Advance(sim::Milliseconds(300));
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(sim::WindowError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, WindowRegionIsOwnedByTheSystemAndShapesHitTesting)
{
    HWND hwnd = TopLevel(WS_POPUP | WS_VISIBLE, { 100, 100, 200, 200 });
    HRGN region = CreateRectRgn(0, 0, 50, 50);
    EXPECT_EQ(SetWindowRgn(hwnd, region, TRUE), 1);
    EXPECT_FALSE(DeleteObject(region));          // no longer the program's to delete
    EXPECT_EQ(WindowFromPoint({ 110, 110 }), hwnd);
    EXPECT_EQ(WindowFromPoint({ 180, 180 }), GetDesktopWindow());   // outside the region: the desktop
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(hwnd, copy), SIMPLEREGION);
    RECT box {};
    GetRgnBox(copy, &box);
    EXPECT_EQ(box, (RECT { 0, 0, 50, 50 }));
    DeleteObject(copy);
}

// A snapshot is opaque only inside the window's region and, for a colour-keyed layered window, away from the
// key; constant alpha scales what is left; the RGBA file keeps the opacity.
TEST_F(WindowTest, SnapshotIsTransparentOutsideTheRegionAndAtTheColourKey)
{
    constexpr COLORREF kKey = RGB(0, 0, 255);
    struct Case { DWORD flags; BYTE alpha; bool shaped; BYTE inside, atKey, outside; };
    constexpr Case kCases[] = {
        { 0, 0, false, 255, 255, 255 },          // not layered: everything shows
        { LWA_COLORKEY, 0, true, 255, 0, 0 },
        { LWA_ALPHA, 128, true, 128, 128, 0 },
        { LWA_COLORKEY | LWA_ALPHA, 128, false, 128, 0, 128 },
    };
    for (const Case& c : kCases) {
        HWND hwnd = CreateWindowExW(c.flags ? WS_EX_LAYERED : 0, u"Recording", u"Shot", WS_POPUP | WS_VISIBLE, 100, 100,
                                    60, 40, nullptr, nullptr, nullptr, &rec);
        if (c.flags) {
            ASSERT_TRUE(SetLayeredWindowAttributes(hwnd, kKey, c.alpha, c.flags));
        }
        HDC dc = GetDC(hwnd);
        RECT all { 0, 0, 60, 40 };
        RECT key { 0, 0, 10, 10 };
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        HBRUSH blue = CreateSolidBrush(kKey);
        FillRect(dc, &all, white);
        FillRect(dc, &key, blue);
        DeleteObject(white);
        DeleteObject(blue);
        ReleaseDC(hwnd, dc);
        if (c.shaped) {
            SetWindowRgn(hwnd, CreateRectRgn(0, 0, 30, 40), FALSE);
        }
        sim::Surface shot(0, 0, 32);
        ASSERT_TRUE(sim::SnapshotWindow(ui.Windows(), hwnd, shot));
        ASSERT_EQ(shot.Width(), 60);
        EXPECT_EQ(shot.Alpha(20, 20), c.inside) << c.flags;
        EXPECT_EQ(shot.Alpha(5, 5), c.atKey) << c.flags;
        EXPECT_EQ(shot.Alpha(50, 20), c.shaped ? 0 : c.inside) << c.flags;
        EXPECT_EQ(shot.ColorAt(20, 20), RGB(255, 255, 255));

        const std::string path = testing::TempDir() + "window_snapshot.png";
        ASSERT_TRUE(sim::WriteWindowPng(ui.Windows(), hwnd, path));
        sim::Surface back(0, 0, 32);
        ASSERT_TRUE(sim::ReadPng(path, back));
        EXPECT_EQ(back.Alpha(5, 5), c.atKey);
        EXPECT_EQ(back.Alpha(20, 20), c.inside);
        DestroyWindow(hwnd);
    }
    sim::Surface none(0, 0, 32);
    EXPECT_FALSE(sim::SnapshotWindow(ui.Windows(), nullptr, none));
}

// The pointer passes through a colour-keyed layered window's pixels in the key to the window below, not
// through a key colour that is only alpha-blended; a disabled child leaves the point to its parent, while
// ChildWindowFromPoint still names it.
TEST_F(WindowTest, HitTestingPassesTheColourKeyAndDisabledChildren)
{
    constexpr COLORREF kKey = RGB(0, 0, 255);
    HWND below = TopLevel(WS_POPUP | WS_VISIBLE, { 100, 100, 200, 200 });
    struct Case { DWORD flags; bool passes; };
    constexpr Case kCases[] = { { LWA_COLORKEY, true }, { LWA_ALPHA, false }, { LWA_COLORKEY | LWA_ALPHA, true } };
    for (const Case& c : kCases) {
        HWND above = CreateWindowExW(WS_EX_LAYERED, u"Recording", u"Keyed", WS_POPUP | WS_VISIBLE, 100, 100, 100, 100,
                                     nullptr, nullptr, nullptr, &rec);
        ASSERT_TRUE(SetLayeredWindowAttributes(above, kKey, 200, c.flags));
        HDC dc = GetDC(above);
        RECT all { 0, 0, 100, 100 };
        RECT key { 0, 0, 10, 10 };
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        HBRUSH blue = CreateSolidBrush(kKey);
        FillRect(dc, &all, white);
        FillRect(dc, &key, blue);
        DeleteObject(white);
        DeleteObject(blue);
        ReleaseDC(above, dc);
        EXPECT_EQ(WindowFromPoint({ 105, 105 }), c.passes ? below : above) << c.flags;
        EXPECT_EQ(WindowFromPoint({ 150, 150 }), above) << c.flags;
        DestroyWindow(above);
    }

    HWND child = Child(below, u"Recording", u"Off", WS_DISABLED, { 10, 10, 40, 40 }, 5);
    EXPECT_EQ(WindowFromPoint({ 120, 120 }), below);
    EXPECT_EQ(ChildWindowFromPoint(below, { 20, 20 }), child);
    EnableWindow(child, TRUE);
    EXPECT_EQ(WindowFromPoint({ 120, 120 }), child);
    DestroyWindow(below);
}

TEST_F(WindowTest, PaintErasesWithTheClassBrushThenPaintsIntoTheWindowSurface)
{
    GetSysColorBrush(COLOR_BTNFACE);
    rec.handler = [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(h, &ps);
            RECT r { 10, 10, 20, 20 };
            HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
            FillRect(hdc, &r, red);
            DeleteObject(red);
            EndPaint(h, &ps);
            return 0;
        }
        return std::nullopt;
    };
    HWND hwnd = TopLevel(WS_POPUP | WS_BORDER | WS_VISIBLE, { 0, 0, 100, 80 });
    rec.Clear();
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    EXPECT_EQ(rec.Messages({ WM_ERASEBKGND, WM_PAINT }), (std::vector<UINT> { WM_PAINT, WM_ERASEBKGND }));
    auto surface = wm.SurfaceOf(hwnd);
    ASSERT_TRUE(surface);
    // The client area starts inside the 1-pixel border.
    EXPECT_EQ(surface->ColorAt(1 + 15, 1 + 15), RGB(255, 0, 0));
    EXPECT_EQ(surface->ColorAt(1 + 50, 1 + 50), GetSysColor(COLOR_BTNFACE));
    // Painted and validated: no WM_PAINT is left in the queue.
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

// A page of a tab strip is hidden while another is shown: nothing inside it may be painted until it is shown
// again, or its controls would draw (and read back) the other page's pixels.
TEST_F(WindowTest, HiddenWindowsAndTheirChildrenGetNoPaintUntilShown)
{
    HWND top = TopLevel(WS_POPUP | WS_VISIBLE, { 0, 0, 200, 150 });
    HWND page = Child(top, u"Recording", u"page", 0, { 10, 10, 190, 140 }, 1, &rec);
    HWND picture = Child(page, u"Recording", u"picture", 0, { 20, 20, 56, 56 }, 2, &rec);
    ASSERT_NE(picture, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
        DispatchMessageW(&m);
    }

    // Invalidated, then hidden before the paint came: the pending paint goes with the window.
    InvalidateRect(page, nullptr, TRUE);
    ShowWindow(page, SW_HIDE);
    // Hidden: invalidating the page or the picture inside it collects nothing.
    InvalidateRect(page, nullptr, TRUE);
    InvalidateRect(picture, nullptr, TRUE);
    SetWindowPos(page, nullptr, 12, 12, 170, 120, SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND hwnd : { page, picture }) {
        EXPECT_FALSE(GetUpdateRect(hwnd, nullptr, FALSE));
        EXPECT_FALSE(PeekMessageW(&m, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    }

    ShowWindow(page, SW_SHOW);
    for (HWND hwnd : { page, picture }) {
        RECT update {};
        EXPECT_TRUE(GetUpdateRect(hwnd, &update, FALSE));
        RECT client {};
        GetClientRect(hwnd, &client);
        EXPECT_EQ(update.right - update.left, client.right);
        EXPECT_EQ(update.bottom - update.top, client.bottom);
    }
}

TEST_F(WindowTest, MinimiseThroughTheSystemCommandReportsSizeMinimized)
{
    HWND hwnd = TopLevel();
    rec.Clear();
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(hwnd));
    bool minimized = false;
    for (const MSG& m : rec.Of(WM_SIZE)) {
        minimized = minimized || m.wParam == SIZE_MINIMIZED;
    }
    EXPECT_TRUE(minimized);
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_FALSE(IsIconic(hwnd));
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r, (RECT { 100, 100, 500, 400 }));
}

}  // namespace

namespace {

TEST_F(WindowTest, MouseTrackingReportsHoverAfterTheRestAndLeaveWhenTheCursorGoes)
{
    HWND parent = TopLevel(WS_POPUP | WS_VISIBLE, { 0, 0, 300, 200 });
    Recorder childRec;
    HWND child = CreateWindowExW(0, u"Recording", u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, parent,
                                 reinterpret_cast<HMENU>(1), nullptr, &childRec);
    ui.Input().MoveMouse({ 20, 20 });
    ui.Pump();
    TRACKMOUSEEVENT t { sizeof t, TME_HOVER | TME_LEAVE, child, 300 };
    ASSERT_TRUE(TrackMouseEvent(&t));
    const DWORD start = Now();
    ctx.Scheduler().Advance(sim::Milliseconds(200));
    ui.Input().MoveMouse({ 25, 20 });            // still over the child: the rest starts again
    ctx.Scheduler().Advance(sim::Milliseconds(400));
    ui.Pump();
    const auto hovers = childRec.Of(WM_MOUSEHOVER);
    ASSERT_EQ(hovers.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(hovers[0].lParam), 15);
    EXPECT_EQ(GET_Y_LPARAM(hovers[0].lParam), 10);
    EXPECT_EQ(Now() - start, 600u);
    ui.Input().MoveMouse({ 200, 150 });
    ui.Pump();
    EXPECT_EQ(childRec.Of(WM_MOUSELEAVE).size(), 1u);
    TRACKMOUSEEVENT q { sizeof q, TME_QUERY, nullptr, 0 };
    TrackMouseEvent(&q);
    EXPECT_EQ(q.dwFlags, 0u);                    // leaving ends the tracking
    EXPECT_EQ(WindowFromPoint({ 200, 150 }), parent);
    POINT cursor {};
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor, (POINT { 200, 150 }));
}

}  // namespace
