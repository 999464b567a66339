// A program whose main window is a modeless dialog: the application's own message loop runs it, keyboard
// navigation comes through PreTranslateMessage, and closing the main window ends the loop and the process.
#include "mfc_fixture.h"
#include "sample_ids.h"

namespace {

void Log(LPCWSTR text)
{
    CString line(text);
    line += u'\n';
    OutputDebugStringW(line);
}

class CMainDlg : public CDialog {
public:
    CMainDlg() : CDialog(IDD_FORM) {}

protected:
    void OnCancel() override
    {
        Log(u"cancel");
        DestroyWindow();                         // a modeless dialog ends by going away
    }
    void PostNcDestroy() override
    {
        Log(u"deleted");
        delete this;
    }
};

class CLoopApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        auto* dlg = new CMainDlg;
        if (!dlg->Create(IDD_FORM)) {
            delete dlg;
            return FALSE;
        }
        m_pMainWnd = dlg;
        dlg->ShowWindow(SW_SHOW);
        Log(u"running " + m_lpCmdLine);
        return TRUE;
    }
    int ExitInstance() override
    {
        Log(m_pMainWnd ? u"main window left" : u"main window gone");
        return 77;
    }
};

class RunLoopTest : public MfcTest {};

TEST_F(RunLoopTest, EscapeClosesTheModelessMainWindowAndEndsTheProcess)
{
    sim::Process& p = ctx.Service<sim::ProcessTable>().Create(
        { .imageName = u"loop.exe", .commandLine = u"\"C:\\Program Files\\Loop\\loop.exe\"  /tray /x" });
    HMODULE instance = module;
    ASSERT_TRUE(p.Start([instance] { return DWORD(AfxRunApp<CLoopApp>(instance)); }));
    HWND main = nullptr;
    for (int i = 0; i < 1000 && !main; ++i) {
        ctx.Scheduler().Advance(sim::Milliseconds(1));
        main = FindWindowW(nullptr, u"Form");
    }
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(p.Exited());
    ui.Input().Press(VK_ESCAPE);
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(10)));
    EXPECT_EQ(p.ExitCode(), 77u);
    EXPECT_EQ(Lines(p), (std::vector<std::string> { "running /tray /x", "cancel", "deleted", "main window gone" }));
    EXPECT_FALSE(IsWindow(main));
}

}  // namespace
