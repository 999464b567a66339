#pragma once
// Connects the machine's device installer, program launcher and module loader to its module catalog: a
// co-installer named in a driver key is the catalog library of that file name and its export of that entry
// name; CreateProcess runs a catalog program's main; LoadLibrary serves a catalog library's exports.
#include <optional>
#include <string>

#include "machine/system_libraries.h"
#include "setup/device_installer.h"

namespace sim {

class Context;

// "module,entry" loaded into the calling process from the system folder (the catalog serving the file's
// exports); the library is freed when the last copy of the entry goes. Nothing when the file, its
// catalog library or the export is missing.
std::optional<CoInstallerEntry> FindCatalogCoInstaller(Context& context, const std::u16string& module,
                                                      const std::string& entry);
void UseCatalogCoInstallers(Context& context);
// Co-installers, programs, libraries and their resources, and the system's own modules.
void UseCatalogModules(Context& context, SystemModules modules = {});

} // namespace sim
