// The INI run of one phase: the applicable files installed on the driver key and the hardware key with
// their device resets, custom lines, endpoint data and microphone-boost step, the deferred files handed
// to the second part, and the removal road.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "device.h"
#include "ini_file.h"
#include "os_version.h"
#include "reg.h"
#include "setup/setupapi_types.h"

namespace dvprep {

namespace {

// Carries one phase of a device's INI run from the mode bits to the installed registry sections.
// Run picks the install or the removal branch. On install, InstallINIFiles takes the sorted files
// one at a time: GetINIInfo reads the file open in m_inf, CheckIfINIValidForInstall decides on it,
// and the file is then deferred or put through ProcessINIFile. The steps share m_inf, m_node and
// the members GetINIInfo fills, so a file must be opened and read before anything acts on it.
// Deferred files go back to Run, which starts the second part with them.
constexpr DWORD kText = 260;
constexpr DWORD kInstallModes = kModeInstallPre | kModeInstallPost | kModeUpgradePost | kModePreInstallIni;
// One of these bits is enough to move an applicable file to the second part.
constexpr DWORD kDeferFlags = kIniRenamesDevice | kIniModemWaveDriver | kIniDeferInstall;
constexpr DWORD kDisableState = 4;

bool IsPostInstall(DWORD mode) { return (mode & kPostModes) != 0; }

bool IsVistaOrLater()
{
    const DWORD os = GetOSEnv();
    return os == kOsVistaOrLaterX86 || os == kOsVistaOrLaterX64;
}

}  // namespace

// Returns the joined flags of the files installed here, and 0 for a removal or when
// ReadDeviceClass fails. That read must come first: both branches rely on the driver path and
// class it stores. Install bits win if a removal bit is set as well.
DWORD CINIFile::Run(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD mode)
{
    DvLogEntry("CINIFile::Run : dwMode = 0x%X\n", unsigned(mode));
    if (element) {
        m_node.Attach(set, *element);
    }
    AddMode(mode);
    DWORD result = 0;
    if (!ReadDeviceClass()) {
        DvLogExit("CINIFile::Run : dwRetVal = 0\n");
        return 0;
    }
    if (m_dwDvPrepMode & kInstallModes) {
        KStringList deferred;
        const bool installed = InstallINIFiles(&result, deferred);
        if (IsPostInstall(m_dwDvPrepMode)) {
            // Any deferred file is handed to the second part, whatever the files after it gave.
            std::string argument;
            char id[kText] {};
            DWORD type = 0;
            DWORD size = kText - 1;
            // The second part needs both the saved list and the id, so without a readable id
            // neither is handed over. An id of "PCI\VEN_1234" gives the argument "
            // -UPCI\VEN_1234".
            if (deferred.GetCount() != 0 &&
                m_node.ReadDriverKeyValue("MatchingDeviceId", &type, reinterpret_cast<BYTE*>(id), &size) != 0) {
                SaveDeferredINIFileList(deferred);
                argument = std::string(" -U") + id;
            }
            // When a second part follows, the reboot request travels with it as " -R" instead of
            // SetupForReboot being called here.
            if (result & kIniReboot) {
                if (!argument.empty()) {
                    argument += " -R";
                    SetupForNewInstance(",INIFilePart2", argument.c_str());
                } else if (installed) {
                    SetupForReboot();
                }
            } else if (!argument.empty()) {
                SetupForNewInstance(",INIFilePart2", argument.c_str());
            }
            if (IsVistaOrLater()) {
                CopyDifxApiFile();
            }
        }
    } else if (m_dwDvPrepMode & kModeRemovePre) {
        UninstallINIFiles();
        // Both keys are always gone through.
        const bool removed = UninstallAppsInstalledByINIFile(kUninstallKey);
        const bool removedWow64 = UninstallAppsInstalledByINIFile(kUninstallKeyWow64);
        RemoveTiedProgramEntries(removed || removedWow64);
        if (IsVistaOrLater()) {
            UninstallDifxApiFile();
        }
    }
    DvLogExit("CINIFile::Run : dwRetVal = %d\n", int(result));
    return result;
}

// The result is that of the last file to reach deferral or installation, with a deferred one
// counting as true. The flags gather over the installed files only.
bool CINIFile::InstallINIFiles(DWORD* flags, KStringList& deferred)
{
    DvLogEntry("CINIFile::InstallINIFiles\n");
    *flags = 0;
    KStringList files;
    bool outcome = false;
    const bool post = IsPostInstall(m_dwDvPrepMode);
    if (GetInstallINIFileNames(files)) {
        char driver[kText] {};
        DWORD size = kText - 1;
        m_node.GetClassDeviceRegistryProperty(SPDRP_DRIVER, reinterpret_cast<BYTE*>(driver), &size);
        // Must come before the loop: SetupForUninstall and CopyNorvexINIFileForUninstall write
        // into the same device folder that this call empties.
        CleanUpPreviousINIInstall(driver);
        KStringList installedHere;
        for (KPosition p = files.GetHeadPosition(); p != kNoPosition;) {
            const char* file = files.GetNext(p);
            m_inf.OpenINF(file);
            char section[kText] {};
            // Starts at 0 for each file because GetINIInfo only adds bits.
            DWORD fileFlags = 0;
            if (!GetINIInfo(section, &fileFlags)) {
                char value[kText] {};
                // A file GetINIInfo turns down is not installed here, but one with this key is
                // still copied unchanged to the uninstall folder.
                if (m_inf.GetINFValue("Version", "DEVTYPE_NORVEX_INI_FILE", value, 1)) {
                    CopyNorvexINIFileForUninstall(file);
                }
                continue;
            }
            m_modem.ForceComPort(m_dwDvPrepMode, fileFlags, m_szForceComPort);
            if (!CheckIfINIValidForInstall(fileFlags, file, files)) {
                continue;
            }
            // Tested after the validity check, so only applicable files are deferred, and before
            // the flags are joined, so a deferred file's reboot request does not count in this
            // part.
            if (fileFlags & kDeferFlags) {
                deferred.AddTail(file);
                outcome = true;
                continue;
            }
            *flags |= fileFlags;
            // The post-phase reset by value: 1 disables the device before the install and enables
            // it afterwards, 2 disables and enables it before the install, 3 installs and then
            // disables and enables it. Other values leave the device running.
            const DWORD reset = m_dwResetDeviceFlag;
            if (post && (reset == 1 || reset == 2)) {
                EnableDisableDevice(kDisableState, false);
                if (reset == 2) {
                    EnableDisableDevice(kDisableState, true);
                }
            }
            char path[kText] {};
            // From here on path names the file being worked on, which SetupINIFile can replace
            // with a copy, while file keeps the original name for installedHere.
            std::snprintf(path, sizeof path, "%s", file);
            int bitMapped = 0;
            if (m_customFile.SetupINIFile(path, m_node.Set(), const_cast<SP_DEVINFO_DATA*>(&m_node.Element()),
                                          &bitMapped)) {
                m_inf.OpenINF(path, file);          // the copy, with files still taken from beside the INI
            }
            outcome = ProcessINIFile(section);
            if (outcome) {
                DoCustomFileBitMappedRegEntries(bitMapped);
                // An uninstall copy is made only after a successful install, and not for a
                // PREINSTALL_INI file.
                if (!(fileFlags & kIniPreinstallIni)) {
                    SetupForUninstall(path, section);
                }
            }
            KStringList hardwareIds;
            if (post && m_node.GetHardwareID(hardwareIds) != 0) {
                m_vistaWaveRT.ProcessINIFile(path, section, hardwareIds);
                // With reset 3 the section is installed a second time, after the m_vistaWaveRT
                // step, and its bit-mapped entries are written again.
                if (reset == 3) {
                    outcome = ProcessINIFile(section);
                    if (outcome) {
                        DoCustomFileBitMappedRegEntries(bitMapped);
                    }
                }
            }
            // Does not depend on outcome, so a failed install does not leave the device disabled
            // by reset 1.
            if (post && reset == 1) {
                EnableDisableDevice(kDisableState, true);
            } else if (post && reset == 3) {
                EnableDisableDevice(kDisableState, false);
                EnableDisableDevice(kDisableState, true);
            }
            installedHere.AddTail(file);
        }
        // The application sections of the files installed here; the deferred ones run theirs in the
        // second part.
        InstallInstallAppSection(installedHere);
    }
    // Runs even when no INI file was found; the device is restarted only if the check box was
    // changed.
    if (post && SetMicBoostCheckBox()) {
        EnableDisableDevice(kDisableState, false);
        EnableDisableDevice(kDisableState, true);
    }
    DvLogExit("CINIFile::InstallINIFiles : bRetVal = %d\n", outcome);
    return outcome;
}

// Installs the section on the driver key and its ".HW" companion on the hardware key, so "TASKS"
// is followed by "TASKS.HW". Success on either key counts. UninstallINIFiles uses it too, on
// copies whose directives are swapped.
bool CINIFile::ProcessINIFile(const char* installSection)
{
    DvLogEntry("CINIFile::ProcessINIFile : %s\n", installSection);
    bool installed = false;
    if (HKEY driverKey = m_node.RegOpenClassDeviceKey(); driverKey != CDevNode::kInvalidKey && driverKey) {
        installed = m_inf.InstallINFSection(installSection, driverKey);
        m_node.RegCloseClassDeviceKey();
    }
    if (HKEY hardwareKey = m_node.RegOpenEnumDeviceKey(); hardwareKey != CDevNode::kInvalidKey && hardwareKey) {
        const std::string hardwareSection = std::string(installSection) + ".HW";
        // The install call stands left of the || so that it still runs when the driver key part
        // has succeeded.
        installed = m_inf.InstallINFSection(hardwareSection.c_str(), hardwareKey) || installed;
        m_node.RegCloseEnumDeviceKey();
    }
    DvLogExit("CINIFile::ProcessINIFile : bRetVal = %d\n", installed);
    return installed;
}

void CINIFile::InstallInstallAppSection(KStringList& list)
{
    for (KPosition p = list.GetHeadPosition(); p != kNoPosition;) {
        const char* file = list.GetNext(p);
        m_inf.OpenINF(file);
        char section[kText] {};
        DWORD flags = 0;
        // The earlier loop left m_inf and the per-file members on its last file, so each file is
        // read and checked again, now against the exclusions of this list only.
        if (!GetINIInfo(section, &flags) || !CheckIfINIValidForInstall(flags, file, list) ||
            (flags & (kIniRenamesDevice | kIniModemWaveDriver))) {
            continue;
        }
        // The "InstallApp" section, then the sections the install section names; a file without the
        // first still has the others.
        char appSection[kText] {};
        if (IsInstallAppSectionExist(section, appSection, 0)) {
            InstallApp(appSection);
        }
        // With "InstallApp = AppA,AppB" in the install section, n = 1 runs AppA, n = 2 runs AppB
        // and n = 3 ends the loop. A named section without its own InstallApp line ends it too.
        for (DWORD n = 1; IsInstallAppSectionExist(section, appSection, n); ++n) {
            InstallApp(appSection);
        }
    }
}

void CINIFile::DoCustomFileBitMappedRegEntries(int bitMapped)
{
    if (bitMapped) {
        m_customFile.DoBitMappedRegEntries(m_node.Set(), const_cast<SP_DEVINFO_DATA*>(&m_node.Element()));
    }
}

// Applies only when the product's "KembiFlags" value under HKLM\SOFTWARE has bit 0 set: 0x3
// passes, 0x2 does not. True tells the caller that the device needs a restart.
bool CINIFile::SetMicBoostCheckBox()
{
    DvLogEntry("CINIFile::SetMicBoostCheckBox\n");
    const auto readText = [this](const char* name, char* text) {
        DWORD type = 0;
        DWORD size = kText - 1;
        return m_node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(text), &size) != 0;
    };
    char company[kText] {};
    char product[kText] {};
    DWORD flags = 0;
    DWORD type = 0;
    DWORD flagsSize = sizeof flags;
    char id[kText] {};
    bool changed = false;
    if (readText("CompanyName", company) && readText("ProductName", product) &&
        CReg(HKEY_LOCAL_MACHINE)
                .ReadValue((std::string("SOFTWARE\\") + company + "\\" + product).c_str(), "KembiFlags", &type,
                           reinterpret_cast<BYTE*>(&flags), &flagsSize) != 0 &&
        (flags & 0x1) && m_node.GetDeviceInstanceId(id)) {
        KString upper(id);
        upper.MakeUpper();
        std::string marked = upper.TextOrEmpty();
        size_t from = 0;
        // Turns up to four backslashes into '#': "HDAUDIO\FUNC_01\4&1a" arrives here in upper case
        // and becomes "HDAUDIO#FUNC_01#4&1A" after two rounds, and the third finds none and stops.
        for (int replaced = 0; replaced < 4; ++replaced) {
            from = marked.find('\\', from);
            if (from == std::string::npos) {
                break;
            }
            marked[from] = '#';
        }
        changed = EnableMicBoostCheckBox(marked.c_str(), 1);
    }
    DvLogExit("CINIFile::SetMicBoostCheckBox : bRetVal = %d\n", changed);
    return changed;
}

bool CINIFile::EnableDisableDevice(DWORD, bool enable)
{
    return m_node.ChangeDeviceState(enable);
}

// Without an element the device attached earlier is checked. An attempt to enable is made only
// when the started state matches 0, and its result is returned.
bool CINIFile::VerifyDeviceEnabled(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLogEntry("CINIFile::VerifyDeviceEnabled\n");
    if (element) {
        m_node.Attach(set, *element);
    }
    bool enabled = true;
    if (m_node.MatchesStartedState(0)) {
        enabled = m_node.ChangeDeviceState(true);
        DvLog(enabled ? "SUCCESS: Device is enabled\n" : "ERROR: Device is still disabled\n");
    } else {
        DvLog("SUCCESS: Device is enabled\n");
    }
    DvLogExit("CINIFile::VerifyDeviceEnabled : bRetVal = %d\n", enabled);
    return enabled;
}

}  // namespace dvprep
