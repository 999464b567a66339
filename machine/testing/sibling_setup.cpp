#include "machine/testing/sibling_setup.h"

#include "machine/module_catalog.h"
#include "sim/context.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/process/win_modules.h"
#include "base/wide_string.h"
#include "user/core/win_process.h"

std::span<const unsigned char> SiblingNorvexRes();
std::span<const unsigned char> SiblingNorvex32Res();
std::span<const unsigned char> SiblingLookalikeRes();

namespace sim {

namespace {

DWORD RunUntilEnded()
{
    Sleep(INFINITE);
    return 0;
}

// "Norvex.exe /VistaWaveRT DLL DEVICE-ID" loads the co-installer library from that path and hands it the
// device for its endpoint properties; without the command the program runs until it is ended.
DWORD NorvexMain()
{
    const std::u16string line = GetCommandLineW();
    constexpr std::u16string_view kCommand = u" /VistaWaveRT ";
    const size_t at = line.find(kCommand);
    if (at == std::u16string::npos) {
        return RunUntilEnded();
    }
    const std::u16string rest = line.substr(at + kCommand.size());
    const size_t blank = rest.find(u' ');
    if (blank == std::u16string::npos) {
        return 2;
    }
    const std::string library = ToUtf8(rest.substr(0, blank));
    const std::string device = ToUtf8(rest.substr(blank + 1));
    HMODULE module = LoadLibraryA(library.c_str());
    auto entry = module ? reinterpret_cast<void (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(module, "VistaWaveRTWA"))) : nullptr;
    if (entry == nullptr) {
        return 1;
    }
    entry(device.c_str());
    FreeLibrary(module);
    return 0;
}

DWORD IsAcLinkDevice(const char* hardwareId, DWORD platformCode, const char* folder)
{
    SiblingLibraryScript& script = RequireProcess("DvPrepIsQtraACLinkDevice").Machine().Service<SiblingLibraryScript>();
    script.Record({ hardwareId ? hardwareId : "", platformCode, folder ? folder : "" });
    return script.Answer();
}

}  // namespace

void AddSiblingSetupStandIns(Context& context)
{
    ModuleCatalog& catalog = context.Service<ModuleCatalog>();
    catalog.Add({ .name = u"Norvex.exe", .kind = ModuleKind::Program, .programMain = NorvexMain,
                  .resources = SiblingNorvexRes() });
    catalog.Add({ .name = u"Norvex32.exe", .kind = ModuleKind::Program, .programMain = RunUntilEnded,
                  .resources = SiblingNorvex32Res() });
    catalog.Add({ .name = u"Lookalike.exe", .kind = ModuleKind::Program, .programMain = RunUntilEnded,
                  .resources = SiblingLookalikeRes() });
    catalog.Add({ .name = u"Plain.exe", .kind = ModuleKind::Program, .programMain = RunUntilEnded });
    catalog.AddLibrary(u"NORVEXDLL64.DLL", { { "DvPrepIsQtraACLinkDevice", reinterpret_cast<void*>(&IsAcLinkDevice) } });
    FileSystem& files = context.Service<FileSystem>();
    files.CreateDirectories(kSiblingFolder);
    for (std::u16string_view name : { u"Norvex.exe", u"Norvex32.exe", u"Lookalike.exe", u"Plain.exe", u"NORVEXDLL64.DLL" }) {
        files.WriteAll(std::u16string(kSiblingFolder) + u"\\" + std::u16string(name), {});
    }
    context.Service<SiblingLibraryScript>();
}

Process& StartSiblingProgram(Context& context, std::u16string_view name, std::u16string_view arguments)
{
    const ModuleEntry program = context.Service<ModuleCatalog>().Find(name);
    const std::u16string image = std::u16string(kSiblingFolder) + u"\\" + std::u16string(name);
    Process& process = context.Service<ProcessTable>().Create(
        { .imageName = image, .commandLine = arguments.empty() ? std::u16string() : image + u" " + std::u16string(arguments),
          .is32Bit = false });
    process.Start(program.programMain);
    return process;
}

}  // namespace sim
