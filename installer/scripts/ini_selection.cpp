// Finding, ordering and selecting the installation INI files of a device, their install section and
// their flags.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "debug_log.h"
#include "device.h"
#include "ini_file.h"
#include "install_path.h"
#include "os_version.h"
#include "user/files/win_find.h"

namespace dvprep {

namespace {

// Decides which INI files of a device's installation folder apply to the current phase, and what
// each one asks for. GetInstallINIFileNames lists and sorts them; the caller then opens one in
// m_inf, GetINIInfo finds its install section and flags, and CheckIfINIValidForInstall weighs
// those against the phase, the modem, the AC-link answer and the exclusions of the listed files.
// AddMode and ReadDeviceClass must have run before, since the mode and the class steer these
// checks. GetINIInfo also leaves per-file settings in members, which hold good only until the next
// file is read.
constexpr DWORD kFieldSize = 260;
// A file without INI_ORDER sorts as 99: after one numbered 10, before one numbered 100.
constexpr int32_t kDefaultOrder = 99;
constexpr size_t kExcludeTextSize = 520;
// Taken out of the mode before it is compared with a single phase, as either bit would make the
// equality fail.
constexpr DWORD kSiblingMutexBits = kModeSiblingTakesIni | kModeSiblingTakesReboot;

// Flag keys whose one value sets one bit; `modemOnly` ones count for modem-class devices only.
struct FlagKey {
    const char* key;
    const char* value;
    DWORD bit;
    bool modemOnly;
};

// ACLINK_QTZ_FLAG is listed twice because both its values mean something: "1" and "0" set
// different bits, and a file without the key sets neither and skips the AC-link check. REFRESH_PNP
// counts when it is "0". Values are compared as text, so "01" is not "1".
constexpr FlagKey kFlagKeys[] = {
    { "REBOOT", "1", kIniReboot, false },
    { "SAVE_INI", "1", kIniSave, false },
    { "RESET_UPGRADE", "1", kIniResetUpgrade, false },
    { "PREINSTALL_FLAG", "1", kIniPreinstallFlag, false },
    { "ACLINK_QTZ_FLAG", "1", kIniAcLinkAnswer1, false },
    { "ACLINK_QTZ_FLAG", "0", kIniAcLinkAnswer2, false },
    { "DEFER_INSTALL", "1", kIniDeferInstall, false },
    { "REFRESH_PNP", "0", kIniNoRefreshPnp, false },
    { "OVERRIDE_JOVMODEM", "1", kIniOverrideModemData, true },
    { "CTY_PARMS", "1", kIniConfigurePort, true },
};

// The buffer must have room for kFieldSize bytes; longer text is cut to 259 characters.
void Copy(char* buffer, const char* text) { std::snprintf(buffer, kFieldSize, "%s", text); }

// The file name after the path's last backslash, upper-cased.
void UpperFileName(const char* path, char* name)
{
    const char* slash = std::strrchr(path, '\\');
    Copy(name, slash ? slash + 1 : path);
    UpperInPlace(name);
}

// A file marked DEVTYPE_INI_FILE is accepted either way. One marked only with the second key is
// left alone when deferToSibling is set.
bool IsDvPrepIni(CInf& inf, bool deferToSibling)
{
    char value[kFieldSize] {};
    if (inf.GetINFValue("Version", "DEVTYPE_INI_FILE", value, 1)) {
        return true;
    }
    return !deferToSibling && inf.GetINFValue("Version", "DEVTYPE_NORVEX_DVPREP_INI_FILE", value, 1);
}

}  // namespace

// Modes add up over the calls on one object and are not cleared here, so a later phase still sees
// the bits of an earlier one.
void CINIFile::AddMode(DWORD mode)
{
    m_dwDvPrepMode |= mode;
    if (mode & kModeSiblingTakesIni) {
        m_bDeferINIToNorvex = 1;
    }
}

// Stores the driver path, which names the uninstall folder, and the class type: 1 for "MODEM", 2
// for anything else. False when either property cannot be read.
bool CINIFile::ReadDeviceClass()
{
    DWORD size = sizeof m_szDriverPath;
    if (!m_node.GetClassDeviceRegistryProperty(SPDRP_DRIVER, reinterpret_cast<BYTE*>(m_szDriverPath), &size)) {
        return false;
    }
    char className[kFieldSize] {};
    size = sizeof className;
    if (!m_node.GetClassDeviceRegistryProperty(SPDRP_CLASS, reinterpret_cast<BYTE*>(className), &size)) {
        return false;
    }
    m_classType = EqualNoCase(className, "MODEM") ? 1 : 2;
    return true;
}

// Appends full paths until the list holds kListCapacity entries. The result tells whether the list
// has entries at the end, counting those it came with.
bool CINIFile::LocateINIFileNames(const char* folder, KStringList& list)
{
    DvLogEntry("CINIFile::LocateINIFileNames : pszFolder = %s\n", folder);
    char pattern[kFieldSize * 2] {};
    std::snprintf(pattern, sizeof pattern, "%s\\*.INI", folder);
    WIN32_FIND_DATAA found {};
    HANDLE search = FindFirstFileA(pattern, &found);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more && list.GetCount() < kListCapacity;
         more = FindNextFileA(search, &found)) {
        char path[kFieldSize * 2] {};
        std::snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName);
        DvLog("szINIFile = %s\n", path);
        list.AddTail(path);
    }
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
    const bool any = list.GetCount() > 0;
    DvLogExit("CINIFile::LocateINIFileNames : bRetVal = %d\n", any);
    return any;
}

