#pragma once
// OrvPanel.exe as a program of the machine's catalog: its resources (OrvPanel.rc) and an entry that runs the
// panel with them as its module.
namespace sim {
class ModuleCatalog;
}

inline constexpr char16_t kOrvPanelModuleName[] = u"OrvPanel.exe";
inline constexpr char16_t kOrvPanelImagePath[] = u"C:\\Program Files\\Orvenza\\OrvPanel.exe";

// False when a module of that name is already there.
bool AddOrvPanelModule(sim::ModuleCatalog& catalog);
