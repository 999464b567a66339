// The bitmap button on its pixels (face, edges, transparent image, pressed shift, greyed image), its
// hover tracking, clicks and link, focus on disabling, default-button style and its tool tip.
#include <string>

#include "user/process/win_shell.h"
#include "user/window/tooltip.h"
#include "widget_fixture.h"
#include "widget_ids.h"
#include "widgets/button_st.h"

namespace {

class BitmapButtonsDialog : public CDialog {
public:
    CButtonST image;
    CButtonST caption;
    CButtonST next;
    CButtonST ok;
    std::vector<UINT> clicks;

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        image.SubclassDlgItem(IDC_ST_IMAGE, this);
        caption.SubclassDlgItem(IDC_ST_CAPTION, this);
        next.SubclassDlgItem(IDC_ST_NEXT, this);
        ok.SubclassDlgItem(IDC_ST_DEFAULT, this);
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (HIWORD(wParam) == BN_CLICKED) {
            clicks.push_back(LOWORD(wParam));
        }
        return CDialog::OnCommand(wParam, lParam);
    }
};

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kGreen = RGB(0, 160, 0);

// A 32-bit bitmap: white (transparent) with a red block at (2, 2)-(6, 4), its first column green.
HBITMAP TestImage(int cx, int cy)
{
    HBITMAP bitmap = CreateBitmap(cx, cy, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int y = 0; y < cy; ++y) {
        for (int x = 0; x < cx; ++x) {
            const bool block = x >= 2 && x < 6 && y >= 2 && y < 4;
            SetPixel(dc, x, y, x == 0 ? kGreen : block ? kRed : kWhite);
        }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

class ButtonStTest : public WidgetTest {
protected:
    BitmapButtonsDialog dialog;
    std::vector<sim::ShellLaunch> Launches() { return ctx.Service<sim::ShellLaunches>().All(); }

    void SetUp() override
    {
        ASSERT_TRUE(dialog.Create(IDD_BITMAP_BUTTONS));
        dialog.ShowWindow(SW_SHOW);
        Pump();
    }
    void TearDown() override { dialog.DestroyWindow(); }

    // The program's own loop: PreTranslateMessage along the window tree first.
    void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!AfxPreTranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    void Wait(int ms)
    {
        ctx.Scheduler().Advance(sim::Milliseconds(ms));
        Pump();
    }
    // A pixel of the button in its client coordinates, as the dialog shows it.
    COLORREF Pixel(CButtonST& b, int x, int y)
    {
        b.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Pump();
        const RECT r = wm.RectInSurface(b.m_hWnd, true);
        return wm.SurfaceOf(b.m_hWnd)->ColorAt(r.left + x, r.top + y);
    }
    CRect Client(CButtonST& b)
    {
        CRect r;
        b.GetClientRect(&r);
        return r;
    }
    POINT ScreenCentre(CWnd& w)
    {
        CRect r;
        w.GetWindowRect(&r);
        return { (r.left + r.right) / 2, (r.top + r.bottom) / 2 };
    }
};

TEST_F(ButtonStTest, StatesOnPixels)
{
    CButtonST& b = dialog.image;
    ASSERT_EQ(b.SetBitmapHandles(TestImage(8, 6), kWhite), DWORD(CButtonST::kImageOk));
    const CRect c = Client(b);
    const int left = (c.Width() - 8) / 2;
    const int top = (c.Height() - 6) / 2;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);

    // Idle: the face, no edge, the image with its white pixels showing the face.
    EXPECT_EQ(Pixel(b, 0, 0), face);
    EXPECT_EQ(Pixel(b, c.Width() - 1, c.Height() - 1), face);
    EXPECT_EQ(Pixel(b, left + 2, top + 2), kRed);
    EXPECT_EQ(Pixel(b, left + 1, top + 1), face) << "transparent";
    EXPECT_EQ(Pixel(b, left, top + 1), kGreen);

    // The pointer over it: a raised one-pixel edge.
    ui.Input().MoveMouse(ScreenCentre(b));
    Pump();
    ASSERT_TRUE(b.IsHovering());
    EXPECT_EQ(Pixel(b, 0, 0), light);
    EXPECT_EQ(Pixel(b, c.Width() - 1, c.Height() - 1), shadow);
    EXPECT_EQ(Pixel(b, 1, 1), face);

    // Pressed: sunken, and the image one pixel right and down.
    b.SetState(TRUE);
    EXPECT_EQ(Pixel(b, 0, 0), shadow);
    EXPECT_EQ(Pixel(b, c.Width() - 1, c.Height() - 1), light);
    EXPECT_EQ(Pixel(b, left + 1, top + 1), kGreen);
    EXPECT_EQ(Pixel(b, left + 6, top + 4), kRed);
    b.SetState(FALSE);

    // Disabled: greyed and embossed with the clear part on the face, or in full colour for a logo.
    b.EnableWindow(FALSE);
    EXPECT_EQ(Pixel(b, left + 2, top + 2), shadow);
    EXPECT_EQ(Pixel(b, left + 7, top + 1), face);
    EXPECT_EQ(Pixel(b, 0, 0), face) << "no hover edge once disabled";
    b.m_bGreyWhenDisabled = FALSE;
    EXPECT_EQ(Pixel(b, left + 2, top + 2), kRed);
    EXPECT_EQ(Pixel(b, left + 7, top + 1), face);
}

TEST_F(ButtonStTest, ImagePlacementCentresOrLeavesRoomForTheCaption)
{
    struct Case { CButtonST* button; int width; bool caption; };
    const Case cases[] = {
        { &dialog.image, 8, false },
        { &dialog.image, 9, false },             // odd overflow: the odd pixel to the right
        { &dialog.image, 0, false },             // wider than the button: set below
        { &dialog.caption, 8, true },
    };
    for (Case c : cases) {
        CButtonST& b = *c.button;
        const CRect client = Client(b);
        const int width = c.width ? c.width : client.Width() + 5;
        ASSERT_EQ(b.SetBitmapHandles(TestImage(width, 6), kWhite), DWORD(CButtonST::kImageOk));
        // Signed division truncating toward zero: an overflow of 5 puts 2 pixels off the left, 3 off the right.
        const int first = c.caption ? 3 : (client.Width() - width) / 2;
        const int top = (client.Height() - 6) / 2;
        EXPECT_EQ(Pixel(b, first + 2, top + 2), kRed) << width;
        if (first >= 0) {
            EXPECT_EQ(Pixel(b, first, top + 1), kGreen) << width;
            EXPECT_NE(Pixel(b, first - 1, top + 1), kGreen) << width;
        } else {
            EXPECT_EQ(first, -2) << width;
        }
    }
    // The caption is centred in the area after the image and its margin: its ink starts right of it.
    dialog.caption.SetBitmapHandles(TestImage(8, 6), kWhite);
    const CRect client = Client(dialog.caption);
    bool inkBeforeArea = false;
    for (int x = 0; x < 3 + 8 + 3; ++x) {
        for (int y = 0; y < client.Height(); ++y) {
            const COLORREF p = Pixel(dialog.caption, x, y);
            inkBeforeArea |= p != GetSysColor(COLOR_BTNFACE) && p != kRed && p != kGreen;
            if (inkBeforeArea) {
                break;
            }
        }
    }
    EXPECT_FALSE(inkBeforeArea);
}

TEST_F(ButtonStTest, HoverFollowsThePointerButNotAPressDraggedOver)
{
    CButtonST& b = dialog.image;
    const POINT on = ScreenCentre(b);
    const POINT off = ScreenCentre(dialog.next);
    // Pressing elsewhere and moving onto the button with the button held gives no hover.
    ui.Input().MoveMouse(off);
    ui.Input().Button(0, true);
    Pump();
    ui.Input().MoveMouse(on);
    Pump();
    EXPECT_FALSE(b.IsHovering());
    ui.Input().Button(0, false);
    Pump();
    ui.Input().MoveMouse({ on.x + 1, on.y });
    Pump();
    EXPECT_TRUE(b.IsHovering());
    // Pressed on the button and dragged off: the capture reports the move and the edge goes at once.
    ui.Input().Button(0, true);
    Pump();
    ui.Input().MoveMouse(off);
    Pump();
    EXPECT_FALSE(b.IsHovering());
    ui.Input().Button(0, false);
    Pump();
    EXPECT_TRUE(dialog.clicks.empty()) << "released off the button";
}

TEST_F(ButtonStTest, ClicksOpenTheLinkMaximisedAndStillReachTheDialog)
{
    CButtonST& b = dialog.image;
    b.SetLinkUrl(u"http://www.example.com/");
    ui.Input().Click(ScreenCentre(b));
    Pump();
    EXPECT_EQ(dialog.clicks, std::vector<UINT> { IDC_ST_IMAGE });
    ASSERT_EQ(Launches().size(), 1u);
    const sim::ShellLaunch launch = Launches()[0];
    EXPECT_TRUE(launch.noUi);
    EXPECT_EQ(launch.verb, u"open");
    EXPECT_EQ(launch.file, u"http://www.example.com/");
    EXPECT_EQ(launch.show, SW_SHOWMAXIMIZED);
    EXPECT_EQ(::GetFocus(), b.m_hWnd);

    // A double click is two clicks; without a link nothing is launched.
    dialog.clicks.clear();
    b.SetLinkUrl(nullptr);
    ui.Input().DoubleClick(ScreenCentre(b));
    Pump();
    EXPECT_EQ(dialog.clicks, (std::vector<UINT> { IDC_ST_IMAGE, IDC_ST_IMAGE }));
    EXPECT_EQ(Launches().size(), 1u);

    // A link of 300 characters keeps its first 259.
    const std::u16string longLink = u"http://example.com/" + std::u16string(281, u'a');
    b.SetLinkUrl(reinterpret_cast<LPCWSTR>(longLink.c_str()));
    ui.Input().Click(ScreenCentre(b));
    Pump();
    ASSERT_EQ(Launches().size(), 2u);
    EXPECT_EQ(Launches()[1].file, longLink.substr(0, 259));

    // A disabled logo gets no pointer input and never opens its link.
    b.EnableWindow(FALSE);
    ui.Input().Click(ScreenCentre(b));
    Pump();
    EXPECT_EQ(Launches().size(), 2u);
}

TEST_F(ButtonStTest, DisablingMovesTheFocusOnEvenFromAnotherControl)
{
    dialog.ok.SetFocus();
    dialog.image.EnableWindow(FALSE);
    EXPECT_EQ(::GetFocus(), dialog.caption.m_hWnd) << "the next tab stop after the button";
    dialog.ok.EnableWindow(FALSE);
    EXPECT_EQ(::GetFocus(), dialog.caption.m_hWnd) << "wrapping past the disabled first button";
}

TEST_F(ButtonStTest, DefaultStyleStaysOwnerDrawn)
{
    EXPECT_TRUE(dialog.ok.IsDefault());
    EXPECT_FALSE(dialog.next.IsDefault());
    EXPECT_EQ(dialog.ok.GetStyle() & BS_TYPEMASK, DWORD(BS_OWNERDRAW));
    EXPECT_NE(dialog.ok.SendMessage(WM_GETDLGCODE) & DLGC_DEFPUSHBUTTON, 0);
    dialog.next.SendMessage(BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    dialog.ok.SendMessage(BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    EXPECT_TRUE(dialog.next.IsDefault());
    EXPECT_FALSE(dialog.ok.IsDefault());
    EXPECT_EQ(dialog.next.GetStyle() & BS_TYPEMASK, DWORD(BS_OWNERDRAW));
    EXPECT_NE(dialog.ok.SendMessage(WM_GETDLGCODE) & DLGC_UNDEFPUSHBUTTON, 0);
}

TEST_F(ButtonStTest, BitmapsFromTheResourceModuleAndBadHandles)
{
    CButtonST& b = dialog.image;
    EXPECT_EQ(b.SetBitmaps(IDB_FRAMED, kWhite, IDB_FRAMED, 0), DWORD(CButtonST::kImageOk));
    BITMAP info {};
    ASSERT_NE(GetObjectW(b.ImageBitmap(), sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 20);
    EXPECT_EQ(b.SetBitmaps(9999, kWhite), DWORD(CButtonST::kImageOk)) << "a missing id leaves no image";
    EXPECT_EQ(b.ImageBitmap(), nullptr);
    HBITMAP gone = TestImage(4, 4);
    DeleteObject(gone);
    EXPECT_EQ(b.SetBitmapHandles(gone, kWhite), DWORD(CButtonST::kImageUnreadable));
    EXPECT_EQ(b.ImageBitmap(), nullptr);
    EXPECT_EQ(Pixel(b, Client(b).Width() / 2, Client(b).Height() / 2), GetSysColor(COLOR_BTNFACE));
}

TEST_F(ButtonStTest, TooltipIsMadeOnDemandAndShowsOverTheButton)
{
    CButtonST fresh;
    fresh.SetTooltip(nullptr, TRUE);
    EXPECT_EQ(fresh.Tooltip().m_hWnd, nullptr) << "a null text creates nothing";

    CButtonST& b = dialog.caption;
    ASSERT_NE(b.Tooltip().m_hWnd, nullptr) << "made with the first queued message";
    EXPECT_EQ(b.Tooltip().GetToolCount(), 0);
    b.SetTooltip(u"Play", TRUE);
    const CRect first = Client(b);
    b.SetWindowPos(nullptr, 0, 0, first.Width() + 30, first.Height(), SWP_NOMOVE | SWP_NOZORDER);
    b.SetTooltip(u"Play red audio sample", TRUE);
    std::vector<sim::ToolRecord> tools = sim::TooltipTools(b.Tooltip().m_hWnd);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].text, u"Play red audio sample");
    EXPECT_EQ(tools[0].rect.right, first.right) << "the first call's rectangle stays";
    EXPECT_EQ(b.Tooltip().SendMessage(TTM_GETMAXTIPWIDTH), 400);

    ui.Input().MoveMouse(ScreenCentre(b));
    Pump();
    Wait(int(GetDoubleClickTime()) + 10);
    EXPECT_EQ(sim::TooltipShownText(b.Tooltip().m_hWnd), u"Play red audio sample");
    ui.Input().MoveMouse(ScreenCentre(dialog.next));
    Pump();
    Wait(110);
    EXPECT_EQ(sim::TooltipShownText(b.Tooltip().m_hWnd), u"");
}

}  // namespace
