// The jack configuration page on the kind-1 notebook: the lists the offered kinds make, the kinds and
// pictures the driver's words select, the words a choice sends or the claims refuse, the microphone test
// and recording source after a port A choice, port C through the progress window, Reset and the pop-up
// box with the autostart they switch, the prompt hold the page releases, names, texts and tooltip.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/echomere_main.h"
#include "hdaudio/codec.h"
#include "hdaudio/hda_controller.h"
#include "page_harness.h"
#include "test_language_page.h"
#include "pages/config.h"
#include "pages/help.h"
#include "pages/jr_progress.h"
#include "pages/mic_test_dlg.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "res/eq_mic_resource_ids.h"
#include "res/jack_resource_ids.h"
#include "res/panel_resource_ids.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"
#include "user/window/dialog_scripts.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"


namespace {

using namespace qhda;
using orv::Claim;
using orv::JackKind;
using orv::Port;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;
using orv::test::WordOf;

constexpr ULONG kJackPage = 0x1;
constexpr UCHAR kPortANode = 0x11;
constexpr UCHAR kPortBNode = 0x12;
constexpr ULONG kPopupOff = 0x100;
constexpr char16_t kAudioConfig[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Quintora\\Echomere\\AudioConfig";
constexpr int kLists[] = { IDC_JACK_LIST_A, IDC_JACK_LIST_B, IDC_JACK_LIST_C };

std::vector<BYTE> Text(std::u16string_view text)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    std::vector<BYTE> data(bytes, bytes + text.size() * sizeof(char16_t));
    data.insert(data.end(), { 0, 0 });
    return data;
}

// A page that runs a test's function on the panel's user-interface thread when asked.
constexpr UINT WM_TEST_CALL = WM_APP + 0x5C;
using PageCall = std::function<void(CConfig&)>;

class HookedConfig : public CConfig {
public:
    using CConfig::CConfig;
    CEchomereMain& Main() { return *m_main; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_TEST_CALL) {
            (*reinterpret_cast<PageCall*>(lParam))(*this);
            return 1;
        }
        return CConfig::WindowProc(message, wParam, lParam);
    }
};

class HookedPages final : public orv::test::RecordingPageFactory {
public:
    HookedPages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CConfig> Config(CEchomereMain* main) override { return std::make_unique<HookedConfig>(main); }
};

// The notebook with the real driver and its PortsCap, or the scripted driver with the offered-kinds word
// answered (unset: the query refused).
struct Setup {
    bool scripted = true;
    sim::WindowsRelease windows = sim::WindowsRelease::Seven;
    std::optional<ULONG> offered = 0x3F3F3E00;
    ULONG jackConfig = 0;
    ULONG colours = 0;
    ULONG resetDefaults = kPopupOff;
    std::function<void(sim::Machine&)> more;
    ULONG mask = kJackPage;                      // the pages the panel shows
};

class JackPage {
public:
    explicit JackPage(Setup setup) : h(Options(setup))
    {
        if (setup.scripted) {
            if (setup.offered) {
                h.ScriptWord(IOCTL_ECHOMERE_QUERY_NUMBER_OF_JACKS, *setup.offered);
            } else {
                h.ScriptFailure(IOCTL_ECHOMERE_QUERY_NUMBER_OF_JACKS);
            }
            h.ScriptWord(IOCTL_ECHOMERE_GET_JACK_CONFIG, setup.jackConfig);
            h.ScriptWord(IOCTL_ECHOMERE_GET_JACK_COLORS, setup.colours);
            h.ScriptWord(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING, setup.resetDefaults);
        }
        started = h.Start(&pages);
        if (started) {
            started = h.SelectTab(u"Configure");
        }
    }
    ~JackPage()
    {
        if (started) {
            EXPECT_TRUE(h.Exit());
        }
    }