// Direction 2 sorts both passes downwards, as removal needs to undo the files in reverse; another
// value sorts upwards. The name pass goes first so that the order number has the last word.
bool CINIFile::SortINIFiles(KStringList& list, DWORD direction)
{
    if (list.GetCount() < 2) {
        return true;
    }
    std::vector<IniSortInfo> files;
    for (KPosition p = list.GetHeadPosition(); p != kNoPosition;) {
        IniSortInfo info;
        info.kINIFileName.Assign(list.GetNext(p));
        // A local CInf, so that sorting does not change the file open in m_inf.
        CInf inf;
        inf.OpenINF(info.kINIFileName.Text());
        char order[kFieldSize] {};
        // Text that is not a number gives 0 from atoi, which puts the file ahead of the positive
        // numbers in an upward sort.
        info.order = inf.GetINFValue("Version", "INI_ORDER", order, 1) ? std::atoi(order) : kDefaultOrder;
        files.push_back(std::move(info));
    }
    // One exchange procedure for both passes: at the first later entry that should come first, exchange
    // and scan again from the next one. Equal order numbers do not always keep their name order.
    auto pass = [&](auto before) {
        for (size_t p = 0; p < files.size(); ++p) {
            for (size_t q = p + 1; q < files.size(); ++q) {
                if (before(files[q], files[p])) {
                    std::swap(files[p], files[q]);
                    // The loop's ++q then makes it p + 1, so the scan restarts against the entry
                    // just moved to p.
                    q = p;
                }
            }
        }
    };
    const bool descending = direction == 2;
    pass([&](const IniSortInfo& a, const IniSortInfo& b) {
        const int c = CompareNoCase(a.kINIFileName.TextOrEmpty(), b.kINIFileName.TextOrEmpty());
        return descending ? c > 0 : c < 0;
    });
    // Example of equal numbers losing their name order: A (5), B (5), C (1) becomes C, B, A when C
    // changes places with A, and B and A then stay as they are.
    pass([&](const IniSortInfo& a, const IniSortInfo& b) { return descending ? a.order > b.order : a.order < b.order; });
    list.RemoveAll();
    for (const IniSortInfo& info : files) {
        list.AddTail(info.kINIFileName.TextOrEmpty());
    }
    return true;
}

