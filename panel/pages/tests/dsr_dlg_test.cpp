// The stream redirection page on the kind-1 notebook: the redirection word and the multi-stream mode on the
// controls and the routing picture, Classic Mode, Basic, Advanced and Reset sending only the three page
// bits, the sample buttons on their players and timers, the audio redirector's runs with the "Orvenza"
// mutex, and the status poll's refreshes on the page's own thread. Most cases use the scripted driver, which
// answers the redirection and device-status words as each case needs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "test_language_page.h"
#include "pages/config_dsr.h"
#include "asset_writers.h"
#include "effects/tests/dsp/tone_measure.h"
#include "hdaudio/render_sink.h"
#include "kernel/io_manager.h"
#include "user/files/file_system.h"
#include "pages/dsr_dlg.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "res/config_dsr_resource_ids.h"
#include "res/dsr_resource_ids.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/resources/resource_api.h"
#include "user/window/dialog_scripts.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"


namespace {

using namespace qhda;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;
using orv::test::WordOf;

constexpr ULONG kDsrPage = 0x100;
// Added to the feature mask by the Classic Mode cases alone, which count the Dolby page's reads.
constexpr ULONG kDolbyPage = 0x800;
constexpr ULONG kHeadphone = 0x4;            // device status word
// The "Path" value under this key is the folder in which the page looks for its two sample files.
constexpr char16_t kAppPaths[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
// Holds the "DSR" value the page falls back on when the driver's word can't be read or its version
// is below 10.
constexpr char16_t kDriverDefaults[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\AudioConfig";
constexpr char16_t kModeSubkey[] = u"SOFTWARE\\Quintora\\Echomere\\DSRConfig";
constexpr char16_t kModeValue[] = u"VistaBasicMultiStreamMode";
constexpr char16_t kTab[] = u"Audio Director";

// What the scripted driver answers and what the registry holds before boot. The defaults stand for
// a driver with no redirection, no headphone and a version above both limits tested here, 10 and
// 40. An empty optional leaves its registry value unwritten, which is a different case from a
// stored 0.
struct Driver {
    ULONG dsr = 0;
    ULONG status = 0;
    std::vector<ULONG> failing;
    ULONG eqVersion = 42;
    std::optional<ULONG> driverDefault;      // HKLM "DSR"
    std::optional<ULONG> mode;               // HKCU "VistaBasicMultiStreamMode"
    std::optional<ULONG> resetDefaults;      // the answer of the reset-defaults request; none: it fails
    ULONG featureMask = kDsrPage;
};

std::u16string ModeKey(sim::Machine& m) { return m.Registry().NtPathOf(sim::RegistryRoot::CurrentUser, kModeSubkey); }

// Makes the bytes of a REG_SZ value: two for each UTF-16 unit plus a closing zero unit, which the
// zero-filled vector already supplies. A text of two units takes 6 bytes.
std::vector<BYTE> Text(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// Turns a Driver into harness options. The boot hook keeps its own copy of d, because it runs
// after this function has returned and the callers pass temporaries.
PageHarnessOptions Scripted(const Driver& d)
{
    return { .featureMask = d.featureMask, .scripted = true, .beforeBoot = [d](sim::Machine& m) {
        sim::DriverScript& script = m.Ctx().Service<sim::DriverScript>();
        script.SetReply(IOCTL_ECHOMERE_GET_DSR_INFO, { .data = Word(d.dsr) });
        script.SetReply(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, { .data = Word(d.status) });
        script.SetReply(IOCTL_ECHOMERE_GET_EQ_VERSION, { .data = Word(d.eqVersion) });
        if (d.resetDefaults) {
            script.SetReply(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING, { .data = Word(*d.resetDefaults) });
        } else {
            script.SetReply(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING, { .status = STATUS_INVALID_PARAMETER });
        }
        // Comes after the normal replies so that a failing code overrides the answer set above.
        // With the order swapped, the failed-read cases would see a successful read.
        for (ULONG code : d.failing) {
            script.SetReply(code, { .status = STATUS_INVALID_PARAMETER });
        }
        if (d.driverDefault) {
            m.Registry().PutValue(kDriverDefaults, u"DSR", REG_DWORD, Word(*d.driverDefault));
        }
        if (d.mode) {
            m.Registry().PutValue(ModeKey(m), kModeValue, REG_DWORD, Word(*d.mode));
        }
        m.Registry().PutValue(kAppPaths, u"Path", REG_SZ, Text(u"C:\\Program Files\\Orvenza"));
    } };
}

// Dereferences the page pointer, so call it after Start and with the page's feature bit set.
CDSRDlg& Page(PageHarness& h) { return *h.Main()->DsrPage(); }

// The redirection words in the order they were sent; the Configure test relies on that order when
// it indexes them.
std::vector<ULONG> SentWords(PageHarness& h)
{
    std::vector<ULONG> words;
    for (const sim::ScriptedRequest& r : h.Sent(IOCTL_ECHOMERE_SET_DSR_INFO)) {
        words.push_back(WordOf(r.input));
    }
    return words;
}

// Gives an empty result for a missing value and for one of another type, so a comparison with a
// number also checks that a REG_DWORD is there.
std::optional<ULONG> ModeStored(PageHarness& h)
{
    const std::optional<sim::RegistryValue> v = h.Machine().Registry().GetValue(ModeKey(h.Machine()), kModeValue);
    if (!v || v->type != REG_DWORD) {
        return std::nullopt;
    }
    return WordOf(v->data);
}

// Copies the history while holding the input lock. Tests take one copy before a click and another
// after it, and compare sizes or the entries in between.
std::vector<HCURSOR> Cursors(PageHarness& h)
{
    sim::WindowManager& wm = h.Machine().Ctx().Service<sim::WindowManager>();
    std::lock_guard lock(wm.Input().Mutex());
    return wm.Input().cursorHistory;
}

// Loads the system cursor from a separate process. The comparison with the page's cursors works
// because a system cursor has the same handle in each process.
HCURSOR SystemCursor(PageHarness& h, ULONG_PTR id)
{
    sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"cursors.exe" }));
    return LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
}

// What a user sees: the Classic box, the mode buttons (checked, enabled), Configure and the picture.
struct Shown {
    bool classic;
    bool basic;
    bool advanced;
    bool modesEnabled;
    bool configureEnabled;
    UINT picture;
    // Compares field by field, so one EXPECT_EQ covers the whole visible state; the stream
    // operator below makes a mismatch readable.
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "{classic " << s.classic << ", basic " << s.basic << ", advanced " << s.advanced << ", modes "
               << s.modesEnabled << ", configure " << s.configureEnabled << ", picture " << s.picture << "}";
}

// Shown has one field for both mode buttons, so this first checks that Basic and Advanced are
// enabled or disabled together.
Shown ShownOf(PageHarness& h)
{
    const bool modes = h.Control(IDC_DSR_BASIC).enabled;
    EXPECT_EQ(modes, h.Control(IDC_DSR_ADVANCED).enabled);
    return { .classic = h.Checked(IDC_DSR_CLASSIC), .basic = h.Checked(IDC_DSR_BASIC),
             .advanced = h.Checked(IDC_DSR_ADVANCED), .modesEnabled = modes,
             .configureEnabled = h.Control(IDC_DSR_CONFIGURE).enabled, .picture = Page(h).PictureShown() };
}

constexpr Shown kClassic449 { true, false, false, false, false, 449 };

TEST(DsrPage, ReadSettingsShowsTheWordAndTheModeWithTheIdlePicture)
{
    struct Case {
        const char* what;
        Driver driver;
        Shown shown;
    };
    // In the word, 0x1 is speaker to headphone, 0x2 is headphone to speakers and 0x4 is Classic
    // Mode. With no stored mode and Classic Mode off, the page shows Advanced, as the 0x2 case
    // does. The idle picture follows both the word and the plug: 0x1 gives 449 with a headphone
    // and 463 without. The version 9 case reports a headphone and still expects 453, the picture
    // of the unplugged 0x2 case.
    const Case cases[] = {
        { "Classic Mode with a headphone", { .dsr = 0x4, .status = kHeadphone }, kClassic449 },
        { "Classic Mode without one", { .dsr = 0x4 }, { true, false, false, false, false, 453 } },
        { "speaker to headphone, Advanced, plugged", { .dsr = 0x1, .status = kHeadphone, .mode = 0 },
          { false, false, true, true, true, 449 } },
        { "speaker to headphone, Advanced, unplugged", { .dsr = 0x1, .mode = 0 },
          { false, false, true, true, true, 463 } },
        { "headphone to speakers, unplugged", { .dsr = 0x2 }, { false, false, true, true, true, 453 } },
        { "Basic from HKCU", { .dsr = 0x0, .status = kHeadphone, .mode = 1 }, { false, true, false, true, false, 464 } },
        { "a failed read takes HKLM DSR",
          { .dsr = 0x0, .status = kHeadphone, .failing = { IOCTL_ECHOMERE_GET_DSR_INFO }, .driverDefault = 0x4 },
          kClassic449 },
        { "neither: the flags stay clear", { .dsr = 0x4, .status = kHeadphone, .failing = { IOCTL_ECHOMERE_GET_DSR_INFO } },
          { false, false, true, true, true, 464 } },
        { "below version 10: HKLM DSR, and no headphone asked", { .dsr = 0x0, .status = kHeadphone, .eqVersion = 9,
          .driverDefault = 0x2 }, { false, false, true, true, true, 453 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted(c.driver));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        EXPECT_EQ(ShownOf(h), c.shown);
        // Below version 10 the request must not be sent at all; asking and then ignoring the
        // answer would fail here.
        if (c.driver.eqVersion < 10) {
            EXPECT_TRUE(h.Sent(IOCTL_ECHOMERE_GET_DSR_INFO).empty());
        }
        // Opening the page is a pure read, so no word may go to the driver before the user clicks
        // something.
        EXPECT_TRUE(SentWords(h).empty());
        EXPECT_TRUE(h.Exit());
    }
}

TEST(DsrPage, TextsAndTooltipsComeFromTheStringTable)
{
    PageHarness h(Scripted({}));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    const std::pair<int, const char16_t*> texts[] = {
        { IDC_DSR_CLASSIC, u"Classic Mode" }, { IDC_DSR_GROUP, u"Multi-Stream Modes" }, { IDC_DSR_BASIC, u"Basic" },
        { IDC_DSR_ADVANCED, u"Advanced" }, { IDC_DSR_CONFIGURE, u"Configure" }, { IDC_DSR_RESET, u"Reset" },
        { IDC_DSR_HEADPHONE_LABEL, u"Test1" }, { IDC_DSR_SPEAKER_LABEL, u"Test2" },
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(h.Text(id), text) << id;
    }
    // The tips are read from the page that holds the Classic box and compared as a whole list, so
    // an extra, missing or reordered tip fails too.
    const std::vector<std::pair<int, std::u16string>> tips = h.Tooltips(h.Page(IDC_DSR_CLASSIC));
    const std::vector<std::pair<int, std::u16string>> expected = {
        { IDC_DSR_CLASSIC, u"Automatically switch audio to Headphones, like Windows XP" },
        { IDC_DSR_BASIC, u"Basic Multi-Streaming, no redirection" },
        { IDC_DSR_ADVANCED, u"Advanced Multi-Streaming, use Configure button to define audio stream redirection" },
        { IDC_DSR_CONFIGURE, u"Configure audio stream redirection" },
        { IDC_DSR_HEADPHONE_PLAY, u"Play red audio sample" },
        { IDC_DSR_SPEAKER_PLAY, u"Play blue audio sample" },
        { IDC_DSR_RESET, u"Reset to default" },
    };
    EXPECT_EQ(tips, expected);
    EXPECT_EQ(Page(h).HeadphoneSamplePath(), u"C:\\Program Files\\Orvenza\\BlueStream.wav");
    EXPECT_EQ(Page(h).SpeakerSamplePath(), u"C:\\Program Files\\Orvenza\\RedStream.wav");
    EXPECT_TRUE(h.Exit());
}

// Classic Mode on or off clears both redirections and sends the word under the wait cursor; it also has the
// next status poll refresh the Dolby page.
TEST(DsrPage, ClassicModeSendsTheWordUnderTheWaitCursor)
{
    struct Case {
        const char* what;
        ULONG start;
        ULONG mode;
        ULONG sent;
        Shown shown;
    };
    // Turning Classic Mode on from 0x3 must send 0x4, not 0x7. Turning it off sends 0x0 and brings
    // no earlier redirection back, so the picture is 464, that of a plugged headphone without
    // redirection.
    const Case cases[] = {
        { "on: the redirections go, Advanced stays marked", 0x3, 0, 0x4, { true, false, true, false, false, 449 } },
        { "off, Advanced", 0x4, 0, 0x0, { false, false, true, true, true, 464 } },
        { "off, Basic", 0x4, 1, 0x0, { false, true, false, true, false, 464 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted({ .dsr = c.start, .status = kHeadphone, .mode = c.mode, .featureMask = kDsrPage | kDolbyPage }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        // Both counts are taken after the page is shown, so cursor changes and Dolby reads from
        // startup don't count as effects of the click.
        const size_t cursorsBefore = Cursors(h).size();
        const size_t dolbyReads = h.Sent(IOCTL_ECHOMERE_GET_DOLBY_SETTING).size();
        h.Click(IDC_DSR_CLASSIC);
        EXPECT_EQ(SentWords(h), std::vector<ULONG> { c.sent });
        // The main window's link keeps its own copy of the word, which must match what was sent.
        EXPECT_EQ(h.Main()->Link().DsrInfo, c.sent);
        EXPECT_EQ(ShownOf(h), c.shown);
        const std::vector<HCURSOR> cursors = Cursors(h);
        // The two new entries must exist before the iterators below are formed. Just these two are
        // compared, so later cursor changes do no harm.
        ASSERT_GE(cursors.size(), cursorsBefore + 2);
        const std::vector<HCURSOR> around(cursors.begin() + long(cursorsBefore), cursors.begin() + long(cursorsBefore) + 2);
        EXPECT_EQ(around, (std::vector<HCURSOR> { SystemCursor(h, IDC_WAIT), SystemCursor(h, IDC_ARROW) }));
        // Leaves the status poll time to run once; the Dolby read it causes comes from the poll
        // and not from the click itself.
        h.Wait(1100);
        EXPECT_GT(h.Sent(IOCTL_ECHOMERE_GET_DOLBY_SETTING).size(), dolbyReads);
        EXPECT_TRUE(h.Exit());
    }
}

TEST(DsrPage, BasicSendsZeroAndStoresOneAdvancedStoresZeroAndSendsNothing)
{
    PageHarness h(Scripted({ .dsr = 0x3, .status = kHeadphone, .mode = 0 }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    const size_t cursors = Cursors(h).size();
    // From 0x3, Basic drops both redirections with one word 0x0 and stores mode 1.
    h.Click(IDC_DSR_BASIC);
    EXPECT_EQ(SentWords(h), std::vector<ULONG> { 0x0 });
    EXPECT_EQ(ModeStored(h), 1u);
    EXPECT_EQ(ShownOf(h), (Shown { false, true, false, true, false, 464 }));
    EXPECT_EQ(Page(h).MultiStreamMode(), 1u);
    // Advanced changes the stored mode and enables Configure but sends nothing. The redirections
    // Basic cleared stay cleared, which is why the picture is still 464 and not the one for 0x3.
    h.Click(IDC_DSR_ADVANCED);
    EXPECT_EQ(SentWords(h).size(), 1u);
    EXPECT_EQ(ModeStored(h), 0u);
    EXPECT_EQ(ShownOf(h), (Shown { false, false, true, true, true, 464 }));
    EXPECT_EQ(Cursors(h).size(), cursors);       // neither shows the wait cursor
    EXPECT_TRUE(h.Exit());
}

// Reset takes the reset-defaults word's bits the other way round and shows the wait cursor exactly when
// Classic Mode changes; without a known word it does nothing.
TEST(DsrPage, ResetAppliesTheResetDefaultsWord)
{
    struct Case {
        const char* what;
        ULONG start;
        std::optional<ULONG> defaults;
        std::vector<ULONG> sent;
        bool waitCursor;
    };
    // Bits 0x1 and 0x4 trade places between the two words and 0x2 stays: defaults 0x1 sends 0x4,
    // defaults 0x4 sends 0x1, and defaults 0x6 sends 0x2 plus 0x1, which is 0x3. The wait cursor
    // depends on Classic Mode alone, so going from 0x0 to 0x3 shows none.
    const Case cases[] = {
        { "no word known", 0x4, std::nullopt, {}, false },
        { "word 0 from Classic Mode", 0x4, 0x0, { 0x0 }, true },
        { "word 1: Classic Mode", 0x0, 0x1, { 0x4 }, true },
        { "word 6: both redirections, Classic unchanged", 0x0, 0x6, { 0x3 }, false },
        { "word 4: speaker to headphone only", 0x2, 0x4, { 0x1 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted({ .dsr = c.start, .status = kHeadphone, .mode = 0, .resetDefaults = c.defaults }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        // Checks the precondition first: with a failed request the main window must know of no
        // defaults, or the empty list of sent words would prove nothing.
        ASSERT_EQ(h.Main()->ResetDefaultsKnown(), c.defaults.has_value());
        const size_t cursors = Cursors(h).size();
        h.Click(IDC_DSR_RESET);
        EXPECT_EQ(SentWords(h), c.sent);
        // A change of Classic Mode adds two history entries, the wait cursor and then the arrow.
        EXPECT_EQ(Cursors(h).size(), cursors + (c.waitCursor ? 2 : 0));
        EXPECT_EQ(Page(h).MultiStreamMode(), 0u);
        // An empty optional is unequal to 0, so this fails both when Reset changes the stored mode
        // and when it removes the value.
        EXPECT_FALSE(ModeStored(h) != 0u);
        EXPECT_TRUE(h.Exit());
    }
}

// Each sample button plays on its player and endpoint, stays disabled until its timer's first tick and then
// gives the idle picture back; both at once show the picture of both playing.
TEST(DsrPage, TheSampleButtonsPlayUntilTheirTimers)
{
    struct Case {
        const char* what;
        Driver driver;
        ULONG headphoneEndpoint;
        UINT headphonePicture;
        UINT bothPicture;
        UINT idle;
    };
    // In Classic Mode the headphone sample goes to endpoint 16, the same one the speaker sample
    // uses. Without redirection it has its own endpoint, 80. The last three numbers are the
    // pictures for the headphone sample alone, for both samples and for idle.
    const Case cases[] = {
        { "Classic Mode, plugged: the speakers", { .dsr = 0x4, .status = kHeadphone }, 16, 455, 452, 449 },
        { "no redirection, unplugged: the headphone", { .dsr = 0x0, .mode = 0 }, 80, 461, 460, 463 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted(c.driver));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        h.Click(IDC_DSR_SPEAKER_PLAY);
        // Player 1 belongs to the speaker button and player 0 to the headphone button.
        EXPECT_EQ(h.Main()->Players()[1].EndpointId(), 16u);
        EXPECT_EQ(h.Main()->Players()[1].Path(), u"C:\\Program Files\\Orvenza\\RedStream.wav");
        EXPECT_FALSE(h.Control(IDC_DSR_SPEAKER_PLAY).enabled);
        h.Click(IDC_DSR_HEADPHONE_PLAY);               // 200 ms later
        EXPECT_EQ(h.Main()->Players()[0].EndpointId(), c.headphoneEndpoint);
        EXPECT_EQ(h.Main()->Players()[0].Path(), u"C:\\Program Files\\Orvenza\\BlueStream.wav");
        EXPECT_EQ(Page(h).PictureShown(), c.bothPicture);
        // The two clicks have used 400 ms, so waiting 1700 ms more reaches 2100 ms, just short of
        // the speaker timer's 2200.
        h.Wait(CDSRDlg::kSpeakerPlayMs - 500);         // 2100 ms after the first click: both still busy
        EXPECT_FALSE(h.Control(IDC_DSR_SPEAKER_PLAY).enabled);
        EXPECT_FALSE(h.Control(IDC_DSR_HEADPHONE_PLAY).enabled);
        // Now 2300 ms after the first click: the speaker's timer has fired, while the headphone's
        // is due at 2600, 2400 ms after its own click at 200.
        h.Wait(200);                                   // the speaker's first tick at 2200 ms
        EXPECT_TRUE(h.Control(IDC_DSR_SPEAKER_PLAY).enabled);
        EXPECT_FALSE(Page(h).SpeakerPlaying());
        // Endpoint 0 marks a player that has been stopped.
        EXPECT_EQ(h.Main()->Players()[1].EndpointId(), 0u);
        // The speaker's tick puts the idle picture back although the headphone sample is still
        // playing. The picture for the headphone alone appears when that button is clicked by
        // itself, as further down.
        EXPECT_EQ(Page(h).PictureShown(), c.idle);
        EXPECT_FALSE(h.Control(IDC_DSR_HEADPHONE_PLAY).enabled);
        EXPECT_TRUE(Page(h).HeadphonePlaying());
        h.Wait(400);                                   // the headphone's at 2400 ms after its click
        EXPECT_TRUE(h.Control(IDC_DSR_HEADPHONE_PLAY).enabled);
        EXPECT_EQ(h.Main()->Players()[0].EndpointId(), 0u);
        EXPECT_EQ(Page(h).PictureShown(), c.idle);
        h.Click(IDC_DSR_HEADPHONE_PLAY);               // alone
        EXPECT_EQ(Page(h).PictureShown(), c.headphonePicture);
        // Lets the last sample's timer run out before the program is closed.
        h.Wait(CDSRDlg::kHeadphonePlayMs);
        EXPECT_TRUE(h.Exit());
    }
}

TEST(DsrPage, ConfigureNeedsVersion40)
{
    // 39 is one below the limit. The null mutex at the end shows that the version is checked
    // before "Orvenza" is created, so a refused click leaves nothing behind.
    PageHarness h(Scripted({ .dsr = 0x1, .status = kHeadphone, .eqVersion = 39, .mode = 0 }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    h.Click(IDC_DSR_CONFIGURE);
    h.Wait(500);
    EXPECT_EQ(h.Machine().Ctx().Service<sim::DialogScripts>().Opens(CConfigDSR::IDD), 0u);
    EXPECT_TRUE(SentWords(h).empty());
    EXPECT_EQ(Page(h).Mutex(), nullptr);
    EXPECT_TRUE(h.Exit());
}

// Clicks a dialog button from inside a dialog script. The message is sent, not posted, so the
// click has been handled when this returns and the next step sees its effect.
void Press(HWND dialog, int id) { SendDlgItemMessageW(dialog, id, BM_CLICK, 0, 0); }

// OK keeps the dialog's word (the page reads it back); Cancel sends the page's own earlier word again.
TEST(DsrPage, ConfigureOkReadsTheWordBackCancelRestoresIt)
{
    struct Case {
        const char* what;
        int end;
        ULONG driverAfter;        // what the driver answers once the dialog has run
        ULONG lastSent;
        bool speakerToHeadphone;
    };
    // Both cases start at 0x2, and the two presses send 0x0 and then 0x1. OK sends 0x1 again,
    // Cancel sends the earlier 0x2. The driver answers 0x1 in both, so after Cancel a clear
    // speaker-to-headphone flag shows that the page kept its own word and did not read the
    // driver's.
    const Case cases[] = {
        { "OK", IDOK, 0x1, 0x1, true },
        { "Cancel", IDCANCEL, 0x1, 0x2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted({ .dsr = 0x2, .status = kHeadphone, .mode = 0 }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        sim::DialogScripts& scripts = h.Machine().Ctx().Service<sim::DialogScripts>();
        CConfigDSR* seen = nullptr;
        // Two scripts are queued for one opening: this one changes the word, the next ends the
        // dialog. The count of 1 below confirms that both ran in the same run.
        scripts.When(CConfigDSR::IDD, [&](HWND dialog) {
            seen = Page(h).Redirector();
            Press(dialog, IDC_CDSR_HEADPHONE_TO_SPEAKERS);   // clears it: 0 sent
            Press(dialog, IDC_CDSR_SPEAKER_TO_HEADPHONE);    // 0x1 sent
        });
        scripts.When(CConfigDSR::IDD, [&](HWND dialog) {
            // The new answer has to be in place before the dialog ends, because on OK the page
            // reads the word back right after it.
            h.ScriptWord(IOCTL_ECHOMERE_GET_DSR_INFO, c.driverAfter);
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(c.end, BN_CLICKED), 0);
        });
        h.Click(IDC_DSR_CONFIGURE);
        h.Wait(500);
        EXPECT_EQ(scripts.Opens(CConfigDSR::IDD), 1u);
        EXPECT_TRUE(scripts.Failures().empty());
        // The redirector pointer is set while the dialog runs and null again afterwards. The
        // captured pointer is just compared with null; the dialog it pointed to is over by now.
        EXPECT_NE(seen, nullptr);
        EXPECT_EQ(Page(h).Redirector(), nullptr);
        const std::vector<ULONG> sent = SentWords(h);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[1], 0x1u);
        EXPECT_EQ(sent[2], c.lastSent);
        EXPECT_EQ(Page(h).SpeakerToHeadphone(), c.speakerToHeadphone);
        EXPECT_TRUE(h.Exit());
    }
}

// Finds the panel's process through its main window. The window call is made in the scope of a
// helper process, which ends before the lookup by process id.
sim::Process& PanelProcess(PageHarness& h)
{
    DWORD pid = 0;
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"finder.exe" }));
        GetWindowThreadProcessId(h.Window(), &pid);
    }
    sim::Process* process = h.Machine().Processes().Find(pid);
    EXPECT_NE(process, nullptr);
    return *process;
}

// The first Configure creates "Orvenza" owned by the page's thread and keeps it; each later one finds it
// and closes the extra handle, so five runs add one handle, not five. Another program's wait on the mutex
// stays blocked while the panel runs.
TEST(DsrPage, ConfigureCreatesTheMutexOnceAndLeaksNoHandle)
{
    PageHarness h(Scripted({ .dsr = 0x1, .status = kHeadphone, .mode = 0 }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    sim::DialogScripts& scripts = h.Machine().Ctx().Service<sim::DialogScripts>();
    sim::Process& panel = PanelProcess(h);
    // Counted before the first Configure, so the one extra handle expected after each run is the
    // mutex. A handle left open by the second run would already show as before + 2.
    const size_t before = panel.Handles().Count();
    HANDLE first = nullptr;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        scripts.When(CConfigDSR::IDD, [](HWND dialog) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
        h.Click(IDC_DSR_CONFIGURE);
        h.Wait(300);
        EXPECT_EQ(scripts.Opens(CConfigDSR::IDD), size_t(run + 1));
        EXPECT_EQ(panel.Handles().Count(), before + 1);
        if (run == 0) {
            // The first run's handle is remembered; later runs must leave the page holding this
            // same handle, not one from a second create call.
            first = Page(h).Mutex();
            ASSERT_NE(first, nullptr);
        }
        EXPECT_EQ(Page(h).Mutex(), first);
    }
    EXPECT_TRUE(scripts.Failures().empty());

    sim::Process& other = h.Machine().Processes().Create({ .imageName = u"other.exe" });
    {
        sim::ProcessScope scope(other);
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, CDSRDlg::kMutexName);
        ASSERT_NE(mutex, nullptr);
        // A zero timeout makes the wait return at once. WAIT_TIMEOUT means another thread owns the
        // mutex; a mutex that merely existed without an owner would be granted here.
        EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_TIMEOUT));
        CloseHandle(mutex);
    }
    EXPECT_TRUE(h.Exit());
}

using LanguagePage = orv::test::LanguagePage<CDSRDlg>;
using orv::test::WM_TEST_LANGUAGE;

// Replaces the redirection page alone with one that accepts the test's language message.
class LanguagePages final : public orv::test::RecordingPageFactory {
public:
    LanguagePages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) override { return std::make_unique<LanguagePage>(main); }
};

// A language change sets the texts and the page's tooltips again (the sample buttons' page tips stay as
// they were; their own tooltips are set anew); texts the library lacks come from the program.
TEST(DsrPage, ALanguageChangeSetsTheTextsAndTipsAgain)
{
    PageHarnessOptions options = Scripted({});
    // Wraps the scripted boot hook instead of replacing it: the old hook is copied into the lambda
    // before the assignment, then runs first, so the driver's answers are still set up when the
    // test language is placed.
    options.beforeBoot = [inner = options.beforeBoot](sim::Machine& m) {
        inner(m);
        orv::test::PlaceTestLanguage(m);
    };
    PageHarness h(options);
    LanguagePages pages;
    ASSERT_TRUE(h.Start(&pages));
    ASSERT_TRUE(h.SelectTab(kTab));
    HWND page = h.Page(IDC_DSR_CLASSIC);
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"switch.exe" }));
        // Sent from another process; the call returns when the page has handled the change, so the
        // texts can be read straight away.
        EXPECT_EQ(SendMessageW(page, WM_TEST_LANGUAGE, 0, 0), 1);
    }
    // "Reset" stays English because the test language has no text for it, which shows the fallback
    // to the program's own string.
    const std::pair<int, const char16_t*> texts[] = {
        { IDC_DSR_CLASSIC, u"Klassischer Modus" }, { IDC_DSR_GROUP, u"Mehrkanal-Modi" }, { IDC_DSR_BASIC, u"Einfach" },
        { IDC_DSR_ADVANCED, u"Erweitert" }, { IDC_DSR_CONFIGURE, u"Konfigurieren" }, { IDC_DSR_RESET, u"Reset" },
        { IDC_DSR_HEADPHONE_LABEL, u"Probe1" }, { IDC_DSR_SPEAKER_LABEL, u"Probe2" },
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(h.Text(id), text) << id;
    }
    const std::vector<std::pair<int, std::u16string>> expected = {
        { IDC_DSR_CLASSIC, u"Automatisch auf Kopfhoerer umschalten" },
        { IDC_DSR_BASIC, u"Einfach, ohne Umleitung" },
        { IDC_DSR_ADVANCED, u"Erweitert, Umleitung mit Konfigurieren" },
        { IDC_DSR_CONFIGURE, u"Umleitung konfigurieren" },
        { IDC_DSR_HEADPHONE_PLAY, u"Play red audio sample" },    // the page's tips of the sample buttons stay
        { IDC_DSR_SPEAKER_PLAY, u"Play blue audio sample" },
        { IDC_DSR_RESET, u"Auf Standard zuruecksetzen" },
    };
    EXPECT_EQ(h.Tooltips(page), expected);
    EXPECT_TRUE(h.Exit());
}

// A page that notes the thread of every refresh the main window asks of it.
class ThreadNotingPage : public CDSRDlg {
public:
    using CDSRDlg::CDSRDlg;
    void ReadSettings() override
    {
        Note();
        CDSRDlg::ReadSettings();
    }
    void UpdateControls() override
    {
        Note();
        CDSRDlg::UpdateControls();
    }
    void UpdateRedirectorPictures() override
    {
        Note();
        // Counts the picture refreshes that arrive while the audio redirector is open; the test
        // expects one for each plug change.
        if (Redirector() != nullptr) {
            ++whileModal;
        }
        CDSRDlg::UpdateRedirectorPictures();
    }
    // The counters are atomic because the test reads them while the page's thread, or a wrongly
    // calling one, may be adding to them.
    std::atomic<int> calls { 0 };
    std::atomic<int> foreign { 0 };
    std::atomic<int> whileModal { 0 };

private:
    // Compares the calling thread with the one that owns the page's window. A refresh called
    // straight from the poll's thread would count as foreign.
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
    std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) override
    {
        auto page = std::make_unique<ThreadNotingPage>(main);
        // Keeps a plain pointer before ownership goes to the caller. It doesn't own the page, so
        // the test uses it between Start and Exit.
        m_page = page.get();
        return page;
    }
    ThreadNotingPage* m_page = nullptr;
};

// The poll runs on its own thread; the refreshes it causes reach the page on the page's own thread, also
// while the audio redirector runs modally, and the picture follows the plug.
TEST(DsrPage, ThePollsRefreshesRunOnThePagesThreadAlsoUnderTheRedirector)
{
    PageHarness h(Scripted({ .dsr = 0x1, .mode = 0 }));
    ThreadNotingPages pages;
    ASSERT_TRUE(h.Start(&pages));
    ASSERT_NE(pages.m_page, nullptr);
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_EQ(pages.m_page->PictureShown(), 463u);
    // Startup already refreshes the page, so later calls are counted from here.
    const int atStart = pages.m_page->calls;
    h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, kHeadphone);
    h.Wait(1100);
    EXPECT_EQ(pages.m_page->PictureShown(), 449u);
    // One plug change has to reach the page as three or more of the noted refreshes, not just as a
    // new picture.
    EXPECT_GE(pages.m_page->calls - atStart, 3);

