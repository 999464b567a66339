#include "machine/system_libraries.h"

#include "machine/module_catalog.h"
#include "setup/setupapi_device_api.h"
#include "sim/context.h"
#include "user/core/system_info.h"
#include "user/core/win_system_info.h"
#include "user/files/file_system.h"
#include "user/window/window_api.h"

namespace sim {

void AddSystemLibraries(Context& context)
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
    const std::pair<std::u16string, const std::vector<ModuleExport>*> libraries[] = {
        { u"Kernel32.dll", &kernel32 },
        { u"SETUPAPI.DLL", &setupapi },
        { u"USER32.DLL", &user32 },
    };
    for (const auto& [name, exports] : libraries) {
        catalog.AddLibrary(name, *exports);
        const std::u16string path = files.SystemDirectory() + u"\\" + name;
        DWORD attributes = 0;
        if (files.GetAttributes(path, &attributes) != ERROR_SUCCESS) {
            files.WriteAll(path, {});
        }
    }
}

}  // namespace sim