    static PageHarnessOptions Options(const Setup& setup)
    {
        return { .windows = setup.windows, .featureMask = setup.mask, .scripted = setup.scripted, .beforeBoot = [setup](sim::Machine& m) {
            m.Registry().PutKey(m.Registry().NtPathOf(sim::RegistryRoot::CurrentUser, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
            if (!setup.scripted && setup.offered) {
                m.Registry().PutValue(std::u16string(PageHarness::kDriverKey) + u"\\Settings\\OEM", u"PortsCap", REG_DWORD,
                                      Word(*setup.offered));
            }
            if (setup.more) {
                setup.more(m);
            }
        } };
    }

    CConfig& Page() { return *h.Main()->ConfigPage(); }
    HWND PageWindow() { return h.Page(IDC_JACK_RESET); }

    void Call(PageCall call)
    {
        HWND page = PageWindow();
        {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"caller.exe" }));
            SendMessageW(page, WM_TEST_CALL, 0, LPARAM(&call));
        }
        h.Wait(100);
    }

    std::vector<std::u16string> Entries(int list)
    {
        std::vector<std::u16string> texts;
        HWND page = PageWindow();
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
        HWND box = GetDlgItem(page, list);
        for (LRESULT i = 0; i < SendMessageW(box, CB_GETCOUNT, 0, 0); ++i) {
            WCHAR text[64] {};
            SendMessageW(box, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
            texts.emplace_back(text);
        }
        return texts;
    }

    // The kind the list shows; None while nothing is selected.
    JackKind Shown(int list)
    {
        HWND page = PageWindow();
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
        HWND box = GetDlgItem(page, list);
        const LRESULT selected = SendMessageW(box, CB_GETCURSEL, 0, 0);
        return selected < 0 ? JackKind::None : JackKind(SendMessageW(box, CB_GETITEMDATA, WPARAM(selected), 0));
    }

    int IndexOf(int list, JackKind kind)
    {
        HWND page = PageWindow();
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
        HWND box = GetDlgItem(page, list);
        for (LRESULT i = 0; i < SendMessageW(box, CB_GETCOUNT, 0, 0); ++i) {
            if (JackKind(SendMessageW(box, CB_GETITEMDATA, WPARAM(i), 0)) == kind) {
                return int(i);
            }
        }
        return -1;
    }

    // Opens the list with a click and clicks the kind's row, as a user does; greyed rows refuse the click.
    void Choose(int list, JackKind kind, LONGLONG settleMs = 2000)
    {
        const int index = IndexOf(list, kind);
        ASSERT_GE(index, 0);
        h.Click(list);
        ClickRow(list, index);
        h.Wait(settleMs);
    }

    // A click on a row of the list that is dropped.
    void ClickRow(int list, int index)
    {
        HWND page = PageWindow();
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"user.exe" }));
        HWND box = GetDlgItem(page, list);
        COMBOBOXINFO info { .cbSize = sizeof info };
        SendMessageW(box, CB_GETCOMBOBOXINFO, 0, LPARAM(&info));
        ASSERT_NE(info.hwndList, nullptr);
        RECT rows {};
        GetWindowRect(info.hwndList, &rows);
        const LONG height = LONG(SendMessageW(box, CB_GETITEMHEIGHT, 0, 0));
        h.Ui().Input().Click({ rows.left + 20, rows.top + 1 + index * height + height / 2 });
    }

    // Selects the kind's entry and tells the page, as a list does for a key the widget lets through.
    void Force(int list, JackKind kind)
    {
        const int index = IndexOf(list, kind);
        HWND page = PageWindow();
        {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"user.exe" }));
            HWND box = GetDlgItem(page, list);
            SendMessageW(box, CB_SETCURSEL, WPARAM(index), 0);
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(list, CBN_SELCHANGE), LPARAM(box));
        }
        h.Wait(2000);
    }

    std::vector<ULONG> Sent(ULONG code)
    {
        std::vector<ULONG> words;
        for (const sim::ScriptedRequest& r : h.Sent(code)) {
            words.push_back(WordOf(r.input));
        }
        return words;
    }

    // The console connects again: the main window reads the jack state once more.
    void Reconnect()
    {
        HWND window = h.Window();
        {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"session.exe" }));
            SendMessageW(window, WM_WTSSESSION_CHANGE, 1, 0);
        }
        h.Wait(100);
    }

    void Plug(UCHAR node)
    {
        sim::HdaController& hda = h.Machine().Ctx().Service<sim::HdaController>();
        hda.CodecAt(hda.CodecAddresses().at(0))->SetPresence(node, true);
        h.Wait(1000);
    }

    bool Dropped(int list)
    {
        HWND page = PageWindow();
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
        return SendMessageW(GetDlgItem(page, list), CB_GETDROPPEDSTATE, 0, 0) != FALSE;
    }

    bool MainEnabled()
    {
        HWND window = h.Window();
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
        return IsWindowEnabled(window) != FALSE;
    }

    PageHarness h;
    HookedPages pages;
    bool started = false;
};