    sim::DialogScripts& scripts = h.Machine().Ctx().Service<sim::DialogScripts>();
    HWND dialog = nullptr;
    // The script notes the window and presses nothing, so the dialog stays open and modal while
    // the test goes on to change the plug.
    scripts.When(CConfigDSR::IDD, [&dialog](HWND d) { dialog = d; });
    h.Click(IDC_DSR_CONFIGURE);
    ASSERT_NE(dialog, nullptr);
    // The headphone is plugged at this point, so 0 comes first to make a real change and
    // kHeadphone then makes the second. Starting with kHeadphone would repeat the current state
    // and give one change less than the two expected below.
    for (ULONG status : { 0u, kHeadphone }) {
        h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, status);
        h.Wait(1100);
    }
    EXPECT_EQ(pages.m_page->whileModal, 2);
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"closer.exe" }));
        // Posted so that the dialog's own message loop picks it up; the wait below gives it time
        // to close.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    h.Wait(300);
    EXPECT_EQ(pages.m_page->Redirector(), nullptr);
    EXPECT_EQ(pages.m_page->foreign, 0);
    EXPECT_TRUE(h.Exit());
}

// On QHDA64: Classic Mode reaches the driver, which stores it. The page is saved as a PNG before and after.
TEST(DsrPage, TheDriverStoresClassicMode)
{
    // Runs without scripted answers, so the stored value below is the work of the driver and not
    // of a prepared reply.
    PageHarness h({ .featureMask = kDsrPage });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_TRUE(h.SavePng(h.Window(), ::testing::TempDir() + "dsr_page.png"));
    h.Click(IDC_DSR_CLASSIC);
    const std::vector<sim::IoRequest> sets = h.Requests(IOCTL_ECHOMERE_SET_DSR_INFO);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(NT_SUCCESS(sets[0].status));
    DWORD type = 0;
    const std::optional<std::vector<BYTE>> stored = h.OemValue(u"OVDSRSettings", &type);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, Word(0x4));
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_TRUE(h.SavePng(h.Window(), ::testing::TempDir() + "dsr_page_classic.png"));
    EXPECT_TRUE(h.Exit());
}

