#pragma once
// The system's own modules that programs look up at run time: "Kernel32.dll" (GetNativeSystemInfo where
// the machine's Windows has it), "SETUPAPI.DLL" (SetupGetInfDriverStoreLocationA) and "wtsapi32.dll" (the
// session notification calls), as files of the system folder and entries of the module catalog, the
// system folder's "RUNDLL32.EXE", and the Windows folder's "winhlp32.exe", a module of resources only
// whose cursor 106 is a hand.
namespace sim {

class Context;

struct SystemModules {
    bool helpProgram = true;                     // "winhlp32.exe" in the Windows folder
};

void AddSystemLibraries(Context& context, SystemModules modules = {});

}  // namespace sim
