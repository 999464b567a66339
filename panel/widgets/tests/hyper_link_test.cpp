// The hyperlink static: the address and the text that stand for each other, sizing by style, the hover
// colour and underline and their end, the visited colour, the .htm fallback and the failure box.
#include <string>

#include "machine/catalog_coinstallers.h"
#include "user/core/winreg.h"
#include "user/window/shell_recorder.h"
#include "user/window/tooltip.h"
#include "widget_fixture.h"
#include "widget_ids.h"
#include "widgets/hyper_link.h"

namespace {

constexpr const char16_t* kUrl = u"http://www.example.com/support";

class LinksDialog : public CDialog {
public:
    CHyperLink empty;
    CHyperLink text;
    CHyperLink centred;
    CHyperLink right;

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        empty.SetLinkUrl(kUrl);                  // before attaching: the empty static takes it as its text
        empty.SubclassDlgItem(IDC_LINK_EMPTY, this);
        text.SubclassDlgItem(IDC_LINK_TEXT, this);
        centred.SubclassDlgItem(IDC_LINK_CENTER, this);
        right.SubclassDlgItem(IDC_LINK_RIGHT, this);
        return TRUE;
    }
};

class HyperLinkTest : public WidgetTest {
protected:
    sim::ShellRecorder& shell = ctx.Service<sim::ShellRecorder>();
    LinksDialog dialog;

    void Open(bool helpProgram = true)
    {
        sim::UseCatalogModules(ctx, { .helpProgram = helpProgram });
        ASSERT_TRUE(dialog.Create(IDD_LINKS));
        dialog.ShowWindow(SW_SHOW);
        Pump();
    }
    void TearDown() override
    {
        if (dialog.m_hWnd) {
            dialog.DestroyWindow();
        }
    }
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
    CRect InParent(CWnd& w)
    {
        CRect r;
        w.GetWindowRect(&r);
        dialog.ScreenToClient(&r);
        return r;
    }
    // How many pixels of the link show exactly this colour.
    int Inked(CHyperLink& link, COLORREF color)
    {
        link.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        Pump();
        const RECT r = wm.RectInSurface(link.m_hWnd, true);
        auto surface = wm.SurfaceOf(link.m_hWnd);
        int n = 0;
        for (LONG y = r.top; y < r.bottom; ++y) {
            for (LONG x = r.left; x < r.right; ++x) {
                n += surface->ColorAt(x, y) == color ? 1 : 0;
            }
        }
        return n;
    }
    static void SetClassValue(const char16_t* key, const void* data, DWORD bytes)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, reinterpret_cast<LPCWSTR>(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void SetClassText(const char16_t* key, const std::u16string& text)
    {
        SetClassValue(key, text.c_str(), DWORD((text.size() + 1) * sizeof(char16_t)));
    }
    std::vector<sim::ShellCall> WinExecs() const
    {
        std::vector<sim::ShellCall> out;
        for (const sim::ShellCall& l : shell.Launches()) {
            if (l.call == "WinExec") {
                out.push_back(l);
            }
        }
        return out;
    }
};

TEST_F(HyperLinkTest, AddressAndTextStandInForEachOther)
{
    Open();
    CString shown;
    dialog.empty.GetWindowText(shown);
    EXPECT_EQ(std::u16string(shown.GetString()), kUrl);
    EXPECT_EQ(std::u16string(dialog.text.LinkUrl().GetString()), u"http://www.example.com/");
    EXPECT_NE(dialog.text.GetStyle() & SS_NOTIFY, 0u);
    LOGFONTW lf {};
    ASSERT_NE(GetObjectW(dialog.text.UnderlinedFont(), sizeof lf, &lf), 0);
    EXPECT_TRUE(lf.lfUnderline);
    EXPECT_NE(dialog.text.LinkCursor(), nullptr) << "copied from the help program's cursor 106";
    EXPECT_TRUE(dialog.text.SendMessage(WM_SETCURSOR, WPARAM(dialog.text.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));

    // A new address reaches the tool tip.
    dialog.text.SetLinkUrl(u"http://www.example.org/");
    const std::vector<sim::ToolRecord> tools = sim::TooltipTools(dialog.text.Tooltip().m_hWnd);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].id, 1u);
    EXPECT_EQ(tools[0].text, u"http://www.example.org/");
}

