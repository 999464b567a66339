#include "machine/testing/test_language.h"

#include <string>
#include <vector>

#include "machine/module_catalog.h"
#include "user/files/file_system.h"

std::span<const unsigned char> TestLanguageRes();

namespace sim {

bool AddTestLanguageLibrary(ModuleCatalog& catalog)
{
    ModuleEntry entry;
    entry.name = kTestLanguageModule;
    entry.kind = ModuleKind::Library;
    entry.resources = TestLanguageRes();
    return catalog.Add(std::move(entry));
}

bool PlaceTestLanguageLibrary(FileSystem& files, std::u16string_view path)
{
    const std::string text = "language library with texts of its own\n";
    return files.WriteAll(path, std::vector<BYTE>(text.begin(), text.end())) == ERROR_SUCCESS &&
           files.SetModuleIdentity(path, kTestLanguageModule) == ERROR_SUCCESS;
}

}  // namespace sim
