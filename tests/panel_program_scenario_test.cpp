// OrvPanel.exe from the machine's catalog on a kind-1 notebook with QHDA64 (jack events, the query-remove
// handshake and port B's jack sense switched on): start-up and its modes, the road of one plug, the device
// disabled and enabled as the device manager does it, and the feature mask from OrvPanel.cfg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter/driver_entry.h"
#include "app/orv_panel_module.h"
#include "hdaudio/hda_controller.h"
#include "kernel/io_manager.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "user/core/process_table.h"
#include "user/core/winreg.h"
#include "user/files/file_system.h"
#include "user/gdi/gdi.h"
#include "user/window/notify_icon.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {

using namespace qhda;

// Native registry path of the device's class key. The constructor writes the driver's OEM settings
// below it, so the path must be the one this machine's driver reads.
constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
// Bits of the driver's Flags value. The constructor sets all three together, which gives 0x4 |
// 0x40 | 0x1000 = 0x1044.
constexpr ULONG kJackEvents = 1u << 2;
constexpr ULONG kRemoveHandshake = 1u << 6;
constexpr ULONG kPortBJackSense = 1u << 12;
constexpr UCHAR kPortB = 0x12;
// Command id the tests post as WM_COMMAND to end the panel. It works even with the icon shown,
// where WM_CLOSE merely hides the window.
constexpr UINT kTrayExit = 40014;
constexpr int kTaskbarIconBox = 3203;
constexpr WCHAR kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char16_t kPanelFolder[] = u"C:\\Program Files\\Orvenza";

// One complete machine for one panel scenario: the constructor installs and boots it, Start runs
// panels on it, and the helpers look at them from a separate probe process. The feature mask is
// fixed at construction, so a test that needs another mask or a clean registry builds a new
// object.
struct PanelNotebook {
    explicit PanelNotebook(ULONG featureMask, sim::WindowsRelease release = sim::WindowsRelease::Seven) : machine(Config(release))
    {
        // The driver image, the catalog modules, the panel's files and the registry settings all
        // go in before Boot, so that they are in place when the device starts.
        machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        sim::UseCatalogModules(machine.Ctx());
        AddOrvPanelModule(machine.Catalog());
        EXPECT_TRUE(InstallOrvPanelFiles(machine.Ctx().Service<sim::FileSystem>(), kPanelFolder));
        const std::u16string oem = std::u16string(kDriverKey) + u"\\Settings\\OEM";
        machine.Registry().PutKey(kDriverKey);
        machine.Registry().PutKey(oem);
        Word(oem, u"Flags", kJackEvents | kRemoveHandshake | kPortBJackSense);
        Word(oem, u"OrvenzaSettings", featureMask);
        std::string error;
        booted = machine.Boot(&error);
        // An ASSERT cannot be used in a constructor because it returns a value-less statement from
        // the function. The result is therefore kept in booted, and each test asserts on it before
        // it touches the panel.
        EXPECT_TRUE(booted) << error;
        machine.Ctx().Service<sim::WindowManager>().AttachGdi(machine.Ctx().Service<sim::Gdi>());
    }
    // The destructor body runs before the members are destroyed, so the machine is shut down while
    // all its parts still exist.
    ~PanelNotebook() { machine.Shutdown(); }