bool CINIFile::GetInstallINIFileNames(KStringList& list)
{
    DvLogEntry("CINIFile::GetInstallINIFileNames\n");
    // The pre-install INI run comes before the driver is installed: the folder is the system's first
    // installation source, unverified.
    const bool preInstallRun = (m_dwDvPrepMode & kModePreInstallIni) != 0;
    SP_DEVINFO_DATA none {};
    if (!preInstallRun && m_node.HasSet()) {
        m_installPathNode.Attach(m_node.Set(), m_node.Element());
    }
    const bool withDevice = !preInstallRun && m_installPathNode.HasSet();
    // Without a device the search gets a null set and an empty element. The folder found stays in
    // m_szINIInstallPath, where the AC-link check reads it later.
    bool ok = CInstallPath().FindDeviceInstallPath(withDevice ? m_installPathNode.Set() : nullptr,
                                                   withDevice ? m_installPathNode.Element() : none,
                                                   m_szINIInstallPath, withDevice);
    if (ok) {
        DvLog("m_szINIInstallPath = %s\n", m_szINIInstallPath);
        ok = LocateINIFileNames(m_szINIInstallPath, list) && SortINIFiles(list, 1);
    }
    DvLogExit("CINIFile::GetInstallINIFileNames : bRetVal = %d\n", ok);
    return ok;
}

// The first hardware ID that has an install section in the open file wins, so the order of the IDs
// matters. Without a match the section is "TASKS" after SetupForDecoration, and the result is true
// in both cases.
bool CINIFile::GetInstallSection(char* section)
{
    KStringList ids;
    m_node.GetHardwareID(ids);
    for (KPosition p = ids.GetHeadPosition(); p != kNoPosition;) {
        if (m_inf.FindInstallSection(ids.GetNext(p), section)) {
            DvLog("CINIFile::GetInstallSection : pszInstallSection = %s\n", section);
            return true;
        }
    }
    Copy(section, "TASKS");
    m_inf.SetupForDecoration(section);
    DvLog("CINIFile::GetInstallSection : pszInstallSection = %s\n", section);
    return true;
}

// A flag key of the file's flags section, else of the section "FLAGS".
bool CINIFile::ReadFlag(const char* flagsSection, const char* key, char* value)
{
    // A key found in the file's own flags section hides the one in "FLAGS": REBOOT=0 there beats
    // REBOOT=1 in "FLAGS", and the reboot bit stays clear.
    return (flagsSection[0] != '\0' && m_inf.GetINFValue(flagsSection, key, value, 1)) ||
           m_inf.GetINFValue("FLAGS", key, value, 1);
}

// Reads the file open in m_inf. It only adds bits, so the caller must pass flags set to 0, and
// section must hold kFieldSize bytes. False means that the file is not one for this program to
// handle in this phase.
bool CINIFile::GetINIInfo(char* section, DWORD* flags)
{
    DvLogEntry("CINIFile::GetINIInfo\n");
    const DWORD step = m_dwDvPrepMode & ~kSiblingMutexBits;
    // Files are left to the sibling only when kModeInstallPost is the single phase bit set; with
    // another phase bit added the equality fails and they are handled here.
    if (!IsDvPrepIni(m_inf, m_bDeferINIToNorvex && step == kModeInstallPost)) {
        DvLogExit("CINIFile::GetINIInfo : bRetVal = 0\n");
        return false;
    }
    char value[kFieldSize] {};
    if (m_inf.GetINFValue("Version", "PREINSTALL_INI", value, 1)) {
        *flags |= kIniPreinstallIni;
    }
    GetInstallSection(section);
    char flagsSection[kFieldSize] {};
    // The install section's FLAGS key names the flags section, so the install section must be
    // known first. If the key is missing the name stays empty and ReadFlag looks only in "FLAGS".
    m_inf.GetINFValue(section, "FLAGS", flagsSection, 1);
    const bool modem = m_classType == 1;
    for (const FlagKey& f : kFlagKeys) {
        if ((!f.modemOnly || modem) && ReadFlag(flagsSection, f.key, value) && EqualNoCase(value, f.value)) {
            *flags |= f.bit;
        }
    }
    if (ReadFlag(flagsSection, "ACLINK_PLATFORM", value)) {
        m_dwACLinkPlatform = GetACLinkPlatformCode(value);
    }
    // Cleared for each file, like the reset flag below, so that one file's port is not carried
    // over to the next.
    m_szForceComPort[0] = '\0';
    if (ReadFlag(flagsSection, "FORCE_COMPORT", value)) {
        *flags |= kIniForceComPort;
        Copy(m_szForceComPort, value);
    }
    m_dwResetDeviceFlag = 0;
    if (ReadFlag(flagsSection, "RESET_DEVICE", value)) {
        // Text that is not a number gives 0, which means no device reset.
        m_dwResetDeviceFlag = DWORD(std::strtoul(value, nullptr, 10));
    }
    // A file that renames the device, or removes a modem's wave driver, waits for the second part.
    KList<AddRegInfo> lines;
    m_inf.GetINIRegInfo(section, "HKR", 0x1, lines);
    for (KPosition p = lines.GetHeadPosition(); p != kNoPosition;) {
        const AddRegInfo* line = lines.GetNext(p);
        // Only a DriverDesc written directly under HKR counts; one in a subkey does not rename the
        // device.
        if (line->kRegKey.IsEmpty() && EqualNoCase(line->kValueName.TextOrEmpty(), "DriverDesc")) {
            *flags |= kIniRenamesDevice;
            break;
        }
    }
    // Empties the list before the modem query below fills it again.
    lines.FreeAll();
    if (modem) {
        m_inf.GetINIRegInfo(section, "HKR", 0x2, lines);
        for (KPosition p = lines.GetHeadPosition(); p != kNoPosition;) {
            if (EqualNoCase(lines.GetNext(p)->kRegKey.TextOrEmpty(), "WaveDriver")) {
                *flags |= kIniModemWaveDriver;
                break;
            }
        }
        lines.FreeAll();
    }
    if (m_inf.GetINFValue("FileCfg", Is64BitOS() ? "Difx64FileName" : "Difx32FileName", value, 1)) {
        Copy(m_szEncodedDIFxFileName, value);
    }
    DvLogExit("CINIFile::GetINIInfo : dwFlags = 0x%X, pszInstallSection = %s\n", unsigned(*flags), section);
    return true;
}

