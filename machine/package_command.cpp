#include "package_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/orv_panel_module.h"
#include "qefx_module.h"
#include "base/wide_string.h"
#include "dvprep_module.h"
#include "kernel/io_manager.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/wav_file.h"
#include "machine/capture_sink.h"
#include "machine/catalog_coinstallers.h"
#include "machine/endpoint_player.h"
#include "machine/machine.h"
#include "machine/package_programs.h"
#include "machine/machine_snapshot.h"
#include "machine/qhda64_boot.h"
#include "machine/testing/loopback_driver.h"
#include "machine/command_options.h"
#include "registry/machine_registry.h"
#include "setup/device_installer.h"
#include "setup/driver_store.h"
#include "setup/inf_parser.h"
#include "setup/setup_errors.h"
#include "setup/setupapi_device_api.h"
#include "sim/context.h"
#include "user/audio/audio_service.h"
#include "user/core/system_info.h"
#include "user/core/process_table.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/process/outside_programs.h"
#include "user/process/win_processes.h"
#include "user/services/service_control_manager.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"
#include "user/window/window_manager.h"
#include "user/window/window_snapshot.h"

namespace qhda {

namespace {

constexpr const char* kUsage =
    "usage: qhda-sim install|remove PACKAGE-FOLDER [--codec FILE] [--windows V] [--upgrade] [--log] [--stand-in-files]\n"
    "                                [--delete-package] [--panel-running] [--language ID] [--with FOLDER]\n"
    "                                [--msiexec-at-removal CODE|never] [--restart] [--panel-shot FILE.png]\n"
    "                                [--tone FILE.wav]\n"
    "  install           boot a notebook whose codec function has no driver, copy the package folder into it\n"
    "                    and install its INF on the function\n"
    "  remove            install it, then remove the device again\n"
    "  --codec FILE      the codec file of the notebook's HD Audio function (default kind1.codec)\n"
    "  --windows V       the Windows release and its installer sequence: xp, xp-x64, 2003-x64, vista, 7 or 10\n"
    "                    (default 7)\n"
    "  --upgrade         install a second time over the running device\n"
    "  --log             turn on the co-installer's log and print DVPREP.LOG after each step\n"
    "  --stand-in-files  make a small stand-in for every source file the package folder does not hold\n"
    "  --delete-package  before the removal, delete the driver package from the driver store\n"
    "  --panel-running   an earlier control panel (a stand-in) runs in the user's session before the install\n"
    "  --language ID     the system's default language, a hexadecimal language ID (default 0409)\n"
    "  --with FOLDER     copy this folder's files into the package's folder too (installation INIs and the\n"
    "                    programs they install; a .msi file is a text file with ProductCode and ProductName)\n"
    "  --msiexec-at-removal CODE|never\n"
    "                    from the removal on, msiexec.exe ends with CODE, or runs without end\n"
    "  --restart         after the removal, carry out the restart it asks for (the files it scheduled)\n"
    "  --panel-shot F    after the install, the window of the control panel the installation started, as a PNG\n"
    "  --tone F          after the install, a one-second tone through the default render endpoint; what the\n"
    "                    codec's analog device played is written to F\n"
    "  remove ends with what differs from the fresh machine: keys, values, files and services\n";

constexpr char16_t kLogMarker[] = u"C:\\Windows\\System32\\LOG_DVPREP.DAT";
constexpr char16_t kLogFile[] = u"C:\\Windows\\System32\\DVPREP.LOG";
// Limits on what is read from the host folder.
constexpr size_t kMaxFiles = 4096;
constexpr uintmax_t kMaxBytes = 256u << 20;

struct Options {
    bool remove = false;
    std::string folder;
    std::string codec = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    sim::WindowsRelease windows = sim::WindowsRelease::Seven;
    bool upgrade = false;
    bool log = false;
    bool standIns = false;
    bool deletePackage = false;
    bool panelRunning = false;
    bool restart = false;
    WORD language = 0x0409;
    std::string with;
    std::string panelShot;
    std::string tone;
    std::optional<MsiexecAnswer> msiexecAtRemoval;
};

struct DifName {
    DI_FUNCTION function;
    const char* name;
};

constexpr DifName kDifNames[] = {
    { DIF_INSTALLDEVICE, "DIF_INSTALLDEVICE" },
    { DIF_REMOVE, "DIF_REMOVE" },
    { DIF_PROPERTYCHANGE, "DIF_PROPERTYCHANGE" },
    { DIF_ALLOW_INSTALL, "DIF_ALLOW_INSTALL" },
    { DIF_NEWDEVICEWIZARD_FINISHINSTALL, "DIF_NEWDEVICEWIZARD_FINISHINSTALL" },
    { DIF_INSTALLINTERFACES, "DIF_INSTALLINTERFACES" },
    { DIF_REGISTER_COINSTALLERS, "DIF_REGISTER_COINSTALLERS" },
    { DIF_FINISHINSTALL_ACTION, "DIF_FINISHINSTALL_ACTION" },
};

const char* NameOf(DI_FUNCTION function)
{
    for (const DifName& d : kDifNames) {
        if (d.function == function) {
            return d.name;
        }
    }
    return "DIF_?";
}

[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options options;
    options.remove = std::string_view(argv[1]) == "remove";
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--stand-in-files") {
            options.standIns = true;
        } else if (arg == "--restart") {
            options.restart = true;
        } else if (arg == "--panel-running") {
            options.panelRunning = true;
        } else if (arg == "--delete-package") {
            options.deletePackage = true;
        } else if (arg == "--upgrade") {
            options.upgrade = true;
        } else if (arg == "--log") {
            options.log = true;
        } else if (arg == "--language") {
            if (++i >= argc) {
                Usage("--language needs a value");
            }
            char* end = nullptr;
            const unsigned long id = std::strtoul(argv[i], &end, 16);
            if (end == argv[i] || *end != '\0' || id == 0 || id > 0xFFFF) {
                Usage("--language takes a hexadecimal language ID such as 0407, not '" + std::string(argv[i]) + "'");
            }
            options.language = WORD(id);
        } else if (arg == "--with" || arg == "--msiexec-at-removal" || arg == "--panel-shot" || arg == "--tone") {
            if (++i >= argc) {
                Usage(std::string(arg) + " needs a value");
            }
            if (arg == "--tone") {
                options.tone = argv[i];
            } else if (arg == "--panel-shot") {
                options.panelShot = argv[i];
            } else if (arg == "--with") {
                options.with = argv[i];
            } else if (!(options.msiexecAtRemoval = ParseMsiexecAnswer(argv[i]))) {
                Usage("--msiexec-at-removal takes an exit code or never, not '" + std::string(argv[i]) + "'");
            }
        } else if (arg == "--codec" || arg == "--windows") {
            if (++i >= argc) {
                Usage(std::string(arg) + " needs a value");
            }
            if (arg == "--codec") {
                options.codec = argv[i];
                continue;
            }
            options.windows = WindowsReleaseOrUsage(argv[i], Usage);
        } else if (!arg.empty() && arg[0] == '-') {
            Usage("unknown argument '" + std::string(arg) + "'");
        } else if (options.folder.empty()) {
            options.folder = std::string(arg);
        } else {
            Usage("one package folder only");
        }
    }
    if (options.folder.empty()) {
        Usage(std::string(argv[1]) + " needs a package folder");
    }
    return options;
}

