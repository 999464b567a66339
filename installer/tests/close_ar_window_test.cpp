// Closing the program-list window after an uninstallation: the window is asked to close, its owner runs
// on with its other window, the focus comes back, and a window that will not close costs a bounded wait.
#include <gtest/gtest.h>

#include "dvprep_machine.h"
#include "entry_points.h"
#include "machine/testing/program_list.h"
#include "user/core/win_sync.h"
#include "user/process/win_modules.h"
#include "user/resources/resource_api.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"

namespace {

using dtest::DvprepMachine;

struct ProgramListMachine : DvprepMachine {
    ProgramListMachine() { sim::AddProgramListStandIns(machine.Ctx()); }

    // A window of the calling (installer) thread that has the keyboard focus.
    HWND FocusedWindow(const char16_t* title)
    {
        WNDCLASSW wc {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"InstallerTestWindow";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, u"InstallerTestWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                      100, nullptr, nullptr, nullptr, nullptr);
        SetFocus(window);
        return window;
    }
};

TEST(CloseARWindow, TheProgramListClosesAndItsOwnerRunsOn)
{
    ProgramListMachine m;
    sim::Process& owner = sim::StartProgramList(m.machine.Ctx());
    ASSERT_NE(FindWindowW(nullptr, sim::kProgramListTitle), nullptr);
    HWND focus = m.FocusedWindow(u"Installer");
    ASSERT_EQ(GetFocus(), focus);

    const DWORD start = GetTickCount();
    dvprep::CloseAddRemoveProgramsWindow();
    EXPECT_LT(GetTickCount() - start, 5000u);                       // it went before the wait ran out
    EXPECT_EQ(FindWindowW(nullptr, sim::kProgramListTitle), nullptr);
    EXPECT_NE(FindWindowW(nullptr, sim::kProgramListOtherTitle), nullptr);
    EXPECT_FALSE(owner.Exited());
    EXPECT_EQ(owner.ExitCode(), STILL_ACTIVE);
    EXPECT_EQ(GetFocus(), focus);
}

TEST(CloseARWindow, TheTitleIsString56OfTheLoadedControlPanelLibrary)
{
    ProgramListMachine m;
    HMODULE library = LoadLibraryA("APPWIZ.CPL");
    ASSERT_NE(library, nullptr);
    char title[260] {};
    EXPECT_EQ(LoadStringA(library, 56, title, sizeof title), int(sizeof "Add or Remove Programs" - 1));
    EXPECT_STREQ(title, "Add or Remove Programs");
    FreeLibrary(library);
    EXPECT_EQ(LoadStringA(library, 56, title, sizeof title), 0);           // its resources went with it
}

TEST(CloseARWindow, AWindowThatDoesNotCloseIsLeftAfterTheBoundedWait)
{
    ProgramListMachine m;
    // The calling thread's own window of that title cannot serve WM_CLOSE while the walk waits.
    HWND stuck = m.FocusedWindow(sim::kProgramListTitle);
    const DWORD start = GetTickCount();
    dvprep::CloseAddRemoveProgramsWindow();
    const DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 5200u);
    EXPECT_TRUE(IsWindow(stuck));
    EXPECT_EQ(GetFocus(), stuck);
}

}  // namespace
