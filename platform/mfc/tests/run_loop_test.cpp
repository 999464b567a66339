// A program whose main window is a modeless dialog: the application's own message loop runs it, keyboard
// navigation comes through PreTranslateMessage, and closing the main window ends the loop and the process.
#include "mfc_fixture.h"
#include "sample_ids.h"
#include "user/window/shell_recorder.h"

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

// Shows one box of each kind without an icon and one with its own, then ends.
class CBoxApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        Log(m_pszAppName + u" " + m_pszExeName);
        for (UINT type : { MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL, MB_RETRYCANCEL, MB_OK | MB_ICONINFORMATION }) {
            AfxMessageBox(u"box", type);
        }
        return FALSE;
    }
};

TEST_F(RunLoopTest, TheProgramsNameIsItsBareFileNameAndBoxesGetTheLibrarysIcon)
{
    for (const char16_t* image : { u"C:\\Program Files\\Loop\\Loop.Tool.exe", u"Loop.Tool.exe" }) {
        SCOPED_TRACE(std::string(std::u16string_view(image).begin(), std::u16string_view(image).end()));
        const size_t before = ctx.Service<sim::ShellRecorder>().MessageBoxes().size();
        sim::Process& p = ctx.Service<sim::ProcessTable>().Create({ .imageName = image, .commandLine = u"Loop.Tool.exe" });
        HMODULE instance = module;
        ASSERT_TRUE(p.Start([instance] { return DWORD(AfxRunApp<CBoxApp>(instance)); }));
        ASSERT_TRUE(p.WaitForExit(sim::Seconds(10)));
        EXPECT_EQ(Lines(p), (std::vector<std::string> { "Loop.Tool Loop.Tool" }));
        std::vector<UINT> types;
        const std::vector<sim::MessageBoxRecord> boxes = ctx.Service<sim::ShellRecorder>().MessageBoxes();
        for (size_t i = before; i < boxes.size(); ++i) {
            const sim::MessageBoxRecord& box = boxes[i];
            EXPECT_EQ(box.caption, u"Loop.Tool");
            types.push_back(box.type);
        }
        EXPECT_EQ(types, (std::vector<UINT> { MB_OK | MB_ICONEXCLAMATION, MB_OKCANCEL | MB_ICONEXCLAMATION,
                                              MB_YESNO | MB_ICONQUESTION, MB_YESNOCANCEL | MB_ICONQUESTION, MB_RETRYCANCEL,
                                              MB_OK | MB_ICONINFORMATION }));
    }
}

}  // namespace
