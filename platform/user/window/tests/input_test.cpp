// Injected mouse and keyboard input as programs see it: double clicks by class style, capture, the caption,
// and the synchronous and asynchronous key states.
#include "window_fixture.h"

namespace {

TEST_F(WindowTest, DoubleClicksNeedTheClassStyleTheTimeAndTheSamePlace)
{
    ASSERT_NE(RegisterRecordingClass(u"NoDouble", 0), 0);
    Recorder plainRec;
    HWND dbl = TopLevel(WS_POPUP | WS_VISIBLE, { 0, 0, 100, 100 });
    HWND plain = CreateWindowExW(0, u"NoDouble", u"", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, nullptr, nullptr,
                                 &plainRec);
    struct Case { HWND hwnd; Recorder* rec; POINT at; int waitMs; std::vector<UINT> expected; };
    const std::vector<Case> cases = {
        { dbl, &rec, { 50, 50 }, 0, { WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP } },
        { dbl, &rec, { 50, 50 }, 600, { WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP } },  // too slow
        { plain, &plainRec, { 250, 50 }, 0, { WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP } },
    };
    for (const Case& c : cases) {
        ctx.Scheduler().Advance(sim::Milliseconds(1000));   // no click before this case counts
        ui.Pump();
        c.rec->Clear();
        ui.Input().Click(c.at);
        ctx.Scheduler().Advance(sim::Milliseconds(c.waitMs));
        ui.Input().Click(c.at);
        ui.Pump();
        EXPECT_EQ(c.rec->Messages({ WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK }), c.expected) << c.waitMs;
    }
}

TEST_F(WindowTest, CaptureTakesTheMouseWhereverItIsAndTellsTheLoserWhenReleased)
{
    HWND a = TopLevel(WS_POPUP | WS_VISIBLE, { 0, 0, 100, 100 });
    Recorder bRec;
    HWND b = CreateWindowExW(0, u"Recording", u"", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, nullptr, nullptr, &bRec);
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    ui.Input().Click({ 250, 50 });               // over b, but a has the mouse
    ui.Pump();
    const auto downs = rec.Of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), 250);    // client coordinates of a, outside it
    EXPECT_TRUE(bRec.Of(WM_LBUTTONDOWN).empty());
    EXPECT_EQ(SetCapture(b), a);
    ASSERT_EQ(rec.Of(WM_CAPTURECHANGED).size(), 1u);
    EXPECT_EQ(rec.Of(WM_CAPTURECHANGED)[0].lParam, LPARAM(reinterpret_cast<ULONG_PTR>(b)));
    ReleaseCapture();
    EXPECT_EQ(bRec.Of(WM_CAPTURECHANGED).size(), 1u);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowTest, APressOnTheCaptionIsANonClientMessageAndStartsADrag)
{
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE, { 100, 100, 400, 300 });
    ui.Input().Click({ 200, 110 });              // inside the 22-pixel caption below the 4-pixel frame
    ui.Pump();
    const auto nc = rec.Of(WM_NCLBUTTONDOWN);
    ASSERT_EQ(nc.size(), 1u);
    EXPECT_EQ(nc[0].wParam, WPARAM(HTCAPTION));
    EXPECT_EQ(GET_X_LPARAM(nc[0].lParam), 200);  // screen coordinates
    EXPECT_TRUE(rec.Of(WM_LBUTTONDOWN).empty());
    std::lock_guard lock(wm.Input().Mutex());
    EXPECT_EQ(wm.Input().captionDrags, (std::vector<HWND> { hwnd }));
}

TEST_F(WindowTest, KeyStateFollowsTheMessagesTheThreadHasReadAsyncStateTheKeyboard)
{
    HWND hwnd = TopLevel();
    ui.Pump();
    ASSERT_EQ(GetFocus(), hwnd);
    SHORT duringKeyDown = 0;
    rec.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_KEYDOWN && w == WPARAM(VK_ESCAPE)) {
            duringKeyDown = GetKeyState(VK_ESCAPE);
        }
        return std::nullopt;
    };
    ui.Input().Key(VK_ESCAPE, true);
    EXPECT_LT(GetAsyncKeyState(VK_ESCAPE), 0);   // the keyboard knows at once
    EXPECT_GE(GetKeyState(VK_ESCAPE), 0);        // this thread has not read the message yet
    ui.Pump();
    EXPECT_LT(duringKeyDown, 0);
    ui.Input().Key(VK_ESCAPE, false);
    ui.Pump();
    EXPECT_GE(GetKeyState(VK_ESCAPE), 0);
    EXPECT_EQ(GetKeyState(VK_ESCAPE) & 1, 1);    // toggled by the one press
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);   // the press was reported by the earlier query
    const auto downs = rec.Of(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ((ULONG_PTR(downs[0].lParam) >> 16) & 0xFF, MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC));
    EXPECT_EQ(MapVirtualKeyW(0x1E, MAPVK_VSC_TO_VK), UINT('A'));
    EXPECT_EQ(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_CHAR), UINT(u'\r'));
}

}  // namespace

namespace {

struct ScanCase {
    UINT scan;
    UINT mapType;
    UINT vk;
};
constexpr ScanCase kScanCases[] = {
    { 0x48, MAPVK_VSC_TO_VK_EX, VK_UP },              // the keypad's 8 without Num Lock
    { 0xE048, MAPVK_VSC_TO_VK_EX, VK_UP },            // the arrow key beside it
    { 0xE030, MAPVK_VSC_TO_VK_EX, VK_VOLUME_UP },
    { 0xE020, MAPVK_VSC_TO_VK_EX, VK_VOLUME_MUTE },
    { 0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL },
    { 0x1D, MAPVK_VSC_TO_VK_EX, VK_LCONTROL },
    { 0x1D, MAPVK_VSC_TO_VK, VK_CONTROL },           // the plain mapping does not tell the sides apart
    { 0x36, MAPVK_VSC_TO_VK_EX, VK_RSHIFT },
    { 0xE11D, MAPVK_VSC_TO_VK_EX, VK_PAUSE },
    { 0xE06D, MAPVK_VSC_TO_VK_EX, 0 },                // a maker's key the layout has no key for
    { 0xE019, MAPVK_VSC_TO_VK, 0 },                   // prefixes only in the extended mapping
    { 0x19, MAPVK_VSC_TO_VK_EX, UINT('P') },
};

TEST(MapVirtualKey, ExtendedScanCodesAsTheUsLayoutMapsThem)
{
    for (const ScanCase& c : kScanCases) {
        EXPECT_EQ(MapVirtualKeyW(c.scan, c.mapType), c.vk) << std::hex << c.scan << " type " << c.mapType;
    }
}

}  // namespace