// Copies the host folder's regular files into the machine below `target`; symbolic links are not followed.
bool ImportFolder(sim::FileSystem& files, const std::filesystem::path& folder, const std::u16string& target,
                  std::string* error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = "'" + folder.string() + "' is not a folder";
        return false;
    }
    size_t count = 0;
    uintmax_t bytes = 0;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec)) {
            if (it->is_directory(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file(ec)) {
            continue;
        }
        bytes += it->file_size(ec);
        if (++count > kMaxFiles || bytes > kMaxBytes) {
            *error = "the package folder is too large";
            return false;
        }
        std::u16string machinePath = target;
        for (const fs::path& part : fs::relative(it->path(), folder, ec)) {
            machinePath += u"\\" + sim::FromUtf8(part.string());
        }
        if (DWORD e = files.ImportHostFile(it->path().string(), machinePath); e != ERROR_SUCCESS) {
            *error = "cannot copy " + it->path().string() + " into the machine (error " + std::to_string(e) + ")";
            return false;
        }
    }
    if (ec) {
        *error = "cannot read '" + folder.string() + "': " + ec.message();
        return false;
    }
    return true;
}

std::u16string FindInf(sim::FileSystem& files, const std::u16string& folder)
{
    std::vector<sim::FindEntry> found;
    if (files.Find(folder + u"\\*.inf", &found) != ERROR_SUCCESS) {
        return {};
    }
    for (const sim::FindEntry& entry : found) {
        if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return folder + u"\\" + entry.name;
        }
    }
    return {};
}

