/*
 * Lets the machine's installer, program launcher, library loader and module images find their
 * modules in the catalog. UseCatalogModules sets all the lookups, each a callback that asks the
 * catalog when it is called, so modules added later are found too. Co-installers take a longer
 * way: the library is loaded through the loader into the current process, and its entry is taken
 * from the loaded exports. The callbacks hold the context by reference, so it must outlive them.
 */
#include "machine/catalog_coinstallers.h"

#include <memory>

#include "machine/module_catalog.h"
#include "machine/system_libraries.h"
#include "sim/context.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"
#include "user/process/file_version_api.h"
#include "user/process/module_loader.h"
#include "user/process/program_launcher.h"

namespace sim {

std::optional<CoInstallerEntry> FindCatalogCoInstaller(Context& context, const std::u16string& module,
                                                      const std::string& entry)
{
    // As Windows does: the library is loaded into the installer's process from the system folder, where
    // the INF copied it, and stays loaded (its file mapped) as long as the entry is held.
    Process* process = CurrentProcess();
    // Only a bare file name is accepted, so the path built below cannot lead out of the system
    // folder.
    if (process == nullptr || module.find_first_of(u"\\/:") != std::u16string::npos) {
        return std::nullopt;
    }
    ModuleLoader& loader = context.Service<ModuleLoader>();
    const std::u16string path = context.Service<FileSystem>().SystemDirectory() + u"\\" + module;
    void* handle = nullptr;
    if (loader.Load(*process, path, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Takes over the load at once, so the library is also freed on the return for a missing entry.
    // The deleter uses the loader and the process, and both must still exist when the last copy
    // goes.
    std::shared_ptr<void> loaded(handle, [&loader, process](void* h) { loader.Free(*process, h); });
    DWORD error = ERROR_SUCCESS;
    auto proc = reinterpret_cast<COINSTALLER_PROC>(loader.Export(*process, handle, entry, std::nullopt, &error));
    if (proc == nullptr) {
        return std::nullopt;
    }
    // `loaded` is not used in the body; capturing it keeps the library loaded for as long as any
    // copy of the entry exists.
    return CoInstallerEntry([proc, loaded](DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data,
                                           PCOINSTALLER_CONTEXT_DATA c) { return proc(function, set, data, c); });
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
        // An unknown name or a module of another kind gives an empty function, which the launcher
        // has to test before calling.
        return program.kind == ModuleKind::Program && !program.name.empty() ? program.programMain : std::function<DWORD()>();
    });
    context.Service<ModuleLoader>().SetLibraryLookup(
        [&context](const std::u16string& name) -> std::optional<std::vector<LibraryExport>> {
            const ModuleEntry library = context.Service<ModuleCatalog>().Find(name);
            // No value means there is no such library, whereas a library without exports gives an
            // empty list.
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
