#pragma once
// The installation INI files of one device: where they are, their order, which of them apply to the
// device and the run, their install section and flags; their pre-install and install runs, the second
// part after the device installation, and their removal.
#include "aclink_library.h"
#include "dev_node.h"
#include "inf.h"
#include "ini_custom_file.h"
#include "ini_modem.h"
#include "k_string_list.h"
#include "user/setupapi/setupapi.h"
#include "vista_wave_rt.h"

namespace dvprep {

// Flags of one INI file.
enum IniFlag : DWORD {
    kIniReboot = 0x1,
    kIniSave = 0x2,
    kIniResetUpgrade = 0x8,
    kIniPreinstallFlag = 0x10,
    kIniAcLinkAnswer1 = 0x20,
    kIniAcLinkAnswer2 = 0x40,
    kIniDeferInstall = 0x100,
    kIniNoRefreshPnp = 0x200,
    kIniPreinstallIni = 0x400,
    kIniOverrideModemData = 0x1000000,
    kIniModemWaveDriver = 0x2000000,
    kIniRenamesDevice = 0x4000000,
    kIniForceComPort = 0x8000000,
    kIniConfigurePort = 0x10000000,
};

// The waits of the INI files' programs: a program and the audio driver (an "InstallApp" line may name
// others), and an uninstall command at the device's removal.
constexpr DWORD kProgramWaitMs = 30000;
constexpr DWORD kDriverWaitMs = 15000;
constexpr DWORD kUninstallWaitMs = 300000;

inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr char kUninstallKeyWow64[] = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A value of an INI section read whole, names and values trimmed, the name compared without case;
// `value` holds 260 characters.
bool ReadProfileSectionValue(const char* file, const char* section, const char* key, char* value);
// Ends the first process of that executable name that opens with full access.
bool TerminateProcessByName(const char* name);

// One element of the sort list.
struct IniSortInfo {
    KString kINIFileName;
    int32_t order = 0;
};

class CINIFile {
public:
    CINIFile();
    CINIFile(HDEVINFO set, PSP_DEVINFO_DATA element);
    ~CINIFile();
    CINIFile(const CINIFile&) = delete;
    CINIFile& operator=(const CINIFile&) = delete;

    // Finding, ordering and selecting the files.
    bool LocateINIFileNames(const char* folder, KStringList& list);
    // Direction 1 ascending (installation), 2 descending (removal).
    bool SortINIFiles(KStringList& list, DWORD direction);
    bool GetInstallINIFileNames(KStringList& list);
    bool GetInstallSection(char* section);
    // True when the open INI is one of ours; its install section, and its flags ORed into *flags.
    bool GetINIInfo(char* section, DWORD* flags);
    bool CheckIfINIValidForInstall(DWORD flags, const char* path, KStringList& list);
    bool IsInstallAppSectionExist(const char* installSection, char* appSection, DWORD n);
    bool IsIniFileInstallCase(HDEVINFO set, PSP_DEVINFO_DATA element);
    // May replace the finish-install flag value with the one the INI files name.
    void GetVistaFinishInstallFlagValue(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD* flagValue);

