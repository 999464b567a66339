// QEFX.exe on a notebook with QHDA64: the panel starts showing the driver's effect state, its clicks write
// the words the panel's rules give, it plays the test sound under its lock and ends by its close button.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "adapter/driver_entry.h"
#include "effects_panel_driver_link.h"
#include "halvaria_app.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/render_sink.h"
#include "machine/codec_loader.h"
#include "machine/machine.h"
#include "machine/catalog_coinstallers.h"
#include "registry/registry_store.h"
#include "qefx_module.h"
#include "qefx_res.h"
#include "qefx_resource_ids.h"
#include "test_render_device.h"
#include "user/audio/audio_service.h"
#include "user/audio/effects_component.h"
#include "user/core/process_table.h"
#include "user/gdi/gdi.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"
#include "user/window/dialog_scripts.h"
#include "user/window/menu.h"
#include "user/window/shell_recorder.h"
#include "user/window/ui_test_harness.h"
#include "user/window/window_snapshot.h"

namespace {

constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr COLORREF kOnTeal = RGB(0x25, 0xA5, 0x96);
constexpr COLORREF kOffRed = RGB(0x9C, 0x44, 0x48);
constexpr COLORREF kBypassAmber = RGB(0xE0, 0xA0, 0x30);
constexpr COLORREF kBypassGrey = RGB(0x55, 0x5D, 0x6E);

// A kind-1 notebook with QHDA64 whose driver key starts with the given effect-state word.
struct QefxMachine {
    std::shared_ptr<sim::MemoryRenderSink> sink = std::make_shared<sim::MemoryRenderSink>();
    sim::Machine machine;
    bool booted = false;
    HMODULE module = nullptr;