// The tone's amplitude (of full scale, left channel) over the last second the codec played.
double LastSecondAmplitude(const sim::MemoryRenderSink& sink, uint32_t hz)
{
    const std::vector<BYTE> bytes = sink.Bytes();
    const HDAUDIO_STREAM_FORMAT format = sink.Format();
    const size_t width = format.ContainerSize / 8;
    const size_t frameBytes = width * format.NumberOfChannels;
    const size_t rate = format.SampleRate;
    // A format with no channels or no sample size would divide by zero, so it counts as no frames
    // and is refused by the check below.
    const size_t frames = frameBytes ? bytes.size() / frameBytes : 0;
    if (rate == 0 || frames < rate || (width != 2 && width != 4)) {
        ADD_FAILURE() << frames << " frames of " << width << "-byte samples at " << rate;
        return 0;
    }
    std::vector<float> last(rate);
    for (size_t f = 0; f < rate; ++f) {
        // Steps back one second from the end: with 72000 frames at 48000 a second, f = 0 reads
        // frame 24000. The left channel comes first in a frame, so no channel offset is added.
        const BYTE* at = bytes.data() + (frames - rate + f) * frameBytes;
        // Samples are little-endian and signed. The 16-bit bytes 0x00 0x40 make 0x4000, or 16384,
        // which gives 0.5. The 32-bit bytes are joined as ULONG so that the top byte can reach the
        // sign bit, and divided as double before rounding to float.
        last[f] = width == 2 ? float(SHORT(at[0] | at[1] << 8)) / 32768.0f
                             : float(double(LONG(ULONG(at[0]) | ULONG(at[1]) << 8 | ULONG(at[2]) << 16 | ULONG(at[3]) << 24)) /
                                     2147483648.0);
    }
    return tone::Amplitude(last.data(), 1, 0, hz, uint32_t(rate));
}

