// Data exchange in a scripted modal dialog (values in, values out, a rejected value that keeps the dialog
// open), and the resource module a program switches to for its strings.
#include "mfc_fixture.h"
#include "sample_ids.h"
#include "user/window/dialog_scripts.h"
#include "user/window/shell_recorder.h"

std::span<const unsigned char> MfcLanguageRes();

namespace {

class CFormDlg : public CDialog {
public:
    CFormDlg() : CDialog(IDD_FORM) {}
    int m_level = 3;
    CString m_name = u"Front";
    int m_loud = BST_CHECKED;
    int m_radio = 1;

protected:
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, IDC_LEVEL, m_level);
        DDV_MinMaxInt(dx, m_level, 0, 10);
        DDX_Text(dx, IDC_NAME, m_name);
        DDV_MaxChars(dx, m_name, 8);
        DDX_Check(dx, IDC_LOUD, m_loud);
        DDX_Radio(dx, IDC_RADIO_A, m_radio);
    }
};

class ExchangeTest : public MfcTest {
protected:
    sim::Process& process = NewProcess();
    sim::ProcessScope scope { process };
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();
    sim::ShellRecorder& shell = ctx.Service<sim::ShellRecorder>();

    void SetUp() override
    {
        MfcTest::SetUp();
        sim::Afx().instance = module;
        sim::Afx().resource = module;
    }
    static std::u16string Text(HWND d, int id)
    {
        WCHAR text[64] {};
        GetDlgItemTextW(d, id, text, 64);
        return text;
    }
};

TEST_F(ExchangeTest, ValuesGoInAtInitAndComeOutAtOk)
{
    std::u16string levelShown, nameShown;
    UINT loudShown = 0, bShown = 0;
    scripts.When(IDD_FORM, [&](HWND d) {
        levelShown = Text(d, IDC_LEVEL);
        nameShown = Text(d, IDC_NAME);
        loudShown = IsDlgButtonChecked(d, IDC_LOUD);
        bShown = IsDlgButtonChecked(d, IDC_RADIO_B);
        SetDlgItemTextW(d, IDC_LEVEL, u" 7 ");
        SetDlgItemTextW(d, IDC_NAME, u"Rear");
    });
    scripts.When(IDD_FORM, [this](HWND d) { ui.ClickControl(d, IDC_LOUD); });
    scripts.When(IDD_FORM, [this](HWND d) { ui.ClickControl(d, IDC_RADIO_A); });
    scripts.When(IDD_FORM, [this](HWND d) { ui.ClickControl(d, IDOK); });
    CFormDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(levelShown, u"3");
    EXPECT_EQ(nameShown, u"Front");
    EXPECT_EQ(loudShown, UINT(BST_CHECKED));
    EXPECT_EQ(bShown, UINT(BST_CHECKED));
    EXPECT_EQ(dlg.m_level, 7);
    EXPECT_EQ(dlg.m_name, u"Rear");
    EXPECT_EQ(dlg.m_loud, BST_UNCHECKED);
    EXPECT_EQ(dlg.m_radio, 0);
    EXPECT_TRUE(shell.MessageBoxes().empty());
    EXPECT_EQ(dlg.m_hWnd, nullptr);              // destroyed and detached when the loop ended
}

TEST_F(ExchangeTest, ARejectedValueKeepsTheDialogOpenWithTheFocusOnIt)
{
    struct Case { const char16_t* level; const char16_t* name; const char16_t* message; int focus; int member; };
    const Case cases[] = {
        { u"abc", u"Rear", u"Please enter an integer.", IDC_LEVEL, 3 },     // not parsed: the member keeps its value
        { u"11", u"Rear", u"Please enter an integer between 0 and 10.", IDC_LEVEL, 11 },  // stored, then checked
        { u"4", u"Rear-Left-1", u"Enter no more than 8 characters.", IDC_NAME, 4 },
    };
    for (const Case& c : cases) {
        int focusAfter = 0;
        scripts.When(IDD_FORM, [&](HWND d) {
            SetDlgItemTextW(d, IDC_LEVEL, c.level);
            SetDlgItemTextW(d, IDC_NAME, c.name);
        });
        scripts.When(IDD_FORM, [this](HWND d) { ui.ClickControl(d, IDOK); });
        scripts.When(IDD_FORM, [&](HWND d) {
            focusAfter = GetDlgCtrlID(GetFocus());
            ui.ClickControl(d, IDCANCEL);
        });
        const size_t boxesBefore = shell.MessageBoxes().size();
        CFormDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        const auto boxes = shell.MessageBoxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().text, c.message);
        EXPECT_EQ(focusAfter, c.focus);
        EXPECT_EQ(dlg.m_level, c.member);
    }
}

TEST_F(ExchangeTest, StringsComeFromTheResourceModuleFirstThenTheProgram)
{
    std::shared_ptr<sim::ResourceModule> image;
    ASSERT_EQ(sim::ResourceModule::Load(MfcLanguageRes(), image), STATUS_SUCCESS);
    HMODULE language = ctx.Service<sim::Resources>().Register(image, u"C:\\Program Files\\Sample\\dll\\res0407.dll");
    AfxSetResourceHandle(language);
    EXPECT_EQ(AfxGetResourceHandle(), language);
    EXPECT_EQ(AfxGetInstanceHandle(), module);

    struct Case { UINT id; HMODULE from; const char16_t* text; };
    const Case cases[] = {
        { IDS_TITLE, language, u"Beispiel %d von %s" },
        { IDS_LANGUAGE_ONLY, language, u"Nur in der Sprachbibliothek" },
        { IDS_FALLBACK, module, u"Only in the program" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AfxFindStringResourceHandle(c.id), c.from) << c.id;
        CString s;
        EXPECT_TRUE(s.LoadString(c.id));
        EXPECT_EQ(s, c.text);
    }
    CString missing(u"kept?");
    EXPECT_FALSE(missing.LoadString(999));
    EXPECT_TRUE(missing.IsEmpty());
    // A dialog the language module lacks still comes from the program.
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD_FORM), MAKEINTRESOURCEW(RT_DIALOG)), module);
}

}  // namespace