const std::vector<std::u16string> kPortAKinds = { u"Headphones", u"Front Speakers", u"Center Speaker", u"Rear Speakers", u"Line In" };
const std::vector<std::u16string> kAllSix = { u"Headphones", u"Microphone", u"Front Speakers", u"Center Speaker",
                                               u"Rear Speakers", u"Line In" };

// The offered-kinds word decides each list: the driver link's word when the query is refused, line out on
// port A only, a single kind in a greyed list, and port C moved up when port B offers nothing.
TEST(JackPage, OfferedKindsFillTheLists)
{
    struct Case {
        const char* what;
        std::optional<ULONG> offered;
        std::vector<std::u16string> a, b, c;
        bool aEnabled;
    };
    const Case cases[] = {
        { "query refused: the link's first word", std::nullopt, kPortAKinds, kAllSix, kAllSix, true },
        { "every bit: line out only on port A", 0x7F7F7F00,
          { u"Headphones", u"Microphone", u"Front Speakers", u"Center Speaker", u"Rear Speakers", u"Line In", u"Line Out" },
          kAllSix, kAllSix, true },
        { "one kind on port A", 0x01210200, { u"Headphones" }, { u"Microphone", u"Line In" }, { u"Microphone" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JackPage p({ .offered = c.offered });
        ASSERT_TRUE(p.started);
        EXPECT_EQ(p.Entries(IDC_JACK_LIST_A), c.a);
        EXPECT_EQ(p.Entries(IDC_JACK_LIST_B), c.b);
        EXPECT_EQ(p.Entries(IDC_JACK_LIST_C), c.c);
        EXPECT_EQ(p.h.Control(IDC_JACK_LIST_A).enabled, c.aEnabled);
        EXPECT_EQ(p.Page().OfferedKinds(), c.offered.value_or(CConfig::kDefaultOffered));
        if (!c.offered) {
            EXPECT_FALSE(p.h.DebugOutput().empty());
        }
        if (!c.aEnabled) {
            p.Call([](CConfig& page) { page.OpenPortAList(); });    // a plug still opens it
            EXPECT_TRUE(p.h.Control(IDC_JACK_LIST_A).enabled);
            EXPECT_TRUE(p.Dropped(IDC_JACK_LIST_A));
        }
    }
}

TEST(JackPage, PortCTakesTheRowOfAnEmptyPortB)
{
    JackPage p({ .offered = 0x3F003E00 });
    ASSERT_TRUE(p.started);
    EXPECT_TRUE(p.Entries(IDC_JACK_LIST_B).empty());
    const std::pair<int, int> moved[] = { { IDC_JACK_LIST_B, IDC_JACK_LIST_C }, { IDC_JACK_PICTURE_B, IDC_JACK_PICTURE_C },
                                          { IDC_JACK_LABEL_B, IDC_JACK_LABEL_C } };
    for (const auto& [b, c] : moved) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(p.h.Control(b).visible);
        EXPECT_TRUE(p.h.Control(c).visible);
        EXPECT_EQ(p.h.Control(c).screen.left, p.h.Control(b).screen.left);
        EXPECT_EQ(p.h.Control(c).screen.top, p.h.Control(b).screen.top);
    }
    EXPECT_GT(p.h.Control(IDC_JACK_SENT_C).screen.top, p.h.Control(IDC_JACK_SENT_B).screen.top);   // stays put
    EXPECT_EQ(p.Entries(IDC_JACK_LIST_C), kAllSix);
    p.h.SavePng(p.h.Window(), "jack_page_two_ports.png");
}

// The two-jack notebook's word: ports A and B keep their rows, port C offers nothing and shows no row.
TEST(JackPage, AnEmptyPortCShowsNoRow)
{
    JackPage p({ .offered = 0x00272300 });
    ASSERT_TRUE(p.started);
    EXPECT_EQ(p.Entries(IDC_JACK_LIST_A), (std::vector<std::u16string> { u"Headphones", u"Microphone", u"Line In" }));
    EXPECT_EQ(p.Entries(IDC_JACK_LIST_B),
              (std::vector<std::u16string> { u"Headphones", u"Microphone", u"Front Speakers", u"Line In" }));
    EXPECT_TRUE(p.Entries(IDC_JACK_LIST_C).empty());
    for (int id : { IDC_JACK_LIST_C, IDC_JACK_PICTURE_C, IDC_JACK_LABEL_C }) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(p.h.Control(id).visible);
    }
    for (int id : { IDC_JACK_LIST_A, IDC_JACK_LIST_B, IDC_JACK_PICTURE_B, IDC_JACK_LABEL_B }) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(p.h.Control(id).visible);
    }
    p.Call([](CConfig& page) { page.RefreshTexts(); });          // a language change fills the lists again
    EXPECT_FALSE(p.h.Control(IDC_JACK_LIST_C).visible);
    EXPECT_TRUE(p.h.Control(IDC_JACK_LIST_B).visible);
}

