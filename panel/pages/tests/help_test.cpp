// The information page on the kind-1 notebook: the system information it shows, the autostart command it
// finds, writes and removes with the taskbar icon, the language list, and the headphone volume limit with
// its confirmation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "pages/help.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "res/info_resource_ids.h"
#include "res/panel_resource_ids.h"
#include "user/window/notify_icon.h"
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

}  // namespace
