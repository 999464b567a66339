// The information page on the kind-1 notebook: the system information it shows, the autostart command it
// finds, writes and removes with the taskbar icon, the language list, and the headphone volume limit with
// its confirmation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "pages/dlg_gs_mark.h"
#include "pages/help.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"
#include "res/info_resource_ids.h"
#include "res/panel_resource_ids.h"
#include "user/window/dialog_scripts.h"
#include "user/window/notify_icon.h"
#include "user/window/window_snapshot.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"

namespace {

using namespace qhda;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;
using orv::test::WordOf;

constexpr char16_t kFolder[] = u"C:\\Program Files\\Orvenza";
constexpr char16_t kQuotedCommand[] = u"\"C:\\Program Files\\Orvenza\\OrvPanel.exe\" -c";
constexpr char16_t kAppPaths[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
constexpr char16_t kVersionKey[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Quintora\\Echomere\\Version";

std::vector<BYTE> Text(std::u16string_view text)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    std::vector<BYTE> data(bytes, bytes + text.size() * sizeof(char16_t));
    data.insert(data.end(), { 0, 0 });
    return data;
}

std::u16string TextOf(const std::vector<BYTE>& data)
{
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return text;
}

std::u16string UserPath(sim::Machine& m, std::u16string_view subkey)
{
    return m.Registry().NtPathOf(sim::RegistryRoot::CurrentUser, subkey);
}

std::u16string RunKey(sim::Machine& m) { return UserPath(m, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"); }
std::u16string PanelKey(sim::Machine& m) { return UserPath(m, u"SOFTWARE\\Quintora\\Echomere\\Orvenza"); }

struct Stored {
    std::optional<std::u16string> run;           // the Run value "OrvPanel"
    std::optional<DWORD> runInTaskBar;
    std::optional<DWORD> limiter;
    std::optional<std::u16string> version;       // "OrvenzaVersion"
};

// The notebook with the program's App Paths entry and what the user's registry holds.
PageHarnessOptions Notebook(Stored stored, ULONG featureMask = 0x1000, bool scripted = false)
{
    return { .featureMask = featureMask, .scripted = scripted, .beforeBoot = [stored](sim::Machine& m) {
        sim::RegistryStore& r = m.Registry();
        r.PutKey(kAppPaths);
        r.PutValue(kAppPaths, u"Path", REG_SZ, Text(kFolder));
        r.PutKey(RunKey(m));
        r.PutKey(PanelKey(m));
        if (stored.run) {
            r.PutValue(RunKey(m), u"OrvPanel", REG_SZ, Text(*stored.run));
        }
        if (stored.runInTaskBar) {
            r.PutValue(PanelKey(m), u"RunInTaskBar", REG_DWORD, Word(*stored.runInTaskBar));
        }
        if (stored.limiter) {
            r.PutValue(PanelKey(m), u"GSMarkLimiter", REG_DWORD, Word(*stored.limiter));
        }
        if (stored.version) {
            r.PutKey(kVersionKey);
            r.PutValue(kVersionKey, u"OrvenzaVersion", REG_SZ, Text(*stored.version));
        }
    } };
}

std::optional<std::u16string> RunValue(PageHarness& h)
{
    auto value = h.Machine().Registry().GetValue(RunKey(h.Machine()), u"OrvPanel");
    if (!value) {
        return std::nullopt;
    }
    return TextOf(value->data);
}

std::optional<DWORD> PanelValue(PageHarness& h, std::u16string_view name)
{
    auto value = h.Machine().Registry().GetValue(PanelKey(h.Machine()), name);
    if (!value) {
        return std::nullopt;
    }
    return WordOf(value->data);
}

bool TrayIconShown(PageHarness& h) { return !h.Machine().Ctx().Service<sim::NotifyArea>().Icons().empty(); }

// The codec's part number, and the product version from the installer's value or else the program's own.
TEST(InfoPage, ShowsTheCodecModelAndTheProductVersion)
{
    struct Case {
        const char* what;
        std::optional<std::u16string> stored;
        std::optional<ULONG> deviceId;           // scripted driver's answer; unset: QHDA64 on the kind-1 codec
        std::u16string model;
        std::u16string version;
    };
    const Case cases[] = {
        { "the installer's version", u"7.2.0.1", std::nullopt, u"QHD7610", u"7.2.0.1" },
        { "no stored version: the file's", std::nullopt, std::nullopt, u"QHD7610", u"6.0.1.5100" },
        { "an empty stored version: the file's", u"", std::nullopt, u"QHD7610", u"6.0.1.5100" },
        { "a device id not in the table", std::nullopt, 0x1234, u"", u"6.0.1.5100" },
        { "a stepping that shares its part number", std::nullopt, 0x7601, u"QHD7600", u"6.0.1.5100" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Notebook({ .version = c.stored }, 0x1000, c.deviceId.has_value()));
        if (c.deviceId) {
            h.ScriptWord(IOCTL_ECHOMERE_QUERY_CODEC_MODEL, *c.deviceId);
        }
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Settings"));
        EXPECT_EQ(h.Text(IDC_INFO_CODEC_MODEL), c.model);
        EXPECT_EQ(h.Text(IDC_INFO_PRODUCT_VERSION), c.version);
        EXPECT_EQ(h.Text(IDC_INFO_CODEC_MODEL_LABEL), u"Codec Model");
        EXPECT_EQ(h.Text(IDC_INFO_PRODUCT_VERSION_LABEL), u"Orvenza Version");
        EXPECT_FALSE(h.Control(IDC_INFO_VOLUME_LIMIT).visible);
    }
}

// The Run value names this program when its folder, cut before the program's file name and after a
// leading quote, is the program folder.
TEST(InfoPage, FindsTheAutostartEntry)
{
    struct Case {
        const char* what;
        std::optional<std::u16string> run;
        bool registered;
    };
    const Case cases[] = {
        { "quoted", kQuotedCommand, true },
        { "unquoted, as older panels wrote it", u"C:\\Program Files\\Orvenza\\OrvPanel.exe -c", true },
        { "another folder", u"\"C:\\Other\\OrvPanel.exe\" -c", false },
        { "the folder's parent", u"\"C:\\Program Files\\OrvPanel.exe\" -c", false },
        { "empty", u"", false },
        { "absent", std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Notebook({ .run = c.run }));
        ASSERT_TRUE(h.Start());
        EXPECT_EQ(h.Checked(IDC_TASKBAR_ICON_BOX), c.registered);
        EXPECT_TRUE(h.Control(IDC_TASKBAR_ICON_BOX).enabled);
        EXPECT_EQ(TrayIconShown(h), c.registered);
        EXPECT_EQ(RunValue(h), c.run);            // only read
    }
}

// A folder with spaces: the command is written with the program in quotes, so logon cannot start a program
// at a shorter prefix; the next start finds it; unchecking removes it with the icon.
TEST(InfoPage, TaskbarBoxWritesAQuotedCommandAndTakesItOut)
{
    PageHarness h(Notebook({}));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Settings"));
    EXPECT_FALSE(TrayIconShown(h));
    h.Click(IDC_TASKBAR_ICON_BOX);
    EXPECT_EQ(RunValue(h), std::u16string(kQuotedCommand));
    EXPECT_TRUE(h.Checked(IDC_TASKBAR_ICON_BOX));
    EXPECT_TRUE(TrayIconShown(h));
    ASSERT_TRUE(h.Exit());

    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Settings"));
    EXPECT_TRUE(h.Checked(IDC_TASKBAR_ICON_BOX));
    EXPECT_TRUE(TrayIconShown(h));
    h.Click(IDC_TASKBAR_ICON_BOX);
    EXPECT_EQ(RunValue(h), std::nullopt);
    EXPECT_FALSE(h.Checked(IDC_TASKBAR_ICON_BOX));
    EXPECT_FALSE(TrayIconShown(h));
    EXPECT_EQ(PanelValue(h, u"RunInTaskBar"), std::nullopt);   // only a forced option saves the choice
}

// While the jack pop-up keeps the panel from exiting, the option is forced on and greyed, and the command
// written at every start, whatever was there.
TEST(InfoPage, ExitLockForcesTheTaskbarIcon)
{
    for (const auto& run : { std::optional<std::u16string>(), std::optional<std::u16string>(u"\"C:\\Other\\OrvPanel.exe\" -c") }) {
        PageHarness h(Notebook({ .run = run }, 0x1001, true));
        ASSERT_TRUE(h.Start());
        EXPECT_TRUE(h.Checked(IDC_TASKBAR_ICON_BOX));
        EXPECT_FALSE(h.Control(IDC_TASKBAR_ICON_BOX).enabled);
        EXPECT_EQ(RunValue(h), std::u16string(kQuotedCommand));
        EXPECT_TRUE(TrayIconShown(h));
    }
}

// A Run key the user may not write: the box changes nothing.
TEST(InfoPage, UnwritableRunKeyLeavesEverything)
{
    PageHarness h(Notebook({}));
    h.Machine().Registry().InjectFault({ .operation = sim::RegistryOperation::Open, .keyPath = RunKey(h.Machine()) });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Settings"));
    h.Click(IDC_TASKBAR_ICON_BOX);
    EXPECT_EQ(RunValue(h), std::nullopt);
    EXPECT_FALSE(TrayIconShown(h));
}

constexpr ULONG kVolumeLimitModel = 0x9000;
constexpr ULONG kBranded = 0x80000000;

std::vector<ULONG> LimiterWordsSent(PageHarness& h)
{
    std::vector<ULONG> words;
    for (const sim::ScriptedRequest& r : h.Sent(IOCTL_ECHOMERE_SET_GSMARK_LIMITER)) {
        words.push_back(WordOf(r.input));
    }
    return words;
}

// The box shows the stored choice; checking it asks first, Esc alone does not answer, and only Accept lets
// 1 through. Unchecking sends 0 without a question.
TEST(InfoPage, VolumeLimitIsConfirmedBeforeItIsSent)
{
    struct Case {
        const char* what;
        int button;
        bool checked;
        ULONG sent;
    };
    const Case cases[] = {
        { "Accept", IDC_GSMARK_ACCEPT, true, 1 },
        { "Cancel", IDC_GSMARK_CANCEL, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Notebook({ .limiter = 0 }, kVolumeLimitModel, true));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Settings"));
        EXPECT_TRUE(h.Control(IDC_INFO_VOLUME_LIMIT).visible);
        EXPECT_EQ(h.Text(IDC_INFO_VOLUME_LIMIT), u"Disable Headphone volume limit");
        EXPECT_FALSE(h.Checked(IDC_INFO_VOLUME_LIMIT));
        if (c.button == IDC_GSMARK_ACCEPT) {
            h.SavePng(h.Window(), "info_page.png");
        }

        sim::DialogScripts& scripts = h.Ui().Scripts();
        bool openAfterEsc = false;
        std::u16string warning;
        scripts.When(CDlgGSMark::IDD, [&](HWND d) {
            warning.resize(512);
            warning.resize(size_t(GetDlgItemTextW(d, IDC_GSMARK_WARNING, warning.data(), 512)));
            h.Ui().Input().Press(VK_ESCAPE);
        });
        scripts.When(CDlgGSMark::IDD, [&](HWND d) {
            openAfterEsc = IsWindowVisible(d) != FALSE;
            if (c.button == IDC_GSMARK_ACCEPT) {
                UpdateWindow(d);
                sim::WriteWindowPng(h.Machine().Ctx().Service<sim::WindowManager>(), d, "volume_limit_confirmation.png");
            }
        });
        scripts.When(CDlgGSMark::IDD, [&](HWND d) { h.Ui().ClickControl(d, c.button); });
        h.Click(IDC_INFO_VOLUME_LIMIT);
        h.Wait(500);
        EXPECT_EQ(scripts.Opens(CDlgGSMark::IDD), 1u);
        EXPECT_TRUE(scripts.Failures().empty());
        EXPECT_TRUE(openAfterEsc);
        EXPECT_EQ(warning.substr(0, 26), u"Disabling this feature may");
        EXPECT_NE(warning.find(u"standard.By clicking the \"Accept\" button"), std::u16string::npos);
        EXPECT_EQ(h.Checked(IDC_INFO_VOLUME_LIMIT), c.checked);
        EXPECT_EQ(LimiterWordsSent(h), std::vector<ULONG>({ c.sent }));
        EXPECT_EQ(PanelValue(h, u"GSMarkLimiter"), std::optional<DWORD>(c.sent));

        if (c.checked) {
            h.Click(IDC_INFO_VOLUME_LIMIT);
            EXPECT_EQ(scripts.Opens(CDlgGSMark::IDD), 1u);
            EXPECT_EQ(LimiterWordsSent(h), std::vector<ULONG>({ 1, 0 }));
            EXPECT_EQ(PanelValue(h, u"GSMarkLimiter"), std::optional<DWORD>(0));
        }
    }
}

// The branded box ("Enable Ear Protection") takes effect at once; a refused request still stores the box.
TEST(InfoPage, BrandedVolumeLimitNeedsNoConfirmation)
{
    PageHarness h(Notebook({ .limiter = 1 }, kVolumeLimitModel | kBranded, true));
    h.ScriptFailure(IOCTL_ECHOMERE_SET_GSMARK_LIMITER);
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Settings"));
    EXPECT_EQ(h.Text(IDC_INFO_VOLUME_LIMIT), u"Enable Ear Protection");
    EXPECT_EQ(h.Text(IDC_TASKBAR_ICON_BOX), u"Add Quintora HD Audio Manager icon to the taskbar");
    EXPECT_EQ(h.Text(IDC_INFO_PRODUCT_VERSION_LABEL), u"Quintora HD Audio Manager Version :");
    EXPECT_TRUE(h.Checked(IDC_INFO_VOLUME_LIMIT));
    h.SavePng(h.Window(), "info_page_branded.png");
    h.Click(IDC_INFO_VOLUME_LIMIT);
    h.Click(IDC_INFO_VOLUME_LIMIT);
    EXPECT_EQ(h.Ui().Scripts().Opens(CDlgGSMark::IDD), 0u);
    EXPECT_TRUE(h.Checked(IDC_INFO_VOLUME_LIMIT));
    EXPECT_EQ(LimiterWordsSent(h), std::vector<ULONG>({ 0, 1 }));
    EXPECT_EQ(PanelValue(h, u"GSMarkLimiter"), std::optional<DWORD>(1));
}

constexpr LANGID kChineseSimplified = 0x0804;
constexpr LANGID kGerman = 0x0407;
constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kHungarian = 0x040E;

// Chooses the list entry of `language` as a user does: the selection moves and the list tells the page.
void ChooseLanguage(PageHarness& h, LANGID language)
{
    HWND page = h.Page(IDC_INFO_LANGUAGE_LIST);
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"chooser.exe" }));
        HWND list = GetDlgItem(page, IDC_INFO_LANGUAGE_LIST);
        const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            if (SendMessageW(list, CB_GETITEMDATA, WPARAM(i), 0) == language) {
                SendMessageW(list, CB_SETCURSEL, WPARAM(i), 0);
            }
        }
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_INFO_LANGUAGE_LIST, CBN_SELCHANGE), LPARAM(list));
    }
    h.Wait(200);
}