// A port byte with exactly one kind bit selects that kind; two bits, none, bit 7 or a kind the list lacks
// keep what the list showed.
TEST(JackPage, ConfigurationBytesSelectTheKinds)
{
    struct Case {
        const char* what;
        ULONG word;
        JackKind a, b, c;
    };
    constexpr ULONG kFrontEverywhere = 0x04040400;
    const Case cases[] = {
        { "one bit each", 0x20010200, JackKind::Headphones, JackKind::Microphone, JackKind::LineIn },
        { "two bits, none, bit 7", 0x80000300, JackKind::Front, JackKind::Front, JackKind::Front },
        { "line out: only port A lists it", 0x40404000, JackKind::LineOut, JackKind::Front, JackKind::Front },
        { "center and rear", 0x10080800, JackKind::Center, JackKind::Center, JackKind::Rear },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JackPage p({ .offered = 0x7F7F7F00, .jackConfig = kFrontEverywhere });
        ASSERT_TRUE(p.started);
        for (int list : kLists) {
            EXPECT_EQ(p.Shown(list), JackKind::Front) << list;
        }
        p.h.ScriptWord(IOCTL_ECHOMERE_GET_JACK_CONFIG, c.word);
        p.Reconnect();
        EXPECT_EQ(p.Shown(IDC_JACK_LIST_A), c.a);
        EXPECT_EQ(p.Shown(IDC_JACK_LIST_B), c.b);
        EXPECT_EQ(p.Shown(IDC_JACK_LIST_C), c.c);
    }
}

// The colour codes 3, 4, 5 and 9 choose the jack pictures; any other code keeps the port's picture.
TEST(JackPage, JackColoursChooseThePictures)
{
    struct Case {
        ULONG colours;
        UINT a, b, c;
    };
    const Case cases[] = {
        { 0x09050300, IDB_JACK_BLUE, IDB_JACK_PINK, IDB_JACK_PINK },
        { 0x00000400, IDB_JACK_GREEN, IDB_JACK_BLUE, IDB_JACK_PINK },
        { 0x0F040000, IDB_JACK_GREEN, IDB_JACK_GREEN, IDB_JACK_PINK },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colours);
        JackPage p({ .colours = c.colours });
        ASSERT_TRUE(p.started);
        EXPECT_EQ(p.Page().PictureShown(Port::A), c.a);
        EXPECT_EQ(p.Page().PictureShown(Port::B), c.b);
        EXPECT_EQ(p.Page().PictureShown(Port::C), c.c);
    }
}

// The jack page behind the voice page, whose text runs where port B's picture sits: the picture's keyed-out
// corners show the jack page's own background once its tab is chosen, not the page that was shown before.
TEST(JackPage, PicturesShowThePageBehindThemAfterATabChange)
{
    JackPage p({ .scripted = false, .offered = 0x00272300, .mask = 0x1811 });
    ASSERT_TRUE(p.started);
    const HWND page = p.PageWindow();
    const COLORREF background = p.h.Pixel(page, 4, 4);
    for (int id : { IDC_JACK_PICTURE_A, IDC_JACK_PICTURE_B }) {
        SCOPED_TRACE(id);
        const HWND picture = GetDlgItem(page, id);
        ASSERT_NE(picture, nullptr);
        RECT client {};
        GetClientRect(picture, &client);
        for (int y = 0; y < client.bottom; ++y) {
            for (int x : { 0, 1, int(client.right) - 2, int(client.right) - 1 }) {
                ASSERT_EQ(p.h.Pixel(picture, x, y), background) << x << "," << y;
            }
        }
    }
}

