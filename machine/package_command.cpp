#include "package_command.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_string.h"
#include "machine/catalog_coinstallers.h"
#include "registry/machine_registry.h"
#include "setup/device_installer.h"
#include "setup/inf_parser.h"
#include "setup/setup_errors.h"
#include "setup/setupapi_device_api.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"
#include "user/services/service_control_manager.h"

namespace qhda {

namespace {

constexpr const char* kUsage =
    "usage: qhda-sim install|remove PACKAGE-FOLDER [--hardware-id ID] [--pre-vista] [--stand-in-files]\n"
    "  install           copy the package folder into a fresh machine and install its INF on an HD Audio device\n"
    "  remove            install it, then remove the device again\n"
    "  --hardware-id ID  the device's most specific hardware id (default: the maker's kind-4 codec function)\n"
    "  --pre-vista       install as an installer before Windows Vista does (no finish-install phase)\n"
    "  --stand-in-files  make a small stand-in for every source file the package folder does not hold\n";

constexpr std::string_view kDefaultHardwareId = "HDAUDIO\\FUNC_01&VEN_5154&DEV_7640&SUBSYS_51540001&REV_1001";
constexpr GUID kMediaClass = sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}");
// Limits on what is read from the host folder.
constexpr size_t kMaxFiles = 4096;
constexpr uintmax_t kMaxBytes = 256u << 20;

struct Options {
    bool remove = false;
    std::string folder;
    std::string hardwareId { kDefaultHardwareId };
    bool preVista = false;
    bool standIns = false;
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
        } else if (arg == "--pre-vista") {
            options.preVista = true;
        } else if (arg == "--stand-in-files") {
            options.standIns = true;
        } else if (arg == "--hardware-id") {
            if (++i >= argc) {
                Usage("--hardware-id needs a value");
            }
            options.hardwareId = argv[i];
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
    for (std::u16string_view section : { u"SourceDisksFiles", u"SourceDisksFiles.amd64" }) {
        if (const sim::InfSection* files_ = parsed->FindSection(section)) {
            for (const sim::InfLine& line : files_->lines) {
                const std::u16string* name = line.Field(0);
                const std::u16string path = folder + u"\\" + *name;
                if (!name->empty() && !files.Exists(path)) {
                    const std::string text = "stand-in for " + sim::ToUtf8(*name) + "\n";
                    files.WriteAll(path, std::vector<BYTE>(text.begin(), text.end()));
                    std::printf("stand-in file %s\n", sim::ToUtf8(path).c_str());
                }
            }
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

// The test package's co-installer: records each call, asks for post-processing and passes the result on.
struct RecordingCoInstaller {
    std::vector<std::string> calls;

    sim::CoInstallerEntry Entry()
    {
        return [this](DI_FUNCTION function, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA context) -> DWORD {
            calls.push_back(std::string(NameOf(function)) + (context->PostProcessing ? " post" : " pre"));
            return context->PostProcessing ? context->InstallResult : DWORD(ERROR_DI_POSTPROCESSING_REQUIRED);
        };
    }
};

bool Started(DEVINST device)
{
    ULONG status = 0, problem = 0;
    return CM_Get_DevNode_Status(&status, &problem, device, 0) == CR_SUCCESS && (status & DN_STARTED);
}

int Run(const Options& options)
{
    sim::Context machine;
    int exitCode = 0;
    {
        sim::AttachThread self(machine, "qhda-sim");
        // The device installer's calls are made by a 64-bit installer process, as on Windows.
        sim::Process& installerProcess =
            machine.Service<sim::ProcessTable>().Create({ .imageName = u"drvinst.exe", .is32Bit = false });
        sim::ProcessScope scope(installerProcess);
        sim::FileSystem& files = machine.Service<sim::FileSystem>();
        sim::RegistryStore& store = machine.Service<sim::MachineRegistry>().Store();
        sim::DeviceInstaller& installer = machine.Service<sim::DeviceInstaller>();
        installer.SetOptions({ .vistaOrLater = !options.preVista });
        sim::UseCatalogModules(machine);

        const std::filesystem::path folder(options.folder);
        const std::u16string target = u"C:\\Packages\\" + sim::FromUtf8(folder.filename().empty()
                                                                            ? folder.parent_path().filename().string()
                                                                            : folder.filename().string());
        std::string error;
        if (!ImportFolder(files, folder, target, &error)) {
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
        RecordingCoInstaller recorder;
        installer.SetCoInstallerResolver([&](const std::u16string& module, const std::string& entry)
                                             -> std::optional<sim::CoInstallerEntry> {
            if (sim::WideEqualNoCase(module, u"qhdatestco.dll") && entry == "TestCoInstaller") {
                return recorder.Entry();
            }
            return sim::FindCatalogCoInstaller(machine, module, entry);
        });

        const std::u16string hardwareId = sim::FromUtf8(options.hardwareId);
        std::vector<std::u16string> hardwareIds { hardwareId };
        if (const size_t rev = hardwareId.rfind(u"&REV_"); rev != std::u16string::npos) {
            hardwareIds.push_back(hardwareId.substr(0, rev));
        }
        if (const size_t subsys = hardwareId.find(u"&SUBSYS_"); subsys != std::u16string::npos) {
            hardwareIds.push_back(hardwareId.substr(0, subsys));
        }
        const DEVINST device = installer.AddDevice({
            .instanceId = hardwareId + u"\\4&1c2d3e4f&0&0001",
            .hardwareIds = hardwareIds,
            .compatibleIds = { u"HDAUDIO\\FUNC_01" },
            .classGuid = kMediaClass,
            .className = u"MEDIA",
            .description = u"High Definition Audio Device",
        });

        std::printf("qhda-sim: installing %s on %s\n", sim::ToUtf8(inf).c_str(), options.hardwareId.c_str());
        sim::InstallOutcome outcome;
        const DWORD result = installer.Install(device, inf, &outcome);
        for (const std::string& line : outcome.journal) {
            std::printf("  %s\n", line.c_str());
        }
        if (!recorder.calls.empty()) {
            std::printf("co-installer calls:\n");
            for (const std::string& call : recorder.calls) {
                std::printf("  %s\n", call.c_str());
            }
        }
        if (result != NO_ERROR) {
            std::printf("install: failed, error 0x%08x\n", unsigned(result));
            return 1;
        }
        const std::u16string driverKey = installer.DriverKeyPath(device);
        std::printf("driver key:\n");
        PrintKey(store, driverKey, 1);
        for (const sim::ServiceConfig& service : machine.Service<sim::ServiceControlManager>().List()) {
            std::printf("service %s: type %u, start %u, image %s\n", sim::ToUtf8(service.name).c_str(), service.type,
                        service.start, sim::ToUtf8(service.imagePath).c_str());
        }
        std::printf("device: %s%s\n", Started(device) ? "started" : "not started",
                    outcome.rebootRequired ? ", reboot required" : "");
        std::printf("install: ok\n");
        if (!Started(device)) {
            exitCode = 1;
        }

        if (options.remove) {
            recorder.calls.clear();
            std::printf("qhda-sim: removing the device\n");
            sim::InstallOutcome removal;
            const DWORD removed = installer.Remove(device, &removal);
            for (const std::string& line : removal.journal) {
                std::printf("  %s\n", line.c_str());
            }
            if (!recorder.calls.empty()) {
                std::printf("co-installer calls:\n");
                for (const std::string& call : recorder.calls) {
                    std::printf("  %s\n", call.c_str());
                }
            }
            const bool keyGone = !store.KeyExists(driverKey);
            std::printf("driver key: %s\n", keyGone ? "deleted" : "still there");
            std::printf("remove: %s\n", removed == NO_ERROR && keyGone ? "ok" : "failed");
            if (removed != NO_ERROR || !keyGone) {
                exitCode = 1;
            }
        }
    }
    machine.Shutdown();
    return exitCode;
}

} // namespace

int RunPackageCommand(int argc, char** argv)
{
    return Run(Parse(argc, argv));
}

} // namespace qhda
