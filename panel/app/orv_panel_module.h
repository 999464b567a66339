#pragma once
// OrvPanel.exe as a program of the machine's catalog: its resources (OrvPanel.rc) and an entry that runs the
// panel with them as its module.
#include <string_view>

#include "base/types.h"

namespace sim {
class FileSystem;
class ModuleCatalog;
}
namespace orv {
class PageFactory;
}

inline constexpr char16_t kOrvPanelModuleName[] = u"OrvPanel.exe";
inline constexpr char16_t kOrvPanelImagePath[] = u"C:\\Program Files\\Orvenza\\OrvPanel.exe";

// The program's body in the calling process: its resources registered as its module (at the image path it was
// started from, else kOrvPanelImagePath), then the panel with the pages of `pages` (null: the program's own).
// The exit code, or 1 when the resources cannot be loaded.
DWORD OrvPanelProgram(orv::PageFactory* pages);

// The program and the language libraries it ships with, "res%04x.dll" for each language the panel maps to,
// all with the English resources; a library loads where its file is. False when a module of one of those
// names is already there.
bool AddOrvPanelModule(sim::ModuleCatalog& catalog);

// The program's file in `folder` and the shipped libraries in its dll\ subfolder, as the package leaves
// them; a test then starts the panel from that file (its image name), so the libraries are found beside it.
bool InstallOrvPanelFiles(sim::FileSystem& files, std::u16string_view folder);