// Applies the checks in turn and skips the rest once one fails. The caller passes the flags
// GetINIInfo gave for the same file, because the AC-link check also uses the platform code stored
// by that call.
bool CINIFile::CheckIfINIValidForInstall(DWORD flags, const char* path, KStringList& list)
{
    DvLogEntry("CINIFile::CheckIfINIValidForInstall : pszINIFile = %s, dwFlags = 0x%X\n", path, unsigned(flags));
    bool valid = true;
    // PREINSTALL_INI is tested before PREINSTALL_FLAG and wins if a file has both. A file with
    // neither belongs to the post phases, so a run with only kModeInstallPre leaves it out.
    if (flags & kIniPreinstallIni) {
        valid = (m_dwDvPrepMode & kModePreInstallIni) != 0;
    } else if (flags & kIniPreinstallFlag) {
        valid = (m_dwDvPrepMode & (kModeInstallPre | kModeUpgradePre)) != 0;
    } else {
        valid = (m_dwDvPrepMode & (kModeInstallPost | kModeUpgradePost)) != 0;
    }
    if (valid && m_classType == 1) {
        valid = m_modem.DoINIFile(path, flags);
    }
    if (valid && (flags & (kIniAcLinkAnswer1 | kIniAcLinkAnswer2))) {
        DWORD answer = 0;
        KStringList ids;
        m_node.GetHardwareID(ids);
        // The first hardware ID with a non-zero answer settles it. With ACLINK_QTZ_FLAG=0 the file
        // needs answer 2; answer 1, or 0 from all the IDs, rules it out.
        for (KPosition p = ids.GetHeadPosition(); p != kNoPosition && answer == 0;) {
            answer = m_acLink.IsACLinkDevice(ids.GetNext(p), m_dwACLinkPlatform, m_szINIInstallPath);
        }
        valid = (answer == 1 && (flags & kIniAcLinkAnswer1)) || (answer == 2 && (flags & kIniAcLinkAnswer2));
    }
    if (valid) {
        char name[kFieldSize] {};
        UpperFileName(path, name);
        for (KPosition p = list.GetHeadPosition(); p != kNoPosition && valid;) {
            // A separate CInf, because the caller goes on to install from m_inf and it must stay
            // on the file being checked.
            CInf other;
            other.OpenINF(list.GetNext(p));
            // The names are joined without a separator; what does not fit the text is left out.
            char excluded[kExcludeTextSize] {};
            char field[kFieldSize] {};
            // Fields are numbered from 1 and read until one is missing. "A.INI" and "B.INI" join
            // to "A.INIB.INI", in which a search for "B.INI" succeeds and rules that file out.
            for (DWORD f = 1; other.GetINFValue("Version", "EXCLUDE_INI", field, f); ++f) {
                std::strncat(excluded, field, sizeof excluded - std::strlen(excluded) - 1);
            }
            valid = std::strstr(excluded, name) == nullptr;
        }
    }
    DvLogExit("CINIFile::CheckIfINIValidForInstall : bRetVal = %d\n", valid);
    return valid;
}

