// Another program drives the control panel by window messages on the kind-1 notebook: it finds the window of
// class "Orvenza", cycles and sets the equalizer preset, asks and switches beam forming, opens and closes
// the panel, and reads the answers the panel posts to its own window.
#include "panel_notebook.h"

#include <atomic>

#include "machine/testing/reply_window.h"
#include "private_codes.h"

namespace {

using namespace panel_test;

// Bits of the feature mask that decide which pages the panel has. Requests for an absent page are
// covered by a test of their own.
constexpr ULONG kMicPage = 0x8;
constexpr ULONG kEqPage = 0x1000;

// Adds a second program to the notebook. Tell speaks as that program, its window collects the
// replies, and the tests take them from remote. The panel, the remote program and the probe are
// thus three separate processes.
struct RemoteNotebook : PanelNotebook {
    // The equalizer word goes in with the settings of the base class, so it is already stored when
    // the panel reads its starting preset.
    explicit RemoteNotebook(ULONG mask, ULONG eqProfile = 0) : PanelNotebook(mask, 0x0409, { { u"OVEQProfile", eqProfile } })
    {
        // The program's code uses the member itself through this pointer, so the fixture must stay
        // in place while the process runs.
        sim::ReplyWindow* program = &remote;
        EXPECT_TRUE(remoteProcess.Start([program] { return program->Main(); }));
        // Lets the program create its window; before that there is no handle to give as a reply
        // address.
        Wait(10);
    }
    // Finds the panel by its class, as another program does, and posts to it.
    void Tell(UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        {
            // The scope closes before the wait, so time does not advance while the test still acts
            // as the remote program.
            sim::ProcessScope scope(remoteProcess);
            HWND panel = FindWindowW(u"Orvenza", nullptr);
            ASSERT_NE(panel, nullptr);
            PostMessageW(panel, message, wParam, lParam);
        }
        // Time for the panel to handle the message and for its answer to arrive, so callers can
        // take the reply at once.
        Wait(50);
    }
    // Read at each call and not stored, because the window exists only after the remote program
    // has run.
    WPARAM ReplyWindow() { return reinterpret_cast<WPARAM>(HWND(remote.window)); }
    ULONG StoredProfile()
    {
        const std::optional<sim::RegistryValue> value = OemValue(u"OVEQProfile");
        // Joins the two low bytes, low byte first. A missing value or one of the wrong size gives
        // 0xDEAD, which no test expects, so it cannot pass for a preset.
        return value && value->data.size() == 4 ? ULONG(value->data[0]) | ULONG(value->data[1]) << 8 : 0xDEAD;
    }