    QefxMachine(sim::WindowsRelease release, ULONG dolby, bool systemLibraries = true, bool effectsComponent = true)
        : machine(Config(release, sink, effectsComponent))
    {
        machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        if (systemLibraries) {
            sim::UseCatalogModules(machine.Ctx());   // USER32.DLL with SetLayeredWindowAttributes among them
        }
        const std::u16string oem = std::u16string(kDriverKey) + u"\\Settings\\OEM";
        const BYTE data[] = { BYTE(dolby), BYTE(dolby >> 8), BYTE(dolby >> 16), BYTE(dolby >> 24) };
        machine.Registry().PutKey(kDriverKey);
        machine.Registry().PutKey(oem);
        machine.Registry().PutValue(oem, u"OVDolbySettings", 4, data);
        std::string error;
        booted = machine.Boot(&error);
        EXPECT_TRUE(booted) << error;
        sim::Context& ctx = machine.Ctx();
        ctx.Service<sim::WindowManager>().AttachGdi(ctx.Service<sim::Gdi>());
        std::shared_ptr<sim::ResourceModule> image;
        EXPECT_EQ(sim::ResourceModule::Load(QefxRes(), image), STATUS_SUCCESS);
        module = ctx.Service<sim::Resources>().Register(image, u"C:\\Program Files\\QEFX\\QEFX.exe");
    }
    static sim::MachineConfig Config(sim::WindowsRelease release, std::shared_ptr<sim::MemoryRenderSink> sink,
                                     bool effectsComponent)
    {
        sim::MachineConfig config;
        config.windows = release;
        config.effectsComponent = effectsComponent;
        config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
        config.function.service = u"QHDA64";
        config.codecLoader = [sink](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                    std::string* error) {
            if (!sim::StandardCodecLoader()(context, path, function, error)) {
                return false;
            }
            // The analog device's engine (the first render engine) is the one listened to; the digital
            // output that mirrors it plays elsewhere.
            context.Service<sim::HdaController>().SetFirstRenderSink(sink);
            return true;
        };
        return config;
    }
    sim::Process& Start()
    {
        sim::Process& p = machine.Processes().Create({ .imageName = u"QEFX.exe" });
        HMODULE instance = module;
        EXPECT_TRUE(p.Start([instance] { return DWORD(RunQefx(instance)); }));
        return p;
    }
};

class QefxProgramTest : public ::testing::Test {
protected:
    // The colour a control shows a little left of its centre, off its glyph.
    static COLORREF LookOf(HWND dialog, int id, int left)
    {
        HWND control = GetDlgItem(dialog, id);
        RECT r {};
        GetWindowRect(control, &r);
        RECT d {};
        GetWindowRect(dialog, &d);
        auto& wm = sim::CurrentContext()->Service<sim::WindowManager>();
        auto surface = wm.SurfaceOf(dialog);
        const LONG x = (r.left + r.right) / 2 - left - d.left;
        const LONG y = (r.top + r.bottom) / 2 - d.top;
        return surface ? surface->ColorAt(x, y) : CLR_INVALID;
    }
    static DWORD DriverWord()
    {
        DefaultEndpoint none;
        EffectsPanelDriverLink probe(none, false);
        DWORD word = 0xFFFFFFFF;
        probe.GetDolbySetting(&word);
        return word;
    }
};

// Before Vista with the word 10: virtualizer and bypass shown on; power, bypass, power write 0, 0 and 2;
// the close button ends the program.
TEST_F(QefxProgramTest, BeforeVistaThePanelShowsAndSwitchesTheDriversWord)
{
    QefxMachine m(sim::WindowsRelease::Xp, 10);
    ASSERT_TRUE(m.booted);
    sim::Context& ctx = m.machine.Ctx();
    sim::UiTestHarness ui(ctx);
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();
    struct Seen {
        COLORREF power, bypass;
        DWORD word;
    };
    std::vector<Seen> seen;
    auto look = [&](HWND d) {
        UpdateWindow(d);
        seen.push_back({ LookOf(d, IDC_POWER, 22), LookOf(d, IDC_BYPASS, 0), DriverWord() });
    };
    std::string screenshot = (std::filesystem::temp_directory_path() / "qhda_qefx_panel.png").string();
    bool shot = false;
    std::vector<BYTE> outline;
    bool passesKey = false;
    bool holdsPanel = false;
    // Input is routed as it is injected: the pointer reaches a control, and leaves it, in steps of its own,
    // so a button holding the capture for its hover lets go before the next press.
    auto click = [&](int id) {
        scripts.When(IDD_HALVARIA, [&ui, id](HWND d) { ui.Input().MoveMouse(ui.Centre(GetDlgItem(d, id))); });
        scripts.When(IDD_HALVARIA, [&ui, id](HWND d) { ui.ClickControl(d, id); });
        scripts.When(IDD_HALVARIA, [&ui](HWND) { ui.Input().MoveMouse({ 2, 2 }); });
        scripts.When(IDD_HALVARIA, look);
    };
    scripts.When(IDD_HALVARIA, look);
    click(IDC_POWER);
    click(IDC_BYPASS);
    click(IDC_POWER);
    scripts.When(IDD_HALVARIA, [&](HWND d) {
        shot = sim::WriteWindowPng(ctx.Service<sim::WindowManager>(), d, screenshot);
        sim::Surface s(0, 0, 32);
        sim::SnapshotWindow(ctx.Service<sim::WindowManager>(), d, s);
        outline = { s.Alpha(0, 0), s.Alpha(785, 238), s.Alpha(300, 120) };
        // The pointer passes through the keyed-out blue, not through the panel's own pixels.
        RECT at {};
        GetWindowRect(d, &at);
        passesKey = WindowFromPoint({ at.left, at.top }) != d;
        holdsPanel = GetAncestor(WindowFromPoint({ at.left + 300, at.top + 120 }), GA_ROOT) == d;
    });
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.Input().MoveMouse(ui.Centre(GetDlgItem(d, 1))); });
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.ClickControl(d, 1); });

    sim::Process& p = m.Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    EXPECT_TRUE(scripts.Failures().empty());
    ASSERT_EQ(seen.size(), 4u);
    const Seen expected[] = {
        { kOnTeal, kBypassAmber, 10 },
        { kOffRed, kBypassAmber, 0 },
        { kOffRed, kBypassGrey, 0 },
        { kOnTeal, kBypassGrey, 2 },
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].power, expected[i].power) << "step " << i;
        EXPECT_EQ(seen[i].bypass, expected[i].bypass) << "step " << i;
        EXPECT_EQ(seen[i].word, expected[i].word) << "step " << i;
    }
    EXPECT_EQ(ctx.Service<sim::WindowManager>().Graphics().GdiplusUsers(), 0u);   // every start-up shut down
    EXPECT_TRUE(shot);
    EXPECT_EQ(outline, (std::vector<BYTE> { 0, 0, 255 }));   // the blue around the outline is keyed out
    EXPECT_TRUE(passesKey);
    EXPECT_TRUE(holdsPanel);
    std::printf("screenshot: %s\n", screenshot.c_str());
}