// What the choices send, in order, and where claims refuse one: the port goes back to its entry, nothing
// is sent, and the entry's own kind is claimed again.
TEST(JackPage, ChoicesSendTheirWordsUnlessAClaimRefusesThem)
{
    struct Choice {
        int list;
        JackKind kind;
    };
    struct Case {
        const char* what;
        std::vector<Choice> choices;
        std::vector<ULONG> sent;
        JackKind finalC;
        std::vector<std::pair<Claim, bool>> claims;
    };
    const Case cases[] = {
        { "front speakers on port A go out as its line-out bit", { { IDC_JACK_LIST_A, JackKind::Front } }, { 0x4000 },
          JackKind::Headphones, { { Claim::Front, true } } },
        { "line out and rear speakers on port A", { { IDC_JACK_LIST_A, JackKind::LineOut }, { IDC_JACK_LIST_A, JackKind::Rear } },
          { 0x4000, 0x1000 }, JackKind::Headphones, { { Claim::Rear, true }, { Claim::LineIn, false } } },
        { "center on B, then refused on C", { { IDC_JACK_LIST_B, JackKind::Center }, { IDC_JACK_LIST_C, JackKind::Center } },
          { 0x80000 }, JackKind::Headphones, { { Claim::Center, true }, { Claim::Headphones, true } } },
        { "headphones on A claim nothing; on B they do", { { IDC_JACK_LIST_A, JackKind::Headphones },
          { IDC_JACK_LIST_B, JackKind::Headphones }, { IDC_JACK_LIST_C, JackKind::Rear } },
          { 0x200, 0x20000, 0x10000000 }, JackKind::Rear, { { Claim::Headphones, true }, { Claim::Rear, true } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Port A shows Line In, port B Microphone, port C Headphones.
        JackPage p({ .offered = 0x3F3F7E00, .jackConfig = 0x02012000 });
        ASSERT_TRUE(p.started);
        for (const Choice& choice : c.choices) {
            p.Force(choice.list, choice.kind);
        }
        EXPECT_EQ(p.Sent(IOCTL_ECHOMERE_SET_JACK_CONFIG), c.sent);
        EXPECT_EQ(p.Shown(IDC_JACK_LIST_C), c.finalC);
        for (const auto& [claim, held] : c.claims) {
            EXPECT_EQ(p.Page().Claimed(claim), held) << int(claim);
        }
    }
}

// A claimed kind is greyed in the other lists and the list refuses the click; the port's own entry stays
// usable. Console reconnects clear every claim but line in's; Reset clears them all.
TEST(JackPage, ClaimsGreyTheOtherListsUntilTheStateIsReadAgain)
{
    JackPage p({ .offered = 0x3F3F3E00, .jackConfig = 0x20012000 });
    ASSERT_TRUE(p.started);
    p.Choose(IDC_JACK_LIST_B, JackKind::Center);
    EXPECT_EQ(p.Sent(IOCTL_ECHOMERE_SET_JACK_CONFIG), std::vector<ULONG>({ 0x80000 }));
    EXPECT_FALSE(p.Page().IsJackTypeAllowed(DWORD_PTR(JackKind::Center)));
    EXPECT_TRUE(p.Page().IsJackTypeAllowed(DWORD_PTR(JackKind::Front)));     // never greyed
    p.Choose(IDC_JACK_LIST_C, JackKind::Center, 200);
    p.h.Ui().Input().Press(VK_ESCAPE);
    p.h.Wait(200);
    EXPECT_EQ(p.Shown(IDC_JACK_LIST_C), JackKind::LineIn);
    EXPECT_EQ(p.Sent(IOCTL_ECHOMERE_SET_JACK_CONFIG).size(), 1u);

    // Port C went back to line in when Center was forced on it: line in is claimed again.
    p.Force(IDC_JACK_LIST_C, JackKind::Center);
    EXPECT_TRUE(p.Page().Claimed(Claim::LineIn));
    p.Reconnect();
    EXPECT_FALSE(p.Page().Claimed(Claim::Center));
    EXPECT_TRUE(p.Page().Claimed(Claim::LineIn));
    p.h.Click(IDC_JACK_RESET);
    p.h.Wait(2000);
    EXPECT_FALSE(p.Page().Claimed(Claim::LineIn));
    EXPECT_EQ(p.Sent(IOCTL_ECHOMERE_SET_JACK_CONFIG).size(), 1u);
}

// Microphone on port A opens the microphone test only when the driver took it; line in on port A makes
// Line In the recording source.
TEST(JackPage, PortAMicrophoneOpensTheTestOnlyWhenTheDriverTookIt)
{
    for (bool refused : { false, true }) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        JackPage p({ .offered = 0x3F3F3F00 });
        ASSERT_TRUE(p.started);
        if (refused) {
            p.h.ScriptFailure(IOCTL_ECHOMERE_SET_JACK_CONFIG);
        }
        const size_t logged = p.h.DebugOutput().size();
        sim::DialogScripts& scripts = p.h.Ui().Scripts();
        scripts.When(CMicTestDlg::IDD, [&](HWND d) { p.h.Ui().ClickControl(d, IDCANCEL); });
        p.Choose(IDC_JACK_LIST_A, JackKind::Microphone);
        EXPECT_EQ(p.Sent(IOCTL_ECHOMERE_SET_JACK_CONFIG), std::vector<ULONG>({ 0x100 }));
        EXPECT_EQ(scripts.Opens(CMicTestDlg::IDD), refused ? 0u : 1u);
        EXPECT_EQ(p.Shown(IDC_JACK_LIST_A), JackKind::Microphone);          // kept even when refused
        EXPECT_EQ(p.h.DebugOutput().size() > logged, refused);
        EXPECT_EQ(p.h.Control(IDC_JACK_SENT_A).visible, true);
    }
}

TEST(JackPage, PortALineInBecomesTheRecordingSource)
{
    JackPage p({ .scripted = false, .windows = sim::WindowsRelease::Xp, .offered = 0x3F3F3E00 });
    ASSERT_TRUE(p.started);
    p.Choose(IDC_JACK_LIST_A, JackKind::LineIn);
    ASSERT_EQ(p.h.Requests(IOCTL_ECHOMERE_SET_JACK_CONFIG).size(), 1u);
    EXPECT_EQ(p.h.Requests(IOCTL_ECHOMERE_SET_JACK_CONFIG)[0].status, STATUS_SUCCESS);
    bool lineIn = false;
    {
        sim::ProcessScope scope(p.h.Machine().Processes().Create({ .imageName = u"mixer.exe" }));
        for (const auto& [name, value] : orv::test::RecordingSelector()) {
                lineIn |= name == u"Line In" && value == 1;
        }
    }
    EXPECT_TRUE(lineIn);
}

// Port C's microphone and line in go through the progress window: the main window is disabled until the
// worker has the driver's answer; the driver takes the choice; the line-in run's busy sends are refused
// by this driver and logged. Other kinds are sent at once.
TEST(JackPage, PortCMicrophoneAndLineInRunThroughTheProgressWindow)
{
    struct Case {
        JackKind kind;
        BYTE portCByte;
        size_t loggedBusy;
    };
    for (const Case& c : { Case { JackKind::Microphone, 0x01, 0 }, Case { JackKind::LineIn, 0x20, 2 } }) {
        SCOPED_TRACE(int(c.kind));
        JackPage p({ .scripted = false, .offered = 0x3F3F3E00 });
        ASSERT_TRUE(p.started);
        p.Choose(IDC_JACK_LIST_C, c.kind, 300);
        EXPECT_FALSE(p.MainEnabled());
        ASSERT_NE(p.Page().Progress(), nullptr);
        p.h.Wait(3000);
        EXPECT_TRUE(p.MainEnabled());
        EXPECT_FALSE(p.h.Control(IDC_JACK_SENT_C).visible);
        const auto sets = p.h.Requests(IOCTL_ECHOMERE_SET_JACK_CONFIG);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].status, STATUS_SUCCESS);
        EXPECT_EQ(p.h.Requests(IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY).size(), c.loggedBusy);
        p.Reconnect();
        EXPECT_EQ(p.Shown(IDC_JACK_LIST_C), c.kind);
        EXPECT_EQ(p.h.Main()->Link().JackConfig, ULONG(c.portCByte) << 24);
    }
}