    sim::ReplyWindow remote;  // a program of its own, collecting what the panel posts to it
    sim::Process& remoteProcess = machine.Processes().Create({ .imageName = u"C:\\Tools\\remote.exe" });
};

TEST(PanelRemoteControl, PresetsAndBeamFormingAnswerTheCallersWindow)
{
    // One message and all its expected effects: the replies, the logged calls in their order, and
    // the stored word. An empty list demands that nothing happened.
    struct Step {
        const char* what;
        UINT message;
        WPARAM wParam;
        // The set messages carry their value in wParam, so the reply window moves to lParam. Cycle
        // and query have no value and take the window in wParam.
        bool replyInLParam;
        bool reply;                              // the reply window given, else 0
        std::vector<std::pair<UINT, WPARAM>> replies;
        std::vector<std::string> calls;
        ULONG profile;                           // the driver's stored word afterwards
    };
    using orv::WM_PANEL_CYCLE_EQ, orv::WM_PANEL_EQ_CHANGED, orv::WM_PANEL_SET_EQ, orv::WM_PANEL_RESULT;
    using orv::WM_PANEL_QUERY_BEAMFORMING, orv::WM_PANEL_BEAMFORMING_STATE, orv::WM_PANEL_SET_BEAMFORMING;
    // The rows run in order on one panel, each from the state the last one left. A message index
    // is not the preset number: index 3 applies preset 4 and stores 0x44, while index 4 applies
    // preset 3 and stores 0x33. Setting an index does not move the cycle: it last stood at 0, so
    // after index 2 is set the next cycle answers 1.
    const Step steps[] = {
        { "the first cycle from the driver's 0x22", WM_PANEL_CYCLE_EQ, 0, false, true, { { WM_PANEL_EQ_CHANGED, 3 } },
          { "eq.clear", "eq.apply 4 -1", "eq.update" }, 0x44 },
        { "to index 4", WM_PANEL_CYCLE_EQ, 0, false, true, { { WM_PANEL_EQ_CHANGED, 4 } },
          { "eq.clear", "eq.apply 3 -1", "eq.update" }, 0x33 },
        { "round to 0: Off, nothing cleared", WM_PANEL_CYCLE_EQ, 0, false, true, { { WM_PANEL_EQ_CHANGED, 0 } },
          { "eq.apply 0 -1", "eq.update" }, 0x00 },
        { "an index out of range", WM_PANEL_SET_EQ, 5, true, true, { { WM_PANEL_RESULT, 1 } }, {}, 0x00 },
        { "set index 2", WM_PANEL_SET_EQ, 2, true, true, { { WM_PANEL_RESULT, 0 } },
          { "eq.clear", "eq.apply 2 -1", "eq.update" }, 0x22 },
        { "the cycle goes on from its own index", WM_PANEL_CYCLE_EQ, 0, false, true, { { WM_PANEL_EQ_CHANGED, 1 } },
          { "eq.clear", "eq.apply 1 -1", "eq.update" }, 0x11 },
        { "no reply window", WM_PANEL_CYCLE_EQ, 0, false, false, {}, { "eq.clear", "eq.apply 2 -1", "eq.update" }, 0x22 },
        { "set without a reply window", WM_PANEL_SET_EQ, 4, true, false, {}, { "eq.clear", "eq.apply 3 -1", "eq.update" }, 0x33 },
        { "beam forming off", WM_PANEL_QUERY_BEAMFORMING, 0, false, true, { { WM_PANEL_BEAMFORMING_STATE, 0 } }, {}, 0x33 },
        { "switched on", WM_PANEL_SET_BEAMFORMING, 1, true, true, { { WM_PANEL_RESULT, 0 } }, { "mic.set 1" }, 0x33 },
        { "now on", WM_PANEL_QUERY_BEAMFORMING, 0, false, true, { { WM_PANEL_BEAMFORMING_STATE, 1 } }, {}, 0x33 },
    };
    RemoteNotebook m(kMicPage | kEqPage, 0x22);
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start();
    // Start-up makes calls of its own. Taking them here empties the log, so the first row sees
    // just its own.
    m.log.Take();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const WPARAM reply = s.reply ? m.ReplyWindow() : 0;
        if (s.replyInLParam) {
            m.Tell(s.message, s.wParam, LPARAM(reply));
        } else {
            m.Tell(s.message, reply);
        }
        // Take also empties the collection, so a late or surplus reply shows up as a mismatch in
        // the following row.
        EXPECT_EQ(m.remote.Take(), s.replies);
        EXPECT_EQ(m.log.Take(), s.calls);
        EXPECT_EQ(m.StoredProfile(), s.profile);
    }

    // A refused switch answers failure and leaves the page's state.
    m.pages.refuseBeamForming = true;
    m.Tell(orv::WM_PANEL_SET_BEAMFORMING, 0, LPARAM(m.ReplyWindow()));
    EXPECT_EQ(m.remote.Take(), (std::vector<std::pair<UINT, WPARAM>> { { orv::WM_PANEL_RESULT, 1 } }));
    // The answer must still be 1, the state from before the refused request to switch off.
    m.Tell(orv::WM_PANEL_QUERY_BEAMFORMING, m.ReplyWindow());
    EXPECT_EQ(m.remote.Take(), (std::vector<std::pair<UINT, WPARAM>> { { orv::WM_PANEL_BEAMFORMING_STATE, 1 } }));

    // A reply window that is gone gets nothing; the panel goes on.
    HWND gone = nullptr;
    {
        sim::ProcessScope scope(m.probe);
        // Creating a window and destroying it gives a handle that was once real but no longer
        // names a window.
        gone = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        DestroyWindow(gone);
    }
    m.Tell(orv::WM_PANEL_CYCLE_EQ, reinterpret_cast<WPARAM>(gone));
    m.log.Take();
    // The last cycle in the table stood at 2. The one with the dead reply window moved it to 3
    // although nobody was told, so this one answers 4.
    m.Tell(orv::WM_PANEL_CYCLE_EQ, m.ReplyWindow());
    EXPECT_EQ(m.remote.Take(), (std::vector<std::pair<UINT, WPARAM>> { { orv::WM_PANEL_EQ_CHANGED, 4 } }));
    m.Exit(panel);
}

// The table holds 0x00, 0x11, 0x22, 0x33 and 0x44. The word 0x55 matches none of them, so the
// cycle starts as if from index 0; its first step gives index 1 and stores 0x11.
TEST(PanelRemoteControl, AWordOutsideTheTableStartsTheCycleAtIndex1)
{
    RemoteNotebook m(kEqPage, 0x55);             // as the EQNormal key leaves it
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start();
    m.log.Take();
    m.Tell(orv::WM_PANEL_CYCLE_EQ, m.ReplyWindow());
    EXPECT_EQ(m.remote.Take(), (std::vector<std::pair<UINT, WPARAM>> { { orv::WM_PANEL_EQ_CHANGED, 1 } }));
    EXPECT_EQ(m.StoredProfile(), 0x11u);
    m.Exit(panel);
}