// The page sends only its three bits: the external-device bits 4-7 the driver may hold from its settings
// are cleared by a Basic click, which the user's choice replaces.
TEST(DsrPage, BasicClearsTheDriversUpperBits)
{
    // 0xF1 sets bits 4 to 7 and speaker to headphone. It is written before boot so that the driver
    // starts with it.
    PageHarness h({ .featureMask = kDsrPage, .beforeBoot = [](sim::Machine& m) {
        m.Registry().PutValue(std::u16string(PageHarness::kDriverKey) + u"\\Settings\\OEM", u"OVDSRSettings", REG_BINARY,
                              Word(0xF1));
    } });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    // The main window keeps the full word with its upper bits, while the page takes its flag from
    // the low bit. The 0x0 stored after the click therefore shows that the upper bits were dropped
    // by the click and not by the read.
    EXPECT_EQ(h.Main()->Link().DsrInfo, 0xF1u);
    EXPECT_TRUE(Page(h).SpeakerToHeadphone());
    h.Click(IDC_DSR_BASIC);
    const std::vector<sim::IoRequest> sets = h.Requests(IOCTL_ECHOMERE_SET_DSR_INFO);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(NT_SUCCESS(sets[0].status));
    EXPECT_EQ(h.OemValue(u"OVDSRSettings"), Word(0x0));
    EXPECT_TRUE(h.Exit());
}