LANGID SelectedLanguage(PageHarness& h)
{
    HWND page = h.Page(IDC_INFO_LANGUAGE_LIST);
    sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
    HWND list = GetDlgItem(page, IDC_INFO_LANGUAGE_LIST);
    return LANGID(SendMessageW(list, CB_GETITEMDATA, WPARAM(SendMessageW(list, CB_GETCURSEL, 0, 0)), 0));
}

HGDIOBJ PageFontHandle(PageHarness& h) { return h.Main()->PageFont() ? h.Main()->PageFont()->m_hObject : nullptr; }

// The list in the table's order with the current language selected; a language whose library is missing
// cannot be chosen.
TEST(InfoPage, LanguageListOffersTheInstalledLibraries)
{
    PageHarness h(Notebook({}));
    ASSERT_EQ(h.Machine().Ctx().Service<sim::FileSystem>().Delete(u"C:\\Program Files\\Orvenza\\dll\\res040e.dll"), 0u);
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Settings"));
    HWND page = h.Page(IDC_INFO_LANGUAGE_LIST);
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
        HWND list = GetDlgItem(page, IDC_INFO_LANGUAGE_LIST);
        ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 25);
        EXPECT_EQ(SendMessageW(list, CB_GETITEMDATA, 0, 0), 0x0401);
        EXPECT_EQ(SendMessageW(list, CB_GETITEMDATA, 19, 0), 0x0816);
        WCHAR text[32] {};
        SendMessageW(list, CB_GETLBTEXT, 1, LPARAM(text));
        EXPECT_EQ(std::u16string(text), u"简体中文");
        CHelp* help = h.Main()->HelpPage();
        EXPECT_TRUE(help->IsLanguageAvailable(kGerman));
        EXPECT_FALSE(help->IsLanguageAvailable(kHungarian));
    }
    EXPECT_EQ(SelectedLanguage(h), kEnglish);
}

