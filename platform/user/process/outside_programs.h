#pragma once
// Programs from outside the package (the Windows Installer, rundll32, taskkill, setup programs,
// uninstallers) as recorders: nothing outside the machine ever runs. Each stand-in is found by its file
// name, records every command line it is started with, takes its scripted virtual time and ends with its
// scripted exit code. TASKKILL.EXE also acts: "/F /PID n" ends process n (exit code 1) and ends with 0, or
// with 128 when there is no such process and 1 when the process is protected. setup.exe, an InstallShield
// setup, writes its result log when it ends: section "ResponseResult", "ResultCode" its exit code, into the
// file its "/F2" (or "-F2") switch names, else SETUP.LOG in its own folder.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "sim/duration.h"

namespace sim {

class Context;

struct OutsideProgramScript {
    DWORD exitCode = 0;
    Duration duration {};
};

// A Windows Installer package msiexec.exe knows: "/i" with its quoted path (compared without case) and a
// successful end (0 or 3010) writes its program-list entry (HKLM ...\Uninstall\<productCode>:
// "DisplayName", "UninstallString" = "MsiExec.exe /I<productCode>") and its product entry (HKCR
// "Installer\Products\<productKey>": "ProductName"); "/X<productCode>" with a successful end deletes both.
struct MsiPackage {
    std::u16string path;
    std::u16string productCode;         // "{GUID}"
    std::u16string displayName;
    std::u16string productKey;
};

struct OutsideProgramRun {
    Ticks started = 0;
    std::u16string program;             // the file name it was found by
    std::u16string commandLine;         // exactly as given
    bool elevated = false;              // started with the "runas" verb
    DWORD exitCode = 0;
};

class OutsidePrograms {
public:
    // Stand-ins every machine has: RUNDLL32.EXE, TASKKILL.EXE, msiexec.exe, setup.exe.
    explicit OutsidePrograms(Context& context);

    void Script(std::u16string_view fileName, OutsideProgramScript script);     // adds or changes a stand-in
    bool IsStandIn(std::u16string_view fileName) const;
    void AddMsiPackage(MsiPackage package);
    // Records a start of `path` (its file name picks the stand-in) and returns the script it follows.
    std::optional<OutsideProgramScript> Start(std::u16string_view path, std::u16string_view commandLine, bool elevated);
    // A stand-in's run ended by itself after its scripted time: what it does at its end (msiexec.exe's
    // registry entries, setup.exe's result log) is done now. A run that is ended, or never ends, does none of it.
    void Ended(std::u16string_view path, std::u16string_view commandLine, DWORD exitCode);
    std::vector<OutsideProgramRun> Runs() const;

private:
    std::optional<DWORD> TaskKill(std::u16string_view commandLine);
    void ApplyMsiExec(std::u16string_view commandLine);
    void WriteSetupLog(std::u16string_view path, std::u16string_view commandLine, DWORD exitCode);

    struct StandIn {
        std::u16string fileName;
        OutsideProgramScript script;
    };
    Context& m_context;
    mutable std::mutex m_lock;
    std::vector<StandIn> m_standIns;
    std::vector<OutsideProgramRun> m_runs;
    std::vector<MsiPackage> m_packages;
};

} // namespace sim
