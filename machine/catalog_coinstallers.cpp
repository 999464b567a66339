#include "machine/catalog_coinstallers.h"

#include "machine/module_catalog.h"
#include "sim/context.h"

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

} // namespace sim