// QEFX.exe from the machine's catalog: the panel opens with its own resources, shows the driver's state
// and the process ends with 0 when the panel is closed.
TEST_F(QefxProgramTest, TheCatalogsQefxRunsThePanel)
{
    QefxMachine m(sim::WindowsRelease::Xp, 10);
    ASSERT_TRUE(m.booted);
    ASSERT_TRUE(AddQefxModule(m.machine.Catalog()));
    EXPECT_FALSE(AddQefxModule(m.machine.Catalog()));
    sim::DialogScripts& scripts = m.machine.Ctx().Service<sim::DialogScripts>();
    COLORREF power = CLR_INVALID;
    scripts.When(IDD_HALVARIA, [&](HWND d) {
        UpdateWindow(d);
        power = LookOf(d, IDC_POWER, 22);
        PostMessageW(d, WM_CLOSE, 0, 0);
    });
    sim::Process* p = m.machine.StartProgram(kQefxModuleName, {});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->WaitForExit(sim::Seconds(60)));
    EXPECT_TRUE(scripts.Failures().empty());
    EXPECT_EQ(p->ExitCode(), 0u);
    EXPECT_EQ(power, kOnTeal);
}

// The play button plays the whole test sound once and locks itself for 3 s: a second click in the lock
// adds nothing, and the button comes back with the timer. A second QEFX started meanwhile ends at once,
// opening nothing.
TEST_F(QefxProgramTest, PlayLocksForThreeSecondsAndASecondInstanceEndsSilently)
{
    QefxMachine m(sim::WindowsRelease::Xp, 0);
    ASSERT_TRUE(m.booted);
    sim::Context& ctx = m.machine.Ctx();
    sim::UiTestHarness ui(ctx);
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();
    std::vector<std::pair<BOOL, COLORREF>> play;
    DWORD secondExit = 99;
    auto look = [&](HWND d) {
        UpdateWindow(d);
        play.push_back({ IsWindowEnabled(GetDlgItem(d, IDC_PLAY)), LookOf(d, IDC_PLAY, 10) });
    };
    scripts.When(IDD_HALVARIA, [&](HWND) {
        sim::Process& second = m.Start();
        second.WaitForExit(sim::Seconds(10));
        secondExit = second.ExitCode();
    });
    // The disabled large picture lies over all but the play button's lowest rows, and a disabled window
    // leaves its points to the dialog: the button is pressed where nothing covers it.
    auto playPoint = [](HWND d) {
        RECT r {};
        GetWindowRect(GetDlgItem(d, IDC_PLAY), &r);
        return POINT { (r.left + r.right) / 2, r.bottom - 2 };
    };
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.Input().MoveMouse(playPoint(d)); });
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.Input().Click(playPoint(d)); });
    scripts.When(IDD_HALVARIA, look);
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.Input().Click(playPoint(d)); });   // locked: nothing
    scripts.When(IDD_HALVARIA, [&](HWND) { ui.Input().MoveMouse({ 2, 2 }); });
    scripts.When(IDD_HALVARIA, [](HWND) { Sleep(2900); });
    scripts.When(IDD_HALVARIA, look);
    scripts.When(IDD_HALVARIA, [](HWND) { Sleep(400); });
    scripts.When(IDD_HALVARIA, look);
    scripts.When(IDD_HALVARIA, [](HWND) { Sleep(2000); });
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.Input().MoveMouse(ui.Centre(GetDlgItem(d, 1))); });
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.ClickControl(d, 1); });

    sim::Process& p = m.Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    EXPECT_TRUE(scripts.Failures().empty());
    EXPECT_EQ(secondExit, 0u);
    EXPECT_EQ(scripts.Opens(IDD_HALVARIA), 1u);
    ASSERT_EQ(play.size(), 3u);
    EXPECT_FALSE(play[0].first);
    EXPECT_EQ(play[0].second, RGB(0xC9, 0x85, 0x27));   // playing: amber
    EXPECT_FALSE(play[1].first);                       // 2.9 s: still locked
    EXPECT_TRUE(play[2].first);
    EXPECT_EQ(play[2].second, RGB(0x3D, 0x7F, 0xD9));

    // One stretch of tone as long as the sound in what the render DMA played (32-bit stereo).
    const std::vector<BYTE> bytes = m.sink->Bytes();
    std::vector<double> left;
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        int32_t sample;
        std::memcpy(&sample, &bytes[i], 4);
        left.push_back(sample / 65536.0);
    }
    std::vector<std::pair<size_t, size_t>> stretches;   // loud runs, gaps under 20 ms joined
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i]) <= 1000) {
            continue;
        }
        if (!stretches.empty() && i - stretches.back().second < 960) {
            stretches.back().second = i + 1;
        } else {
            stretches.push_back({ i, i + 1 });
        }
    }
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_NEAR(double(stretches[0].second - stretches[0].first), 136'449.0, 12.0);
}