// For n = 0 the section is the fixed "InstallApp", otherwise the nth name on the install section's
// InstallApp line. It counts as existing only if it has an InstallApp line with a first field;
// appSection can be filled even when the result is false.
bool CINIFile::IsInstallAppSectionExist(const char* installSection, char* appSection, DWORD n)
{
    if (n == 0) {
        Copy(appSection, "InstallApp");
    } else if (!m_inf.GetLineField(installSection, "InstallApp", 0, appSection, n, 0)) {
        return false;
    }
    char program[kFieldSize] {};
    return m_inf.GetLineField(appSection, "InstallApp", 0, program, 1, 0);
}

// True as soon as one applicable file neither renames the device nor removes a modem's wave
// driver; a DEFER_INSTALL file counts as well. The post-install bit added here stays in the mode
// after the call.
bool CINIFile::IsIniFileInstallCase(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLogEntry("CINIFile::IsIniFileInstallCase\n");
    AddMode(kModeInstallPost);
    if (element) {
        m_node.Attach(set, *element);
    }
    bool waits = false;
    KStringList files;
    if (ReadDeviceClass() && GetInstallINIFileNames(files)) {
        for (KPosition p = files.GetHeadPosition(); p != kNoPosition && !waits;) {
            const char* path = files.GetNext(p);
            m_inf.OpenINF(path);
            char section[kFieldSize] {};
            DWORD flags = 0;
            waits = GetINIInfo(section, &flags) && CheckIfINIValidForInstall(flags, path, files) &&
                    (flags & (kIniRenamesDevice | kIniModemWaveDriver)) == 0;
        }
    }
    DvLogExit("CINIFile::IsIniFileInstallCase : bRetVal = %d\n", waits);
    return waits;
}

// Writes to flagValue only when a file has the key, so the caller must set a starting value. Files
// are read in ascending order without the validity check, and the last one with the key wins.
void CINIFile::GetVistaFinishInstallFlagValue(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD* flagValue)
{
    DvLogEntry("CINIFile::GetVistaFinishInstallFlagValue\n");
    KStringList files;
    const bool listed = GetInstallINIFileNames(files);
    if (element) {
        m_node.Attach(set, *element);
    }
    const DWORD step = m_dwDvPrepMode & ~kSiblingMutexBits;
    // Unlike GetINIInfo, this leaves files to the sibling in the upgrade post phase too.
    const bool deferToSibling = m_bDeferINIToNorvex && (step == kModeInstallPost || step == kModeUpgradePost);
    for (KPosition p = listed ? files.GetHeadPosition() : kNoPosition; p != kNoPosition;) {
        m_inf.OpenINF(files.GetNext(p));
        if (!IsDvPrepIni(m_inf, deferToSibling)) {
            continue;
        }
        char section[kFieldSize] {};
        GetInstallSection(section);
        char flagsSection[kFieldSize] {};
        m_inf.GetINFValue(section, "FLAGS", flagsSection, 1);
        char value[kFieldSize] {};
        if (ReadFlag(flagsSection, "VistaFinishInstallFlagValue", value)) {
            *flagValue = DWORD(std::strtoul(value, nullptr, 10));
        }
    }
    DvLogExit("CINIFile::GetVistaFinishInstallFlagValue : dwFlagValue = %d\n", int(*flagValue));
}

}  // namespace dvprep