// Both tones make a whole number of cycles in the one-second window, so each can be measured
// without the other leaking into it.
constexpr int kBlueHz = 523;                     // the headphone button's file
constexpr int kRedHz = 659;                      // the speaker button's

// In Classic Mode the headphone sample plays on the speakers' endpoint (identifier 16, RearLineOutWave):
// the codec plays its file's tone, not the speaker sample's, until the button's timer stops it.
TEST(DsrPage, InClassicModeTheHeadphoneSamplesToneReachesTheSpeakers)
{
    // Shared with the harness: the codec's output goes into it while the test keeps it for
    // measuring.
    auto sink = std::make_shared<sim::MemoryRenderSink>();
    PageHarness h({ .featureMask = kDsrPage, .beforeBoot = [](sim::Machine& m) {
        m.Registry().PutValue(kAppPaths, u"Path", REG_SZ, Text(u"C:\\Program Files\\Orvenza"));
        sim::FileSystem& files = m.Ctx().Service<sim::FileSystem>();
        files.CreateDirectories(u"C:\\Program Files\\Orvenza");
        // Both files are written with different tones, so playing the wrong one shows up as the
        // wrong frequency and not as silence. Each lasts 3000 ms, longer than the button's timer.
        for (const auto& [name, hz] : { std::pair { u"BlueStream.wav", kBlueHz }, std::pair { u"RedStream.wav", kRedHz } }) {
            EXPECT_EQ(files.WriteAll(std::u16string(u"C:\\Program Files\\Orvenza\\") + name,
                                     sim::assets::Wave({ .rate = 48000, .milliseconds = 3000, .frequency = hz })),
                      ERROR_SUCCESS);
        }
    }, .renderSink = sink });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    h.Click(IDC_DSR_CLASSIC);
    ASSERT_TRUE(Page(h).Classic());
    h.Click(IDC_DSR_HEADPHONE_PLAY);
    // Leaves more than a full second of playing, so the measured window holds the tone and not the
    // silence before the click.
    h.Wait(1600);
    EXPECT_TRUE(h.Main()->Players()[0].Running());
    EXPECT_EQ(h.Main()->Players()[0].EndpointId(), 16u);
    const double blue = LastSecondAmplitude(*sink, kBlueHz);
    EXPECT_GT(blue, 0.1);
    // The speaker sample's tone must stay below a twentieth of the measured one; a fixed limit
    // would depend on the playback level.
    EXPECT_LT(LastSecondAmplitude(*sink, kRedHz), blue / 20);
    h.Wait(1000);                                    // past the button's timer
    EXPECT_TRUE(h.Control(IDC_DSR_HEADPHONE_PLAY).enabled);
    // About 2800 ms after the click the timer at 2400 has passed but the 3000 ms file has not
    // ended, so the player was stopped by the timer and did not run out by itself.
    EXPECT_FALSE(h.Main()->Players()[0].Running());
    EXPECT_TRUE(h.Exit());
}

}  // namespace