// Chinese takes a page font of its own: choosing it, or leaving it, builds the font again; other changes
// keep it.
TEST(InfoPage, ChoosingALanguageLoadsItAndRebuildsThePageFontOnlyAroundChinese)
{
    PageHarness h(Notebook({}));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Settings"));
    struct Step {
        LANGID language;
        bool rebuilt;
    };
    const Step steps[] = { { kGerman, false }, { kChineseSimplified, true }, { kGerman, true }, { kEnglish, false } };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.language);
        const HGDIOBJ before = PageFontHandle(h);
        ChooseLanguage(h, step.language);
        EXPECT_EQ(h.Main()->Language(), step.language);
        EXPECT_EQ(SelectedLanguage(h), step.language);
        EXPECT_EQ(PageFontHandle(h) != before, step.rebuilt);
        EXPECT_EQ(h.Text(IDC_INFO_CODEC_MODEL_LABEL), u"Codec Model");
    }
}

// Reset goes back to the user's language and to the user's own taskbar icon choice.
TEST(InfoPage, ResetTakesTheUsersLanguageAndTaskbarChoice)
{
    PageHarness h(Notebook({ .runInTaskBar = 1 }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Settings"));
    ChooseLanguage(h, kGerman);
    ASSERT_EQ(h.Main()->Language(), kGerman);
    EXPECT_FALSE(h.Checked(IDC_TASKBAR_ICON_BOX));
    h.Click(IDC_INFO_RESET);
    EXPECT_EQ(h.Main()->Language(), kEnglish);
    EXPECT_EQ(SelectedLanguage(h), kEnglish);
    EXPECT_TRUE(h.Checked(IDC_TASKBAR_ICON_BOX));
    EXPECT_EQ(RunValue(h), std::u16string(kQuotedCommand));
    EXPECT_TRUE(TrayIconShown(h));
}

// A page that takes the autostart calls the jack page makes when its pop-up is switched on or off.
constexpr UINT WM_TEST_AUTOSTART = WM_APP + 0x5B;

class JackPopupPage : public CHelp {
public:
    using CHelp::CHelp;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_TEST_AUTOSTART) {
            return CHelp::WindowProc(message, wParam, lParam);
        }
        SetAutostart(int(wParam), int(lParam), 1);
        return 1;
    }
};

