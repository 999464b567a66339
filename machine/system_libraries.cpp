#include "machine/system_libraries.h"

#include <span>

#include "machine/module_catalog.h"
#include "setup/setupapi_device_api.h"
#include "sim/context.h"
#include "user/core/system_info.h"
#include "user/core/win_system_info.h"
#include "user/files/file_system.h"
#include "user/window/window_api.h"

std::span<const unsigned char> WinHelpRes();

namespace sim {

void AddSystemLibraries(Context& context, SystemModules modules)
{
    ModuleCatalog& catalog = context.Service<ModuleCatalog>();
    FileSystem& files = context.Service<FileSystem>();
    std::vector<ModuleExport> kernel32;
    if (context.Service<SystemInfo>().Version().nativeSystemInfo) {
        kernel32.push_back({ "GetNativeSystemInfo", reinterpret_cast<void*>(&GetNativeSystemInfo) });
    }
    kernel32.push_back({ "GetVersionExA", reinterpret_cast<void*>(&GetVersionExA) });
    const std::vector<ModuleExport> setupapi = {
        { "SetupGetInfDriverStoreLocationA", reinterpret_cast<void*>(&SetupGetInfDriverStoreLocationA) },
    };
    const std::vector<ModuleExport> user32 = {
        { "SetLayeredWindowAttributes", reinterpret_cast<void*>(&SetLayeredWindowAttributes) },
    };
    const std::vector<ModuleExport> wtsapi32 = {
        { "WTSRegisterSessionNotification", reinterpret_cast<void*>(&WTSRegisterSessionNotification) },
        { "WTSUnRegisterSessionNotification", reinterpret_cast<void*>(&WTSUnRegisterSessionNotification) },
    };
    const std::pair<std::u16string, const std::vector<ModuleExport>*> libraries[] = {
        { u"Kernel32.dll", &kernel32 },
        { u"SETUPAPI.DLL", &setupapi },
        { u"USER32.DLL", &user32 },
        { u"wtsapi32.dll", &wtsapi32 },
    };
    auto place = [&files](const std::u16string& path) {
        DWORD attributes = 0;
        if (files.GetAttributes(path, &attributes) != ERROR_SUCCESS) {
            files.WriteAll(path, {});
        }
    };
    for (const auto& [name, exports] : libraries) {
        catalog.AddLibrary(name, *exports);
        place(files.SystemDirectory() + u"\\" + name);
    }
    // The program that runs a library's export in a process of its own (user/process/rundll_host.h).
    place(files.SystemDirectory() + u"\\RUNDLL32.EXE");
    if (modules.helpProgram) {
        catalog.Add({ .name = u"winhlp32.exe", .kind = ModuleKind::Library, .resources = WinHelpRes() });
        place(files.WindowsDirectory() + u"\\winhlp32.exe");
    }
}

}  // namespace sim
