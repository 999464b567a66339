#include "machine/panel_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/driver_entry.h"
#include "app/orv_panel_module.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/render_sink.h"
#include "hdaudio/wav_file.h"
#include "machine/codec_loader.h"
#include "user/audio/mmsystem.h"
#include "kernel/io_manager.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "user/core/process_table.h"
#include "user/core/system_info.h"
#include "user/core/winreg.h"
#include "user/files/file_system.h"
#include "user/gdi/gdi.h"
#include "user/window/notify_icon.h"
#include "user/window/ui_test_harness.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"
#include "user/window/window_snapshot.h"

namespace qhda {
namespace {

constexpr const char* kUsage =
    "usage: qhda-sim panel [--windows V] [--mask N] [--autostart] [--args \"SWITCHES\"] [--registry FILE] [--step STEP]...\n"
    "  --windows V     the Windows release (default 7)\n"
    "  --mask N        the driver's feature mask (OrvenzaSettings, default 0x109)\n"
    "  --autostart     the user's Run value \"OrvPanel\" exists before the start\n"
    "  --args S        the panel's switches, such as -c\n"
    "  --registry F    the machine's registry starts from this registry text (an equalizer preset tree, say)\n"
    "  steps, in order:\n"
    "    plug:A|B, unplug:A|B        a plug into or out of port A or B\n"
    "    click:ok|close              the OK button or the close box\n"
    "    click:ID                    the control of that id on the shown page, as the user clicks it\n"
    "    tab:TITLE                   the tab of that title\n"
    "    tray:open|exit              a choice on the tray menu\n"
    "    disable, enable             the device, as the device manager does it\n"
    "    wait:MS                     virtual milliseconds\n"
    "    shot:FILE.png               the panel's window as an RGBA PNG\n"
    "    play:FILE.wav               the file once through the first playback device (the rear line out)\n"
    "    levels:HZ[,HZ]...           each tone's level in the last second the speakers played, in dBFS\n";

constexpr char16_t kPanelFolder[] = u"C:\\Program Files\\Orvenza";
constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr ULONG kJackEvents = 1u << 2;
constexpr ULONG kRemoveHandshake = 1u << 6;
constexpr ULONG kPortJackSense[] = { 1u << 11, 1u << 12 };
constexpr UCHAR kPortNodes[] = { 0x11, 0x12 };         // the kind-1 codec's retaskable ports A and B
constexpr UINT kTrayOpen = 40013;
constexpr UINT kTrayExit = 40014;
constexpr int kOkButton = 3194;

struct Options {
    sim::WindowsRelease windows = sim::WindowsRelease::Seven;
    unsigned long mask = 0x109;
    bool autostart = false;
    std::string args;
    std::string registry;
    std::vector<std::string> steps;
};

[[noreturn]] void Usage(const std::string& problem)
{
    std::fprintf(stderr, "qhda-sim panel: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--autostart") {
            o.autostart = true;
            continue;
        }
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string value = argv[++i];
        if (arg == "--windows") {
            bool known = false;
            for (const sim::WindowsVersion& v : sim::kWindowsVersions) {
                if (v.name == value) {
                    o.windows = v.release;
                    known = true;
                }
            }
            if (!known) {
                Usage("--windows takes " + sim::WindowsReleaseNames() + ", not '" + value + "'");
            }
        } else if (arg == "--mask") {
            char* end = nullptr;
            o.mask = std::strtoul(value.c_str(), &end, 0);
            if (value.empty() || *end != '\0') {
                Usage("--mask takes a number, not '" + value + "'");
            }
        } else if (arg == "--args") {
            o.args = value;
        } else if (arg == "--registry") {
            o.registry = value;
        } else if (arg == "--step") {
            o.steps.push_back(value);
        } else {
            Usage("unknown option '" + std::string(arg) + "'");
        }
    }
    return o;
}

std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string_view CodeName(ULONG code)
{
    for (const ProtocolCode& c : kProtocolCodes) {
        if (c.code == code) {
            return c.name;
        }
    }
    return "unknown request";
}

class PanelRun {
public:
    explicit PanelRun(const Options& options) : m_options(options), m_machine(Config(options, m_sink)) {}
    ~PanelRun()
    {
        StopPlaying();
        m_machine.Shutdown();
    }