// From Vista on with no effects component: the read at start fails, one message box says so, the panel
// shows everything off and stays usable; bypass is inert; Esc only minimizes; WM_CLOSE ends the program.
// Without SetLayeredWindowAttributes the panel stays unlayered.
TEST_F(QefxProgramTest, FromVistaAFailedReadIsReportedOnceAndBypassIsInert)
{
    QefxMachine m(sim::WindowsRelease::Seven, 0, false, false);   // nor SetLayeredWindowAttributes to find
    ASSERT_TRUE(m.booted);
    sim::Context& ctx = m.machine.Ctx();
    sim::UiTestHarness ui(ctx);
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();
    std::vector<COLORREF> bypass;
    BOOL minimized = FALSE;
    LONG_PTR exStyle = -1;
    auto look = [&](HWND d) {
        UpdateWindow(d);
        bypass.push_back(LookOf(d, IDC_BYPASS, 0));
    };
    scripts.When(IDD_HALVARIA, [&](HWND d) {
        exStyle = GetWindowLongPtrW(d, GWL_EXSTYLE);
        look(d);
    });
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.Input().MoveMouse(ui.Centre(GetDlgItem(d, IDC_BYPASS))); });
    scripts.When(IDD_HALVARIA, [&](HWND d) { ui.ClickControl(d, IDC_BYPASS); });
    scripts.When(IDD_HALVARIA, [&](HWND) { ui.Input().MoveMouse({ 2, 2 }); });
    scripts.When(IDD_HALVARIA, look);
    scripts.When(IDD_HALVARIA, [&](HWND d) { SetForegroundWindow(d); ui.Input().Press(VK_ESCAPE); });
    scripts.When(IDD_HALVARIA, [&](HWND d) {
        minimized = IsIconic(d);
        PostMessageW(d, WM_CLOSE, 0, 0);
    });

    sim::Process& p = m.Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    EXPECT_TRUE(scripts.Failures().empty());
    const auto boxes = ctx.Service<sim::ShellRecorder>().MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Error: Unable to access Quintora High Definiton Audio Driver");
    EXPECT_EQ(boxes[0].caption, u"Halvaria");
    EXPECT_EQ(boxes[0].type, UINT(MB_ICONEXCLAMATION));
    EXPECT_EQ(bypass, (std::vector<COLORREF> { kBypassGrey, kBypassGrey }));
    EXPECT_TRUE(minimized);
    EXPECT_FALSE(exStyle & WS_EX_LAYERED);       // a plain rectangle of the background
}

// The caption band is the top 22 rows: a press on its last row starts a drag, one a row lower does not;
// the context menu there is the system menu at the pointer, and elsewhere nothing opens.
TEST_F(QefxProgramTest, CaptionBandDragsAndOpensTheSystemMenu)
{
    QefxMachine m(sim::WindowsRelease::Xp, 0);
    ASSERT_TRUE(m.booted);
    sim::Context& ctx = m.machine.Ctx();
    sim::UiTestHarness ui(ctx);
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();
    auto& wm = ctx.Service<sim::WindowManager>();
    std::vector<size_t> drags;
    std::vector<size_t> menus;
    HWND panel = nullptr;
    auto count = [&] {
        std::lock_guard lock(wm.Input().Mutex());
        drags.push_back(wm.Input().captionDrags.size());
        menus.push_back(ctx.Service<sim::MenuTable>().Tracked().size());
    };
    auto press = [&](int y) {
        scripts.When(IDD_HALVARIA, [&, y](HWND d) {
            panel = d;
            PostMessageW(d, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, y));
        });
        scripts.When(IDD_HALVARIA, [&](HWND) { count(); });
    };
    auto context = [&](int y) {
        scripts.When(IDD_HALVARIA, [&, y](HWND d) {
            POINT p { 300, y };
            ClientToScreen(d, &p);
            PostMessageW(d, WM_CONTEXTMENU, WPARAM(d), MAKELPARAM(p.x, p.y));
        });
        scripts.When(IDD_HALVARIA, [&](HWND) { count(); });
    };
    press(21);
    press(22);
    context(10);
    context(100);
    scripts.When(IDD_HALVARIA, [&](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); });

    sim::Process& p = m.Start();
    ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
    EXPECT_TRUE(scripts.Failures().empty());
    EXPECT_EQ(drags, (std::vector<size_t> { 1, 1, 1, 1 }));
    EXPECT_EQ(menus, (std::vector<size_t> { 0, 0, 1, 1 }));
    const auto tracked = ctx.Service<sim::MenuTable>().Tracked();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].owner, panel);          // the application's main window
    EXPECT_EQ(tracked[0].flags, UINT(TPM_LEFTBUTTON));
}

