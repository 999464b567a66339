#pragma once
// OrvPanel.exe as a program of the machine's catalog: its resources (OrvPanel.rc) and an entry that runs the
// panel with them as its module.
#include "base/types.h"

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