// The road of one plug: port B's list opens; a plug into port A meanwhile waits until the user answered,
// whether by a new choice (sent after the settle), by clicking the entry already shown, or by dismissing
// the list.
TEST(JackPage, APlugOpensItsListAndHoldsTheNextUntilTheUserAnswers)
{
    enum class Answer { NewKind, SameKind, Dismiss };
    for (Answer answer : { Answer::NewKind, Answer::SameKind, Answer::Dismiss }) {
        SCOPED_TRACE(int(answer));
        JackPage p({ .scripted = false, .offered = 0x3F3F3E00 });
        ASSERT_TRUE(p.started);
        ASSERT_TRUE(p.h.SelectTab(u"Settings"));
        EXPECT_EQ(p.Shown(IDC_JACK_LIST_B), JackKind::Microphone);   // the notebook's port B default
        p.Plug(kPortBNode);
        EXPECT_TRUE(p.Dropped(IDC_JACK_LIST_B));
        EXPECT_TRUE(p.h.Main()->Held());
        if (answer == Answer::NewKind) {
            p.h.SavePng(p.h.Window(), "jack_page_port_b_open.png");
        }
        p.Plug(kPortANode);
        EXPECT_FALSE(p.Dropped(IDC_JACK_LIST_A));
        EXPECT_EQ(p.h.Main()->EventQueue().size(), 1u);
        if (answer == Answer::Dismiss) {
            p.h.Ui().Input().Press(VK_ESCAPE);
            p.h.Wait(100);
        } else {
            const JackKind kind = answer == Answer::NewKind ? JackKind::LineIn : JackKind::Microphone;
            p.ClickRow(IDC_JACK_LIST_B, p.IndexOf(IDC_JACK_LIST_B, kind));
            if (answer == Answer::NewKind) {
                p.h.Wait(1000);
                EXPECT_FALSE(p.Dropped(IDC_JACK_LIST_A));    // the driver is still settling
            }
            p.h.Wait(1000);
            EXPECT_EQ(p.Shown(IDC_JACK_LIST_B), kind);
        }
        const auto sets = p.h.Requests(IOCTL_ECHOMERE_SET_JACK_CONFIG);
        ASSERT_EQ(sets.size(), answer == Answer::NewKind ? 1u : 0u);
        if (!sets.empty()) {
            EXPECT_EQ(p.h.Main()->Link().JackConfig, 0x200000u);
            EXPECT_EQ(sets[0].status, STATUS_SUCCESS);
        }
        EXPECT_TRUE(p.Dropped(IDC_JACK_LIST_A));
        EXPECT_TRUE(p.h.Main()->Held());
        p.h.Ui().Input().Press(VK_ESCAPE);
        p.h.Wait(100);
        EXPECT_FALSE(p.h.Main()->Held());
        EXPECT_FALSE(p.Dropped(IDC_JACK_LIST_A));
        // The driver keeps what was chosen: read again, port B is what the user left it as.
        p.Reconnect();
        EXPECT_EQ(orv::PortByte(p.h.Main()->Link().JackConfigAnswer, Port::B), answer == Answer::NewKind ? 0x20 : 0x01);
    }
}