// From Vista on with the effects component: the panel starts off, a power click switches the default
// endpoint's record on, a restarted panel shows it on, and after the default moves to another device a
// click switches that device's record only.
TEST_F(QefxProgramTest, FromVistaThePanelSwitchesTheDefaultEndpointsRecord)
{
    QefxMachine m(sim::WindowsRelease::Vista, 0);
    ASSERT_TRUE(m.booted);
    TestRenderDevice other(m.machine, u"B");
    sim::Context& ctx = m.machine.Ctx();
    sim::UiTestHarness ui(ctx);
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();
    sim::AudioService& audio = ctx.Service<sim::AudioService>();
    sim::EffectsComponent& component = ctx.Service<sim::EffectsComponent>();
    const sim::AudioDeviceList list = audio.Devices();
    const std::u16string speakers = list.endpoints[*audio.DefaultEndpoint(list, sim::AudioFlow::Render)].id;
    ASSERT_NE(speakers, other.endpoint);

    struct Seen {
        COLORREF power;
        bool speakersOn, otherOn;
    };
    std::vector<Seen> seen;
    auto look = [&](HWND d) {
        UpdateWindow(d);
        seen.push_back({ LookOf(d, IDC_POWER, 22), component.VirtualizerOn(speakers),
                         component.VirtualizerOn(other.endpoint) });
    };
    auto clickPower = [&] {
        scripts.When(IDD_HALVARIA, [&ui](HWND d) { ui.Input().MoveMouse(ui.Centre(GetDlgItem(d, IDC_POWER))); });
        scripts.When(IDD_HALVARIA, [&ui](HWND d) { ui.ClickControl(d, IDC_POWER); });
        scripts.When(IDD_HALVARIA, [&ui](HWND) { ui.Input().MoveMouse({ 2, 2 }); });
        scripts.When(IDD_HALVARIA, look);
    };
    auto run = [&] {
        scripts.When(IDD_HALVARIA, [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); });
        sim::Process& p = m.Start();
        ASSERT_TRUE(p.WaitForExit(sim::Seconds(60)));
        EXPECT_EQ(p.ExitCode(), 0u);
    };

    scripts.When(IDD_HALVARIA, look);
    clickPower();
    run();
    scripts.When(IDD_HALVARIA, look);
    clickPower();
    scripts.When(IDD_HALVARIA, [&](HWND) { audio.SetDefault(sim::AudioFlow::Render, other.endpoint); });
    clickPower();
    run();

    EXPECT_TRUE(scripts.Failures().empty());
    EXPECT_TRUE(ctx.Service<sim::ShellRecorder>().MessageBoxes().empty());   // every read succeeded
    const Seen expected[] = {
        { kOffRed, false, false },               // first start
        { kOnTeal, true, false },                // power: the speakers' record on
        { kOnTeal, true, false },                // restarted: read back on
        { kOffRed, false, false },               // power: off again
        { kOnTeal, false, true },                // the default moved: the other device's record only
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(seen[i].power, expected[i].power) << "step " << i;
        EXPECT_EQ(seen[i].speakersOn, expected[i].speakersOn) << "step " << i;
        EXPECT_EQ(seen[i].otherOn, expected[i].otherOn) << "step " << i;
    }
    const auto requests = component.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, sim::kEffectsSetRecord);
    EXPECT_EQ(requests.back().endpointId, other.endpoint);
}

}  // namespace
