#pragma once
// OrvPanel.exe as a program of the machine's catalog: its resources (OrvPanel.rc) and an entry that runs the
// panel with them as its module.
#include <string>

#include "user/resources/resource_types.h"

namespace sim {
class ModuleCatalog;
}
namespace orv {
class PageFactory;
}

inline constexpr char16_t kOrvPanelModuleName[] = u"OrvPanel.exe";
inline constexpr char16_t kOrvPanelImagePath[] = u"C:\\Program Files\\Orvenza\\OrvPanel.exe";

// The program's body in the calling process: its resources registered as its module, then the panel with the
// pages of `pages` (null: the program's own). The exit code, or 1 when the resources cannot be loaded.
DWORD OrvPanelProgram(orv::PageFactory* pages);

// False when a module of that name is already there.
bool AddOrvPanelModule(sim::ModuleCatalog& catalog);

// The language libraries the package ships, "res%04x.dll" for each language the panel maps to, all with the
// English resources; a library loads where its file is. False when one of the names is already there.
bool AddOrvPanelLanguageModules(sim::ModuleCatalog& catalog);
std::u16string LanguageLibraryName(LANGID language);
