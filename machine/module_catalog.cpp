#include "machine/module_catalog.h"

#include "base/wide_string.h"

namespace sim {

const char* ModuleKindName(ModuleKind kind)
{
    switch (kind) {
    case ModuleKind::Driver: return "driver";
    case ModuleKind::Program: return "program";
    case ModuleKind::Library: return "library";
    }
    return "?";
}

bool ModuleCatalog::Add(ModuleEntry entry)
{
    std::lock_guard lock(m_mutex);
    for (const ModuleEntry& m : m_modules) {
        if (WideEqualNoCase(m.name, entry.name)) {
            return false;
        }
    }
    m_modules.push_back(std::move(entry));
    return true;
}

bool ModuleCatalog::AddDriver(std::u16string name, PDRIVER_INITIALIZE driverEntry)
{
    return Add({ .name = std::move(name), .kind = ModuleKind::Driver, .driverEntry = driverEntry });
}

bool ModuleCatalog::AddProgram(std::u16string name, std::function<DWORD()> main)
{
    return Add({ .name = std::move(name), .kind = ModuleKind::Program, .programMain = std::move(main) });
}

bool ModuleCatalog::AddLibrary(std::u16string name, std::vector<ModuleExport> exports)
{
    return Add({ .name = std::move(name), .kind = ModuleKind::Library, .exports = std::move(exports) });
}

ModuleEntry ModuleCatalog::Find(std::u16string_view name) const
{
    std::lock_guard lock(m_mutex);
    for (const ModuleEntry& m : m_modules) {
        if (WideEqualNoCase(m.name, name)) {
            return m;
        }
    }
    return {};
}

std::vector<ModuleEntry> ModuleCatalog::All() const
{
    std::lock_guard lock(m_mutex);
    return m_modules;
}

}  // namespace sim
