#include "machine/qefx_command.h"

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "default_endpoint.h"
#include "effects_panel_driver_link.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "kernel/object_name.h"
#include "machine/qhda64_boot.h"
#include "machine/command_options.h"
#include "qefx_module.h"
#include "qefx_resource_ids.h"
#include "registry/registry_store.h"
#include "user/audio/audio_service.h"
#include "user/audio/effects_component.h"
#include "user/core/process.h"
#include "user/core/system_info.h"
#include "user/gdi/gdi.h"
#include "user/window/dialog_scripts.h"
#include "user/window/ui_test_harness.h"
#include "user/window/window_api.h"
#include "user/window/window_snapshot.h"

namespace qhda {
namespace {

constexpr const char* kUsage =
    "usage: qhda-sim qefx [--windows V] [--dolby N] [--click power|bypass|play]... [--screenshot OUT.png]\n"
    "  --windows V       the Windows release (default xp)\n"
    "  --dolby N         the driver's starting effect-state word (OVDolbySettings, default 0)\n"
    "From Vista on the panel keeps the default playback endpoint's record in the machine's effects\n"
    "component: that record is printed instead of the driver's word, in full at start.\n"
    "  --click NAME      a click on the panel's power, bypass or play button, in order\n"
    "  --screenshot F    the panel after the clicks as an RGBA PNG file\n";

constexpr char16_t kOemKey[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
                               u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000\\Settings\\OEM";

struct Options {
    sim::WindowsRelease windows = sim::WindowsRelease::Xp;
    unsigned long dolby = 0;
    std::vector<std::pair<std::string, int>> clicks;
    std::string screenshot;
};

[[noreturn]] void Usage(const std::string& problem)
{
    std::fprintf(stderr, "qhda-sim qefx: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string value = argv[++i];
        if (arg == "--windows") {
            o.windows = WindowsReleaseOrUsage(value, Usage);
        } else if (arg == "--dolby") {
            const std::optional<unsigned long> dolby = UnsignedNumber(value, ULONG_MAX);
            if (!dolby) {
                Usage("--dolby takes a number, not '" + value + "'");
            }
            o.dolby = *dolby;
        } else if (arg == "--click") {
            const int id = value == "power" ? IDC_POWER : value == "bypass" ? IDC_BYPASS : value == "play" ? IDC_PLAY : 0;
            if (id == 0) {
                Usage("--click takes power, bypass or play, not '" + value + "'");
            }
            o.clicks.push_back({ value, id });
        } else if (arg == "--screenshot") {
            o.screenshot = value;
        } else {
            Usage("unknown option '" + std::string(arg) + "'");
        }
    }
    return o;
}

// Before Vista: the driver's word as a second caller reads it, or "unreadable".
std::string DriverWord()
{
    DefaultEndpoint none;
    EffectsPanelDriverLink probe(none, false);
    DWORD word = 0;
    if (probe.GetDolbySetting(&word) != S_OK) {
        return "unreadable";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(word));
    return text;
}

// The default playback endpoint's record as the effects component keeps it: its virtualizer state, and
// its 112 bytes in rows of 16, each row on a line of its own.
struct RecordView {
    std::string state;
    std::string rows;
};

RecordView DefaultRecord(sim::Context& ctx)
{
    sim::AudioService& audio = ctx.Service<sim::AudioService>();
    const sim::AudioDeviceList list = audio.Devices();
    const std::optional<size_t> chosen = audio.DefaultEndpoint(list, sim::AudioFlow::Render);
    if (!chosen) {
        return { "no default playback endpoint", "" };
    }
    const std::u16string& id = list.endpoints[*chosen].id;
    sim::EffectsComponent& component = ctx.Service<sim::EffectsComponent>();
    const std::optional<sim::EffectsRecord> record = component.Record(id);
    if (!record) {
        return { "no record of " + sim::Narrow(id), "" };
    }
    RecordView view { "record of " + sim::Narrow(id) + (component.VirtualizerOn(id) ? ": virtualizer on" : ": virtualizer off"),
                      "" };
    for (size_t i = 0; i < record->size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s%02X", i % 16 == 0 ? "\n  " : " ", (*record)[i]);
        view.rows += hex;
    }
    return view;
}

}  // namespace

int RunQefxCommand(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    sim::MachineConfig config;
    config.windows = options.windows;
    config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    UseQhda64(config);
    sim::Machine machine(config);
    AddQhda64Module(machine);
    sim::UseCatalogModules(machine.Ctx());
    AddQefxModule(machine.Catalog());
    const unsigned long d = options.dolby;
    const BYTE data[] = { BYTE(d), BYTE(d >> 8), BYTE(d >> 16), BYTE(d >> 24) };
    machine.Registry().PutKey(kOemKey);
    machine.Registry().PutValue(kOemKey, u"OVDolbySettings", 4, data);
    std::string error;
    if (!machine.Boot(&error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        return 1;
    }
    sim::Context& ctx = machine.Ctx();
    sim::WindowManager& wm = ctx.Service<sim::WindowManager>();
    wm.AttachGdi(ctx.Service<sim::Gdi>());
    sim::UiTestHarness ui(ctx);
    sim::DialogScripts& scripts = ctx.Service<sim::DialogScripts>();
    int result = 0;

    const bool vista = ctx.Service<sim::SystemInfo>().Version().major >= 6;
    auto state = [&ctx, vista] { return vista ? DefaultRecord(ctx) : RecordView { "word " + DriverWord(), "" }; };
    scripts.When(IDD_HALVARIA, [state](HWND) {
        const RecordView view = state();
        std::printf("QEFX: %s at start%s\n", view.state.c_str(), view.rows.c_str());
    });
    for (const auto& click : options.clicks) {
        const std::string& name = click.first;        // plain names: clang 14 captures no structured binding
        const auto id = click.second;
        scripts.When(IDD_HALVARIA, [&ui, id](HWND p) { ui.Input().MoveMouse(ui.Centre(GetDlgItem(p, id))); });
        scripts.When(IDD_HALVARIA, [&ui, id](HWND p) { ui.ClickControl(p, id); });
        scripts.When(IDD_HALVARIA, [&ui](HWND) { ui.Input().MoveMouse({ 2, 2 }); });
        scripts.When(IDD_HALVARIA, [name, state](HWND) { std::printf("%s: %s\n", name.c_str(), state().state.c_str()); });
    }
    scripts.When(IDD_HALVARIA, [&](HWND p) {
        UpdateWindow(p);
        if (!options.screenshot.empty()) {
            if (sim::WriteWindowPng(wm, p, options.screenshot)) {
                std::printf("screenshot: %s\n", options.screenshot.c_str());
            } else {
                std::fprintf(stderr, "qhda-sim: cannot write %s\n", options.screenshot.c_str());
                result = 1;
            }
        }
        PostMessageW(p, WM_CLOSE, 0, 0);
    });
    sim::Process* process = machine.StartProgram(kQefxModuleName, {});
    if (!process || !process->WaitForExit(sim::Seconds(120))) {
        std::fprintf(stderr, "qhda-sim: QEFX.exe did not run to its end\n");
        machine.Shutdown();
        return 1;
    }
    for (const std::string& failure : scripts.Failures()) {
        std::fprintf(stderr, "qhda-sim: %s\n", failure.c_str());
        result = 1;
    }
    std::printf("QEFX.exe ended with %lu\n", static_cast<unsigned long>(process->ExitCode()));
    machine.Shutdown();
    return result;
}

}  // namespace qhda
