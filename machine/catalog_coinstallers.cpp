#include "machine/catalog_coinstallers.h"

#include "machine/module_catalog.h"
#include "machine/system_libraries.h"
#include "sim/context.h"
#include "user/process/file_version_api.h"
#include "user/process/module_loader.h"
#include "user/process/program_launcher.h"

namespace sim {

std::optional<CoInstallerEntry> FindCatalogCoInstaller(Context& context, const std::u16string& module,
                                                      const std::string& entry)
{
    const ModuleEntry library = context.Service<ModuleCatalog>().Find(module);
    if (library.name.empty() || library.kind != ModuleKind::Library) {
        return std::nullopt;
    }
    for (const ModuleExport& e : library.exports) {
        if (e.name == entry && e.address) {
            return CoInstallerEntry(reinterpret_cast<COINSTALLER_PROC>(e.address));
        }
    }
    return std::nullopt;
}

void UseCatalogCoInstallers(Context& context)
{
    context.Service<DeviceInstaller>().SetCoInstallerResolver(
        [&context](const std::u16string& module, const std::string& entry) {
            return FindCatalogCoInstaller(context, module, entry);
        });
}

void UseCatalogModules(Context& context, SystemModules modules)
{
    UseCatalogCoInstallers(context);
    context.Service<ProgramLauncher>().SetProgramLookup([&context](const std::u16string& name) -> std::function<DWORD()> {
        const ModuleEntry program = context.Service<ModuleCatalog>().Find(name);
        return program.kind == ModuleKind::Program && !program.name.empty() ? program.programMain : std::function<DWORD()>();
    });
    context.Service<ModuleLoader>().SetLibraryLookup(
        [&context](const std::u16string& name) -> std::optional<std::vector<LibraryExport>> {
            const ModuleEntry library = context.Service<ModuleCatalog>().Find(name);
            if (library.name.empty() || library.kind != ModuleKind::Library) {
                return std::nullopt;
            }
            std::vector<LibraryExport> exports;
            for (const ModuleExport& e : library.exports) {
                exports.push_back({ e.name, e.address });
            }
            return exports;
        });
    context.Service<ModuleImages>().SetLookup([&context](const std::u16string& name) {
        return context.Service<ModuleCatalog>().Find(name).resources;
    });
    AddSystemLibraries(context, modules);
}

} // namespace sim
