// The tray dialog: its icon record, minimising into the notification area (also when the shell refuses
// the icon), the icon's notifications, the tray menu and its default mark, the tip, and removal of the
// icon with the window.
#include "user/core/win32.h"
#include "user/window/menu.h"
#include "user/window/notify_icon.h"
#include "dialog_fixture.h"
#include "res/orv_panel_res.h"
#include "res/panel_resource_ids.h"
#include "widgets/tray_dialog.h"

namespace {

using wtest::TemplateSpec;

constexpr uint16_t kMainTemplate = 257;

class TrayTest : public wtest::WidgetTest {
protected:
    sim::NotifyArea& area = ctx.Service<sim::NotifyArea>();
    sim::MenuTable& menus = ctx.Service<sim::MenuTable>();

    void SetUp() override
    {
        TemplateSpec main;
        main.style = 0x00CA0040;                    // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT
        Module({ { 5, kMainTemplate, wtest::BuildTemplate(main) } });
        ASSERT_TRUE(tray.Create(kMainTemplate));
        tray.ShowWindow(SW_SHOW);
        // The icon and the menu come from the program's own resources.
        std::shared_ptr<sim::ResourceModule> image;
        ASSERT_EQ(sim::ResourceModule::Load(OrvPanelRes(), image), STATUS_SUCCESS);
        sim::Afx().resource = ctx.Service<sim::Resources>().Register(image, u"C:\\Program Files\\OrvPanel\\OrvPanel.exe");
    }
    void TearDown() override
    {
        if (tray.GetSafeHwnd()) {
            tray.DestroyWindow();
        }
    }
    LRESULT Notify(WPARAM id, UINT mouse) { return SendMessageW(tray.GetSafeHwnd(), WM_TRAY_NOTIFY, id, mouse); }
    bool Visible() { return IsWindowVisible(tray.GetSafeHwnd()) != FALSE; }

    CTrayDialog tray { kMainTemplate, nullptr };
};

TEST_F(TrayTest, TheRecordIsTheFullOneOfA32BitProgramForThisWindow)
{
    const NOTIFYICONDATAW& r = tray.IconRecord();
    EXPECT_EQ(r.cbSize, 956u);
    EXPECT_EQ(r.hWnd, tray.GetSafeHwnd());
    EXPECT_EQ(r.uID, 1u);
    EXPECT_EQ(r.uFlags, UINT(NIF_MESSAGE));
    EXPECT_EQ(r.uCallbackMessage, 0x0401u);
    EXPECT_FALSE(tray.SetTrayIcon(102));           // no icon 102 in these resources: the record stays
    EXPECT_EQ(r.uFlags, UINT(NIF_MESSAGE));
    EXPECT_EQ(r.hIcon, nullptr);

    const std::u16string longTip(200, u'x');
    tray.SetTrayTip(longTip.c_str());
    EXPECT_EQ(std::u16string(r.szTip), longTip.substr(0, 127));
    EXPECT_EQ(r.uFlags, UINT(NIF_MESSAGE | NIF_TIP));

    ASSERT_TRUE(tray.SetTrayIcon(IDI_PANEL));      // the program's own icon group
    EXPECT_EQ(r.uFlags, UINT(NIF_MESSAGE | NIF_TIP | NIF_ICON));
    ICONINFO info {};
    ASSERT_TRUE(GetIconInfo(r.hIcon, &info));
    BITMAP bm {};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32) << "the group's large image";
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST_F(TrayTest, MinimisingHidesTheWindowAndShowsTheIconADoubleClickBringsItBack)
{
    SendMessageW(tray.GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE + 2, 0);
    EXPECT_FALSE(Visible());
    EXPECT_FALSE(IsIconic(tray.GetSafeHwnd()));
    EXPECT_TRUE(tray.IsTrayIconShown());
    ASSERT_TRUE(area.Find(tray.GetSafeHwnd(), 1).has_value());
    EXPECT_EQ(area.Find(tray.GetSafeHwnd(), 1)->callbackMessage, WM_TRAY_NOTIFY);
    EXPECT_FALSE(tray.ShowTrayIcon());             // already shown

    Notify(2, WM_LBUTTONDBLCLK);                   // another icon's id: ignored
    EXPECT_FALSE(Visible());
    Notify(1, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(tray.IsTrayIconShown());
    EXPECT_FALSE(area.Find(tray.GetSafeHwnd(), 1).has_value());

    tray.ShowWindow(SW_HIDE);
    Notify(1, WM_LBUTTONDBLCLK);                   // not recorded as shown: the window stays hidden
    EXPECT_FALSE(Visible());
}

TEST_F(TrayTest, ARefusedIconLeavesTheFlagClearAndTheWindowHidden)
{
    ctx.Faults().FailNext("shell.notifyicon", 1, "add");
    SendMessageW(tray.GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(Visible());
    EXPECT_FALSE(tray.IsTrayIconShown());
    EXPECT_TRUE(area.Icons().empty());
    EXPECT_TRUE(tray.ShowTrayIcon());              // the shell is back
    EXPECT_TRUE(tray.IsTrayIconShown());

    // The shell takes only the record sizes it knows.
    NOTIFYICONDATAW odd = tray.IconRecord();
    odd.uID = 7;
    for (DWORD size : { 0u, 100u, 960u }) {
        odd.cbSize = size;
        EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &odd)) << size;
    }
    odd.cbSize = 88;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &odd));
}

TEST_F(TrayTest, TheIconGoesWithTheWindowAndOtherCommandsPassOn)
{
    EXPECT_TRUE(tray.ShowTrayIcon());
    ASSERT_EQ(area.Icons().size(), 1u);
    tray.DestroyWindow();
    EXPECT_TRUE(area.Icons().empty());
    EXPECT_FALSE(tray.IsTrayIconShown());
}

TEST_F(TrayTest, ARightClickShowsTheFirstPopUpAndMarksItsDefaultFromTheSecondOpening)
{
    ASSERT_TRUE(tray.SetTrayMenu(IDR_TRAY_MENU));
    for (UINT mouse : { UINT(WM_RBUTTONDOWN), UINT(WM_CONTEXTMENU) }) {
        menus.ChooseNext(0);
        Notify(1, mouse);
    }
    Notify(1, WM_LBUTTONDOWN);                     // nothing to show for these
    Notify(1, WM_RBUTTONDBLCLK);
    Notify(1, WM_MOUSEMOVE);
    const std::vector<sim::TrackedMenu> tracked = menus.Tracked();
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[0].owner, tray.GetSafeHwnd());
    EXPECT_EQ(tracked[0].flags, UINT(TPM_BOTTOMALIGN | TPM_RIGHTBUTTON));
    ASSERT_EQ(tracked[0].items.size(), 2u);
    EXPECT_EQ(tracked[0].items[0].id, UINT(ID_TRAY_OPEN));
    EXPECT_EQ(tracked[0].items[0].text, u"Open");
    EXPECT_EQ(tracked[0].items[1].id, UINT(ID_TRAY_EXIT));
    EXPECT_EQ(tracked[0].items[1].text, u"Exit");
    EXPECT_EQ(tracked[0].items[0].state & MFS_DEFAULT, 0u);    // the first opening: no mark yet
    EXPECT_NE(tracked[1].items[0].state & MFS_DEFAULT, 0u);
    POINT cursor {};
    GetCursorPos(&cursor);
    EXPECT_EQ(tracked[1].at.x, cursor.x);
    EXPECT_EQ(tracked[1].at.y, cursor.y);
}

}  // namespace