    int Run()
    {
        m_machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        sim::UseCatalogModules(m_machine.Ctx());
        AddOrvPanelModule(m_machine.Catalog());
        InstallOrvPanelFiles(m_machine.Ctx().Service<sim::FileSystem>(), kPanelFolder);
        const std::u16string oem = std::u16string(kDriverKey) + u"\\Settings\\OEM";
        m_machine.Registry().PutKey(kDriverKey);
        m_machine.Registry().PutKey(oem);
        Word(oem, u"Flags", kJackEvents | kRemoveHandshake | kPortJackSense[0] | kPortJackSense[1]);
        Word(oem, u"OrvenzaSettings", ULONG(m_options.mask));
        std::string error;
        if (!m_machine.Boot(&error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        sim::Context& ctx = m_machine.Ctx();
        ctx.Service<sim::WindowManager>().AttachGdi(ctx.Service<sim::Gdi>());
        if (m_options.autostart) {
            SetAutostartValue();
        }
        const std::u16string commandLine = u"\"C:\\Program Files\\Orvenza\\OrvPanel.exe\"" +
                                           (m_options.args.empty() ? u"" : u" " + Wide(m_options.args));
        m_panel = m_machine.StartProgram(kOrvPanelModuleName, { .imageName = kOrvPanelImagePath, .commandLine = commandLine });
        if (m_panel == nullptr) {
            std::fprintf(stderr, "qhda-sim: OrvPanel.exe is not in the catalog\n");
            return 1;
        }
        Wait(1500);
        Report("start");
        int result = 0;
        for (const std::string& step : m_options.steps) {
            if (!Step(step)) {
                result = 1;
            }
            if (m_panel->WaitForExit(sim::Milliseconds(0))) {
                break;
            }
        }
        if (!m_panel->WaitForExit(sim::Seconds(5))) {
            std::printf("OrvPanel.exe still runs: tray Exit\n");
            Post(WM_COMMAND, kTrayExit);
        }
        if (m_panel->WaitForExit(sim::Seconds(5))) {
            std::printf("OrvPanel.exe ended with %lu\n", static_cast<unsigned long>(m_panel->ExitCode()));
        }
        std::printf("panel's language key: %s\n", LanguageKeyExists() ? "present" : "absent");
        return result;
    }

private:
    static sim::MachineConfig Config(const Options& options, const std::shared_ptr<sim::MemoryRenderSink>& sink)
    {
        sim::MachineConfig config;
        config.windows = options.windows;
        config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
        config.function.service = u"QHDA64";
        config.registryFile = options.registry;
        config.codecLoader = [sink](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                    std::string* error) {
            if (!sim::StandardCodecLoader()(context, path, function, error)) {
                return false;
            }
            context.Service<sim::HdaController>().SetFirstRenderSink(sink);
            return true;
        };
        return config;
    }
    // The file through the first waveOut device, in its own format, as one buffer.
    bool Play(const std::string& path)
    {
        StopPlaying();
        sim::WavReadResult read = sim::ReadWavFile(path);
        if (!read.error.empty()) {
            std::fprintf(stderr, "qhda-sim: %s: %s\n", path.c_str(), read.error.c_str());
            return false;
        }
        m_playing = std::move(read.wav.samples);
        const sim::WavFormat& f = read.wav.format;
        const WORD block = WORD(f.channels * f.containerBits / 8);
        WAVEFORMATEX format { .wFormatTag = WORD(f.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM), .nChannels = f.channels,
                              .nSamplesPerSec = f.sampleRate, .nAvgBytesPerSec = f.sampleRate * block, .nBlockAlign = block,
                              .wBitsPerSample = f.containerBits, .cbSize = 0 };
        sim::ProcessScope scope(m_player);
        m_header = { .lpData = reinterpret_cast<char*>(m_playing.data()), .dwBufferLength = DWORD(m_playing.size()) };
        if (waveOutOpen(&m_out, 0, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR ||
            waveOutPrepareHeader(m_out, &m_header, sizeof m_header) != MMSYSERR_NOERROR ||
            waveOutWrite(m_out, &m_header, sizeof m_header) != MMSYSERR_NOERROR) {
            std::fprintf(stderr, "qhda-sim: the first playback device does not play %s\n", path.c_str());
            StopPlaying();
            return false;
        }
        WAVEOUTCAPSW caps {};
        waveOutGetDevCapsW(0, &caps, sizeof caps);
        const std::u16string name = caps.szPname;
        std::printf("playing %s on %s\n", path.c_str(), std::string(name.begin(), name.end()).c_str());
        return true;
    }
    void StopPlaying()
    {
        if (m_out == nullptr) {
            return;
        }
        sim::ProcessScope scope(m_player);
        waveOutReset(m_out);
        waveOutUnprepareHeader(m_out, &m_header, sizeof m_header);
        waveOutClose(m_out);
        m_out = nullptr;
    }
    // The level of each tone over the last second the speakers played (left channel).
    bool Levels(const std::string& list)
    {
        const std::vector<BYTE> bytes = m_sink->Bytes();
        const HDAUDIO_STREAM_FORMAT format = m_sink->Format();
        const size_t width = format.ContainerSize / 8;
        const size_t frameBytes = width * format.NumberOfChannels;
        const size_t rate = format.SampleRate;
        if (frameBytes == 0 || (width != 2 && width != 4) || bytes.size() / frameBytes < rate) {
            std::fprintf(stderr, "qhda-sim: the speakers have not played a second yet\n");
            return false;
        }
        const size_t frames = bytes.size() / frameBytes;
        std::printf("levels:");
        for (size_t at = 0; at < list.size();) {
            const size_t comma = std::min(list.find(',', at), list.size());
            const double hz = std::atof(list.substr(at, comma - at).c_str());
            at = comma + 1;
            double re = 0.0;
            double im = 0.0;
            for (size_t f = 0; f < rate; ++f) {
                const BYTE* p = bytes.data() + (frames - rate + f) * frameBytes;
                const double x = width == 2 ? SHORT(p[0] | p[1] << 8) / 32768.0
                                            : double(LONG(ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24)) / 2147483648.0;
                const double phase = 2.0 * 3.14159265358979323846 * hz * double(f) / double(rate);
                re += x * std::cos(phase);
                im -= x * std::sin(phase);
            }
            const double amplitude = 2.0 * std::sqrt(re * re + im * im) / double(rate);
            std::printf(" %g Hz %.2f dB", hz, 20.0 * std::log10(std::max(amplitude, 1e-12)));
        }
        std::printf("\n");
        return true;
    }
    void Word(const std::u16string& key, std::u16string_view name, ULONG value)
    {
        const BYTE data[] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
        m_machine.Registry().PutValue(key, name, REG_DWORD, data);
    }
    void Wait(LONGLONG ms) { m_machine.Ctx().Scheduler().Advance(sim::Milliseconds(ms)); }
    HWND Window()
    {
        sim::ProcessScope scope(m_probe);
        return FindWindowW(u"Orvenza", nullptr);
    }
    void Post(UINT message, WPARAM wParam)
    {
        HWND window = Window();
        sim::ProcessScope scope(m_probe);
        PostMessageW(window, message, wParam, 0);
    }
    void SetAutostartValue()
    {
        sim::ProcessScope scope(m_probe);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            const std::u16string value = u"C:\\Program Files\\Orvenza\\OrvPanel.exe -c";
            RegSetValueExW(key, u"OrvPanel", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
            RegCloseKey(key);
        }
    }
    // The visible page of the main window that has control `id`, clicked there as a user clicks.
    bool ClickOnPage(int id)
    {
        sim::ProcessScope scope(m_probe);
        for (HWND page = GetWindow(Window(), GW_CHILD); page; page = GetWindow(page, GW_HWNDNEXT)) {
            if (IsWindowVisible(page) && GetDlgItem(page, id)) {
                m_ui.ClickControl(page, id);
                return true;
            }
        }
        return false;
    }
    bool SelectTab(const std::u16string& title)
    {
        sim::ProcessScope scope(m_probe);
        HWND strip = GetDlgItem(Window(), 3272);
        for (int i = 0; i < int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)); ++i) {
            WCHAR text[64] {};
            TCITEMW item { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
            SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
            RECT r {};
            if (title == text && SendMessageW(strip, TCM_GETITEMRECT, WPARAM(i), LPARAM(&r))) {
                POINT centre { (r.left + r.right) / 2, (r.top + r.bottom) / 2 };
                ClientToScreen(strip, &centre);
                m_ui.Input().Click(centre);
                return true;
            }
        }
        return false;
    }
    bool LanguageKeyExists()
    {
        sim::ProcessScope scope(m_probe);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Quintora\\Echomere\\Language", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // The window's state and what reached the driver from the panel since the last report.
    void Report(const std::string& what)
    {
        HWND window = Window();
        std::string state = "no window";
        if (window != nullptr) {
            sim::ProcessScope scope(m_probe);
            const int tab = int(SendMessageW(GetDlgItem(window, 3272), TCM_GETCURSEL, 0, 0));
            const bool icon = m_machine.Ctx().Service<sim::NotifyArea>().Find(window, 1).has_value();
            state = std::string(IsWindowVisible(window) ? "shown" : "hidden") + ", tab " + std::to_string(tab) +
                    (icon ? ", icon" : ", no icon");
        }
        std::printf("%s: %s\n", what.c_str(), state.c_str());
        const std::vector<sim::IoRequest> requests = m_machine.Io().Requests();
        for (; m_seen < requests.size(); ++m_seen) {
            const sim::IoRequest& r = requests[m_seen];
            if (r.processId != m_panel->Id() || r.major != IRP_MJ_DEVICE_CONTROL) {
                continue;
            }
            const std::string file(r.fileName.begin(), r.fileName.end());
            std::printf("  %s on %s: %s\n", std::string(CodeName(r.ioControlCode)).c_str(), file.c_str(),
                        NT_SUCCESS(r.status) ? "done" : "refused");
        }
    }
    bool Step(const std::string& step)
    {
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
        if ((verb == "plug" || verb == "unplug") && value.size() == 1 && value[0] >= 'A' && value[0] <= 'B') {
            sim::HdaController& hda = m_machine.Ctx().Service<sim::HdaController>();
            sim::Codec& codec = *hda.CodecAt(hda.CodecAddresses().at(0));
            codec.SetPresence(kPortNodes[value[0] - 'A'], verb == "plug");
            Wait(1000);
        } else if (verb == "click" && (value == "ok" || value == "close")) {
            value == "ok" ? Post(WM_COMMAND, kOkButton) : Post(WM_CLOSE, 0);
            Wait(200);
        } else if (verb == "click" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
            if (!ClickOnPage(std::atoi(value.c_str()))) {
                std::fprintf(stderr, "qhda-sim panel: no shown page has control %s\n", value.c_str());
                return false;
            }
            Wait(200);
        } else if (verb == "tab" && !value.empty()) {
            if (!SelectTab(Wide(value))) {
                std::fprintf(stderr, "qhda-sim panel: no tab '%s'\n", value.c_str());
                return false;
            }
            Wait(200);
        } else if (verb == "tray" && (value == "open" || value == "exit")) {
            Post(WM_COMMAND, value == "open" ? kTrayOpen : kTrayExit);
            Wait(200);
        } else if (verb == "disable" || verb == "enable") {
            const LONGLONG start = m_machine.Ctx().Scheduler().Now();
            verb == "disable" ? m_machine.StopFunctionDriver() : m_machine.StartFunctionDriver();
            std::printf("%s took %lld ms\n", verb.c_str(), static_cast<long long>((m_machine.Ctx().Scheduler().Now() - start) / 10000));
            Wait(500);
        } else if (verb == "wait" && !value.empty()) {
            Wait(std::atoll(value.c_str()));
        } else if (verb == "play" && !value.empty()) {
            return Play(value);
        } else if (verb == "levels" && !value.empty()) {
            return Levels(value);
        } else if (verb == "shot" && !value.empty()) {
            HWND window = Window();
            sim::ProcessScope scope(m_probe);
            UpdateWindow(window);
            if (window == nullptr || !sim::WriteWindowPng(m_machine.Ctx().Service<sim::WindowManager>(), window, value)) {
                std::fprintf(stderr, "qhda-sim: cannot write %s\n", value.c_str());
                return false;
            }
            std::printf("screenshot: %s\n", value.c_str());
            return true;
        } else {
            std::fprintf(stderr, "qhda-sim panel: unknown step '%s'\n", step.c_str());
            return false;
        }
        Report(step);
        return true;
    }

    const Options& m_options;
    std::shared_ptr<sim::MemoryRenderSink> m_sink = std::make_shared<sim::MemoryRenderSink>();
    sim::Machine m_machine;
    sim::Process& m_probe = m_machine.Processes().Create({ .imageName = u"probe.exe" });
    sim::Process* m_panel = nullptr;
    sim::UiTestHarness m_ui { m_machine.Ctx() };
    sim::Process& m_player = m_machine.Processes().Create({ .imageName = u"player.exe" });
    std::vector<BYTE> m_playing;
    HWAVEOUT m_out = nullptr;
    WAVEHDR m_header {};
    size_t m_seen = 0;
};

}  // namespace

int RunPanelCommand(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    PanelRun run(options);
    return run.Run();
}

}  // namespace qhda
