// The audio redirector dialog in a running panel, opened modally by a stand-in of its owner page: the word
// and the plug on the boxes and the routing picture, clicks that send only the two redirection bits and keep
// the mode value, the sample rows on the main window's first two players, OK and Cancel with the page's
// mutex, Esc, and the status poll's refresh while the dialog runs. Most cases use the scripted driver.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "pages/config_dsr.h"
#include "pages/dsr_dlg.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "res/config_dsr_resource_ids.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/window/window_api.h"

namespace {

using namespace qhda;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;
using orv::test::WordOf;

// Both Scripted and the run against the real driver pass this mask to the harness as the feature
// mask; no other page bit is set in these tests.
constexpr ULONG kDsrPage = 0x100;
constexpr ULONG kHeadphone = 0x4;                // device status word
constexpr UINT WM_TEST_OPEN = WM_APP + 0x301;    // wParam 1: hand the dialog the page's mutex
constexpr UINT WM_TEST_REFRESH = WM_APP + 0x302; // a language change
// Scripted writes kFolder to this key's Path value, and the expected sample paths are built from
// the same constant, so the two stay in step.
constexpr char16_t kAppPaths[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
constexpr char16_t kAudioConfig[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\AudioConfig";
constexpr char16_t kFolder[] = u"C:\\Program Files\\Orvenza";

// The owner page as far as the dialog needs it: it runs the dialog on a posted message, as Configure does,
// with the page's mutex when asked, and hands the poll's refresh on to it.
class OwnerPage final : public CDSRDlg {
public:
    explicit OwnerPage(CEchomereMain* main) : CDSRDlg(main) {}
    // The base class refreshes its own pictures first, then the counters record what arrived. The
    // thread check compares the caller with the thread that owns the page's window, so a refresh
    // made directly on another thread shows up in foreignRefreshes.
    void UpdateRedirectorPictures() override
    {
        CDSRDlg::UpdateRedirectorPictures();
        if (GetCurrentThreadId() != GetWindowThreadProcessId(m_hWnd, nullptr)) {
            ++foreignRefreshes;
        }
        // The pointer is set only while OnOpen sits in DoModal, so a refresh before or after a run
        // is neither forwarded nor counted.
        if (dialog != nullptr) {
            ++refreshes;
            dialog->UpdatePictures();
        }
    }

    // Points at the local object in OnOpen, so it is valid only during the modal run. Tests read
    // null as "the dialog has ended" and must not use Dialog or Window after that.
    CConfigDSR* dialog = nullptr;
    // Holds what the latest DoModal returned. It starts at 0, which is neither IDOK (1) nor
    // IDCANCEL (2), so Ended cannot match before a first run has finished.
    std::atomic<INT_PTR> result { 0 };
    std::atomic<int> runs { 0 };
    std::atomic<int> refreshes { 0 };
    std::atomic<int> foreignRefreshes { 0 };
    std::atomic<int> textRefreshes { 0 };
    // Made on the first open that asks for it and kept for later runs, so a second run meets the
    // same handle with whatever ownership the first one left.
    HANDLE mutex = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnOpen(WPARAM withMutex, LPARAM)
    {
        // The TRUE argument makes the page's thread the owner with a count of one. A mutex is
        // recursive for its owner: a wait in the dialog raises the count to two and one release
        // brings it back to one. Creating it only once matters, because a fresh mutex for each run
        // would hide a release too many.
        if (withMutex != 0 && mutex == nullptr) {
            mutex = CreateMutexW(nullptr, TRUE, u"Orvenza");
        }
        CConfigDSR redirector(this);
        redirector.SetMutex(withMutex != 0 ? mutex : nullptr);
        // Must come before DoModal, which returns only when the dialog ends; messages handled
        // inside its modal loop find the dialog through this pointer.
        dialog = &redirector;
        // The result is stored before the pointer is cleared, so once Ended sees a null pointer
        // the result belongs to the run that just finished.
        result = redirector.DoModal();
        dialog = nullptr;
        ++runs;
        return 0;
    }
    LRESULT OnRefresh(WPARAM, LPARAM)
    {
        // Without a running dialog the message does nothing and textRefreshes stays as it was, so
        // a count of one shows that the running dialog was reached.
        if (dialog != nullptr) {
            ++textRefreshes;
            dialog->RefreshTexts();
        }
        return 0;
    }
};

// Naming CDSRDlg as the base map passes messages not listed here on to the real page, which keeps
// its normal behaviour around the two test messages.
BEGIN_MESSAGE_MAP(OwnerPage, CDSRDlg)
    ON_MESSAGE(WM_TEST_OPEN, OnOpen)
    ON_MESSAGE(WM_TEST_REFRESH, OnRefresh)
END_MESSAGE_MAP()

class OwnerPages final : public orv::test::RecordingPageFactory {
public:
    OwnerPages() : RecordingPageFactory(orv::ProgramPages()) {}
    // Ownership goes to the caller and only a plain pointer is kept, so m_page may be used while
    // the panel holds the page and not after it has exited.
    std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) override
    {
        auto page = std::make_unique<OwnerPage>(main);
        m_page = page.get();
        return page;
    }
    OwnerPage* m_page = nullptr;
};

// What the scripted driver and the registry hold at boot. A case names only what differs from the
// defaults: word 0, nothing plugged, a version above the threshold of 10, no refusals and no DSR
// value.
struct Driver {
    ULONG dsr = 0;
    ULONG status = 0;
    // Control codes to be refused with STATUS_INVALID_PARAMETER.
    std::vector<ULONG> failing;
    ULONG eqVersion = 42;
    std::optional<DWORD> registryDsr;            // HKLM AudioConfig "DSR"
};

// Builds REG_SZ data: UTF-16 bytes plus a two-byte terminator that the zero fill supplies. The 24
// characters of kFolder give (24 + 1) * 2 = 50 bytes, of which 48 are copied.
std::vector<BYTE> Text(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// The boot hook captures the driver description by value, because callers pass a temporary that is
// gone by the time Start runs the hook.
PageHarnessOptions Scripted(const Driver& d)
{
    return { .featureMask = kDsrPage, .scripted = true, .beforeBoot = [d](sim::Machine& m) {
        sim::DriverScript& script = m.Ctx().Service<sim::DriverScript>();
        script.SetReply(IOCTL_ECHOMERE_GET_DSR_INFO, { .data = Word(d.dsr) });
        script.SetReply(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, { .data = Word(d.status) });
        script.SetReply(IOCTL_ECHOMERE_GET_EQ_VERSION, { .data = Word(d.eqVersion) });
        // Runs after the normal replies so that a refusal replaces the answer set for the same
        // code; in the opposite order the refused cases would get their word after all.
        for (ULONG code : d.failing) {
            script.SetReply(code, { .status = STATUS_INVALID_PARAMETER });
        }
        // An unset value leaves the key out of this setup, which is how the "no DSR value"
        // fallback is reached; a stored 0 would be a different case.
        if (d.registryDsr) {
            m.Registry().PutKey(kAudioConfig);
            m.Registry().PutValue(kAudioConfig, u"DSR", REG_DWORD, Word(*d.registryDsr));
        }
        m.Registry().PutKey(kAppPaths);
        m.Registry().PutValue(kAppPaths, u"Path", REG_SZ, Text(kFolder));
    } };
}

// The panel with the stand-in page, and the dialog it runs.
class Redirector {
public:
    explicit Redirector(PageHarnessOptions options) : h(std::move(options)) {}

    // Starts the panel on the first call and reuses it on later ones, so a test can run the dialog
    // repeatedly in one session. It returns false when the panel does not start or when no dialog
    // is up after the 300 ms wait.
    bool Open(bool withMutex = false)
    {
        if (!m_started && !(m_started = h.Start(&pages))) {
            return false;
        }
        // Messages and clicks are issued from a separate process, so they reach the dialog from
        // outside the panel as a user's or another program's would.
        m_probe = &h.Machine().Processes().Create({ .imageName = u"probe.exe" });
        {
            sim::ProcessScope scope(*m_probe);
            // Posted rather than sent: OnOpen stays in DoModal until the dialog closes, so a sent
            // message would not return and the test could never click anything.
            PostMessageW(pages.m_page->m_hWnd, WM_TEST_OPEN, withMutex ? 1 : 0, 0);
        }
        h.Wait(300);
        return pages.m_page->dialog != nullptr;
    }
    // Dereferences the page's pointer, so call it only after a successful Open and before the
    // dialog has ended.
    CConfigDSR& Dialog() { return *pages.m_page->dialog; }
    HWND Window() { return Dialog().m_hWnd; }
    // The wait gives the dialog time to handle the click, so callers can check the outcome
    // straight away. A click on OK or Cancel may end the dialog during it.
    void Click(int id)
    {
        HWND dialog = Window();
        {
            sim::ProcessScope scope(*m_probe);
            h.Ui().ClickControl(dialog, id);
        }
        h.Wait(200);
    }
    LRESULT Send(int id, UINT message, WPARAM w = 0, LPARAM l = 0)
    {
        sim::ProcessScope scope(*m_probe);
        return SendDlgItemMessageW(Window(), id, message, w, l);
    }
    sim::ControlSnapshot Control(int id)
    {
        sim::ProcessScope scope(*m_probe);
        return h.Ui().Control(Window(), id);
    }
    bool Checked(int id) { return Send(id, BM_GETCHECK) == BST_CHECKED; }
    std::u16string Caption()
    {
        WCHAR text[64] {};
        sim::ProcessScope scope(*m_probe);
        GetWindowTextW(Window(), text, 64);
        return text;
    }
    // CB_GETLBTEXT takes no buffer length, so an item must fit in 64 characters with its
    // terminator; Voice and Music need six each.
    std::vector<std::u16string> Items(int list)
    {
        std::vector<std::u16string> items;
        for (LRESULT i = 0, n = Send(list, CB_GETCOUNT); i < n; ++i) {
            WCHAR text[64] {};
            Send(list, CB_GETLBTEXT, WPARAM(i), LPARAM(reinterpret_cast<ULONG_PTR>(text)));
            items.emplace_back(text);
        }
        return items;
    }
    // Returns the whole history of set requests since the panel started, in order, not just those
    // after the last click. Refused requests are in it too.
    std::vector<ULONG> SentWords()
    {
        std::vector<ULONG> words;
        for (const sim::ScriptedRequest& r : h.Sent(IOCTL_ECHOMERE_SET_DSR_INFO)) {
            words.push_back(WordOf(r.input));
        }
        return words;
    }
    // Reads the per-user mode value and gives nullopt when it is missing, not a REG_DWORD or not
    // four bytes long. That keeps an absent value apart from a stored 0, which is what Advanced
    // looks like.
    std::optional<DWORD> ModeValue()
    {
        const std::optional<sim::RegistryValue> value = h.Machine().Registry().GetValue(
            h.Machine().Registry().NtPathOf(sim::RegistryRoot::CurrentUser, u"SOFTWARE\\Quintora\\Echomere\\DSRConfig"),
            u"VistaBasicMultiStreamMode");
        if (!value || value->type != REG_DWORD || value->data.size() != 4) {
            return std::nullopt;
        }
        return WordOf(value->data);
    }
    // True when the dialog's run has ended, with that result.
    bool Ended(INT_PTR result) { return pages.m_page->dialog == nullptr && pages.m_page->result == result; }
    sim::Process& Probe() { return *m_probe; }

    PageHarness h;
    OwnerPages pages;

private:
    bool m_started = false;
    sim::Process* m_probe = nullptr;
};

// InFolder(u"QtraVoice.wav") gives C:\Program Files\Orvenza\QtraVoice.wav, the form in which the
// dialog and the players report a path.
std::u16string InFolder(std::u16string_view file) { return std::u16string(kFolder) + u"\\" + std::u16string(file); }

// Boots a new panel for each row, since the word, the plug and the registry are fixed before boot.
// Bit 0 of the word is the speaker-to-headphone box and bit 1 the headphone-to-speakers box.
TEST(AudioRedirector, StartsFromTheWordThePlugAndTheFallbacks)
{
    struct Case {
        const char* what;
        Driver driver;
        bool speakerToHeadphone;
        bool headphoneToSpeakers;
        UINT picture;
        bool asked;                              // the driver was asked for the word
    };
    // While nothing plays, the picture depends on the plug and one bit. Plugged, bit 0 chooses 449
    // over 464; not plugged, bit 1 chooses 453 over 463. For 0xF6 (1111 0110) bit 0 is clear and
    // bit 1 set, so with a plug the result is 464. In the version 9 row the registry's 0x1 wins
    // over the driver's 0x2, and the plug bit is not used, hence 463.
    const Case cases[] = {
        { "both, plugged", { .dsr = 0x3, .status = kHeadphone }, true, true, 449, true },
        { "both, not plugged", { .dsr = 0x3 }, true, true, 453, true },
        { "speaker stream only, not plugged", { .dsr = 0x1 }, true, false, 463, true },
        { "headphone stream only, plugged; Classic and upper bits ignored", { .dsr = 0xF6, .status = kHeadphone },
          false, true, 464, true },
        { "refused: the machine's DSR value", { .dsr = 0x3, .failing = { IOCTL_ECHOMERE_GET_DSR_INFO }, .registryDsr = 0x2 },
          false, true, 453, true },
        { "refused and no DSR value: nothing on", { .dsr = 0x3, .failing = { IOCTL_ECHOMERE_GET_DSR_INFO } },
          false, false, 463, true },
        { "below version 10: not asked, the plug counts as out",
          { .dsr = 0x2, .status = kHeadphone, .eqVersion = 9, .registryDsr = 0x1 }, true, false, 463, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Redirector r(Scripted(c.driver));
        ASSERT_TRUE(r.Open());
        EXPECT_EQ(r.Checked(IDC_CDSR_SPEAKER_TO_HEADPHONE), c.speakerToHeadphone);
        EXPECT_EQ(r.Checked(IDC_CDSR_HEADPHONE_TO_SPEAKERS), c.headphoneToSpeakers);
        // The boxes and the dialog's own state are checked separately, because either could be
        // right while the other is stale.
        EXPECT_EQ(r.Dialog().SpeakerToHeadphone(), c.speakerToHeadphone);
        EXPECT_EQ(r.Dialog().HeadphoneToSpeakers(), c.headphoneToSpeakers);
        EXPECT_EQ(r.Dialog().PictureShown(), c.picture);
        EXPECT_TRUE(r.Dialog().PictureLoaded());
        EXPECT_EQ(!r.h.Sent(IOCTL_ECHOMERE_GET_DSR_INFO).empty(), c.asked);
        // Opening may read the word but must not write it; filling the boxes from the driver's
        // state is not a click.
        EXPECT_TRUE(r.SentWords().empty());
        r.Click(IDC_CDSR_CANCEL);
        EXPECT_TRUE(r.Ended(IDCANCEL));
        EXPECT_TRUE(r.h.Exit());
    }
}

TEST(AudioRedirector, ShowsItsTextsListsButtonsAndTooltips)
{
    Redirector r(Scripted({ .dsr = 0x3 }));
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Caption(), u"Audio Director");
    const std::pair<int, std::u16string> texts[] = {
        { IDC_CDSR_SPEAKER_TO_HEADPHONE, u"Redirect audio from Internal Speakers to Headphones" },
        { IDC_CDSR_HEADPHONE_TO_SPEAKERS, u"Redirect audio from Headphones to Internal Speakers" },
        { IDC_CDSR_HEADPHONE_LABEL, u"Select audio for Headphones" },
        { IDC_CDSR_SPEAKER_LABEL, u"Select audio for Internal Speakers" },
        { IDC_CDSR_TEST_GROUP, u"Test" },
        { IDC_CDSR_OK, u"OK" },
        { IDC_CDSR_CANCEL, u"Cancel" },
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(r.Control(id).text, text) << id;
    }
    const std::vector<std::u16string> items { u"Voice", u"Music" };
    EXPECT_EQ(r.Items(IDC_CDSR_HEADPHONE_LIST), items);
    EXPECT_EQ(r.Items(IDC_CDSR_SPEAKER_LIST), items);
    // The two lists start on different items: Voice for the headphones and Music for the speakers.
    EXPECT_EQ(r.Send(IDC_CDSR_HEADPHONE_LIST, CB_GETCURSEL), 0);
    EXPECT_EQ(r.Send(IDC_CDSR_SPEAKER_LIST, CB_GETCURSEL), 1);
    for (int id : { IDC_CDSR_SPEAKER_PLAY, IDC_CDSR_HEADPHONE_PLAY }) {
        EXPECT_TRUE(r.Control(id).enabled) << id;
    }
    for (int id : { IDC_CDSR_SPEAKER_STOP, IDC_CDSR_HEADPHONE_STOP }) {
        EXPECT_FALSE(r.Control(id).enabled) << id;
    }
    // The whole list is compared, so an extra tooltip, a missing one or a changed order fails as
    // well as a wrong text.
    const std::vector<std::pair<int, std::u16string>> tips {
        { IDC_CDSR_SPEAKER_TO_HEADPHONE, u"Redirect audio from Internal Speakers to Headphones when Headphones are plugged in" },
        { IDC_CDSR_HEADPHONE_TO_SPEAKERS, u"Redirect audio from Headphones to Internal Speakers when Headphones are not plugged in" },
    };
    EXPECT_EQ(r.h.Tooltips(r.Window()), tips);
    // The argument chooses the sample: true names the music file and false the voice file, for
    // either row.
    EXPECT_EQ(std::u16string(LPCWSTR(r.Dialog().HeadphoneSamplePath(true))), InFolder(u"QtraMusic.wav"));
    EXPECT_EQ(std::u16string(LPCWSTR(r.Dialog().SpeakerSamplePath(false))), InFolder(u"QtraVoice.wav"));

    // A language change names the lists' items again and keeps the choices.
    r.Send(IDC_CDSR_HEADPHONE_LIST, CB_SETCURSEL, 1);
    {
        sim::ProcessScope scope(r.Probe());
        PostMessageW(r.pages.m_page->m_hWnd, WM_TEST_REFRESH, 0, 0);
    }
    r.h.Wait(200);
    EXPECT_EQ(r.pages.m_page->textRefreshes, 1);
    EXPECT_EQ(r.Items(IDC_CDSR_HEADPHONE_LIST), items);
    EXPECT_EQ(r.Send(IDC_CDSR_HEADPHONE_LIST, CB_GETCURSEL), 1);
    EXPECT_EQ(r.Send(IDC_CDSR_SPEAKER_LIST, CB_GETCURSEL), 1);
    EXPECT_EQ(r.Caption(), u"Audio Director");
    EXPECT_TRUE(r.h.SavePng(r.Window(), ::testing::TempDir() + "audio_redirector.png"));
    r.Click(IDC_CDSR_OK);
    EXPECT_TRUE(r.Ended(IDOK));
    EXPECT_TRUE(r.h.Exit());
}

// Each click sends the two redirection bits and nothing else, and keeps the mode value: Advanced while
// either redirection is on, Basic when none is.
TEST(AudioRedirector, EachClickSendsTheTwoRedirectionsAndKeepsTheModeValue)
{
    struct Step {
        int click;
        ULONG sent;
        DWORD mode;
        UINT picture;
    };
    // The start word 0xF5 has bit 0 set and bit 1 clear. The clicks then give 01 to 11, 11 to 10,
    // 10 to 00 and 00 to 01. Only the third leaves no redirection, so only there is the mode 1.
    // With the headphone plugged the picture follows bit 0 alone: 449, 464, 464, 449.
    const Step steps[] = {
        { IDC_CDSR_HEADPHONE_TO_SPEAKERS, 0x3, 0, 449 },
        { IDC_CDSR_SPEAKER_TO_HEADPHONE, 0x2, 0, 464 },
        { IDC_CDSR_HEADPHONE_TO_SPEAKERS, 0x0, 1, 464 },
        { IDC_CDSR_SPEAKER_TO_HEADPHONE, 0x1, 0, 449 },
    };
    Redirector r(Scripted({ .dsr = 0xF5, .status = kHeadphone }));   // Classic and bits 4-7 as the driver holds
    ASSERT_TRUE(r.Open());
    // Grows with each step because SentWords returns the full history; an additional or repeated
    // request at any step breaks the comparison.
    std::vector<ULONG> sent;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.click);
        r.Click(s.click);
        sent.push_back(s.sent);
        EXPECT_EQ(r.SentWords(), sent);
        // The link's copy loses the other bits as well: after the first click it is 0x3, not 0xF7.
        EXPECT_EQ(r.h.Main()->Link().DsrInfo, s.sent);
        EXPECT_EQ(r.ModeValue(), s.mode);
        EXPECT_EQ(r.Dialog().PictureShown(), s.picture);
    }
    r.Click(IDC_CDSR_OK);
    EXPECT_TRUE(r.Ended(IDOK));
    EXPECT_TRUE(r.h.Exit());
}

// A refused set is logged and the box keeps the click; below version 10 nothing is sent at all.
TEST(AudioRedirector, ARefusedOrTooOldDriverKeepsTheClick)
{
    struct Case {
        const char* what;
        Driver driver;
        size_t sends;
    };
    const Case cases[] = {
        { "refused", { .failing = { IOCTL_ECHOMERE_SET_DSR_INFO } }, 1 },
        { "version 9", { .eqVersion = 9 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Redirector r(Scripted(c.driver));
        ASSERT_TRUE(r.Open());
        r.Click(IDC_CDSR_SPEAKER_TO_HEADPHONE);
        // A refused request still counts as sent, which tells the driver that said no (1) from the
        // one that was never asked (0).
        EXPECT_EQ(r.h.Sent(IOCTL_ECHOMERE_SET_DSR_INFO).size(), c.sends);
        EXPECT_TRUE(r.Checked(IDC_CDSR_SPEAKER_TO_HEADPHONE));
        EXPECT_TRUE(r.Dialog().SpeakerToHeadphone());
        // The link keeps the clicked word even though no driver accepted it, and the mode value
        // follows that word: 0x1 has a redirection on, so it is 0.
        EXPECT_EQ(r.h.Main()->Link().DsrInfo, 0x1u);
        EXPECT_EQ(r.ModeValue(), 0u);
        r.Click(IDC_CDSR_CANCEL);
        EXPECT_TRUE(r.Ended(IDCANCEL));
        EXPECT_TRUE(r.h.Exit());
    }
}

// The headphone sample plays on the headphone endpoint only where it can be heard: a headphone is plugged,
// or the headphone stream goes to the speakers. Otherwise the button does nothing.
TEST(AudioRedirector, TheHeadphoneSamplePlaysOnlyWhereItCanBeHeard)
{
    struct Case {
        const char* what;
        Driver driver;
        bool plays;
        UINT playing;                            // the picture while it plays
        UINT idle;
    };
    // The last row reports a plug, but version 9 makes it count as out, and with no redirection
    // the button stays idle as in the row above it.
    const Case cases[] = {
        { "plugged", { .status = kHeadphone }, true, 465, 464 },
        { "not plugged, redirected to the speakers", { .dsr = 0x2 }, true, 451, 453 },
        { "not plugged, not redirected", { .dsr = 0x1 }, false, 0, 463 },
        { "plug unknown below version 10", { .status = kHeadphone, .eqVersion = 9 }, false, 0, 463 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Redirector r(Scripted(c.driver));
        ASSERT_TRUE(r.Open());
        r.Click(IDC_CDSR_HEADPHONE_PLAY);
        // The first player belongs to the headphone row and the second to the speaker row. An
        // endpoint id of 0 means the player is idle; 80 is the headphone endpoint and 16 the
        // speaker one.
        const orv::TestSamplePlayer& player = r.h.Main()->Players()[0];
        EXPECT_EQ(r.Dialog().HeadphonePlaying(), c.plays);
        EXPECT_EQ(player.EndpointId(), c.plays ? 80u : 0u);
        // While a sample plays, its Play button and list are locked and Stop is open. When the
        // click has no effect the three controls must look untouched.
        EXPECT_EQ(r.Control(IDC_CDSR_HEADPHONE_PLAY).enabled, !c.plays);
        EXPECT_EQ(r.Control(IDC_CDSR_HEADPHONE_LIST).enabled, !c.plays);
        EXPECT_EQ(r.Control(IDC_CDSR_HEADPHONE_STOP).enabled, c.plays);
        EXPECT_EQ(r.Dialog().PictureShown(), c.plays ? c.playing : c.idle);
        EXPECT_TRUE(r.h.Main()->Players()[1].EndpointId() == 0);
        if (c.plays) {
            EXPECT_EQ(player.Path(), InFolder(u"QtraVoice.wav"));
            r.h.Wait(5000);                      // the sample goes on until it is stopped
            EXPECT_EQ(player.EndpointId(), 80u);
            r.Click(IDC_CDSR_HEADPHONE_STOP);
            EXPECT_EQ(player.EndpointId(), 0u);
            EXPECT_FALSE(r.Dialog().HeadphonePlaying());
            EXPECT_TRUE(r.Control(IDC_CDSR_HEADPHONE_PLAY).enabled);
            EXPECT_TRUE(r.Control(IDC_CDSR_HEADPHONE_LIST).enabled);
            EXPECT_FALSE(r.Control(IDC_CDSR_HEADPHONE_STOP).enabled);
            // Stopping must bring back the picture from before Play, 464 or 453 here, not leave
            // the playing one.
            EXPECT_EQ(r.Dialog().PictureShown(), c.idle);
        }
        r.Click(IDC_CDSR_CANCEL);
        EXPECT_TRUE(r.Ended(IDCANCEL));
        EXPECT_TRUE(r.h.Exit());
    }
}

// Both rows at once, each with its chosen sample, and the routing picture through the four columns.
TEST(AudioRedirector, BothSamplesPlayWithTheirPictures)
{
    Redirector r(Scripted({ .dsr = 0x1, .status = kHeadphone }));
    ASSERT_TRUE(r.Open());
    // Both lists are switched away from their starting items, so the paths checked below prove
    // that Play uses the current choice and not the default.
    r.Send(IDC_CDSR_HEADPHONE_LIST, CB_SETCURSEL, 1);        // Music
    r.Send(IDC_CDSR_SPEAKER_LIST, CB_SETCURSEL, 0);          // Voice
    orv::TestSamplePlayer& headphone = r.h.Main()->Players()[0];
    orv::TestSamplePlayer& speaker = r.h.Main()->Players()[1];

    r.Click(IDC_CDSR_SPEAKER_PLAY);
    EXPECT_EQ(speaker.EndpointId(), 16u);
    EXPECT_EQ(speaker.Path(), InFolder(u"QtraVoice.wav"));
    EXPECT_FALSE(r.Control(IDC_CDSR_SPEAKER_PLAY).enabled);
    EXPECT_FALSE(r.Control(IDC_CDSR_SPEAKER_LIST).enabled);
    EXPECT_TRUE(r.Control(IDC_CDSR_SPEAKER_STOP).enabled);
    // With bit 0 set and a plug, the pictures run 449 idle, 448 speaker only, 452 both and 455
    // headphone only. The clicks below pass through all four and return to 449.
    EXPECT_EQ(r.Dialog().PictureShown(), 448u);
    r.Click(IDC_CDSR_HEADPHONE_PLAY);
    EXPECT_EQ(headphone.EndpointId(), 80u);
    EXPECT_EQ(headphone.Path(), InFolder(u"QtraMusic.wav"));
    EXPECT_EQ(r.Dialog().PictureShown(), 452u);
    // Stopping one row must leave the other playing, so the headphone player's endpoint is checked
    // again after the speaker's has gone to 0.
    r.Click(IDC_CDSR_SPEAKER_STOP);
    EXPECT_EQ(speaker.EndpointId(), 0u);
    EXPECT_EQ(headphone.EndpointId(), 80u);
    EXPECT_TRUE(r.Control(IDC_CDSR_SPEAKER_PLAY).enabled);
    EXPECT_FALSE(r.Control(IDC_CDSR_SPEAKER_STOP).enabled);
    EXPECT_EQ(r.Dialog().PictureShown(), 455u);
    r.Click(IDC_CDSR_HEADPHONE_STOP);
    EXPECT_EQ(r.Dialog().PictureShown(), 449u);
    r.Click(IDC_CDSR_OK);
    EXPECT_TRUE(r.Ended(IDOK));
    EXPECT_TRUE(r.h.Exit());
}

// However the dialog ends, both samples stop first and the mode value is kept; the wait on the page's
// mutex returns at once on the page's thread and the single release leaves the page's ownership, run after
// run, so another process still cannot take the mutex.
TEST(AudioRedirector, OkCancelAndTheCloseBoxStopTheSamplesAndLeaveThePagesMutexOwned)
{
    enum class How { Ok, Cancel, CloseBox };
    struct Case {
        const char* what;
        How how;
        INT_PTR result;
    };
    const Case cases[] = {
        { "OK", How::Ok, IDOK },
        { "Cancel", How::Cancel, IDCANCEL },
        { "close box", How::CloseBox, IDCANCEL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Redirector r(Scripted({ .status = kHeadphone }));
        // Two runs in one panel share the page's mutex, so an unbalanced wait or release in the
        // first carries over into the second.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(r.Open(true));
            r.Click(IDC_CDSR_SPEAKER_PLAY);
            r.Click(IDC_CDSR_HEADPHONE_PLAY);
            // Asserted before closing, because the later checks for 0 would prove nothing if the
            // samples had never started.
            ASSERT_EQ(r.h.Main()->Players()[0].EndpointId(), 80u);
            ASSERT_EQ(r.h.Main()->Players()[1].EndpointId(), 16u);
            // SC_CLOSE is what the title bar's close box sends. It is posted to the window
            // directly, as there is no control to click, and is expected to end like Cancel.
            if (c.how == How::CloseBox) {
                sim::ProcessScope scope(r.Probe());
                PostMessageW(r.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
                r.h.Wait(200);
            } else {
                r.Click(c.how == How::Ok ? IDC_CDSR_OK : IDC_CDSR_CANCEL);
            }
            EXPECT_TRUE(r.Ended(c.result));
            // The page counts a run after DoModal returns, so this shows that the dialog was
            // really left once per round and not just hidden.
            EXPECT_EQ(r.pages.m_page->runs, run + 1);
            EXPECT_EQ(r.h.Main()->Players()[0].EndpointId(), 0u);
            EXPECT_EQ(r.h.Main()->Players()[1].EndpointId(), 0u);
            EXPECT_EQ(r.ModeValue(), 1u);        // no redirection was chosen: Basic
        }
        // A mutex can be taken again by the thread that owns it, so only a different process can
        // show whether it is still held.
        sim::Process& other = r.h.Machine().Processes().Create({ .imageName = u"other.exe" });
        sim::ProcessScope scope(other);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Orvenza");
        ASSERT_NE(mutex, nullptr);
        // The call succeeds whether it creates or opens, so the last error is what proves this is
        // the page's own mutex and not a new one. It must be read before another API call can
        // change it.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        // A zero timeout tests without blocking: WAIT_TIMEOUT means the page still owns the mutex,
        // while WAIT_OBJECT_0 would mean one release too many.
        EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_TIMEOUT));
        CloseHandle(mutex);
        EXPECT_TRUE(r.h.Exit());
    }
}

TEST(AudioRedirector, EscDoesNotCloseIt)
{
    Redirector r(Scripted({ .dsr = 0x1 }));
    ASSERT_TRUE(r.Open());
    {
        sim::ProcessScope scope(r.Probe());
        // The key goes through the simulated input rather than straight to the dialog's handler,
        // so it takes the usual keyboard route.
        r.h.Ui().Input().Press(VK_ESCAPE);
    }
    r.h.Wait(300);
    ASSERT_NE(r.pages.m_page->dialog, nullptr);
    // runs stays at 0 until DoModal returns, so this confirms that the modal loop is still going.
    // The Cancel click below then shows the dialog still responds.
    EXPECT_EQ(r.pages.m_page->runs, 0);
    EXPECT_TRUE(r.SentWords().empty());
    r.Click(IDC_CDSR_CANCEL);
    EXPECT_TRUE(r.Ended(IDCANCEL));
    EXPECT_TRUE(r.h.Exit());
}

// While the dialog runs modally the status poll's refresh reaches it on its own thread and the picture
// follows the plug; a refresh asked for on another thread is carried out on the dialog's.
TEST(AudioRedirector, ThePictureFollowsThePlugWhileTheDialogRuns)
{
    Redirector r(Scripted({ .dsr = 0x1 }));
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Dialog().PictureShown(), 463u);
    // Only the driver's answer changes here; no message is sent to the dialog, so the new picture
    // has to come from the status poll during the wait. With bit 0 set, 463 becomes 449 when
    // plugged and goes back when unplugged.
    r.h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, kHeadphone);
    r.h.Wait(1200);
    EXPECT_EQ(r.Dialog().PictureShown(), 449u);
    r.h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, 0);
    r.h.Wait(1200);
    EXPECT_EQ(r.Dialog().PictureShown(), 463u);
    // A lower bound, since the poll may refresh more often than the plug changes; two changes need
    // at least two refreshes.
    EXPECT_GE(r.pages.m_page->refreshes, 2);
    EXPECT_EQ(r.pages.m_page->foreignRefreshes, 0);

