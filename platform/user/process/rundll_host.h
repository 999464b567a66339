#pragma once
// What RUNDLL32.EXE does with its command line "<library path>,<export> <rest>": loads the library into
// its own process, calls the export as void (HWND, HINSTANCE, LPSTR, int) with no window, the library's
// instance, the rest (system code page) and SW_SHOWDEFAULT, frees the library and ends when it returns.
#include <string>

#include "base/types.h"

namespace sim {

struct RunDllCommand {
    std::u16string library;
    std::string exportName;
    std::string rest;
};

// The parts after the program's own name; false when there is no "," after the library path.
bool ParseRunDllCommand(std::u16string_view commandLine, RunDllCommand* command);
// Runs in the rundll32 process; its exit code (0, or 1 when the library or export cannot be found).
DWORD RunDllMain(std::u16string_view commandLine);

}  // namespace sim