    static sim::MachineConfig Config(sim::WindowsRelease release)
    {
        sim::MachineConfig config;
        config.windows = release;
        config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
        config.function.service = u"QHDA64";
        return config;
    }
    void Word(const std::u16string& key, std::u16string_view name, ULONG value)
    {
        // REG_DWORD data is stored low byte first: the mask 0x109 becomes 09 01 00 00.
        const BYTE data[] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
        machine.Registry().PutValue(key, name, REG_DWORD, data);
    }
    // Launches the panel with a full command line, the program name included, since the switches
    // are parsed from that text. The call does not wait for start-up; follow it with Wait or
    // WaitForExit.
    sim::Process* Start(std::u16string commandLine, ULONG session = 1)
    {
        return machine.StartProgram(kOrvPanelModuleName,
                                    { .imageName = kOrvPanelImagePath, .commandLine = std::move(commandLine), .sessionId = session });
    }
    // Advances simulated time, and that is what lets the panel, the driver and their timers run. A
    // test that skips it after posting a message sees the state from before the message.
    void Wait(LONGLONG ms) { machine.Ctx().Scheduler().Advance(sim::Milliseconds(ms)); }
    sim::Codec& Codec()
    {
        sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
        return *hda.CodecAt(hda.CodecAddresses().at(0));
    }
    // The panel's window as a program of session 1 finds it.
    HWND Window()
    {
        // The window functions act for the current process, so the test must take on the probe's
        // identity first. A panel in another session stays invisible to this lookup.
        sim::ProcessScope scope(probe);
        return FindWindowW(u"Orvenza", nullptr);
    }
    bool IconShown(HWND window)
    {
        // An icon is identified by its owner window together with an id; the panel's has id 1.
        return machine.Ctx().Service<sim::NotifyArea>().Find(window, 1).has_value();
    }
    std::vector<std::u16string> Tabs(HWND window)
    {
        sim::ProcessScope scope(probe);
        std::vector<std::u16string> titles;
        HWND strip = GetDlgItem(window, 3272);
        const int count = int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            WCHAR text[64] {};
            // The strip belongs to the panel's process, yet it fills this local buffer directly.
            // That works because the simulated processes share the test's address space. Titles
            // are cut at 63 characters plus the terminator.
            TCITEMW item { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
            SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
            titles.emplace_back(text);
        }
        return titles;
    }
    int SelectedTab(HWND window)
    {
        sim::ProcessScope scope(probe);
        // The index counts from zero in the order Tabs returns; the control answers -1 when no tab
        // is selected.
        return int(SendMessageW(GetDlgItem(window, 3272), TCM_GETCURSEL, 0, 0));
    }
    // Device-control requests with `code` that the process sent, and how many of them succeeded.
    std::pair<size_t, size_t> Sent(const sim::Process& process, ULONG code, std::u16string_view fileName = {})
    {
        size_t sent = 0;
        size_t ok = 0;
        for (const sim::IoRequest& r : machine.Io().Requests()) {
            // The request log covers the whole machine and keeps growing. The process id separates
            // two panels started one after the other, and an empty file name accepts a request on
            // any interface. To count new requests, take the number before the action and compare.
            if (r.major == IRP_MJ_DEVICE_CONTROL && r.ioControlCode == code && r.processId == process.Id() &&
                (fileName.empty() || r.fileName == fileName)) {
                ++sent;
                ok += NT_SUCCESS(r.status);
            }
        }
        return { sent, ok };
    }
    size_t MessageBoxes() { return machine.Ctx().Service<sim::ShellRecorder>().MessageBoxes().size(); }
    // Writes the panel's Run value for the current user. Call it before Start, because start-up
    // chooses its mode by it. A failed ASSERT in here leaves just this helper, not the calling
    // test.
    void SetAutostartValue()
    {
        sim::ProcessScope scope(probe);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
        const std::u16string value = u"C:\\Program Files\\Orvenza\\OrvPanel.exe -c";
        // The size is in bytes and includes the terminator, hence one extra character and two
        // bytes for each.
        RegSetValueExW(key, u"OrvPanel", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
        RegCloseKey(key);
    }
    bool KeyExists(HKEY root, LPCWSTR path)
    {
        sim::ProcessScope scope(probe);
        HKEY key = nullptr;
        // Any failure to open counts as absent, not just a missing key.
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // The message is queued and the call returns before the panel has handled it, so the caller
    // has to let time pass before it checks the effect.
    void Post(HWND window, UINT message, WPARAM wParam = 0)
    {
        sim::ProcessScope scope(probe);
        PostMessageW(window, message, wParam, 0);
    }
    // The information page's taskbar-icon box.
    LRESULT TaskbarIconBox(HWND window)
    {
        sim::ProcessScope scope(probe);
        struct Search {
            HWND box = nullptr;
        } search;
        // The box sits on a page inside the main window. EnumChildWindows also visits nested
        // children, which GetDlgItem on the main window would not. The callback has no captures,
        // as a Windows callback requires, so the result travels through LPARAM.
        EnumChildWindows(
            window,
            [](HWND child, LPARAM p) -> BOOL {
                if (GetDlgCtrlID(child) == kTaskbarIconBox) {
                    reinterpret_cast<Search*>(p)->box = child;
                    return FALSE;
                }
                return TRUE;
            },
            LPARAM(&search));
        // -1 is neither BST_UNCHECKED (0) nor BST_CHECKED (1), so a missing box cannot pass for a
        // state.
        return search.box != nullptr ? SendMessageW(search.box, BM_GETCHECK, 0, 0) : -1;
    }
    bool Visible(HWND window)
    {
        sim::ProcessScope scope(probe);
        return IsWindowVisible(window) != FALSE;
    }

    // The machine must stay declared before probe: members are initialized in this order, and
    // probe is created in the machine's process table.
    sim::Machine machine;
    bool booted = false;
    sim::Process& probe = machine.Processes().Create({ .imageName = u"probe.exe" });
};

// Follows one plug from the codec to the window. The first run checks start-up and the close box
// without an icon; the second run gets the plug. Mask 0x109 is 0x100 | 0x8 | 0x1 and yields four
// tabs.
TEST(PanelProgram, ThePlugOfPortBBringsTheWindowForwardOnTheJackTab)
{
    PanelNotebook m(0x109);
    ASSERT_TRUE(m.booted);
    sim::Process* panel = m.Start(u"OrvPanel.exe");
    ASSERT_NE(panel, nullptr);
    // Simulated time for start-up to finish: the window, the driver registration and the first
    // signal.
    m.Wait(1500);
    HWND window = m.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(m.MessageBoxes(), 0u);
    EXPECT_TRUE(m.Visible(window));
    EXPECT_EQ(m.Tabs(window), (std::vector<std::u16string> { u"Voice Enhancements", u"Audio Director", u"Configure", u"Settings" }));
    EXPECT_EQ(m.SelectedTab(window), 0);
    EXPECT_TRUE(m.KeyExists(HKEY_CURRENT_USER, u"SOFTWARE\\Quintora\\Echomere\\Language"));
    // The registration went to the Orvenza interface; the signal that follows has the driver re-scan.
    EXPECT_EQ(m.Sent(*panel, IOCTL_ECHOMERE_REGISTER_SOUND_EVENT, u"\\QtraOrvenzaInterface"), std::make_pair(size_t(1), size_t(1)));
    EXPECT_EQ(m.Sent(*panel, IOCTL_ECHOMERE_SIGNAL_EVENT).second, 1u);

    m.Post(window, WM_CLOSE);                    // without the autostart value there is no icon: the panel ends
    ASSERT_TRUE(panel->WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(panel->ExitCode(), 0u);

    // This is a new process with its own id, so the requests of the first run do not enter the
    // counts below.
    panel = m.Start(u"OrvPanel.exe");
    m.Wait(1500);
    window = m.Window();
    ASSERT_NE(window, nullptr);
    // The panel may already have queried the driver during start-up, so the test looks for an
    // increase and not for a fixed number.
    const size_t queriesBefore = m.Sent(*panel, IOCTL_ECHOMERE_QUERY_AUDIO_EVENT).second;
    m.Codec().Plug(kPortB);
    m.Wait(1000);
    EXPECT_GT(m.Sent(*panel, IOCTL_ECHOMERE_QUERY_AUDIO_EVENT).second, queriesBefore);
    EXPECT_TRUE(m.Visible(window));
    EXPECT_EQ(m.SelectedTab(window), 2);         // the jack page's tab, after the microphone and director pages

    // Exit is posted as the tray menu's command, and afterwards the window must be gone as well as
    // the process.
    m.Post(window, WM_COMMAND, kTrayExit);
    ASSERT_TRUE(panel->WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(panel->ExitCode(), 0u);
    EXPECT_EQ(m.Window(), nullptr);
}

TEST(PanelProgram, AutostartStartsHiddenInTheTrayAndASecondStartRaisesTheFirst)
{
    PanelNotebook m(0x1);
    ASSERT_TRUE(m.booted);
    m.SetAutostartValue();
    // The path holds spaces, so it is quoted here; the parser must still find -c after the closing
    // quote.
    sim::Process* first = m.Start(u"\"C:\\Program Files\\Orvenza\\OrvPanel.exe\" -c");
    m.Wait(1500);
    HWND window = m.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(m.Visible(window));
    EXPECT_TRUE(m.IconShown(window));
    EXPECT_EQ(m.TaskbarIconBox(window), BST_CHECKED);

    sim::Process* second = m.Start(u"OrvPanel.exe");
    // The second panel must end by itself. The short wait after it gives the first one time to
    // handle the request to show its window.
    ASSERT_TRUE(second->WaitForExit(sim::Seconds(5)));
    m.Wait(100);
    EXPECT_TRUE(m.Visible(window));
    EXPECT_EQ(m.Sent(*second, IOCTL_ECHOMERE_GET_EQ_VERSION).first, 0u);   // it never opened the driver

    m.Post(window, WM_CLOSE);                    // with the icon the close box only hides
    m.Wait(100);
    EXPECT_FALSE(m.Visible(window));
    EXPECT_TRUE(m.IconShown(window));
    // A zero timeout asks whether the process has ended without giving it time to do so; false
    // means it still runs.
    EXPECT_FALSE(first->WaitForExit(sim::Milliseconds(0)));

    m.Post(window, WM_COMMAND, kTrayExit);
    ASSERT_TRUE(first->WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(first->ExitCode(), 0u);
    EXPECT_FALSE(m.IconShown(window));
}

TEST(PanelProgram, EachSwitchStartsThePanelItsWay)
{
    // autostart says whether the Run value is written before the start. The columns shown and icon
    // are compared only when runs is true, since a panel that has ended has no window to ask.
    struct Case {
        const char* commandLine;
        bool autostart;
        bool runs;
        bool shown;
        bool icon;
    };
    const Case cases[] = {
        { "OrvPanel.exe -i", false, false, false, false },   // no icon to hide to: the panel closes
        { "OrvPanel.exe -i", true, true, false, true },
        { "OrvPanel.exe /C", false, true, false, true },     // names fold: the autostart mode
        { "OrvPanel.exe -x", false, true, true, false },     // an unknown switch starts it normally
        { "OrvPanel.exe -s -c", false, true, false, true },  // "c" comes first in the parser's order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine) + (c.autostart ? " with autostart" : ""));
        // A fresh machine for each row keeps the Run value and the windows of one case out of the
        // next.
        PanelNotebook m(0x1);
        ASSERT_TRUE(m.booted);
        if (c.autostart) {
            m.SetAutostartValue();
        }
        // Widens the text character by character, which is correct because the switches are plain
        // ASCII.
        sim::Process* panel = m.Start(std::u16string(c.commandLine, c.commandLine + std::strlen(c.commandLine)));
        m.Wait(1500);
        EXPECT_EQ(!panel->WaitForExit(sim::Milliseconds(0)), c.runs);
        if (!c.runs) {
            EXPECT_EQ(panel->ExitCode(), 0u);
            continue;
        }
        HWND window = m.Window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(m.Visible(window), c.shown);
        EXPECT_EQ(m.IconShown(window), c.icon);
        m.Post(window, WM_COMMAND, kTrayExit);
        ASSERT_TRUE(panel->WaitForExit(sim::Seconds(5)));
    }
}

TEST(PanelProgram, AnotherSessionsPanelKeepsANewOneFromStarting)
{
    PanelNotebook m(0x1);
    ASSERT_TRUE(m.booted);
    // The other panel gets time to start fully, so that the new one meets a running instance.
    sim::Process* other = m.Start(u"OrvPanel.exe", 2);
    m.Wait(1500);
    sim::Process* mine = m.Start(u"OrvPanel.exe");
    ASSERT_TRUE(mine->WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(m.Window(), nullptr);              // the other session's window is not found here
    EXPECT_FALSE(other->WaitForExit(sim::Milliseconds(0)));
    // The fixture's Post works with a window found from session 1. To end the other panel, a
    // process of session 2 has to find the window and post the command itself.
    sim::Process& peer = m.machine.Processes().Create({ .imageName = u"peer.exe", .sessionId = 2 });
    {
        sim::ProcessScope scope(peer);
        HWND window = FindWindowW(u"Orvenza", nullptr);
        ASSERT_NE(window, nullptr);
        PostMessageW(window, WM_COMMAND, kTrayExit, 0);
    }
    ASSERT_TRUE(other->WaitForExit(sim::Seconds(5)));
}

TEST(PanelProgram, TheQuietProbeOpensTheDriverOnceOrRetriesWithoutIt)
{
    for (const bool driver : { true, false }) {
        SCOPED_TRACE(driver ? "driver" : "no driver");
        PanelNotebook m(0x1);
        ASSERT_TRUE(m.booted);
        if (!driver) {
            // Stopping the driver before the probe starts means that its very first attempt to
            // open it fails.
            ASSERT_EQ(m.machine.StopFunctionDriver(), DWORD(ERROR_SUCCESS));
        }
        const LONGLONG start = m.machine.Ctx().Scheduler().Now();
        sim::Process* probe = m.Start(u"OrvPanel.exe -s");
        ASSERT_TRUE(probe->WaitForExit(sim::Seconds(10)));
        // The scheduler counts in units of 100 ns, so 10,000 of them make one millisecond.
        const LONGLONG ms = (m.machine.Ctx().Scheduler().Now() - start) / 10'000;
        EXPECT_EQ(probe->ExitCode(), 0u);
        EXPECT_EQ(m.Window(), nullptr);
        if (driver) {
            EXPECT_LT(ms, 100);
        } else {
            EXPECT_GE(ms, 2500);                 // five more tries, 500 ms apart
            // Five pauses of 500 ms give 2500 ms. A sixth would reach 3000 and fail this bound.
            EXPECT_LT(ms, 3000);
        }
    }
}

// The panel must close its driver handle when the device is about to go, or the stop would be held
// up, and it must register anew when the device returns. Five rounds show that one round leaves
// nothing behind that spoils the next.
TEST(PanelProgram, DisablingTheDeviceLetsGoAndEnablingBringsTheIconBack)
{
    PanelNotebook m(0x1);
    ASSERT_TRUE(m.booted);
    sim::Process* panel = m.Start(u"OrvPanel.exe");
    m.Wait(1500);
    HWND window = m.Window();
    ASSERT_NE(window, nullptr);
    m.Post(window, WM_COMMAND, 40013);           // the tray menu's Open
    m.Wait(100);
    // The first round starts with the window open. Each later one starts with it hidden and the
    // icon shown, as the round before left it.
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        const LONGLONG start = m.machine.Ctx().Scheduler().Now();
        ASSERT_EQ(m.machine.StopFunctionDriver(), DWORD(ERROR_SUCCESS));
        EXPECT_LT((m.machine.Ctx().Scheduler().Now() - start) / 10'000, 1000);   // the panel closed its handle
        m.Wait(200);
        EXPECT_FALSE(m.Visible(window));
        EXPECT_FALSE(m.IconShown(window));
        // Counted after the stop and before the start, so the expected increase of exactly one
        // belongs to this reattach. A double registration would fail as well as a missing one.
        const size_t registered = m.Sent(*panel, IOCTL_ECHOMERE_REGISTER_SOUND_EVENT, u"\\QtraOrvenzaInterface").second;
        ASSERT_EQ(m.machine.StartFunctionDriver(), DWORD(ERROR_SUCCESS));
        m.Wait(500);
        // The reattach registered again on the Orvenza interface, once the device had started.
        EXPECT_EQ(m.Sent(*panel, IOCTL_ECHOMERE_REGISTER_SOUND_EVENT, u"\\QtraOrvenzaInterface").second, registered + 1);
        EXPECT_TRUE(m.IconShown(window));
        EXPECT_FALSE(m.Visible(window));
        EXPECT_FALSE(panel->WaitForExit(sim::Milliseconds(0)));
    }
    // The plug after the last round proves that the renewed registration really delivers events
    // and was not merely accepted.
    m.Codec().Plug(kPortB);
    m.Wait(1000);
    EXPECT_TRUE(m.Visible(window));              // the next plug is prompted
    m.Post(window, WM_COMMAND, kTrayExit);
    ASSERT_TRUE(panel->WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(panel->ExitCode(), 0u);
}

TEST(PanelProgram, WithTheDriversMaskZeroThePagesComeFromTheConfigurationFile)
{
    // A zero mask from the driver makes the panel take its features from the file written below.
    PanelNotebook m(0);
    ASSERT_TRUE(m.booted);
    const std::u16string folder = u"C:\\Program Files\\Orvenza";
    const std::u16string appPaths = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
    m.machine.Registry().PutKey(appPaths);
    const std::u16string path = folder;
    std::vector<BYTE> pathBytes;
    // Registry strings are stored as UTF-16, low byte first, and the added null character becomes
    // the two terminating bytes.
    for (char16_t c : path + u'\0') {
        pathBytes.push_back(BYTE(c));
        pathBytes.push_back(BYTE(c >> 8));
    }
    m.machine.Registry().PutValue(appPaths, u"Path", REG_SZ, pathBytes);
    // 265 is 0x109, the mask the driver supplies in the first test, so the same four tabs must
    // appear.
    const std::string text = "DEV_7610=265;Engineering=0;";
    sim::FileSystem& files = m.machine.Ctx().Service<sim::FileSystem>();
    files.CreateDirectory(folder);
    // The text is written as single bytes without a terminator, unlike the registry string above.
    ASSERT_EQ(files.WriteAll(folder + u"\\OrvPanel.cfg", std::span(reinterpret_cast<const BYTE*>(text.data()), text.size())),
              DWORD(ERROR_SUCCESS));
    sim::Process* panel = m.Start(u"OrvPanel.exe");
    m.Wait(1500);
    HWND window = m.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(m.Tabs(window), (std::vector<std::u16string> { u"Voice Enhancements", u"Audio Director", u"Configure", u"Settings" }));
    m.Post(window, WM_COMMAND, kTrayExit);
    ASSERT_TRUE(panel->WaitForExit(sim::Seconds(5)));
}

}  // namespace