void MakeStandIns(sim::FileSystem& files, const std::u16string& inf, const std::u16string& folder)
{
    sim::InfParseError error;
    std::unique_ptr<sim::InfFile> parsed = sim::InfParser::Load(files, inf, &error);
    if (!parsed) {
        return;     // the install reports the error with its line
    }
    // The catalog the INF names, then the source files.
    std::vector<std::u16string> names;
    if (const sim::InfSection* version = parsed->FindSection(u"Version")) {
        for (const sim::InfLine& line : version->lines) {
            if ((line.KeyMatches(u"CatalogFile") || line.KeyMatches(u"CatalogFile.NTamd64")) && line.Field(1)) {
                names.push_back(*line.Field(1));
            }
        }
    }
    for (std::u16string_view section : { u"SourceDisksFiles", u"SourceDisksFiles.amd64" }) {
        if (const sim::InfSection* files_ = parsed->FindSection(section)) {
            for (const sim::InfLine& line : files_->lines) {
                names.push_back(*line.Field(0));
            }
        }
    }
    for (const std::u16string& name : names) {
        const std::u16string path = folder + u"\\" + name;
        if (!name.empty() && !files.Exists(path)) {
            const std::string text = "stand-in for " + sim::ToUtf8(name) + "\n";
            files.WriteAll(path, std::vector<BYTE>(text.begin(), text.end()));
            std::printf("stand-in file %s\n", sim::ToUtf8(path).c_str());
        }
    }
}

std::string ValueText(const sim::RegistryValue& value)
{
    if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t v = 0;
        std::memcpy(&v, value.data.data(), 4);
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", v);
        return text;
    }
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
        std::u16string text(value.data.size() / 2, u'\0');
        std::memcpy(text.data(), value.data.data(), text.size() * 2);
        while (!text.empty() && text.back() == 0) {
            text.pop_back();
        }
        for (WCHAR& c : text) {
            if (c == 0) {
                c = u'|';
            }
        }
        return "\"" + sim::ToUtf8(text) + "\"";
    }
    return std::to_string(value.data.size()) + " bytes";
}

void PrintKey(sim::RegistryStore& store, const std::u16string& path, int depth)
{
    std::printf("%*s[%s]\n", depth * 2, "", sim::ToUtf8(path).c_str());
    for (const sim::RegistryValue& value : store.Values(path)) {
        std::printf("%*s%s = %s\n", depth * 2 + 2, "", value.name.empty() ? "@" : sim::ToUtf8(value.name).c_str(),
                    ValueText(value).c_str());
    }
    for (const std::u16string& sub : store.SubkeyNames(path)) {
        PrintKey(store, path + u"\\" + sub, depth + 1);
    }
}

// The test package's co-installer: asks for post-processing and passes the result on.
DWORD TestCoInstaller(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA context)
{
    return context->PostProcessing ? context->InstallResult : DWORD(ERROR_DI_POSTPROCESSING_REQUIRED);
}

bool Started(DEVINST device)
{
    ULONG status = 0, problem = 0;
    return CM_Get_DevNode_Status(&status, &problem, device, 0) == CR_SUCCESS && (status & DN_STARTED);
}