    r.Click(IDC_CDSR_SPEAKER_PLAY);
    EXPECT_EQ(r.Dialog().PictureShown(), 462u);
    r.h.ScriptWord(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, kHeadphone);
    {
        sim::ProcessScope scope(r.Probe());
        // Called directly from the probe's context, not through the page, so the dialog itself has
        // to move the work to its own thread. With the speaker sample playing the picture goes
        // from 462 to 448 once the plug is seen.
        r.Dialog().UpdatePictures();
    }
    r.h.Wait(100);
    EXPECT_EQ(r.Dialog().PictureShown(), 448u);
    r.Click(IDC_CDSR_OK);
    EXPECT_TRUE(r.Ended(IDOK));
    EXPECT_TRUE(r.h.Exit());
}

// On QHDA64: a tick reaches the driver, which answers it when asked again.
TEST(AudioRedirector, TheDriverTakesTheRedirection)
{
    // Leaves out the scripted option, so the real driver answers, and the requests are read with
    // their completion status through Requests instead of Sent.
    Redirector r(PageHarnessOptions { .featureMask = kDsrPage });
    ASSERT_TRUE(r.Open());
    r.Click(IDC_CDSR_SPEAKER_TO_HEADPHONE);
    const std::vector<sim::IoRequest> sets = r.h.Requests(IOCTL_ECHOMERE_SET_DSR_INFO);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(NT_SUCCESS(sets[0].status));
    EXPECT_EQ(r.ModeValue(), 0u);
    r.Click(IDC_CDSR_OK);
    EXPECT_TRUE(r.Ended(IDOK));
    // A second dialog in the same panel reads the word again, so the ticked box comes from what
    // the driver kept and not from the first dialog's state.
    ASSERT_TRUE(r.Open());
    EXPECT_TRUE(r.Checked(IDC_CDSR_SPEAKER_TO_HEADPHONE));
    EXPECT_FALSE(r.Checked(IDC_CDSR_HEADPHONE_TO_SPEAKERS));
    EXPECT_EQ(r.h.Main()->Link().DsrInfo, 0x1u);
    r.Click(IDC_CDSR_CANCEL);
    EXPECT_TRUE(r.h.Exit());
}

}  // namespace
