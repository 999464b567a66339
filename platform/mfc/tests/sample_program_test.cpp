// The sample dialog program in simulated processes, driven through clicks and keys as a user would.
#include <atomic>
#include <optional>

#include "mfc_fixture.h"
#include "sample_app.h"
#include "sample_ids.h"
#include "user/gdi/surface.h"
#include "user/window/dialog_scripts.h"

namespace {

class SampleProgramTest : public MfcTest {
protected:
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();

    void ClickTab(HWND dialog, int index)
    {
        HWND tabs = GetDlgItem(dialog, IDC_TABS);
        RECT r {};
        SendMessageW(tabs, TCM_GETITEMRECT, WPARAM(index), LPARAM(reinterpret_cast<ULONG_PTR>(&r)));
        POINT p { (r.left + r.right) / 2, (r.top + r.bottom) / 2 };
        ClientToScreen(tabs, &p);
        ui.Input().Click(p);
    }
    // One user session: the second tab, the next mode by keyboard, a click on each button, F5, then OK.
    void ScriptSession()
    {
        scripts.When(IDD_SAMPLE, [this](HWND d) { ClickTab(d, 1); });
        scripts.When(IDD_SAMPLE, [](HWND d) { SetFocus(GetDlgItem(d, IDC_MODE)); });
        scripts.When(IDD_SAMPLE, [this](HWND) { ui.Input().Press(VK_DOWN); });
        scripts.When(IDD_SAMPLE, [this](HWND d) { ui.ClickControl(d, IDC_PLAY); });
        scripts.When(IDD_SAMPLE, [this](HWND d) { ui.ClickControl(d, IDC_MUTE); });
        scripts.When(IDD_SAMPLE, [this](HWND) { ui.Input().Press(kRefreshKey); });
        scripts.When(IDD_SAMPLE, [this](HWND d) { ui.ClickControl(d, IDOK); });
    }
    sim::Process& Start()
    {
        sim::Process& p = NewProcess();
        HMODULE instance = module;
        EXPECT_TRUE(p.Start([instance] { return RunSampleProgram(instance); }));
        return p;
    }
};

// tab 1, mode 1 (Jazz), one click reaching the dialog, muted: 1000 + 100 + 10 + 1 + 5; times ten plus one start.
constexpr DWORD kSessionExitCode = 11161;

TEST_F(SampleProgramTest, ADrivenSessionEndsWithTheStateItBuilt)
{
    ScriptSession();
    sim::Process& p = Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    EXPECT_TRUE(scripts.Failures().empty());
    EXPECT_EQ(p.ExitCode(), kSessionExitCode);
    const std::vector<std::string> expected = {
        "play subclassed", "tab 1", "mode Jazz", "play reflected", "play clicked", "mute pretranslate", "mute on",
        "refresh", "play drawn",
    };
    EXPECT_EQ(Lines(p), expected);               // "mute reached the dialog" never: the button kept its click
}

TEST_F(SampleProgramTest, CancelEndsWithIdCancelAndNoChanges)
{
    scripts.When(IDD_SAMPLE, [this](HWND) { ui.Input().Press(VK_ESCAPE); });
    sim::Process& p = Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    EXPECT_EQ(p.ExitCode(), DWORD(IDCANCEL * 10 + 1));
}

TEST_F(SampleProgramTest, TwoInstancesRunSideBySideWithTheirOwnStatics)
{
    // The first instance opens and waits; the second runs a whole session meanwhile, then the first is
    // cancelled. Each counts one start of its own.
    std::atomic<HWND> firstDialog { nullptr };
    scripts.When(IDD_SAMPLE, [&](HWND d) { firstDialog = d; });
    sim::Process& first = Start();
    for (int i = 0; i < 10000 && !firstDialog; ++i) {
        ctx.Scheduler().Advance(sim::Milliseconds(1));
    }
    ASSERT_NE(firstDialog.load(), nullptr);
    ScriptSession();
    sim::Process& second = Start();
    ASSERT_TRUE(second.WaitForExit(sim::Seconds(60)));
    EXPECT_FALSE(first.Exited());
    PostMessageW(firstDialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(first.WaitForExit(sim::Seconds(60)));
    EXPECT_EQ(second.ExitCode(), kSessionExitCode);
    EXPECT_EQ(first.ExitCode(), DWORD(IDCANCEL * 10 + 1));
    EXPECT_EQ(Lines(first), std::vector<std::string> { "play subclassed" });
}

TEST_F(SampleProgramTest, TitleComesFromTheStringTableThroughFormat)
{
    std::u16string title;
    scripts.When(IDD_SAMPLE, [&](HWND d) {
        WCHAR text[64] {};
        GetWindowTextW(d, text, 64);
        title = text;
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    sim::Process& p = Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    EXPECT_EQ(title, u"Sample 1 of sample");
}

TEST_F(SampleProgramTest, TheOwnerDrawnButtonPaintsItselfThroughReflection)
{
    struct Seen { COLORREF centre, topLeft, bottomRight; };
    std::optional<Seen> seen;
    scripts.When(IDD_SAMPLE, [](HWND) {});       // the loop paints before the next step
    scripts.When(IDD_SAMPLE, [&](HWND d) {
        HWND play = GetDlgItem(d, IDC_PLAY);
        std::shared_ptr<sim::Surface> surface = wm.SurfaceOf(play);
        const RECT r = wm.RectInSurface(play, true);
        if (surface) {
            seen = Seen { surface->ColorAt((r.left + r.right) / 2, (r.top + r.bottom) / 2), surface->ColorAt(r.left, r.top),
                          surface->ColorAt(r.right - 1, r.bottom - 1) };
        }
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    sim::Process& p = Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->centre, 0x00008000u);        // FillSolidRect with the face colour
    EXPECT_EQ(seen->topLeft, 0x00FFFFFFu);       // Draw3dRect: light top and left
    EXPECT_EQ(seen->bottomRight, 0x00000000u);   // dark bottom and right
}

}  // namespace