// Reset and the pop-up box: the driver's request, the state read again, and the autostart that follows the
// pop-up (on: the command forced in and the box greyed).
TEST(JackPage, ResetAndThePopupBoxSwitchTheAutostartWithThePopup)
{
    struct Case {
        const char* what;
        int control;
        ULONG wordAfter;
        std::vector<ULONG> hideSent;
        bool popupBox;
        bool autostart;
    };
    const Case cases[] = {
        { "Reset, pop-up on", IDC_JACK_RESET, 0, {}, false, true },
        { "Reset, pop-up off", IDC_JACK_RESET, kPopupOff, {}, true, false },
        { "box cleared: pop-up on", IDC_JACK_POPUP_OFF, 0, { 0 }, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JackPage p({ .resetDefaults = kPopupOff });
        ASSERT_TRUE(p.started);
        EXPECT_TRUE(p.h.Checked(IDC_JACK_POPUP_OFF));
        EXPECT_TRUE(p.h.Control(IDC_TASKBAR_ICON_BOX).enabled);
        const size_t readsBefore = p.h.Sent(IOCTL_ECHOMERE_GET_JACK_CONFIG).size();
        p.h.ScriptWord(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING, c.wordAfter);
        p.h.Click(c.control);
        p.h.Wait(2000);
        EXPECT_EQ(p.Sent(IOCTL_ECHOMERE_HIDE_JACK_CONFIG), c.hideSent);
        if (c.control == IDC_JACK_RESET) {
            EXPECT_EQ(p.Sent(IOCTL_ECHOMERE_RESET_JACK_CONFIG), std::vector<ULONG>({ 0 }));
            EXPECT_EQ(p.h.Sent(IOCTL_ECHOMERE_RESET_JACK_CONFIG)[0].input.size(), 4u);
        }
        EXPECT_EQ(p.h.Sent(IOCTL_ECHOMERE_GET_JACK_CONFIG).size(), readsBefore + 1);
        EXPECT_EQ(p.h.Checked(IDC_JACK_POPUP_OFF), c.popupBox);
        EXPECT_EQ(p.h.Checked(IDC_TASKBAR_ICON_BOX), c.autostart);
        EXPECT_EQ(p.h.Control(IDC_TASKBAR_ICON_BOX).enabled, !c.autostart);
    }
}

// A refused Reset reads nothing again but still tells the information page the pop-up state it knows.
TEST(JackPage, ARefusedResetIsLoggedAndReadsNothing)
{
    JackPage p({ .resetDefaults = 0 });
    ASSERT_TRUE(p.started);
    p.h.ScriptFailure(IOCTL_ECHOMERE_RESET_JACK_CONFIG);
    const size_t readsBefore = p.h.Sent(IOCTL_ECHOMERE_GET_JACK_CONFIG).size();
    p.h.Click(IDC_JACK_RESET);
    EXPECT_EQ(p.h.Sent(IOCTL_ECHOMERE_GET_JACK_CONFIG).size(), readsBefore);
    EXPECT_FALSE(p.h.DebugOutput().empty());
    EXPECT_TRUE(p.h.Checked(IDC_TASKBAR_ICON_BOX));
    EXPECT_FALSE(p.h.Control(IDC_TASKBAR_ICON_BOX).enabled);
}

// The ports' names come from the maker's registry labels where it gave them, and come back after a
// language change with the lists' choices and the jacks' colour pictures; the Reset button's tip and its
// page font.
TEST(JackPage, NamesTextsTooltipAndFont)
{
    JackPage p({ .offered = 0x3F3F3E00, .jackConfig = 0x10010400, .colours = 0x03090400, .more = [](sim::Machine& m) {
        m.Registry().PutKey(kAudioConfig);
        m.Registry().PutValue(kAudioConfig, u"PortALabel", REG_SZ, Text(u"Rear jack"));
        m.Registry().PutValue(kAudioConfig, u"PortCLabel", REG_SZ, Text(u"Side jack"));
        orv::test::PlaceTestLanguage(m);
    } });
    ASSERT_TRUE(p.started);
    EXPECT_EQ(p.h.Text(IDC_JACK_LABEL_A), u"Rear jack");
    EXPECT_EQ(p.h.Text(IDC_JACK_LABEL_B), u"Port B");
    EXPECT_EQ(p.h.Text(IDC_JACK_LABEL_C), u"Side jack");
    EXPECT_EQ(p.h.Text(IDC_JACK_RESET), u"Reset");
    EXPECT_EQ(p.h.Text(IDC_JACK_POPUP_OFF), u"Disable jack configuration pop-up");
    EXPECT_EQ(p.h.Tooltips(p.PageWindow()),
              (std::vector<std::pair<int, std::u16string>> { { IDC_JACK_RESET, u"Reset to default" } }));
    p.h.SavePng(p.h.Window(), "jack_page.png");

    p.Call([](CConfig& page) {
        static_cast<HookedConfig&>(page).Main().Resources().Load(orv::test::kTestLanguage);
        page.RefreshTexts();
    });
    EXPECT_EQ(p.h.Text(IDC_JACK_LABEL_A), u"Rear jack");
    EXPECT_EQ(p.h.Text(IDC_JACK_LABEL_B), u"Anschluss B");
    EXPECT_EQ(p.Entries(IDC_JACK_LIST_B)[1], u"Mikrofon");
    EXPECT_EQ(p.Shown(IDC_JACK_LIST_A), JackKind::Front);
    EXPECT_EQ(p.Shown(IDC_JACK_LIST_B), JackKind::Microphone);
    EXPECT_EQ(p.Shown(IDC_JACK_LIST_C), JackKind::Rear);
    EXPECT_EQ(p.Page().PictureShown(Port::B), IDB_JACK_PINK);          // the driver's colour, not the default
    EXPECT_EQ(p.Page().PictureShown(Port::C), IDB_JACK_BLUE);
    EXPECT_EQ(p.h.Tooltips(p.PageWindow()),
              (std::vector<std::pair<int, std::u16string>> { { IDC_JACK_RESET, u"Auf Standard zuruecksetzen" } }));

    // The main window makes its page font (as for a Chinese library) and hands it to the Reset button.
    p.Call([](CConfig& page) { static_cast<HookedConfig&>(page).Main().CreatePageFont(); });
    HWND reset = GetDlgItem(p.PageWindow(), IDC_JACK_RESET);
    sim::ProcessScope scope(p.h.Machine().Processes().Create({ .imageName = u"reader.exe" }));
    CFont* font = p.h.Main()->PageFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(HGDIOBJ(SendMessageW(reset, WM_GETFONT, 0, 0)), font->m_hObject);
}

}  // namespace
