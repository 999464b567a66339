// The Dolby page on the kind-1 notebook: the effect-state word on the boxes and logos, what the headphone
// plug and Classic Mode allow, clicks that send only the three switch bits, the error box of a refused or
// too-old driver, and the three sample buttons on their players. Most cases use the scripted driver, which
// answers the redirection and device-status words as each case needs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "pages/dlg_dolby.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "res/dolby_resource_ids.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_api.h"

namespace {

using namespace qhda;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;
using orv::test::WordOf;

constexpr ULONG kDolbyPages = 0x800;
constexpr ULONG kClassic = 0x4;              // redirection word
constexpr ULONG kHeadphone = 0x4;            // device status word
constexpr char16_t kAppPaths[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
constexpr char16_t kErrorText[] = u"Error applying Dolby settings !";

struct Driver {
    ULONG dolby = 0;
    ULONG dsr = 0;
    ULONG status = 0;
    std::vector<ULONG> failing;
    ULONG eqVersion = 42;
};

PageHarnessOptions Scripted(const Driver& d)
{
    return { .featureMask = kDolbyPages, .scripted = true, .beforeBoot = [d](sim::Machine& m) {
        sim::DriverScript& script = m.Ctx().Service<sim::DriverScript>();
        script.SetReply(IOCTL_ECHOMERE_GET_DOLBY_SETTING, { .data = Word(d.dolby) });
        script.SetReply(IOCTL_ECHOMERE_GET_DSR_INFO, { .data = Word(d.dsr) });
        script.SetReply(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, { .data = Word(d.status) });
        script.SetReply(IOCTL_ECHOMERE_GET_EQ_VERSION, { .data = Word(d.eqVersion) });
        for (ULONG code : d.failing) {
            script.SetReply(code, { .status = STATUS_INVALID_PARAMETER });
        }
    } };
}

CDlgDolby& Page(PageHarness& h) { return *h.Main()->DolbyPage(); }

std::vector<BYTE> Text(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// The page's error boxes; a driver below version 10 also gets the main window's own warning at start.
std::vector<sim::MessageBoxRecord> Boxes(PageHarness& h)
{
    std::vector<sim::MessageBoxRecord> boxes;
    for (const sim::MessageBoxRecord& box : h.Machine().Ctx().Service<sim::ShellRecorder>().MessageBoxes()) {
        if (box.text == kErrorText) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// What a user sees of one row: box checked, logo shown, and which of logo, box and sample button are enabled.
struct Row {
    bool checked;
    UINT logo;
    bool enabled;
};

Row RowOf(PageHarness& h, int box, int logo, int play)
{
    const bool logoOn = h.Control(logo).enabled;
    const bool boxOn = h.Control(box).enabled;
    const bool playOn = h.Control(play).enabled;
    EXPECT_EQ(logoOn, boxOn) << box;
    EXPECT_EQ(boxOn, playOn) << box;
    return { .checked = h.Checked(box), .logo = Page(h).LogoShown(logo), .enabled = boxOn };
}

bool operator==(const Row& a, const Row& b) { return a.checked == b.checked && a.logo == b.logo && a.enabled == b.enabled; }

std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << "{checked " << r.checked << ", logo " << r.logo << ", enabled " << r.enabled << "}";
}

TEST(DolbyPage, ShowsTheWordAndEnablesWhatThePlugAndClassicModeAllow)
{
    struct Case {
        const char* what;
        Driver driver;
        Row speaker;
        Row headphone;
        bool liveChecked;
    };
    const Case cases[] = {
        { "word 0x5 with a headphone", { .dolby = 0x5, .status = kHeadphone },
          { true, IDJ_DOLBY_SPEAKER_ON, true }, { false, IDJ_DOLBY_HEADPHONE_OFF, true }, true },
        { "Classic Mode with a headphone: Virtual Speaker unusable", { .dolby = 0x3, .dsr = kClassic, .status = kHeadphone },
          { true, IDJ_DOLBY_SPEAKER_ON, false }, { true, IDJ_DOLBY_HEADPHONE_ON, true }, false },
        { "Classic Mode without a headphone: only Headphone unusable", { .dolby = 0x2, .dsr = kClassic },
          { false, IDJ_DOLBY_SPEAKER_OFF, true }, { true, IDJ_DOLBY_HEADPHONE_ON, false }, false },
        { "bits above 2 are not switches", { .dolby = 0xF8, .status = kHeadphone },
          { false, IDJ_DOLBY_SPEAKER_OFF, true }, { false, IDJ_DOLBY_HEADPHONE_OFF, true }, false },
        { "a failed read leaves every switch off",
          { .dolby = 0x7, .status = kHeadphone, .failing = { IOCTL_ECHOMERE_GET_DOLBY_SETTING } },
          { false, IDJ_DOLBY_SPEAKER_OFF, true }, { false, IDJ_DOLBY_HEADPHONE_OFF, true }, false },
        { "below version 10 the word is not read", { .dolby = 0x7, .status = kHeadphone, .eqVersion = 9 },
          { false, IDJ_DOLBY_SPEAKER_OFF, true }, { false, IDJ_DOLBY_HEADPHONE_OFF, true }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted(c.driver));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Dolby"));
        EXPECT_EQ(RowOf(h, IDC_DOLBY_SPEAKER_BOX, IDC_DOLBY_SPEAKER_LOGO, IDC_DOLBY_SPEAKER_PLAY), c.speaker);
        EXPECT_EQ(RowOf(h, IDC_DOLBY_HEADPHONE_BOX, IDC_DOLBY_HEADPHONE_LOGO, IDC_DOLBY_HEADPHONE_PLAY), c.headphone);
        EXPECT_EQ(h.Checked(IDC_DOLBY_LIVE_BOX), c.liveChecked);
        EXPECT_EQ(Page(h).LogoShown(IDC_DOLBY_LIVE_LOGO), c.liveChecked ? IDJ_DOLBY_LIVE_ON : IDJ_DOLBY_LIVE_OFF);
        EXPECT_TRUE(h.Control(IDC_DOLBY_LIVE_BOX).enabled);
        EXPECT_EQ(Page(h).LogoShown(IDC_DOLBY_PRO_LOGIC_LOGO), UINT(IDJ_DOLBY_PRO_LOGIC));
        EXPECT_TRUE(h.Control(IDC_DOLBY_NOTICE).visible);
        EXPECT_TRUE(Boxes(h).empty());
        EXPECT_TRUE(h.Exit());
    }
}

// A refused redirection or status read changes nothing: at start the logos stay empty and the boxes clear.
TEST(DolbyPage, AFailedStateReadLeavesThePageAsItWas)
{
    for (ULONG failing : { IOCTL_ECHOMERE_GET_DSR_INFO, IOCTL_ECHOMERE_QUERY_DEVICE_STATUS }) {
        SCOPED_TRACE(failing);
        PageHarness h(Scripted({ .dolby = 0x7, .status = kHeadphone, .failing = { failing } }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Dolby"));
        for (int box : { IDC_DOLBY_SPEAKER_BOX, IDC_DOLBY_HEADPHONE_BOX, IDC_DOLBY_LIVE_BOX }) {
            EXPECT_FALSE(h.Checked(box)) << box;
        }
        for (int logo : { IDC_DOLBY_SPEAKER_LOGO, IDC_DOLBY_HEADPHONE_LOGO, IDC_DOLBY_LIVE_LOGO, IDC_DOLBY_PRO_LOGIC_LOGO }) {
            EXPECT_EQ(Page(h).LogoShown(logo), 0u) << logo;
        }
        EXPECT_TRUE(Page(h).SwitchOn(CDlgDolby::kLive));      // the word itself was read
        EXPECT_FALSE(h.DebugOutput().empty());
        EXPECT_TRUE(h.Exit());
    }
}

TEST(DolbyPage, AClickSendsOnlyTheThreeSwitchBits)
{
    struct Case {
        const char* what;
        ULONG start;
        int click;
        ULONG sent;
        int logo;
        UINT shown;
    };
    const Case cases[] = {
        { "Virtual Speaker on", 0x0, IDC_DOLBY_SPEAKER_BOX, 0x1, IDC_DOLBY_SPEAKER_LOGO, IDJ_DOLBY_SPEAKER_ON },
        { "Headphone off", 0x3, IDC_DOLBY_HEADPHONE_BOX, 0x1, IDC_DOLBY_HEADPHONE_LOGO, IDJ_DOLBY_HEADPHONE_OFF },
        { "Digital Live on drops the bypass and upper bits", 0xF9, IDC_DOLBY_LIVE_BOX, 0x5, IDC_DOLBY_LIVE_LOGO,
          IDJ_DOLBY_LIVE_ON },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted({ .dolby = c.start, .status = kHeadphone }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Dolby"));
        h.Click(c.click);
        const std::vector<sim::ScriptedRequest> sent = h.Sent(IOCTL_ECHOMERE_SET_DOLBY_SETTING);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(WordOf(sent[0].input), c.sent);
        EXPECT_EQ(h.Main()->Link().DolbySetting, c.sent);
        EXPECT_EQ(Page(h).LogoShown(c.logo), c.shown);
        EXPECT_TRUE(Boxes(h).empty());
        EXPECT_TRUE(h.Exit());
    }
}

// A driver below version 10 is sent nothing, a refusing one is sent the word; both show the error box and
// the page keeps what the user clicked.
TEST(DolbyPage, ATooOldOrRefusingDriverShowsTheErrorAndKeepsTheClick)
{
    struct Case {
        const char* what;
        Driver driver;
        size_t sends;
    };
    const Case cases[] = {
        { "version 9", { .status = kHeadphone, .eqVersion = 9 }, 0 },
        { "refused", { .status = kHeadphone, .failing = { IOCTL_ECHOMERE_SET_DOLBY_SETTING } }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted(c.driver));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Dolby"));
        h.Click(IDC_DOLBY_HEADPHONE_BOX);
        h.Click(IDC_DOLBY_LIVE_BOX);
        EXPECT_EQ(h.Sent(IOCTL_ECHOMERE_SET_DOLBY_SETTING).size(), c.sends);
        const std::vector<sim::MessageBoxRecord> boxes = Boxes(h);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].type & 0xF, UINT(MB_OK));
        EXPECT_TRUE(h.Checked(IDC_DOLBY_HEADPHONE_BOX));
        EXPECT_TRUE(h.Checked(IDC_DOLBY_LIVE_BOX));
        EXPECT_EQ(Page(h).LogoShown(IDC_DOLBY_HEADPHONE_LOGO), UINT(IDJ_DOLBY_HEADPHONE_ON));
        EXPECT_TRUE(Page(h).SwitchOn(CDlgDolby::kHeadphone));
        EXPECT_EQ(h.Main()->Link().DolbySetting, 0x6u);
        EXPECT_TRUE(h.Exit());
    }
}

// The three samples play at once, each on its own player and endpoint, from the program folder; each button
// is busy for 9500 ms and its timer stops its player.
TEST(DolbyPage, TheThreeSamplesPlayAtOnceUntilTheirTimers)
{
    PageHarnessOptions options = Scripted({ .status = kHeadphone });
    options.beforeBoot = [inner = options.beforeBoot](sim::Machine& m) {
        inner(m);
        m.Registry().PutValue(kAppPaths, u"Path", REG_SZ, Text(u"C:\\Program Files\\Orvenza"));
    };
    PageHarness h(options);
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Dolby"));
    h.Click(IDC_DOLBY_SPEAKER_PLAY);
    h.Click(IDC_DOLBY_HEADPHONE_PLAY);
    h.Click(IDC_DOLBY_LIVE_PLAY);
    struct Expected {
        size_t player;
        ULONG endpoint;
        const char16_t* file;
        int button;
    };
    const Expected playing[] = {
        { 1, 16, u"C:\\Program Files\\Orvenza\\DolbyVirtualSpeakerMusic.wav", IDC_DOLBY_SPEAKER_PLAY },
        { 0, 80, u"C:\\Program Files\\Orvenza\\DolbyHeadphoneMusic.wav", IDC_DOLBY_HEADPHONE_PLAY },
        { 2, 32, u"C:\\Program Files\\Orvenza\\DolbyDigitalLiveMusic.wav", IDC_DOLBY_LIVE_PLAY },
    };
    for (const Expected& e : playing) {
        EXPECT_EQ(h.Main()->Players()[e.player].EndpointId(), e.endpoint) << e.player;
        EXPECT_EQ(h.Main()->Players()[e.player].Path(), e.file) << e.player;
        EXPECT_FALSE(h.Control(e.button).enabled) << e.button;
    }
    h.Wait(CDlgDolby::kPlayMs - 800);            // the last click came 400 ms after the first
    EXPECT_FALSE(h.Control(IDC_DOLBY_LIVE_PLAY).enabled);
    h.Wait(1200);
    for (const Expected& e : playing) {
        EXPECT_EQ(h.Main()->Players()[e.player].EndpointId(), 0u) << e.player;
        EXPECT_TRUE(h.Control(e.button).enabled) << e.button;
    }
    EXPECT_TRUE(h.Exit());
}

// In Classic Mode the headphone sample moves to the speakers; while Virtual Speaker's sample plays there it
// starts nothing, yet its button stays busy for the whole 9500 ms. Classic Mode is switched on after the
// first click, as the redirection page does while the Virtual Speaker sample plays.
TEST(DolbyPage, InClassicModeTheHeadphoneSampleYieldsToVirtualSpeaker)
{
    struct Case {
        const char* what;
        bool speakerFirst;
        ULONG endpoint;
    };
    const Case cases[] = {
        { "alone: on the speakers", false, 16 },
        { "Virtual Speaker playing: nothing", true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted({ .status = kHeadphone }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Dolby"));
        if (c.speakerFirst) {
            h.Click(IDC_DOLBY_SPEAKER_PLAY);
        }
        h.ScriptWord(IOCTL_ECHOMERE_GET_DSR_INFO, kClassic);
        h.Click(IDC_DOLBY_HEADPHONE_PLAY);
        EXPECT_EQ(h.Main()->Players()[0].EndpointId(), c.endpoint);
        EXPECT_TRUE(Page(h).Playing(CDlgDolby::kHeadphone));
        EXPECT_FALSE(h.Control(IDC_DOLBY_HEADPHONE_PLAY).enabled);
        h.Wait(CDlgDolby::kPlayMs - 600);
        EXPECT_TRUE(Page(h).Playing(CDlgDolby::kHeadphone));
        h.Wait(600);
        EXPECT_FALSE(Page(h).Playing(CDlgDolby::kHeadphone));
        EXPECT_TRUE(h.Control(IDC_DOLBY_HEADPHONE_PLAY).enabled);
        EXPECT_TRUE(h.Exit());
    }
}

// The main window's poll notices the plug and refreshes the page: the word read again, the rows re-enabled.
TEST(DolbyPage, TheStatusPollRefreshesThePageWhenTheHeadphoneComesAndGoes)
{
    PageHarness h(Scripted({ .dsr = kClassic }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Dolby"));
    EXPECT_EQ(RowOf(h, IDC_DOLBY_SPEAKER_BOX, IDC_DOLBY_SPEAKER_LOGO, IDC_DOLBY_SPEAKER_PLAY),
              (Row { false, IDJ_DOLBY_SPEAKER_OFF, true }));
    h.ScriptWord(IOCTL_ECHOMERE_GET_DOLBY_SETTING, 0x2);
    h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, kHeadphone);
    h.Wait(1200);
    EXPECT_EQ(RowOf(h, IDC_DOLBY_SPEAKER_BOX, IDC_DOLBY_SPEAKER_LOGO, IDC_DOLBY_SPEAKER_PLAY),
              (Row { false, IDJ_DOLBY_SPEAKER_OFF, false }));
    EXPECT_EQ(RowOf(h, IDC_DOLBY_HEADPHONE_BOX, IDC_DOLBY_HEADPHONE_LOGO, IDC_DOLBY_HEADPHONE_PLAY),
              (Row { true, IDJ_DOLBY_HEADPHONE_ON, true }));
    h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, 0);
    h.Wait(1200);
    EXPECT_TRUE(h.Control(IDC_DOLBY_SPEAKER_BOX).enabled);
    EXPECT_FALSE(h.Control(IDC_DOLBY_HEADPHONE_BOX).enabled);
    EXPECT_TRUE(h.Exit());
}

// While the panel sits in the tray the poll's refresh moves the logos and boxes, never the sample buttons.
TEST(DolbyPage, InTheTrayTheSampleButtonsKeepTheirState)
{
    PageHarnessOptions options = Scripted({ .dsr = kClassic });
    options.beforeBoot = [inner = options.beforeBoot](sim::Machine& m) {
        inner(m);
        m.Registry().PutValue(kAppPaths, u"Path", REG_SZ, Text(u"C:\\Program Files\\Orvenza"));
        m.Registry().PutValue(m.Registry().NtPathOf(sim::RegistryRoot::CurrentUser,
                                                    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
                              u"OrvPanel", REG_SZ, Text(u"\"C:\\Program Files\\Orvenza\\OrvPanel.exe\" -c"));
    };
    PageHarness h(options);
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Dolby"));
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"closer.exe" }));
        PostMessageW(h.Window(), WM_CLOSE, 0, 0);
    }
    h.Wait(200);
    ASSERT_TRUE(h.Main()->Hidden());
    h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, kHeadphone);
    h.Wait(1200);
    EXPECT_FALSE(h.Control(IDC_DOLBY_SPEAKER_BOX).enabled);
    EXPECT_TRUE(h.Control(IDC_DOLBY_SPEAKER_PLAY).enabled);
    EXPECT_TRUE(h.Control(IDC_DOLBY_HEADPHONE_BOX).enabled);
    EXPECT_TRUE(h.Control(IDC_DOLBY_HEADPHONE_LOGO).enabled);
    EXPECT_FALSE(h.Control(IDC_DOLBY_HEADPHONE_PLAY).enabled);
    EXPECT_TRUE(h.Exit());
}

// A page that notes the thread of every refresh the main window asks of it.
class ThreadNotingPage : public CDlgDolby {
public:
    using CDlgDolby::CDlgDolby;
    bool ReadDolbySetting() override
    {
        Note();
        return CDlgDolby::ReadDolbySetting();
    }
    void UpdateControls() override
    {
        Note();
        CDlgDolby::UpdateControls();
    }
    std::atomic<int> calls { 0 };
    std::atomic<int> foreign { 0 };

private:
    void Note()
    {
        ++calls;
        if (GetCurrentThreadId() != GetWindowThreadProcessId(m_hWnd, nullptr)) {
            ++foreign;
        }
    }
};

class ThreadNotingPages final : public orv::test::RecordingPageFactory {
public:
    ThreadNotingPages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CDlgDolby> Dolby(CEchomereMain* main) override
    {
        auto page = std::make_unique<ThreadNotingPage>(main);
        m_page = page.get();
        return page;
    }
    ThreadNotingPage* m_page = nullptr;
};

// The poll runs on its own thread; the refreshes it causes reach the page on the page's own thread.
TEST(DolbyPage, ThePollsRefreshesRunOnThePagesThread)
{
    PageHarness h(Scripted({}));
    ThreadNotingPages pages;
    ASSERT_TRUE(h.Start(&pages));
    ASSERT_NE(pages.m_page, nullptr);
    const int atStart = pages.m_page->calls;
    for (ULONG status : { kHeadphone, 0u, kHeadphone }) {
        h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, status);
        h.Wait(1200);
    }
    EXPECT_GE(pages.m_page->calls - atStart, 6);  // a read and an update per change
    EXPECT_EQ(pages.m_page->foreign, 0);
    EXPECT_TRUE(h.Exit());
}

// On QHDA64 the switch reaches the driver, which keeps it across restarts.
TEST(DolbyPage, TheDriverStoresTheSwitchedWord)
{
    PageHarness h({ .featureMask = kDolbyPages });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Dolby"));
    h.Click(IDC_DOLBY_SPEAKER_BOX);
    h.Click(IDC_DOLBY_LIVE_BOX);
    const std::vector<sim::IoRequest> sets = h.Requests(IOCTL_ECHOMERE_SET_DOLBY_SETTING);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(NT_SUCCESS(sets[1].status));
    const std::optional<std::vector<BYTE>> stored = h.OemValue(u"OVDolbySettings");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(WordOf(*stored), 0x5u);
    EXPECT_TRUE(Boxes(h).empty());
    EXPECT_TRUE(h.SavePng(h.Window(), ::testing::TempDir() + "dolby_page.png"));
    EXPECT_TRUE(h.Exit());
}

}  // namespace