class JackPopupPages final : public orv::test::RecordingPageFactory {
public:
    JackPopupPages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CHelp> Help(int flag, CEchomereMain* main) override { return std::make_unique<JackPopupPage>(flag, main); }
};

void SwitchJackPopup(PageHarness& h, bool on)
{
    HWND page = h.Page(IDC_INFO_LANGUAGE_LIST);
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"jack.exe" }));
        SendMessageW(page, WM_TEST_AUTOSTART, on ? 1 : 0, on ? 1 : 0);
    }
    h.Wait(100);
}

// Switched on, the pop-up saves whether the user had the icon, then forces and greys the option; switched
// off, it takes the command out again unless the user's own choice keeps it.
TEST(InfoPage, JackPopupForcesTheTaskbarIconAndGivesBackTheUsersChoice)
{
    struct Case {
        const char* what;
        std::optional<std::u16string> run;
        DWORD savedChoice;
        bool keptAfterOff;
    };
    const Case cases[] = {
        { "the user had no icon", std::nullopt, 0, false },
        { "the user had the icon", kQuotedCommand, 1, true },
        { "the user had it from an older panel", u"C:\\Program Files\\Orvenza\\OrvPanel.exe -c", 1, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Notebook({ .run = c.run }));
        JackPopupPages pages;
        ASSERT_TRUE(h.Start(&pages));
        SwitchJackPopup(h, true);
        EXPECT_EQ(PanelValue(h, u"RunInTaskBar"), std::optional<DWORD>(c.savedChoice));
        EXPECT_EQ(RunValue(h), std::u16string(kQuotedCommand));
        EXPECT_TRUE(h.Checked(IDC_TASKBAR_ICON_BOX));
        EXPECT_FALSE(h.Control(IDC_TASKBAR_ICON_BOX).enabled);
        EXPECT_TRUE(TrayIconShown(h));

        SwitchJackPopup(h, false);
        EXPECT_EQ(RunValue(h).has_value(), c.keptAfterOff);
        EXPECT_EQ(h.Checked(IDC_TASKBAR_ICON_BOX), c.keptAfterOff);
        EXPECT_TRUE(h.Control(IDC_TASKBAR_ICON_BOX).enabled);
        EXPECT_EQ(TrayIconShown(h), c.keptAfterOff);
        EXPECT_EQ(PanelValue(h, u"RunInTaskBar"), std::optional<DWORD>(c.savedChoice));
    }
}

// A user who may not write the panel's key is told once; the option is forced all the same.
TEST(InfoPage, UnsavableChoiceIsReportedOnce)
{
    PageHarness h(Notebook({}));
    h.Machine().Registry().InjectFault({ .operation = sim::RegistryOperation::Create, .keyPath = PanelKey(h.Machine()) });
    JackPopupPages pages;
    ASSERT_TRUE(h.Start(&pages));
    SwitchJackPopup(h, true);
    SwitchJackPopup(h, false);
    SwitchJackPopup(h, true);
    const auto boxes = h.Machine().Ctx().Service<sim::ShellRecorder>().MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"You don't have privilege to save in registry, setting will not be saved!");
    EXPECT_EQ(PanelValue(h, u"RunInTaskBar"), std::nullopt);
    EXPECT_EQ(RunValue(h), std::u16string(kQuotedCommand));
    EXPECT_FALSE(h.Control(IDC_TASKBAR_ICON_BOX).enabled);
}

}  // namespace
