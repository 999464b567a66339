#pragma once
// Installs INF sections on the machine: the registry (AddReg, DelReg), files (CopyFiles, DelFiles,
// RenFiles), module registration (RegisterDlls, UnregisterDlls) and services (AddService, DelService of
// a ".Services" section). Every section is planned in full before anything changes: a line that cannot
// be carried out (an unknown root, a bad number, a missing referenced section or source file) fails the
// whole call with its line, and the machine is as it was.
//
// AddReg flags: FLG_ADDREG_BINVALUETYPE 0x1 (data are hex bytes; the type is the high word, with
// 0x00010001 DWORD and 0x00020001 NONE as the named exceptions), NOCLOBBER 0x2, DELVAL 0x4, APPEND 0x8
// (adds missing strings to a multi-string), KEYONLY 0x10, OVERWRITEONLY 0x20; type bits 0x00010000
// MULTI_SZ, 0x00020000 EXPAND_SZ. DWORD data is one number (decimal or 0x) or four hex bytes.
// DelReg "root,subkey" or "root,subkey," (no value name) deletes the subkey with everything below it;
// "root,,name" deletes a value; with an empty subkey and no name only the key's default value goes, never
// the key the line is relative to. DelReg flags 0x00018002 delete one string of a multi-string.
//
// Files: a copy section's lines are "target[,source]" into its [DestinationDirs] folder (else
// DefaultDestDir, else the system folder), taken from the source root plus the file's
// [SourceDisksNames]/[SourceDisksFiles] folders (".amd64" sections first). Without version resources,
// COPYFLG_OVERWRITE_OLDER_ONLY copies only when the target is missing or older (last write time);
// COPYFLG_NO_OVERWRITE 0x10 keeps an existing target, COPYFLG_REPLACEONLY 0x400 copies only over one.
// A target in use is replaced at the next reboot (MOVEFILE_DELAY_UNTIL_REBOOT) and a reboot requested.
// "%dirid%" in a field is the dirid's folder.
#include <functional>
#include <string>
#include <vector>

#include "base/types.h"
#include "registry/registry_key.h"

namespace sim {

class Context;
class InfFile;

constexpr UINT SPINST_LOGCONFIG = 0x01;
constexpr UINT SPINST_INIFILES = 0x02;
constexpr UINT SPINST_REGISTRY = 0x04;
constexpr UINT SPINST_INI2REG = 0x08;
constexpr UINT SPINST_FILES = 0x10;
constexpr UINT SPINST_BITREG = 0x20;
constexpr UINT SPINST_REGSVR = 0x40;
constexpr UINT SPINST_UNREGSVR = 0x80;
constexpr UINT SPINST_PROFILEITEMS = 0x100;
constexpr UINT SPINST_COPYINF = 0x200;
constexpr UINT SPINST_ALL = 0x7FF;

constexpr DWORD SPSVCINST_ASSOCSERVICE = 0x2;

struct SectionInstallOptions {
    UINT flags = SPINST_ALL;
    std::u16string sourceRoot;              // default: the INF's own folder
    RegistryKeyPtr relativeKey;             // what HKR names; null: an HKR line fails
};

struct SectionInstallReport {
    DWORD error = 0;
    UINT line = 0;                          // the INF line at fault, 0 if none
    std::string message;
    bool rebootNeeded = false;
    std::u16string associatedService;       // AddService with SPSVCINST_ASSOCSERVICE
    std::vector<std::string> journal;       // what was done, in order ("copy SRC -> DST", "addreg KEY,NAME", ...)
};

class SectionInstaller {
public:
    explicit SectionInstaller(Context& context);

    // DllRegisterServer / DllUnregisterServer of a module file; unset: the call is only journalled.
    using RegisterCall = std::function<DWORD(const std::u16string& path, bool registering)>;
    void SetRegisterCall(RegisterCall call) { m_register = std::move(call); }

    DWORD Install(const InfFile& inf, std::u16string_view section, const SectionInstallOptions& options,
                  SectionInstallReport* report);
    DWORD InstallServices(const InfFile& inf, std::u16string_view section, const SectionInstallOptions& options,
                          SectionInstallReport* report);

private:
    struct Plan;
    Context& m_context;
    RegisterCall m_register;
};

} // namespace sim
