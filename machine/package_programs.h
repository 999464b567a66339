#pragma once
// The programs qhda-sim's package commands give the notebook beside the package: a stand-in control panel
// for the programs the package starts, Windows Installer packages that a test folder brings, what the
// Windows Installer answers at the removal, and the program-list and product entries they leave.
#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"

namespace sim {
class Machine;
}

namespace qhda {

// An earlier OrvPanel.exe: a program file holding this module's identity runs until it is ended.
inline constexpr char16_t kPanelStandInModule[] = u"OrvPanelEarlier.exe";
void AddPanelStandIn(sim::Machine& machine);

// Every "*.msi" file below the machine folder `folder` is a stand-in package for msiexec.exe: a text file
// whose "ProductCode = {GUID}" and "ProductName = NAME" lines say what it installs. Prints each package;
// returns false with *error for a package file without both lines.
bool AddMsiStandIns(sim::Machine& machine, const std::u16string& folder, std::string* error);

// What msiexec.exe answers from the removal on: an exit code, or running without end.
struct MsiexecAnswer {
    DWORD exitCode = 0;
    bool neverEnds = false;
};
// "CODE" (decimal) or "never"; nullopt for anything else.
std::optional<MsiexecAnswer> ParseMsiexecAnswer(std::string_view text);
void ScriptMsiexec(sim::Machine& machine, const MsiexecAnswer& answer);

// The entries of both Uninstall keys and the Windows Installer product entries (the machine's and every
// user's), with their values.
void PrintProgramEntries(sim::Machine& machine);

}  // namespace qhda
