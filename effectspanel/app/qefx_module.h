#pragma once
// QEFX.exe as a program of the machine's catalog: its resources (QEFX.rc) and an entry that runs the panel
// with them as its module.
namespace sim {
class ModuleCatalog;
}

inline constexpr char16_t kQefxModuleName[] = u"QEFX.exe";
inline constexpr char16_t kQefxImagePath[] = u"C:\\Program Files\\QEFX\\QEFX.exe";

// False when a module of that name is already there.
bool AddQefxModule(sim::ModuleCatalog& catalog);