// What a sequence did beside the installer's own journal: the processes it ended and started, the
// service control manager's steps and the files left for the restart.
class StepWatch {
public:
    explicit StepWatch(sim::Machine& machine) : m_machine(machine)
    {
        for (sim::Process* process : machine.Processes().All()) {
            m_known.push_back({ process->Id(), process->Exited() });
        }
        m_events = machine.Ctx().Service<sim::ServiceControlManager>().Events().size();
        m_start = machine.Ctx().Scheduler().Now();
    }
    void Print() const
    {
        for (sim::Process* process : m_machine.Processes().All()) {
            const auto known = std::find_if(m_known.begin(), m_known.end(),
                                            [&](const auto& k) { return k.first == process->Id(); });
            const std::string name = sim::ToUtf8(process->ImageName());
            if (known == m_known.end()) {
                std::printf("process started: %s (%u), session %u, user %s%s\n", name.c_str(), unsigned(process->Id()),
                            unsigned(process->SessionId()), sim::ToUtf8(process->Token().user).c_str(),
                            process->Exited() ? ", ended" : "");
            } else if (!known->second && process->Exited()) {
                std::printf("process ended: %s (%u)\n", name.c_str(), unsigned(process->Id()));
            }
        }
        const std::vector<sim::ServiceEvent> events = m_machine.Ctx().Service<sim::ServiceControlManager>().Events();
        for (size_t i = m_events; i < events.size(); ++i) {
            std::printf("scm: %s %s at %.3f s\n", sim::ToUtf8(events[i].name).c_str(), events[i].what.c_str(),
                        double(events[i].time - m_start) / 1e7);
        }
        for (const sim::PendingRename& rename : m_machine.Ctx().Service<sim::FileSystem>().PendingRenames()) {
            std::printf("at the restart: %s%s%s\n", sim::ToUtf8(rename.source).c_str(), rename.target.empty() ? " deleted" : " -> ",
                        sim::ToUtf8(rename.target).c_str());
        }
    }

private:
    sim::Machine& m_machine;
    std::vector<std::pair<ULONG, bool>> m_known;
    size_t m_events = 0;
    sim::Ticks m_start = 0;
};

// Waits for the rundll32 processes a sequence started (the co-installer's second part) to end, as a
// user would before the next step; they wait for a quiet device installer and then install.
void WaitForSecondParts(sim::Machine& machine)
{
    for (sim::Process* process : machine.Processes().All()) {
        const std::u16string& image = process->ImageName();
        if (sim::WideEqualNoCase(image.substr(image.rfind(u'\\') + 1), u"RUNDLL32.EXE") && !process->Exited() &&
            !process->WaitForExit(sim::Seconds(300))) {
            std::printf("qhda-sim: %s (%u) still runs\n", sim::ToUtf8(image).c_str(), unsigned(process->Id()));
        }
    }
}

// The installer's journal of one sequence, then each co-installer call: code, phase, participant, result
// and whose HKCU it saw; then the virtual time each call took.
void PrintSequence(sim::DeviceInstaller& installer, const sim::InstallOutcome& outcome)
{
    for (const std::string& line : outcome.journal) {
        std::printf("  %s\n", line.c_str());
    }
    std::printf("co-installer calls:\n");
    const std::vector<sim::InstallerCall> calls = installer.Calls();
    for (const sim::InstallerCall& call : calls) {
        if (call.phase == sim::InstallerPhase::Default) {
            continue;
        }
        std::printf("  %s %s %s = 0x%08X (HKCU %s)\n", NameOf(call.function),
                    call.phase == sim::InstallerPhase::Pre ? "pre" : "post", sim::ToUtf8(call.participant).c_str(),
                    unsigned(call.result), sim::ToUtf8(call.userSid).c_str());
    }
    std::printf("virtual durations:\n");
    for (const sim::InstallerCall& call : calls) {
        const char* phase = call.phase == sim::InstallerPhase::Pre    ? "pre"
                            : call.phase == sim::InstallerPhase::Post ? "post"
                                                                      : "default";
        std::printf("  %s %s %.3f s\n", NameOf(call.function), phase, double(call.duration) / 1e7);
    }
    installer.ClearCalls();
}

// Prints the co-installer's log and starts the next step's afresh.
void PrintLog(sim::FileSystem& files, bool on)
{
    if (!on) {
        return;
    }
    std::vector<BYTE> data;
    if (files.ReadAll(kLogFile, &data) != ERROR_SUCCESS) {
        std::printf("DVPREP.LOG: none\n");
        return;
    }
    std::printf("DVPREP.LOG:\n");
    const std::string text(data.begin(), data.end());
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::printf("  %s\n", line.c_str());
        start = end + 1;
    }
    files.Delete(kLogFile);
}