TEST_F(HyperLinkTest, WithoutTheHelpProgramThereIsNoLinkCursor)
{
    Open(false);
    EXPECT_EQ(dialog.text.LinkCursor(), nullptr);
    EXPECT_FALSE(dialog.text.SendMessage(WM_SETCURSOR, WPARAM(dialog.text.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
}

TEST_F(HyperLinkTest, SizesToItsTextByAlignment)
{
    // The template's rectangles, in dialog pixels, before the links shrink to their texts.
    CRect templ[4];
    {
        CDialog plain;
        ASSERT_TRUE(plain.Create(IDD_LINKS));
        for (int i = 0; i < 4; ++i) {
            ::GetWindowRect(::GetDlgItem(plain.m_hWnd, IDC_LINK_EMPTY + i), &templ[i]);
            plain.ScreenToClient(&templ[i]);
        }
        plain.DestroyWindow();
    }
    Open();
    CHyperLink* links[] = { &dialog.empty, &dialog.text, &dialog.centred, &dialog.right };
    for (int i = 0; i < 4; ++i) {
        CHyperLink& link = *links[i];
        CString text;
        link.GetWindowText(text);
        CDC* dc = link.GetDC();
        HGDIOBJ old = ::SelectObject(dc->m_hDC, link.UnderlinedFont());
        SIZE extent {};
        ::GetTextExtentPoint32W(dc->m_hDC, text, text.GetLength(), &extent);
        ::SelectObject(dc->m_hDC, old);
        link.ReleaseDC(dc);
        const CRect now = InParent(link);
        const CRect was = templ[i];
        EXPECT_EQ(now.Width(), extent.cx) << i;
        EXPECT_EQ(now.Height(), extent.cy) << i;
        const DWORD style = link.GetStyle();
        if (style & SS_CENTER) {
            EXPECT_LE(std::abs((now.left + now.right) - (was.left + was.right)), 1) << "centred horizontally";
        } else if (style & SS_RIGHT) {
            EXPECT_EQ(now.right, was.right);
        } else {
            EXPECT_EQ(now.left, was.left);
        }
        if (style & SS_CENTERIMAGE) {
            EXPECT_LE(std::abs((now.top + now.bottom) - (was.top + was.bottom)), 1) << "centred vertically";
        } else {
            EXPECT_EQ(now.top, was.top);
        }
    }
}

TEST_F(HyperLinkTest, HoverTurnsItRedAndUnderlinedUntilThePointerLeaves)
{
    Open();
    CHyperLink& link = dialog.text;
    EXPECT_GT(Inked(link, CHyperLink::kLinkColor), 3);
    CRect r;
    link.GetWindowRect(&r);
    ui.Input().MoveMouse(r.CenterPoint());
    Pump();
    EXPECT_TRUE(link.IsOverLink());
    EXPECT_EQ(HFONT(link.SendMessage(WM_GETFONT)), link.UnderlinedFont());
    EXPECT_GT(Inked(link, CHyperLink::kHoverColor), 3);
    EXPECT_EQ(Inked(link, CHyperLink::kLinkColor), 0);
    ui.Input().MoveMouse({ r.right + 30, r.bottom + 30 });
    Pump();
    Wait(100);
    EXPECT_FALSE(link.IsOverLink()) << "within about 100 ms of leaving";
    EXPECT_NE(HFONT(link.SendMessage(WM_GETFONT)), link.UnderlinedFont());
    EXPECT_GT(Inked(link, CHyperLink::kLinkColor), 3);
}

TEST_F(HyperLinkTest, ASuccessfulOpenMarksItVisited)
{
    Open();
    CHyperLink& link = dialog.text;
    ui.Input().Click(ui.Centre(link.m_hWnd));
    Pump();
    ASSERT_EQ(shell.Launches().size(), 1u);
    EXPECT_EQ(shell.Launches()[0].call, "ShellExecuteW");
    EXPECT_EQ(shell.Launches()[0].verb, u"open");
    EXPECT_EQ(shell.Launches()[0].file, u"http://www.example.com/");
    EXPECT_EQ(shell.Launches()[0].show, SW_SHOW);
    EXPECT_TRUE(link.IsVisited());
    EXPECT_TRUE(shell.MessageBoxes().empty());
    ui.Input().MoveMouse({ 0, 0 });
    Wait(100);
    EXPECT_GT(Inked(link, CHyperLink::kVisitedColor), 3);
}

TEST_F(HyperLinkTest, TheHtmProgramIsTheFallbackAndAFailureIsExplained)
{
    Open();
    SetClassText(u".htm", u"htmlfile");
    SetClassText(u"htmlfile\\shell\\open\\command", u"\"C:\\Program Files\\Browser\\browse.exe\" -new \"%1\"");
    shell.SetLaunchResult(2);
    ui.Input().Click(ui.Centre(dialog.text.m_hWnd));
    Pump();
    const std::vector<sim::ShellCall> runs = WinExecs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].file, u"\"C:\\Program Files\\Browser\\browse.exe\" -new  http://www.example.com/");
    EXPECT_EQ(runs[0].show, SW_SHOW);
    ASSERT_EQ(shell.MessageBoxes().size(), 1u);
    EXPECT_EQ(shell.MessageBoxes()[0].text, u"Unable to open hyperlink:\n\nThe specified file was not found.");
    EXPECT_EQ(shell.MessageBoxes()[0].type & 0xF0, MB_ICONEXCLAMATION);
    EXPECT_EQ(shell.Beeps(), std::vector<UINT> { MB_ICONEXCLAMATION });
    EXPECT_FALSE(dialog.text.IsVisited());

    // A bare %1 is cut as well.
    SetClassText(u"htmlfile\\shell\\open\\command", u"browse.exe %1 -tab");
    dialog.text.SetLinkUrl(u"http://a.example/");
    Wait(int(GetDoubleClickTime()) + 10);        // a second click, not a double click
    ui.Input().Click(ui.Centre(dialog.text.m_hWnd));
    Pump();
    ASSERT_EQ(WinExecs().size(), 2u);
    EXPECT_EQ(WinExecs()[1].file, u"browse.exe  http://a.example/");
}

TEST_F(HyperLinkTest, UnreadableAssociationsAndOverlongCommandsLeaveShellExecutesResult)
{
    Open();
    shell.SetLaunchResult(31);
    const std::u16string expected =
        u"Unable to open hyperlink:\n\nThere is no application associated\nwith the given filename extension.";
    struct Case { const char* name; std::u16string type; bool fill; std::u16string url; };
    const Case cases[] = {
        { "no .htm key", {}, false, u"http://www.example.com/" },
        { "a value that fills the buffer unterminated", {}, true, u"http://www.example.com/" },
        { "a value longer than the buffer", std::u16string(200, u'x'), false, u"http://www.example.com/" },
        { "a command line longer than its buffer", u"htmlfile", false, u"http://example.com/" + std::u16string(520, u'p') },
    };
    SetClassText(u"htmlfile\\shell\\open\\command", u"browse.exe \"%1\"");
    // Were the unterminated 130 characters taken as the file type, this command would run.
    const std::u16string filled = std::u16string(130, u'y') + u"\\shell\\open\\command";
    SetClassText(filled.c_str(), u"browse.exe %1");
    for (const Case& c : cases) {
        if (c.fill) {
            const std::u16string full(130, u'y');    // 260 bytes, no terminator
            SetClassValue(u".htm", full.data(), 260);
        } else if (!c.type.empty()) {
            SetClassText(u".htm", c.type);
        }
        dialog.text.SetLinkUrl(reinterpret_cast<LPCWSTR>(c.url.c_str()));
        const size_t boxes = shell.MessageBoxes().size();
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LINK_TEXT, STN_CLICKED), LPARAM(dialog.text.m_hWnd));
        Pump();
        EXPECT_TRUE(WinExecs().empty()) << c.name;
        ASSERT_EQ(shell.MessageBoxes().size(), boxes + 1) << c.name;
        EXPECT_EQ(shell.MessageBoxes().back().text, expected) << c.name;
    }
}

TEST(HyperLinkText, EveryResultHasItsBoxText)
{
    EXPECT_EQ(std::u16string(CHyperLink::ErrorText(26).GetString()), u"A sharing violation occurred. ");
    EXPECT_EQ(std::u16string(CHyperLink::ErrorText(0).GetString()), u"The operating system is out\nof memory or resources.");
    EXPECT_EQ(std::u16string(CHyperLink::ErrorText(99).GetString()), u"Unknown Error (99) occurred.");
}

}  // namespace