TEST(PanelRemoteControl, WithoutThePagesOnlyTheBeamFormingQueryAnswers)
{
    RemoteNotebook m(0x1);
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start();
    // Start-up may send the profile itself, so the test requires that this count stays the same,
    // not that it is zero.
    const size_t sent = m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel);
    m.Tell(orv::WM_PANEL_CYCLE_EQ, m.ReplyWindow());
    m.Tell(orv::WM_PANEL_SET_EQ, 1, LPARAM(m.ReplyWindow()));
    m.Tell(orv::WM_PANEL_SET_BEAMFORMING, 1, LPARAM(m.ReplyWindow()));
    // A request for a page that is absent gets no answer at all, not even a failure. A caller must
    // therefore not wait for one without a limit.
    EXPECT_TRUE(m.remote.Take().empty());
    m.Tell(orv::WM_PANEL_QUERY_BEAMFORMING, m.ReplyWindow());
    // The query does answer, but with the general result 1 for failure and not with a state, so
    // "off" and "not available" can be told apart.
    EXPECT_EQ(m.remote.Take(), (std::vector<std::pair<UINT, WPARAM>> { { orv::WM_PANEL_RESULT, 1 } }));
    EXPECT_EQ(m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel), sent);
    EXPECT_EQ(m.Requests(qhda::IOCTL_ECHOMERE_SET_BEAM_FORMING, panel), 0u);
    m.Exit(panel);
}

// Both messages must have the same effect. What decides about the Run value is whether the tray
// icon shows at the moment of closing.
TEST(PanelRemoteControl, BothCloseMessagesEndThePanelAndTakeItOutOfTheAutostartWhileItsIconShows)
{
    struct Case {
        const char* what;
        UINT message;
        bool hideIcon;
        bool runValueKept;
    };
    constexpr Case kCases[] = {
        { "WM_APP + 2200 with the icon", orv::WM_PANEL_CLOSE, false, false },
        { "WM_USER + 777 with the icon", orv::WM_PANEL_CLOSE_LEGACY, false, false },
        { "without the icon the autostart stays", orv::WM_PANEL_CLOSE, true, true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        RemoteNotebook m(kEqPage);
        ASSERT_TRUE(m.booted);
        const std::u16string value = u"\"C:\\Program Files\\Orvenza\\OrvPanel.exe\" -c";
        {
            // The value is written as the probe before the panel starts, and the scope ends here
            // so that Start runs outside it.
            sim::ProcessScope scope(m.probe);
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
            RegSetValueExW(key, u"OrvPanel", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
            RegCloseKey(key);
        }
        sim::Process& panel = m.Start();
        if (c.hideIcon) {
            // The icon is hidden by code run on the panel itself, because the call goes straight
            // to its main object.
            m.RunOnPanel([](CEchomereMain& main) { main.HideTrayIcon(); });
        }
        // The answered cycle proves that the panel is handling messages before it is told to
        // close, in the case with the hidden icon too.
        m.Tell(orv::WM_PANEL_CYCLE_EQ, m.ReplyWindow());
        EXPECT_EQ(m.remote.Take().size(), 1u);
        m.Tell(c.message, 0);
        ASSERT_TRUE(panel.WaitForExit(sim::Seconds(5)));
        EXPECT_EQ(panel.ExitCode(), 0u);
        // Stays in force to the end of the round, so both the registry check and the last window
        // search are made as the probe.
        sim::ProcessScope scope(m.probe);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
        // With no buffers given, the query tells just whether the value exists; its content is not
        // compared.
        EXPECT_EQ(RegQueryValueExW(key, u"OrvPanel", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS, c.runValueKept);
        RegCloseKey(key);
        EXPECT_EQ(FindWindowW(u"Orvenza", nullptr), nullptr);
    }
}

TEST(PanelRemoteControl, OpenShowsAHiddenPanelAsTheTrayMenuDoes)
{
    RemoteNotebook m(kEqPage);
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start();
    {
        sim::ProcessScope scope(m.probe);
        // The window is hidden from outside, so the panel's own close handling plays no part in
        // how it came to be hidden.
        ShowWindow(m.Window(), SW_HIDE);
    }
    m.Tell(orv::WM_PANEL_OPEN, 0);
    {
        sim::ProcessScope scope(m.probe);
        EXPECT_TRUE(IsWindowVisible(m.Window()));
    }
    m.Exit(panel);
}

}  // namespace