std::u16string RegistryText(sim::RegistryStore& store, const std::u16string& key, std::u16string_view name)
{
    std::optional<sim::RegistryValue> value = store.GetValue(key, name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) {
        return {};
    }
    std::u16string text(value->data.size() / 2, u'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
}

constexpr char16_t kMediaCategories[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories";

// What the device key's setup parameters left outside the driver key: the media-category names of the
// device key's "LocalGuid" list, the per-user keys of the company in every user's hive, the outside
// programs' command lines and whether the temporary INF is gone.
void PrintSetupParameters(sim::Machine& machine, const std::u16string& deviceKey)
{
    sim::RegistryStore& store = machine.Registry();
    for (const sim::RegistryValue& value : store.Values(deviceKey + u"\\LocalGuid")) {
        const std::u16string key = std::u16string(kMediaCategories) + u"\\" + value.name;
        std::printf("media category %s: %s\n", sim::ToUtf8(value.name).c_str(),
                    store.KeyExists(key) ? ("\"" + sim::ToUtf8(RegistryText(store, key, u"Name")) + "\"").c_str()
                                         : "none");
    }
    const std::u16string company = deviceKey.substr(deviceKey.find(u"\\SOFTWARE\\") + 1);
    for (const std::u16string& user : store.SubkeyNames(u"\\REGISTRY\\USER")) {
        const std::u16string key = u"\\REGISTRY\\USER\\" + user + u"\\" + company;
        if (store.KeyExists(key)) {
            std::printf("user %s:\n", sim::ToUtf8(user).c_str());
            PrintKey(store, key, 1);
        }
    }
    for (const sim::OutsideProgramRun& run : machine.Ctx().Service<sim::OutsidePrograms>().Runs()) {
        std::printf("outside program: %s\n", sim::ToUtf8(run.commandLine).c_str());
    }
    std::printf("WxTemp.INI: %s\n",
                machine.Ctx().Service<sim::FileSystem>().Exists(u"C:\\Windows\\TEMP\\WxTemp.INI") ? "left" : "gone");
}

// The endpoints the audio service builds from the started driver (from Vista on), by their identifiers.
void PrintEndpoints(sim::Machine& machine)
{
    sim::AudioService& audio = machine.Ctx().Service<sim::AudioService>();
    const sim::AudioDeviceList list = audio.Devices();
    for (size_t i = 0; i < list.endpoints.size(); ++i) {
        const sim::AudioEndpoint& e = list.endpoints[i];
        std::printf("endpoint: %s %s \"%s\"%s\n", e.path.flow == sim::AudioFlow::Render ? "render" : "capture",
                    sim::ToUtf8(e.id).c_str(), sim::ToUtf8(e.friendlyName).c_str(),
                    audio.DefaultEndpoint(list, e.path.flow) == i ? " (default)" : "");
    }
}

// A restart (the files scheduled for it, then the function found again) and what the function is after it.
std::string Restart(sim::Machine& machine)
{
    machine.Restart();
    std::optional<sim::DeviceNode> node = machine.Io().Node(machine.FunctionNode());
    if (!node) {
        return "the function is gone";
    }
    std::string state = std::string("the function ") + sim::DeviceNodeStateName(node->state);
    return node->problem.empty() ? state : state + ": " + node->problem;
}

// An earlier control panel, started by the user's shell: it runs until it is ended.
void StartPanelStandIn(sim::Machine& machine)
{
    constexpr char16_t kPanel[] = u"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe";
    sim::FileSystem& files = machine.Ctx().Service<sim::FileSystem>();
    files.CreateDirectories(u"C:\\Program Files\\Quintora\\Audio");
    const std::string text = "stand-in for an earlier OrvPanel.exe\n";
    files.WriteAll(kPanel, std::vector<BYTE>(text.begin(), text.end()));
    files.SetModuleIdentity(kPanel, kPanelStandInModule);
    sim::Process& shell = machine.Processes().Create({ .imageName = u"C:\\Windows\\explorer.exe", .is32Bit = false });
    sim::ProcessScope scope(shell);
    std::u16string line = std::u16string(u"\"") + kPanel + u"\"";
    STARTUPINFOW startup {};
    PROCESS_INFORMATION info {};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::printf("qhda-sim: the control panel runs (%u)\n", unsigned(info.dwProcessId));
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        Sleep(10);
    }
}

// The titles of the panel's tab strip, the pages its feature mask gave it, as a program of the user's reads them.
void PrintPanelTabs(sim::Machine& machine, HWND window)
{
    constexpr int kTabStrip = 3272;
    sim::ProcessScope reader(machine.Processes().Create({ .imageName = u"tabs.exe" }));
    HWND strip = GetDlgItem(window, kTabStrip);
    const int count = strip != nullptr ? int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)) : 0;
    std::string titles;
    for (int i = 0; i < count; ++i) {
        WCHAR text[64] {};
        TCITEMW item { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
        SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
        titles += (i == 0 ? "\"" : ", \"") + sim::ToUtf8(text) + "\"";
    }
    std::printf("panel: tabs %s\n", count > 0 ? titles.c_str() : "none");
}