    // The INI run of a phase (the mode word of the device run, or 0x400 alone for the pre-install files):
    // the OR of the installed files' flags.
    DWORD Run(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD mode);
    // The applicable files in order: deferred ones listed, the others installed with their device resets,
    // custom lines and endpoint data. The last applicable file's outcome; false without INI files.
    bool InstallINIFiles(DWORD* flags, KStringList& deferred);
    // The install section on the driver key, its ".HW" twin on the hardware key: true when either took.
    bool ProcessINIFile(const char* installSection);
    // The application sections of the listed files; the first part passes over the files the second part
    // installs (those that rename the device or remove a modem's wave driver), the second part runs all.
    void InstallInstallAppSection(KStringList& list, bool secondPart = false);
    void DoCustomFileBitMappedRegEntries(int bitMapped);
    // The device key's "KembiFlags" bit 0 asks for the microphone-boost control; true when it changed.
    bool SetMicBoostCheckBox();
    bool EnableDisableDevice(DWORD state, bool enable);
    // Enables the device when it is not started.
    bool VerifyDeviceEnabled(HDEVINFO set, PSP_DEVINFO_DATA element);
    // Programs the files install and remove.
    void InstallApp(const char* appSection);
    // True when the process was created; waits in 1 s slices up to the time-out (0: without limit)
    // unless the flags have 0x4.
    bool StartAnApp(const char* commandLine, DWORD flags, DWORD timeoutMs);
    // The program quoted, the arguments after it: elevated through the shell on Vista and later, else (or
    // when the shell fails) created directly; waited for without limit unless the flags have 0x4.
    bool StartAnApp(const char* program, const char* arguments, DWORD flags);
    bool GetInstallShieldRepairArgument(const char* path, char* argument);
    void CopyInstallShieldRemoveFile(const char* path);
    bool IsInstallShieldResultOk(const char* path, const char* commandLine);
    void SetupUninstallAppWithDevice(const char* uninstallKey, const char* displayName, const char* arguments,
                                     const char* processName, DWORD flags);
    // Runs the uninstall commands of the programs tied to the device; an entry goes only when its command
    // ended successfully. True when a removed program was visible in the program list.
    bool UninstallAppsInstalledByINIFile(const char* uninstallKey);
    // The installer products tied to the device go (unless a tied uninstall failed); with
    // `removedVisible`, the program list is closed.
    void RemoveTiedProgramEntries(bool removedVisible);
    // Sets the driver key name the programs are tied by (ReadDeviceClass reads it from the device).
    void SetDriverPath(const char* driverPath);
    // The second part and the DIFx library.
    void SaveDeferredINIFileList(KStringList& list);
    // Starts rundll32 on a private TEMP copy of this library; nothing starts unless that copy is sound.
    void SetupForNewInstance(const char* exportText, const char* argument);
    // The library name of the driver key's co-installer entry answering with our identification.
    bool FindOwnLibraryEntry(char* fileName);
    bool CopyDifxApiFile();
    DWORD UninstallDifxApiFile();
    // The uninstall copies.
    void UninstallINIFiles();
    void SetupForUninstall(const char* path, const char* installSection);
    void CopyNorvexINIFileForUninstall(const char* path);
    void SetupForReboot();
    void CleanUpPreviousINIInstall(const char* driverKeyName);
    // The second part, started through rundll32.
    void WaitForInstallationToComplete();
    void InstallINIFilesPart2(const char* commandLine, DWORD* rebootFlag);
    bool MutexWriteRegistryInfo(const char* valueName, const char* text);
    void CloseARWindow();

    DWORD Mode() const { return m_dwDvPrepMode; }
    DWORD ClassType() const { return m_classType; }
    DWORD ACLinkPlatform() const { return m_dwACLinkPlatform; }
    const char* ForceComPortValue() const { return m_szForceComPort; }
    DWORD ResetDeviceFlag() const { return m_dwResetDeviceFlag; }
    const char* DIFxFileName() const { return m_szEncodedDIFxFileName; }
    const char* INIInstallPath() const { return m_szINIInstallPath; }
    // Sets the run mode as Run does (for the selection's callers and tests).
    void AddMode(DWORD mode);
    // The driver key name and class type of the attached device; false when either cannot be read.
    bool ReadDeviceClass();
    CInf& Inf() { return m_inf; }
    CINIModem& Modem() { return m_modem; }
    CDevNode& Node() { return m_node; }
    // The enumerator of the device ID the second part was started with ("PCI" when it names none).
    const char* Enumerator() const { return m_szEnumerator; }
    void SetEnumerator(const char* deviceId);

private:
    bool ReadFlag(const char* flagsSection, const char* key, char* value);

    CINIModem m_modem;
    CINICustomFile m_customFile;
    CVistaWaveRT m_vistaWaveRT;
    CDevNode m_node;
    CInf m_inf;
    CACLinkLibrary m_acLink;
    char m_szDriverPath[260] {};
    char m_szEnumerator[260] {};
    DWORD m_classType = 0;
    DWORD m_bCloseARWindowScheduled = 0;
    DWORD m_bTiedUninstallFailed = 0;
    DWORD m_dwACLinkPlatform = 0;
    DWORD m_dwDvPrepMode = 0;
    char m_szINIInstallPath[260] {};
    char m_szForceComPort[260] {};
    char m_szEncodedDIFxFileName[260] {};
    DWORD m_bDeferINIToNorvex = 0;
    DWORD m_dwResetDeviceFlag = 0;
    CDevNode m_installPathNode;
};

}  // namespace dvprep
