#include "machine/panel_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/driver_entry.h"
#include "app/echomere_main.h"
#include "app/orv_panel_module.h"
#include "hdaudio/capture_source.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/render_sink.h"
#include "hdaudio/wav_file.h"
#include "machine/codec_loader.h"
#include "machine/endpoint_identifiers.h"
#include "user/audio/mmsystem.h"
#include "kernel/io_manager.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "machine/testing/hdmi_library.h"
#include "machine/testing/test_language.h"
#include "machine/testing/reply_window.h"
#include "machine/command_options.h"
#include "machine/qhda64_boot.h"
#include "private_codes.h"
#include "res/eq_mic_resource_ids.h"
#include "res/info_resource_ids.h"
#include "res/jr_progress_resource_ids.h"
#include "registry/registry_store.h"
#include "user/core/process_table.h"
#include "user/core/system_info.h"
#include "user/core/winreg.h"
#include "base/wide_string.h"
#include "user/gdi/png_file.h"
#include "user/files/file_system.h"
#include "user/gdi/gdi.h"
#include "user/window/input_router.h"
#include "user/window/menu.h"
#include "user/window/notify_icon.h"
#include "user/window/ui_test_harness.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"
#include "user/window/window_snapshot.h"

namespace qhda {
namespace {

constexpr const char* kUsage =
    "usage: qhda-sim panel [--windows V] [--mask N] [--autostart] [--run-key] [--args \"SWITCHES\"] [OPTIONS] [--step STEP]...\n"
    "  --windows V     the Windows release (default 7)\n"
    "  --mask N        the driver's feature mask (OrvenzaSettings, default 0x109)\n"
    "  --autostart     the user's Run value \"OrvPanel\" exists before the start\n"
    "  --run-key       the user's Run key exists, empty, before the start (without it the panel cannot\n"
    "                  register itself)\n"
    "  --args S        the panel's switches, such as -c\n"
    "  --registry F    the machine's registry starts from this registry text (an equalizer preset tree, say)\n"
    "  --language ID   the user's interface language, such as 0x0407 (default 0x0409)\n"
    "  --test-library F  a library with texts of its own in place of dll\\F, such as res0407.dll\n"
    "  --delete-library F  dll\\F removed before the start\n"
    "  --cwd DIR       the folder the panel is started from (default C:\\Windows\\system32)\n"
    "  --hot-key NAME=N  a value of HKLM\\SOFTWARE\\Quintora\\Echomere\\OrvenzaHotKeys, such as EQPop=0xE06D\n"
    "  --refuse-hot-keys every hot-key registration fails, as when other programs own the keys\n"
    "  --ports-cap N   the driver's PortsCap, the kinds each jack may be given (such as 0x3F3F3E00)\n"
    "  --capture-tone HZ  the codec records a tone of that frequency (default silence)\n"
    "  steps, in order:\n"
    "    plug:A|B, unplug:A|B        a plug into or out of port A or B\n"
    "    click:ok|close              the OK button or the close box\n"
    "    click:ID                    the control of that id on the dialog in front or on the shown page,\n"
    "                                as the user clicks it\n"
    "    text:ID                     the text of that control on the dialog in front or on the shown page\n"
    "    choose:ROW                  a click on that row (from 0) of the list that is dropped open\n"
    "    tab:TITLE                   the tab of that title\n"
    "    tray:open|exit              a choice on the tray menu\n"
    "    disable, enable             the device, as the device manager does it\n"    "    restart                     tray Exit, then the panel started again\n"
    "    wait:MS                     virtual milliseconds\n"
    "    key:SCAN                    a key pressed and released (0xE0xx for an extended key)\n"
    "    remote:cycle|set=N|query-beam|beam=0|1|open|close\n"
    "                                a message from another program, which prints the replies it gets\n"
    "    shot:FILE.png               the dialog in front, or else the panel's window, as an RGBA PNG (with\n"
    "                                the list it has open)\n"
    "    value:HKCU|HKLM\\KEY\\NAME    a registry value as the user's programs read it\n"
    "    verbs:NODE                  what the codec was sent for that node since the last verbs step\n"
    "    dialog:FILE.png             the dialog in front as an RGBA PNG\n"
    "    screen:FILE.png             the screen's lower right corner with the taskbar and the pop-up\n"
    "    play:FILE.wav               the file once through the first playback device (the rear line out)\n"
    "    levels:HZ[,HZ]...           each tone's level in the last second the speakers played, in dBFS\n"
    "    voice                       the shown page's checked buttons, the driver's feature word and what its\n"
    "                                voice processing holds\n";

constexpr char16_t kPanelFolder[] = u"C:\\Program Files\\Orvenza";
constexpr char16_t kHotKeysKey[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Quintora\\Echomere\\OrvenzaHotKeys";
constexpr UINT kTrayNotify = WM_USER + 1;
constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr char16_t kDeviceName[] = u"Quintora High Definition Audio";   // the INF's device description
constexpr ULONG kJackEvents = 1u << 2;
constexpr ULONG kRemoveHandshake = 1u << 6;
constexpr ULONG kPortJackSense[] = { 1u << 11, 1u << 12 };
constexpr UCHAR kPortNodes[] = { 0x11, 0x12 };         // the kind-1 codec's retaskable ports A and B
constexpr UINT kTrayOpen = 40013;
constexpr UINT kTrayExit = 40014;
constexpr int kOkButton = 3194;

// The panel's dialogs, told apart by a control only each of them has.
struct DialogRow {
    int control;
    const char* name;
};
constexpr DialogRow kDialogs[] = {
    { IDC_MIC_STATUS, "microphone test" },
    { IDC_JR_PROGRESS_BAR, "progress" },
    { IDC_GSMARK_ACCEPT, "volume limit" },
};

struct HotKeyValue {
    std::u16string name;
    ULONG value = 0;
};

struct Options {
    sim::WindowsRelease windows = sim::WindowsRelease::Seven;
    unsigned long mask = 0x109;
    bool autostart = false;
    bool runKey = false;
    std::string args;
    std::string registry;
    WORD language = 0x0409;
    std::string testLibrary;
    std::string deletedLibrary;
    std::string currentDirectory = "C:\\Windows\\system32";
    std::vector<HotKeyValue> hotKeys;
    bool refuseHotKeys = false;
    std::optional<unsigned long> portsCap;
    std::optional<unsigned long> captureTone;
    std::vector<std::string> steps;
};

std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// A library name for the panel's dll folder: a plain file name, no folder parts.
bool PlainFileName(const std::string& name)
{
    return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name != "." && name != "..";
}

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
        if (arg == "--run-key") {
            o.runKey = true;
            continue;
        }
        if (arg == "--refuse-hot-keys") {
            o.refuseHotKeys = true;
            continue;
        }
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string value = argv[++i];
        if (arg == "--windows") {
            o.windows = WindowsReleaseOrUsage(value, Usage);
        } else if (arg == "--mask") {
            const std::optional<unsigned long> mask = UnsignedNumber(value, ULONG_MAX);
            if (!mask) {
                Usage("--mask takes a number, not '" + value + "'");
            }
            o.mask = *mask;
        } else if (arg == "--args") {
            o.args = value;
        } else if (arg == "--registry") {
            o.registry = value;
        } else if (arg == "--language") {
            const std::optional<unsigned long> id = UnsignedNumber(value, 0xFFFF);
            if (!id) {
                Usage("--language takes a language id, not '" + value + "'");
            }
            o.language = WORD(*id);
        } else if (arg == "--test-library" || arg == "--delete-library") {
            if (!PlainFileName(value)) {
                Usage(std::string(arg) + " takes a file name, not '" + value + "'");
            }
            (arg == "--test-library" ? o.testLibrary : o.deletedLibrary) = value;
        } else if (arg == "--cwd") {
            if (value.size() < 3 || value[1] != ':' || value[2] != '\\') {
                Usage("--cwd takes a full path such as C:\\Users\\Public, not '" + value + "'");
            }
            o.currentDirectory = value;
        } else if (arg == "--hot-key") {
            const size_t equals = value.find('=');
            const std::optional<unsigned long> number =
                equals == std::string::npos ? std::nullopt : UnsignedNumber(value.substr(equals + 1));
            if (equals == 0 || !number) {
                Usage("--hot-key takes NAME=NUMBER, not '" + value + "'");
            }
            o.hotKeys.push_back({ Wide(value.substr(0, equals)), ULONG(*number) });
        } else if (arg == "--ports-cap") {
            o.portsCap = UnsignedNumber(value);
            if (!o.portsCap) {
                Usage("--ports-cap takes a number, not '" + value + "'");
            }
        } else if (arg == "--capture-tone") {
            o.captureTone = UnsignedNumber(value, 20000);
            if (!o.captureTone || *o.captureTone == 0) {
                Usage("--capture-tone takes a frequency in Hz, not '" + value + "'");
            }
        } else if (arg == "--step") {
            o.steps.push_back(value);
        } else {
            Usage("unknown option '" + std::string(arg) + "'");
        }
    }
    return o;
}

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
        sim::AddTestLanguageLibrary(m_machine.Catalog());
        sim::AddHdmiLibraryStandIns(m_machine.Ctx());
        if (!InstallPanel()) {
            return 1;
        }
        const std::u16string oem = std::u16string(kDriverKey) + u"\\Settings\\OEM";
        m_machine.Registry().PutKey(kDriverKey);
        m_machine.Registry().PutKey(oem);
        Word(oem, u"Flags", kJackEvents | kRemoveHandshake | kPortJackSense[0] | kPortJackSense[1]);
        Word(oem, u"OrvenzaSettings", ULONG(m_options.mask));
        if (m_options.portsCap) {
            Word(oem, u"PortsCap", ULONG(*m_options.portsCap));
        }
        // The device's name as the package's INF stores it for the panel too.
        std::vector<BYTE> name;
        for (char16_t c : std::u16string_view(kDeviceName, std::size(kDeviceName))) {
            name.insert(name.end(), { BYTE(c), BYTE(c >> 8) });
        }
        m_machine.Registry().PutValue(kDriverKey, u"EMFriendlyName", REG_SZ, name);
        if (!m_options.hotKeys.empty()) {
            m_machine.Registry().PutKey(kHotKeysKey);
        }
        for (const HotKeyValue& k : m_options.hotKeys) {
            Word(kHotKeysKey, k.name, k.value);
        }
        sim::Context& ctx = m_machine.Ctx();
        ctx.Service<sim::SystemInfo>().SetUserUiLanguage(m_options.language);
        if (m_options.refuseHotKeys) {
            ctx.Faults().FailAlways("user.hotkey");
        }
        std::string error;
        if (!m_machine.Boot(&error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        sim::SeedEndpointIdentifiers(m_machine);          // the sample players' numbers, as the package writes them
        ctx.Service<sim::WindowManager>().AttachGdi(ctx.Service<sim::Gdi>());
        if (m_options.runKey) {
            CreateRunKey();
        }
        if (m_options.autostart) {
            SetAutostartValue();
        }
        if (!StartPanel()) {
            std::fprintf(stderr, "qhda-sim: OrvPanel.exe is not in the catalog\n");
            return 1;
        }
        StartRemote();
        Wait(1500);
        m_verbsSeen = CodecLog().Size();
        Report("start");
        ReportTexts();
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
        std::printf("autostart value: %s\n", AutostartValueExists() ? "present" : "absent");
        for (const sim::HdmiLibraryRecorder::Call& call : m_machine.Ctx().Service<sim::HdmiLibraryRecorder>().Calls()) {
            std::printf("%s(%d, %d)\n", sim::kHdmiLibraryExport, call.device, call.on);
        }
        StopRemote();
        return result;
    }

private:
    bool StartPanel()
    {
        const std::u16string commandLine = u"\"C:\\Program Files\\Orvenza\\OrvPanel.exe\"" +
                                           (m_options.args.empty() ? u"" : u" " + Wide(m_options.args));
        m_panel = m_machine.StartProgram(kOrvPanelModuleName, { .imageName = kOrvPanelImagePath, .commandLine = commandLine,
                                                                .currentDirectory = Wide(m_options.currentDirectory) });
        return m_panel != nullptr;
    }
    // Tray Exit, then the panel started again as the user starts it.
    bool Restart()
    {
        Post(WM_COMMAND, kTrayExit);
        if (!m_panel->WaitForExit(sim::Seconds(5))) {
            std::fprintf(stderr, "qhda-sim panel: OrvPanel.exe does not end\n");
            return false;
        }
        std::printf("OrvPanel.exe ended with %lu\n", static_cast<unsigned long>(m_panel->ExitCode()));
        if (!StartPanel()) {
            return false;
        }
        Wait(1500);
        return true;
    }
    static sim::MachineConfig Config(const Options& options, const std::shared_ptr<sim::MemoryRenderSink>& sink)
    {
        sim::MachineConfig config;
        config.windows = options.windows;
        config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
        config.function.service = u"QHDA64";
        config.function.description = kDeviceName;      // as the package's INF names the device
        config.registryFile = options.registry;
        const std::optional<unsigned long> tone = options.captureTone;
        config.codecLoader = [sink, tone](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                          std::string* error) {
            if (!sim::StandardCodecLoader()(context, path, function, error)) {
                return false;
            }
            context.Service<sim::HdaController>().SetFirstRenderSink(sink);
            if (tone) {
                context.Service<sim::HdaController>().SetCaptureSource(std::make_shared<sim::ToneSource>(double(*tone), 0.5));
            }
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
    // The user's Run key, empty.
    void CreateRunKey()
    {
        sim::ProcessScope scope(m_probe);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegCloseKey(key);
        }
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
    // The panel's dialog in front: its first visible dialog window in the screen's order other than the
    // main window (a modal dialog, the progress window), or null.
    HWND FrontDialog()
    {
        sim::ProcessScope scope(m_probe);
        HWND main = FindWindowW(u"Orvenza", nullptr);
        for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            WCHAR name[16] {};
            GetClassNameW(w, name, 16);
            if (w != main && process == m_panel->Id() && IsWindowVisible(w) && std::u16string_view(name) == u"#32770") {
                return w;
            }
        }
        return nullptr;
    }
    // The window that holds control `id` where the user sees it: the dialog in front, else the main
    // window's visible page.
    HWND ControlOwner(int id)
    {
        HWND dialog = FrontDialog();
        sim::ProcessScope scope(m_probe);
        if (dialog != nullptr && GetDlgItem(dialog, id)) {
            return dialog;
        }
        for (HWND page = GetWindow(Window(), GW_CHILD); page; page = GetWindow(page, GW_HWNDNEXT)) {
            if (IsWindowVisible(page) && GetDlgItem(page, id)) {
                return page;
            }
        }
        return nullptr;
    }
    // Control `id` clicked as a user clicks it.
    bool ClickOnPage(int id)
    {
        HWND owner = ControlOwner(id);
        if (owner == nullptr) {
            return false;
        }
        sim::ProcessScope scope(m_probe);
        m_ui.ClickControl(owner, id);
        return true;
    }
    bool ReportText(int id)
    {
        HWND owner = ControlOwner(id);
        if (owner == nullptr) {
            return false;
        }
        sim::ProcessScope scope(m_probe);
        WCHAR text[256] {};
        GetDlgItemTextW(owner, id, text, 256);
        std::printf("text:%d: \"%s\"\n", id, sim::ToUtf8(text).c_str());
        return true;
    }
    // A value as the user's programs read it: "HKCU\\KEY\\NAME" or "HKLM\\KEY\\NAME".
    bool ReportValue(const std::string& path)
    {
        const size_t first = path.find('\\');
        const size_t last = path.rfind('\\');
        const std::string root = path.substr(0, first);
        if (first == std::string::npos || last == first || (root != "HKCU" && root != "HKLM")) {
            return false;
        }
        const std::u16string key = Wide(path.substr(first + 1, last - first - 1));
        const std::u16string name = Wide(path.substr(last + 1));
        sim::ProcessScope scope(m_probe);
        HKEY opened = nullptr;
        BYTE data[512] {};
        DWORD type = 0;
        DWORD size = sizeof data - 2;
        std::string shown = "none";
        if (RegOpenKeyExW(root == "HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) ==
                ERROR_SUCCESS &&
            RegQueryValueExW(opened, name.c_str(), nullptr, &type, data, &size) == ERROR_SUCCESS) {
            char number[48];
            if (type == REG_DWORD && size == 4) {
                std::snprintf(number, sizeof number, "REG_DWORD 0x%08lx",
                              static_cast<unsigned long>(data[0] | data[1] << 8 | data[2] << 16 | ULONG(data[3]) << 24));
                shown = number;
            } else if (type == REG_SZ) {
                shown = "REG_SZ \"" + sim::ToUtf8(reinterpret_cast<const WCHAR*>(data)) + "\"";
            } else {
                std::snprintf(number, sizeof number, "type %lu of %lu bytes", static_cast<unsigned long>(type),
                              static_cast<unsigned long>(size));
                shown = number;
            }
        }
        if (opened != nullptr) {
            RegCloseKey(opened);
        }
        std::printf("%s: %s\n", sim::ToUtf8(name).c_str(), shown.c_str());
        return true;
    }
    sim::VerbLog& CodecLog()
    {
        sim::HdaController& hda = m_machine.Ctx().Service<sim::HdaController>();
        return hda.CodecAt(hda.CodecAddresses().at(0))->Log();
    }
    // The node's entries of the codec's verb log since the last look.
    void ReportVerbs(UCHAR node)
    {
        const std::vector<sim::VerbLogEntry> entries = CodecLog().Entries();
        std::printf("verbs:%u:\n", unsigned(node));
        for (const sim::VerbLogEntry& entry : entries) {
            if (entry.sequence >= m_verbsSeen && entry.node == node) {
                std::printf("  %s\n", entry.Text().c_str());
            }
        }
        m_verbsSeen = entries.empty() ? 0 : entries.back().sequence + 1;
    }
    // The drop-down list of the shown page that is open, or null.
    HWND DroppedList()
    {
        sim::ProcessScope scope(m_probe);
        for (HWND page = GetWindow(Window(), GW_CHILD); page; page = GetWindow(page, GW_HWNDNEXT)) {
            for (HWND c = IsWindowVisible(page) ? GetWindow(page, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
                if (SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0) == TRUE) {
                    return c;
                }
            }
        }
        return nullptr;
    }
    bool ChooseRow(int row)
    {
        HWND box = DroppedList();
        if (box == nullptr) {
            return false;
        }
        sim::ProcessScope scope(m_probe);
        COMBOBOXINFO info { .cbSize = sizeof info };
        SendMessageW(box, CB_GETCOMBOBOXINFO, 0, LPARAM(&info));
        const LONG count = LONG(SendMessageW(box, CB_GETCOUNT, 0, 0));
        if (info.hwndList == nullptr || row >= count) {
            return false;
        }
        RECT rows {};
        GetWindowRect(info.hwndList, &rows);
        const LONG height = LONG(SendMessageW(box, CB_GETITEMHEIGHT, 0, 0));
        m_ui.Input().Click({ rows.left + 20, rows.top + 1 + row * height + height / 2 });
        return true;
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
    bool AutostartValueExists()
    {
        sim::ProcessScope scope(m_probe);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        const bool exists = RegQueryValueExW(key, u"OrvPanel", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return exists;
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
    // The program folder as the package leaves it, with the options' changes to its language libraries.
    bool InstallPanel()
    {
        sim::FileSystem& files = m_machine.Ctx().Service<sim::FileSystem>();
        if (!InstallOrvPanelFiles(files, kPanelFolder)) {
            std::fprintf(stderr, "qhda-sim: cannot install the panel's files\n");
            return false;
        }
        const std::u16string libraries = std::u16string(kPanelFolder) + u"\\dll\\";
        if (!m_options.deletedLibrary.empty() && files.Delete(libraries + Wide(m_options.deletedLibrary)) != ERROR_SUCCESS) {
            std::fprintf(stderr, "qhda-sim: the package has no dll\\%s\n", m_options.deletedLibrary.c_str());
            return false;
        }
        if (!m_options.testLibrary.empty() && !sim::PlaceTestLanguageLibrary(files, libraries + Wide(m_options.testLibrary))) {
            std::fprintf(stderr, "qhda-sim: cannot place the test library\n");
            return false;
        }
        // The notebook's HDMI support library, which the maker installs beside the panel (not the package).
        if (!sim::PlaceHdmiLibrary(files, libraries + sim::kHdmiLibraryModule)) {
            std::fprintf(stderr, "qhda-sim: cannot place the HDMI library\n");
            return false;
        }
        if (files.CreateDirectories(Wide(m_options.currentDirectory)) != ERROR_SUCCESS) {
            std::fprintf(stderr, "qhda-sim: cannot create %s\n", m_options.currentDirectory.c_str());
            return false;
        }
        return true;
    }
    // The tab titles, the tray menu, the message boxes so far and the stored language.
    void ReportTexts()
    {
        HWND window = Window();
        if (window == nullptr) {
            return;
        }
        std::string tabs;
        {
            sim::ProcessScope scope(m_probe);
            HWND strip = GetDlgItem(window, 3272);
            for (int i = 0; i < int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)); ++i) {
                WCHAR text[64] {};
                TCITEMW item { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
                SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
                tabs += (i == 0 ? "" : " | ") + sim::ToUtf8(text);
            }
        }
        std::printf("tabs: %s\n", tabs.c_str());
        sim::MenuTable& menus = m_machine.Ctx().Service<sim::MenuTable>();
        menus.ChooseNext(0);
        {
            sim::ProcessScope scope(m_probe);
            SendMessageW(window, kTrayNotify, 1, WM_RBUTTONDOWN);
        }
        std::string items;
        const std::vector<sim::TrackedMenu> tracked = menus.Tracked();
        if (!tracked.empty()) {
            for (const sim::MenuItem& item : tracked.back().items) {
                items += (items.empty() ? "" : " | ") + sim::ToUtf8(item.text) + ((item.state & MFS_GRAYED) ? " (greyed)" : "");
            }
        }
        std::printf("tray menu: %s\n", items.c_str());
        for (const sim::MessageBoxRecord& box : m_machine.Ctx().Service<sim::ShellRecorder>().MessageBoxes()) {
            std::printf("message box: %s\n", sim::ToUtf8(box.text).c_str());
        }
        sim::ProcessScope scope(m_probe);
        HKEY key = nullptr;
        DWORD type = 0;
        DWORD language = 0;
        DWORD size = sizeof language;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Quintora\\Echomere\\Language", 0, KEY_READ, &key) == ERROR_SUCCESS &&
            RegQueryValueExW(key, u"LanguageID", nullptr, &type, reinterpret_cast<BYTE*>(&language), &size) == ERROR_SUCCESS) {
            std::printf("LanguageID: %s 0x%04lx\n", type == REG_DWORD ? "REG_DWORD" : "other type",
                        static_cast<unsigned long>(language));
        } else {
            std::printf("LanguageID: none\n");
        }
        if (key != nullptr) {
            RegCloseKey(key);
        }
    }
    // Another program with a window of its own that prints what the panel posts to it.
    void StartRemote()
    {
        sim::ReplyWindow* remote = &m_remote;
        m_remoteProcess.Start([remote] { return remote->Main(); });
        Wait(10);
    }
    void StopRemote()
    {
        if (HWND window = m_remote.window) {
            sim::ProcessScope scope(m_remoteProcess);
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        Wait(10);
    }
    bool Remote(const std::string& what)
    {
        const size_t equals = what.find('=');
        const std::string verb = what.substr(0, equals);
        const std::optional<unsigned long> number =
            equals == std::string::npos ? std::nullopt : UnsignedNumber(what.substr(equals + 1), 0xFFFF);
        const WPARAM reply = reinterpret_cast<WPARAM>(HWND(m_remote.window));
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        if (verb == "cycle" && !number) {
            message = orv::WM_PANEL_CYCLE_EQ;
            wParam = reply;
        } else if (verb == "set" && number) {
            message = orv::WM_PANEL_SET_EQ;
            wParam = *number;
            lParam = LPARAM(reply);
        } else if (verb == "query-beam" && !number) {
            message = orv::WM_PANEL_QUERY_BEAMFORMING;
            wParam = reply;
        } else if (verb == "beam" && number && *number <= 1) {
            message = orv::WM_PANEL_SET_BEAMFORMING;
            wParam = *number;
            lParam = LPARAM(reply);
        } else if ((verb == "open" || verb == "close") && !number) {
            message = verb == "open" ? orv::WM_PANEL_OPEN : orv::WM_PANEL_CLOSE;
        } else {
            return false;
        }
        {
            sim::ProcessScope scope(m_remoteProcess);
            HWND panel = FindWindowW(u"Orvenza", nullptr);
            if (panel == nullptr) {
                std::printf("remote: no window of class Orvenza\n");
                return true;
            }
            PostMessageW(panel, message, wParam, lParam);
        }
        Wait(200);
        for (const auto& [replyMessage, value] : m_remote.Take()) {
            std::printf("remote got %s %lu\n", ReplyName(replyMessage), static_cast<unsigned long>(value));
        }
        return true;
    }
    static const char* ReplyName(UINT message)
    {
        switch (message) {
        case orv::WM_PANEL_EQ_CHANGED: return "WM_PANEL_EQ_CHANGED";
        case orv::WM_PANEL_BEAMFORMING_STATE: return "WM_PANEL_BEAMFORMING_STATE";
        case orv::WM_PANEL_RESULT: return "WM_PANEL_RESULT";
        default: return "another message";
        }
    }
    // A key as the keyboard sends it: the raw report to the programs that watch the keyboard, and the key
    // itself, which a hot key takes.
    void PressKey(USHORT scanCode)
    {
        sim::InputRouter input(m_machine.Ctx().Service<sim::WindowManager>());
        const UINT vk = MapVirtualKeyW(scanCode, MAPVK_VSC_TO_VK_EX);
        for (bool up : { false, true }) {
            input.RawKeyboard(USHORT(vk), scanCode, up);
            if (vk != 0) {
                input.Key(vk, !up);
            }
            Wait(20);
        }
    }
    // One of the driver's stored words under Settings\OEM, as the equalizer's or the feature word.
    void ReportOemWord(std::u16string_view name)
    {
        const std::string label(name.begin(), name.end());
        const std::optional<sim::RegistryValue> value =
            m_machine.Registry().GetValue(std::u16string(kDriverKey) + u"\\Settings\\OEM", name);
        if (!value) {
            std::printf("%s: none\n", label.c_str());
            return;
        }
        ULONG word = 0;
        for (size_t i = 0; i < std::min<size_t>(value->data.size(), 4); ++i) {
            word |= ULONG(value->data[i]) << (8 * i);
        }
        std::printf("%s: %s of %zu bytes, 0x%02lx\n", label.c_str(), value->type == REG_BINARY ? "REG_BINARY" : "another type",
                    value->data.size(), static_cast<unsigned long>(word));
    }
    void ReportProfile() { ReportOemWord(u"OVEQProfile"); }
    // The texts of the shown page's checked buttons, in the page's order.
    void ReportChecked()
    {
        HWND window = Window();
        sim::ProcessScope scope(m_probe);
        std::string checked;
        for (HWND page = GetWindow(window, GW_CHILD); page; page = GetWindow(page, GW_HWNDNEXT)) {
            WCHAR name[16] {};
            GetClassNameW(page, name, 16);
            if (!IsWindowVisible(page) || std::u16string_view(name) != u"#32770") {
                continue;
            }
            for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                GetClassNameW(c, name, 16);
                if (std::u16string_view(name) == u"Button" && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                    WCHAR text[64] {};
                    GetWindowTextW(c, text, 64);
                    checked += (checked.empty() ? "" : " | ") + sim::ToUtf8(text);
                }
            }
        }
        std::printf("checked: %s\n", checked.empty() ? "none" : checked.c_str());
    }
    // The screen's lower right corner as a person sees it: the desktop, the taskbar below the work area and
    // the visible top-level windows of the panel over them.
    // The windows, bottom first, as the screen shows them inside `area`.
    void PaintWindows(const std::vector<HWND>& windows, const RECT& area, sim::Surface& shot)
    {
        sim::WindowManager& wm = m_machine.Ctx().Service<sim::WindowManager>();
        for (HWND w : windows) {
            sim::Surface window(1, 1, 32);
            RECT r {};
            {
                sim::ProcessScope scope(m_probe);
                GetWindowRect(w, &r);
            }
            if (!sim::SnapshotWindow(wm, w, window)) {
                continue;
            }
            for (LONG y = 0; y < window.Height(); ++y) {
                for (LONG x = 0; x < window.Width(); ++x) {
                    const LONG sx = r.left + x - area.left;
                    const LONG sy = r.top + y - area.top;
                    if (sx >= 0 && sy >= 0 && sx < shot.Width() && sy < shot.Height() && window.Alpha(x, y) != 0) {
                        shot.Set(sx, sy, window.ColorAt(x, y));
                    }
                }
            }
        }
    }
    // The window with the drop-down list it has open, on the desktop's colour.
    bool WriteWindowWithList(HWND window, HWND box, const std::string& path)
    {
        RECT area {};
        RECT list {};
        {
            sim::ProcessScope scope(m_probe);
            UpdateWindow(window);
            COMBOBOXINFO info { .cbSize = sizeof info };
            SendMessageW(box, CB_GETCOMBOBOXINFO, 0, LPARAM(&info));
            UpdateWindow(info.hwndList);
            GetWindowRect(window, &area);
            GetWindowRect(info.hwndList, &list);
            area = { std::min(area.left, list.left), std::min(area.top, list.top), std::max(area.right, list.right),
                     std::max(area.bottom, list.bottom) };
            sim::Surface shot(area.right - area.left, area.bottom - area.top, 32);
            shot.Fill(RGB(58, 110, 165));
            PaintWindows({ window, info.hwndList }, area, shot);
            return sim::WritePng(shot, path);
        }
    }
    bool WriteScreen(const std::string& path)
    {
        RECT work {};
        int width = 0;
        int height = 0;
        std::vector<HWND> windows;
        {
            sim::ProcessScope scope(m_probe);
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            width = GetSystemMetrics(SM_CXSCREEN);
            height = GetSystemMetrics(SM_CYSCREEN);
            for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
                DWORD process = 0;
                GetWindowThreadProcessId(w, &process);
                if (process == m_panel->Id() && IsWindowVisible(w)) {
                    windows.insert(windows.begin(), w);     // painted bottom first
                }
            }
        }
        const RECT area { std::max(0, width - 480), std::max(0, height - 320), width, height };
        sim::Surface shot(area.right - area.left, area.bottom - area.top, 32);
        shot.Fill(RGB(58, 110, 165));
        for (LONG y = std::max(work.bottom, area.top); y < area.bottom; ++y) {
            for (LONG x = area.left; x < area.right; ++x) {
                shot.Set(x - area.left, y - area.top, y == work.bottom ? RGB(90, 100, 120) : RGB(32, 38, 52));
            }
        }
        PaintWindows(windows, area, shot);
        return sim::WritePng(shot, path);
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
        if (HWND list = DroppedList()) {
            sim::ProcessScope scope(m_probe);
            state += ", list " + std::to_string(GetDlgCtrlID(list)) + " open";
        }
        if (window != nullptr) {
            HWND dialog = FrontDialog();
            sim::ProcessScope scope(m_probe);
            if (!IsWindowEnabled(window)) {
                state += ", disabled";
            }
            if (dialog != nullptr) {
                const auto row = std::find_if(std::begin(kDialogs), std::end(kDialogs),
                                              [dialog](const DialogRow& r) { return GetDlgItem(dialog, r.control) != nullptr; });
                if (row != std::end(kDialogs)) {
                    state += std::string(", ") + row->name + " dialog";
                } else {
                    WCHAR title[64] {};
                    GetWindowTextW(dialog, title, 64);
                    state += ", \"" + sim::ToUtf8(title) + "\" dialog";
                }
            }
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
        // What the panel wrote to the debugger meanwhile, a line each.
        const std::string debug = sim::ToUtf8(m_panel->DebugOutput());
        for (size_t at = m_debugSeen; at < debug.size();) {
            const size_t end = std::min(debug.find_first_of("\r\n", at), debug.size());
            if (end > at) {
                std::printf("  log: %s\n", debug.substr(at, end - at).c_str());
            }
            at = end + 1;
        }
        m_debugSeen = debug.size();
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
        } else if (verb == "text" && UnsignedNumber(value, 0xFFFF)) {
            if (!ReportText(int(*UnsignedNumber(value, 0xFFFF)))) {
                std::fprintf(stderr, "qhda-sim panel: no shown window has control %s\n", value.c_str());
                return false;
            }
            return true;
        } else if (verb == "value" && !value.empty()) {
            if (!ReportValue(value)) {
                std::fprintf(stderr, "qhda-sim panel: value takes HKCU|HKLM\\KEY\\NAME, not '%s'\n", value.c_str());
                return false;
            }
            return true;
        } else if (verb == "verbs" && UnsignedNumber(value, 0x7F)) {
            ReportVerbs(UCHAR(*UnsignedNumber(value, 0x7F)));
            return true;
        } else if (verb == "choose" && UnsignedNumber(value, 64)) {
            if (!ChooseRow(int(*UnsignedNumber(value, 64)))) {
                std::fprintf(stderr, "qhda-sim panel: no list is open with a row %s\n", value.c_str());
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
        } else if (verb == "restart" && value.empty()) {
            if (!Restart()) {
                return false;
            }
        } else if (verb == "wait" && !value.empty()) {
            Wait(std::atoll(value.c_str()));
        } else if (verb == "play" && !value.empty()) {
            return Play(value);
        } else if (verb == "levels" && !value.empty()) {
            return Levels(value);
        } else if (verb == "key" && UnsignedNumber(value, 0xFFFF)) {
            PressKey(USHORT(*UnsignedNumber(value, 0xFFFF)));
            Wait(600);
            ReportProfile();
        } else if (verb == "voice" && value.empty()) {
            ReportChecked();
            ReportOemWord(u"AppsUpdates");
            PrintVoiceProcessing(m_machine);
            return true;
        } else if (verb == "remote") {
            if (!Remote(value)) {
                std::fprintf(stderr, "qhda-sim panel: unknown remote message '%s'\n", value.c_str());
                return false;
            }
            ReportProfile();
        } else if (verb == "screen" && !value.empty()) {
            if (!WriteScreen(value)) {
                std::fprintf(stderr, "qhda-sim: cannot write %s\n", value.c_str());
                return false;
            }
            std::printf("screenshot: %s\n", value.c_str());
            return true;
        } else if (verb == "dialog" && !value.empty()) {
            HWND dialog = FrontDialog();
            sim::ProcessScope scope(m_probe);
            if (dialog == nullptr) {
                std::fprintf(stderr, "qhda-sim panel: no dialog is open\n");
                return false;
            }
            UpdateWindow(dialog);
            if (!sim::WriteWindowPng(m_machine.Ctx().Service<sim::WindowManager>(), dialog, value)) {
                std::fprintf(stderr, "qhda-sim: cannot write %s\n", value.c_str());
                return false;
            }
            std::printf("screenshot: %s\n", value.c_str());
            return true;
        } else if (verb == "shot" && !value.empty()) {
            HWND window = Window();
            if (HWND dialog = FrontDialog()) {
                window = dialog;
            } else if (HWND box = window != nullptr ? DroppedList() : nullptr) {
                if (!WriteWindowWithList(window, box, value)) {
                    std::fprintf(stderr, "qhda-sim: cannot write %s\n", value.c_str());
                    return false;
                }
                std::printf("screenshot: %s\n", value.c_str());
                return true;
            }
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
    size_t m_debugSeen = 0;
    ULONGLONG m_verbsSeen = 0;
    sim::ReplyWindow m_remote;
    sim::Process& m_remoteProcess = m_machine.Processes().Create({ .imageName = u"C:\\Tools\\remote.exe" });
};

}  // namespace

int RunPanelCommand(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    PanelRun run(options);
    return run.Run();
}

}  // namespace qhda