// The control panel the installation started in the user's session: its main window once it shows, the
// title it has, its tabs, and the window as a PNG when `shot` names a file. False when no window shows.
bool ReportPanel(sim::Machine& machine, const std::string& shot)
{
    HWND window = nullptr;
    for (int i = 0; i < 50 && (window == nullptr || !IsWindowVisible(window)); ++i) {
        Sleep(100);
        window = FindWindowW(u"Orvenza", nullptr);
    }
    if (window == nullptr || !IsWindowVisible(window)) {
        std::printf("panel: no window\n");
        return false;
    }
    WCHAR title[128] = {};
    GetWindowTextW(window, title, 128);
    std::printf("panel: window \"%s\" shown\n", sim::ToUtf8(title).c_str());
    PrintPanelTabs(machine, window);
    if (shot.empty()) {
        return true;
    }
    UpdateWindow(window);
    if (!sim::WriteWindowPng(machine.Ctx().Service<sim::WindowManager>(), window, shot)) {
        std::fprintf(stderr, "qhda-sim: cannot write %s\n", shot.c_str());
        return false;
    }
    std::printf("panel: screenshot %s\n", std::filesystem::absolute(shot).string().c_str());
    return true;
}

// One second of 440 Hz on the left and 660 Hz on the right, 16-bit stereo at 48 kHz.
sim::WavData Tone()
{
    constexpr ULONG kRate = 48000;
    sim::WavData wav { .format = { .sampleRate = kRate, .channels = 2, .containerBits = 16 } };
    wav.samples.resize(size_t(kRate) * 4);
    for (size_t i = 0; i < kRate; ++i) {
        for (size_t c = 0; c < 2; ++c) {
            const auto v = int16_t(12000.0 * std::sin(2 * M_PI * double(440 + 220 * c) * double(i) / kRate));
            std::memcpy(&wav.samples[i * 4 + c * 2], &v, 2);
        }
    }
    return wav;
}

// The tone through the default render endpoint, as a program plays it; the capture goes to its file.
bool PlayTone(sim::Machine& machine, const std::shared_ptr<CaptureSink>& sink, const std::string& path)
{
    const EndpointPlayResult played = PlayOnDefaultEndpoint(machine, Tone());
    sink->Close();
    if (!played.ok) {
        std::printf("tone: %s\n", played.problem.c_str());
        return false;
    }
    ULONG rate = 0;
    const size_t frames = sink->FrontPair(&rate).size() / 4;
    std::printf("tone: 1 s of 440/660 Hz played through \"%s\"\n", sim::ToUtf8(played.endpoint).c_str());
    std::printf("tone: render capture %s, %zu frames at %u Hz\n", std::filesystem::absolute(path).string().c_str(),
                frames, unsigned(rate));
    return frames > 0 && !sink->Failed();
}

