// The sample panel in a simulated 32-bit process on a booted machine, driven as a user drives it: the second
// tab clicked, Esc pressed, the caption's minimise box clicked, "Open" chosen from the icon's menu; then a
// screenshot of the window with its caption and frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "machine/machine.h"
#include "mfc/afx_state.h"
#include "res/panel_resource_ids.h"
#include "sample_panel.h"
#include "sample_panel_ids.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/gdi/png_file.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"
#include "user/window/menu.h"
#include "user/window/notify_icon.h"
#include "user/window/ui_test_harness.h"
#include "user/window/window_manager.h"

std::span<const unsigned char> SamplePanelRes();

namespace {

struct SampleMachine {
    SampleMachine()
    {
        std::shared_ptr<sim::ResourceModule> image;
        loaded = sim::ResourceModule::Load(SamplePanelRes(), image) == STATUS_SUCCESS;
        if (loaded) {
            HMODULE module = machine.Ctx().Service<sim::Resources>().Register(image, u"C:\\Program Files\\OrvPanel\\OrvPanel.exe");
            sim::Afx().instance = module;
            sim::Afx().resource = module;
        }
    }

    sim::Machine machine;
    std::string error;
    bool booted = machine.Boot(&error);
    sim::Process& process = machine.Processes().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope { process };
    bool loaded = false;
    sim::UiTestHarness ui { machine.Ctx() };
    sim::WindowManager& wm = machine.Ctx().Service<sim::WindowManager>();
};

// The screen point of the first pixel on the caption's middle row that answers `hit`, as a user finds a box
// by looking at it.
std::optional<POINT> FindOnCaption(HWND hwnd, LRESULT hit)
{
    RECT r {};
    GetWindowRect(hwnd, &r);
    RECT client {};
    GetClientRect(hwnd, &client);
    POINT origin {};
    ClientToScreen(hwnd, &origin);
    const LONG y = (r.top + origin.y) / 2;
    for (LONG x = r.left; x < r.right; ++x) {
        if (SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == hit) {
            return POINT { x + 3, y };
        }
    }
    return std::nullopt;
}

TEST(SamplePanelScenario, TabsEscMinimiseToTheTrayOpenAgainAndAScreenshot)
{
    SampleMachine m;
    ASSERT_TRUE(m.booted) << m.error;
    ASSERT_TRUE(m.loaded);
    sim::NotifyArea& area = m.machine.Ctx().Service<sim::NotifyArea>();
    sim::MenuTable& menus = m.machine.Ctx().Service<sim::MenuTable>();

    CSamplePanel panel;
    ASSERT_TRUE(panel.Create(IDD_SAMPLE_MAIN));
    panel.ShowWindow(SW_SHOW);
    m.ui.Pump();
    HWND hwnd = panel.GetSafeHwnd();
    ASSERT_EQ(panel.Tabs().PageCount(), 3);
    EXPECT_EQ(panel.Tabs().CurrentIndex(), 0);

    // The second tab, clicked where it is drawn.
    RECT tab {};
    panel.Tabs().GetItemRect(1, &tab);
    POINT at { (tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2 };
    ClientToScreen(panel.Tabs().GetSafeHwnd(), &at);
    m.ui.Input().Click(at);
    m.ui.Pump();
    EXPECT_EQ(panel.Tabs().CurrentIndex(), 1);
    EXPECT_TRUE(IsWindowVisible(panel.Page(1).GetSafeHwnd()));
    EXPECT_FALSE(IsWindowVisible(panel.Page(0).GetSafeHwnd()));

    // Esc closes nothing.
    m.ui.Input().Key(VK_ESCAPE, true);
    m.ui.Pump();
    m.ui.Input().Key(VK_ESCAPE, false);
    m.ui.Pump();
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(IsWindowVisible(hwnd));

    // The caption's minimise box: the window goes to the notification area.
    std::optional<POINT> minimise = FindOnCaption(hwnd, HTMINBUTTON);
    ASSERT_TRUE(minimise);
    m.ui.Input().Click(*minimise);
    m.ui.Pump();
    EXPECT_FALSE(IsWindowVisible(hwnd));
    ASSERT_TRUE(area.Find(hwnd, CTrayDialog::kIconId).has_value());
    EXPECT_NE(area.Find(hwnd, CTrayDialog::kIconId)->icon, nullptr);

    // "Open" from the icon's menu brings it back.
    menus.ChooseNext(ID_TRAY_OPEN);
    EXPECT_TRUE(area.Click(hwnd, CTrayDialog::kIconId, WM_RBUTTONDOWN));
    m.ui.Pump();
    const std::vector<sim::TrackedMenu> tracked = menus.Tracked();
    ASSERT_EQ(tracked.size(), 1u);
    ASSERT_EQ(tracked[0].items.size(), 2u);
    EXPECT_EQ(tracked[0].items[0].text, u"Open");
    EXPECT_EQ(tracked[0].items[1].text, u"Exit");
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_FALSE(area.Find(hwnd, CTrayDialog::kIconId).has_value());
    EXPECT_EQ(panel.Tabs().CurrentIndex(), 1) << "the page the user left";

    m.ui.Pump();
    const char* dir = std::getenv("QHDA_SCREENSHOT_DIR");
    const std::string png = std::string(dir != nullptr ? dir : ".") + "/sample_panel.png";
    ASSERT_TRUE(sim::WritePng(*m.wm.SurfaceOf(hwnd), png)) << png;
    panel.DestroyWindow();
}

}  // namespace