int Run(const Options& options)
{
    sim::MachineConfig config;
    config.codecFile = options.codec;
    config.windows = options.windows;
    // The tone's render capture: the analog device's, set before each installation step.
    const auto sink = std::make_shared<CaptureSink>(options.tone);
    sim::Machine machine(config);
    machine.Ctx().Service<sim::SystemInfo>().SetLanguage(options.language);
    qhda::AddQhda64Module(machine);
    AddPanelStandIn(machine);
    AddOrvPanelModule(machine.Catalog());
    AddQefxModule(machine.Catalog());
    machine.Catalog().AddDriver(u"testdrv.sys", sim::LoopbackDriverEntry);
    machine.Catalog().AddLibrary(u"qhdatestco.dll", { { "TestCoInstaller", reinterpret_cast<void*>(&TestCoInstaller) } });
    dvprep::AddDvPrepModule(machine.Catalog());
    sim::UseCatalogModules(machine.Ctx());
    std::string error;
    if (!machine.Boot(&error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        return 1;
    }
    int exitCode = 0;
    {
        sim::Context& context = machine.Ctx();
        // The device installer's calls are made by a 64-bit installer process, as on Windows.
        sim::Process& installerProcess = machine.Processes().Create(
            { .imageName = u"C:\\Windows\\System32\\drvinst.exe", .is32Bit = false });
        sim::ProcessScope scope(installerProcess);
        sim::FileSystem& files = context.Service<sim::FileSystem>();
        sim::RegistryStore& store = machine.Registry();
        sim::DeviceInstaller& installer = context.Service<sim::DeviceInstaller>();
        installer.SetOptions({ .vistaOrLater = sim::VersionOf(options.windows).major >= 6 });

        const std::filesystem::path folder(options.folder);
        const std::u16string target = u"C:\\Packages\\" + sim::FromUtf8(folder.filename().empty()
                                                                            ? folder.parent_path().filename().string()
                                                                            : folder.filename().string());
        if (!ImportFolder(files, folder, target, &error) ||
            (!options.with.empty() && !ImportFolder(files, options.with, target, &error)) ||
            !AddMsiStandIns(machine, target, &error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        const std::u16string inf = FindInf(files, target);
        if (inf.empty()) {
            std::fprintf(stderr, "qhda-sim: no .inf file in '%s'\n", options.folder.c_str());
            return 1;
        }
        if (options.standIns) {
            MakeStandIns(files, inf, target);
        }
        if (options.log) {
            files.WriteAll(kLogMarker, {});
        }

        const sim::MachineSnapshot fresh(machine);
        if (options.panelRunning) {
            StartPanelStandIn(machine);
        }
        const DEVINST device = machine.FunctionNode();
        std::optional<sim::DeviceNode> node = machine.Io().Node(device);
        std::printf("qhda-sim: %s notebook, function %s\n", sim::VersionOf(options.windows).name,
                    node ? sim::ToUtf8(node->instanceId).c_str() : "?");
        const int installs = options.upgrade ? 2 : 1;
        for (int step = 0; step < installs; ++step) {
            std::printf("qhda-sim: %s %s\n", step == 0 ? "installing" : "upgrading with", sim::ToUtf8(inf).c_str());
            sim::InstallOutcome outcome;
            const StepWatch watch(machine);
            if (!options.tone.empty()) {
                // The driver this step starts: its analog device's engine is the first one it allocates.
                context.Service<sim::HdaController>().SetFirstRenderSink(sink);
            }
            const DWORD result = installer.Install(device, inf, &outcome);
            WaitForSecondParts(machine);
            PrintSequence(installer, outcome);
            watch.Print();
            PrintLog(files, options.log);
            if (result != NO_ERROR) {
                std::printf("install: failed, error 0x%08x\n", unsigned(result));
                return 1;
            }
        }
        const std::u16string driverKey = installer.DriverKeyPath(device);
        std::printf("driver key:\n");
        PrintKey(store, driverKey, 1);
        const std::u16string installedDeviceKey = u"\\REGISTRY\\MACHINE\\SOFTWARE\\" +
                                                  RegistryText(store, driverKey, u"CompanyName") + u"\\" +
                                                  RegistryText(store, driverKey, u"ProductName");
        std::printf("device key:\n");
        PrintKey(store, installedDeviceKey, 1);
        PrintSetupParameters(machine, installedDeviceKey);
        PrintProgramEntries(machine);
        std::vector<std::u16string> localGuids;
        for (const sim::RegistryValue& value : store.Values(installedDeviceKey + u"\\LocalGuid")) {
            localGuids.push_back(value.name);
        }
        for (const sim::ServiceConfig& service : context.Service<sim::ServiceControlManager>().List()) {
            std::printf("service %s: type %u, start %u, image %s\n", sim::ToUtf8(service.name).c_str(), service.type,
                        service.start, sim::ToUtf8(service.imagePath).c_str());
        }
        if (Started(device)) {
            PrintEndpoints(machine);
        }
        std::printf("device: %s%s\n", Started(device) ? "started" : "not started",
                    node && machine.FunctionDriver() ? ", its driver loaded" : "");
        if (Started(device) && sim::WideEqualNoCase(RegistryText(store, installer.DeviceKeyPath(device), u"Service"), u"QHDA64")) {
            qhda::PrintGlobalLink(machine);
        }
        std::printf("install: ok\n");
        if (!Started(device)) {
            exitCode = 1;
        }
        if (!options.panelShot.empty() && !ReportPanel(machine, options.panelShot)) {
            exitCode = 1;
        }
        if (!options.tone.empty() && !PlayTone(machine, sink, options.tone)) {
            exitCode = 1;
        }

        if (options.remove) {
            const std::u16string deviceKey = u"\\REGISTRY\\MACHINE\\SOFTWARE\\" + RegistryText(store, driverKey, u"CompanyName") +
                                             u"\\" + RegistryText(store, driverKey, u"ProductName");
            if (options.deletePackage) {
                sim::DriverStore& driverStore = context.Service<sim::DriverStore>();
                for (const sim::DriverPackage& package : driverStore.Packages()) {
                    driverStore.Remove(package.publishedName);
                    std::printf("qhda-sim: %s deleted from the driver store\n", sim::ToUtf8(package.publishedName).c_str());
                }
            }
            if (options.msiexecAtRemoval) {
                ScriptMsiexec(machine, *options.msiexecAtRemoval);
            }
            std::printf("qhda-sim: removing the device\n");
            sim::InstallOutcome removal;
            const StepWatch watch(machine);
            const DWORD removed = installer.Remove(device, &removal);
            WaitForSecondParts(machine);
            PrintSequence(installer, removal);
            watch.Print();
            PrintLog(files, options.log);
            for (const std::u16string& guid : localGuids) {
                std::printf("media category %s: %s\n", sim::ToUtf8(guid).c_str(),
                            store.KeyExists(std::u16string(kMediaCategories) + u"\\" + guid) ? "still there" : "deleted");
            }
            for (const sim::OutsideProgramRun& run : context.Service<sim::OutsidePrograms>().Runs()) {
                std::printf("outside program: %s\n", sim::ToUtf8(run.commandLine).c_str());
            }
            PrintProgramEntries(machine);
            const bool keyGone = !store.KeyExists(driverKey);
            std::printf("driver key: %s\n", keyGone ? "deleted" : "still there");
            std::printf("device key %s: %s\n", sim::ToUtf8(deviceKey).c_str(),
                        store.KeyExists(deviceKey) ? "still there" : "deleted");
            std::printf("driver: %s\n", machine.FunctionDriver() ? "still loaded" : "unloaded");
            std::printf("remove: %s\n", removed == NO_ERROR && keyGone ? "ok" : "failed");
            if (removed != NO_ERROR || !keyGone) {
                exitCode = 1;
            }
            const bool asked = installer.RebootPrompts() > 0 || !files.PendingRenames().empty();
            if (asked && options.restart) {
                std::printf("restart: carried out, %s\n", Restart(machine).c_str());
            } else {
                std::printf("restart: %s\n", asked ? "asked for, not carried out" : "not asked for");
            }
            std::printf("differs from the fresh machine:\n");
            for (const std::string& line : fresh.Differences(sim::MachineSnapshot(machine))) {
                std::printf("  %s\n", line.c_str());
            }
        }
    }
    machine.Shutdown();
    const std::vector<std::string> leaks = machine.LeakReport();
    std::printf("leaks: %s\n", leaks.empty() ? "none" : "");
    for (const std::string& leak : leaks) {
        std::printf("  %s\n", leak.c_str());
    }
    return leaks.empty() ? exitCode : 1;
}

} // namespace

int RunPackageCommand(int argc, char** argv)
{
    return Run(Parse(argc, argv));
}

} // namespace qhda
