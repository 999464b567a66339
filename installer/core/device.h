#pragma once
// The co-installer's work for one device and one phase of its installation or removal. The mode word
// names the phase; the device key (HKLM "SOFTWARE\<CompanyName>\<ProductName>", written by the INF) holds
// the setup parameters the run carries out.
#include <cstdint>

#include "dev_node.h"
#include "inf.h"
#include "k_list.h"
#include "k_string.h"
#include "localized_names.h"
#include "private_data.h"
#include "user/services/service_types.h"
#include "user/setupapi/setupapi.h"

namespace dvprep {

enum DvPrepMode : DWORD {
    kModeInstallPre = 0x1,
    kModeInstallPost = 0x2,
    kModeRemovePre = 0x4,
    kModeRemovePost = 0x8,
    kModeUpgradePre = 0x10,
    kModeUpgradePost = 0x20,
    kModeDriverFileServices = 0x40,
    kModeAllowInstall = 0x100,
    kModePreInstallIni = 0x400,
    kModeSiblingTakesIni = 0x10000000,
    kModeSiblingTakesReboot = 0x20000000,
};

constexpr DWORD kPreModes = kModeInstallPre | kModeUpgradePre | kModeRemovePre;
constexpr DWORD kPostModes = kModeInstallPost | kModeUpgradePost;

inline constexpr char kDeferIniMutex[] = "DVPREP_DEFER_INI_TO_NORVEX_MUTEX";
inline constexpr char kPassRebootMutex[] = "DVPREP_PASS_KEMBI_PARMS_TO_NORVEX_MUTEX";

// Entry flags of the device key's lists, beside the mode bits they share.
constexpr DWORD kKeepService = 0x10000;
constexpr DWORD kRestartService = 0x20000;
constexpr DWORD kEndParentProcess = 0x100000;
constexpr DWORD kEndThroughTaskKill = 0x200000;
constexpr DWORD kWaitForProgram = 0x1000000;

// The service lists' types.
constexpr DWORD kRestartList = 0x20000;
constexpr DWORD kStartList = 0x40000;
constexpr DWORD kStopList = 0x80000;

// One collected service.
struct ServiceEntry {
    KString name;
    DWORD bDeleteService = 0;
};

class CDevice {
public:
    CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    void Run(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD mode);
    void RunPostUninstall(HDEVINFO set, PSP_DEVINFO_DATA element, const RemoveStateRecord* record);
    bool IsUpgradeCase(HDEVINFO set, PSP_DEVINFO_DATA element);
    // The remove pre-processing run's findings, for the dispatcher's record.
    void FillRemoveState(RemoveStateRecord* record) const;

    // The state a run works from: Run and RunPostUninstall take it from the device, tests set it.
    void SetRunState(DWORD mode, const char* deviceKey, const char* infPath = "");

    // Programs of the device key: the kill lists and the launch list, each entry in the modes its flags
    // name. Stopping ends the first match directly (true when it ended) or hands every match to TASKKILL.
    void StopRequestedApps();
    void StopRequestedApps(const char* subkey);
    void StartRequestedApps();
    void StartRequestedApps(const char* subkey);
    bool StopTheApp(const char* name, DWORD flags);
    bool StartTheApp(const char* commandLine, DWORD flags);

    // Services of the device key: the stop, start and restart lists, in passes ordered by whether a
    // service is a driver's.
    uint64_t GetListOfServices(KList<ServiceEntry>& list, DWORD listType);
    void GetListOfServices(KList<ServiceEntry>& list, const char* subkey, DWORD listType);
    void StopRequestedServices();
    void StartRequestedServices();
    void RestartRequestedServices();
    bool StopTheService(SC_HANDLE manager, const char* name, DWORD deleteService);
    bool StartTheService(SC_HANDLE manager, const char* name);
    static bool IsDriverBasedService(const char* name);
    // The device key's setup parameters; bit 0x4 of the result asks for a restart.
    DWORD ProcessINFDefinedSetupParms(CDevNode& node);
    bool IsRegWriteHKCUWorkAround(HDEVINFO set, PSP_DEVINFO_DATA element);
    // Older packages' uninstallers: the uninstall entries (and the programs they name) of older INFs
    // for the same device, unless they name the new package's own entry.
    void CleanUpAfterPreviousInstall(HDEVINFO set, PSP_DEVINFO_DATA element);
    void DeleteOldUninstaller(CDevNode& node);
    bool TestForOldUninstaller(const char* infPath, KStringList& ids);
    // The INF's HKLM key holding "UninstallString" (260 characters out); the last existing one wins.
    bool GetUninstallerRegPath(const char* infPath, char* keyPath);
    // Services of the driver files: the installation form and the removal form, each stopping and
    // deleting the services (outside the exclusions) whose image is one of the files.
    void StopRequestedWAServices(HDEVINFO set, PSP_DEVINFO_DATA element);
    void StopRequestedWAServices();
    void StopRequestedWAServices2(KStringList& files, const KList<ServiceEntry>& exclusions);
    bool GetWAServiceName(const char* file, const KList<ServiceEntry>& exclusions, char* serviceName);
    // The device key's "Files\SYS" list.
    uint64_t GetListOfServices(KStringList& files);
    void GetOemINFNames(KStringList& list);
    bool FindDefinedHardwareID(CInf& inf, KStringList& ids, char* pnpId);
    // Removal lists of the device key: files, registry values and keys, each entry in the modes its own
    // flags word or its list's defaults name. A file result ORs DeleteAFile's; bit 0x4 asks for a restart.
    DWORD DeleteDeviceFiles();
    DWORD DeleteDeviceFiles(const char* listName, DWORD defaultModes);
    DWORD DeleteFileList(const char* keyPath, const char* folder, DWORD defaultModes, DWORD deleteFlags);
    DWORD DeleteAppPathsDeviceFiles(DWORD defaultModes);
    // False on Vista and later in a removal while the driver store still holds the INF and the sibling
    // setup program does not run; asked once per CDevice.
    bool IsOKToDeleteFiles();
    void DeleteRegistryValues();
    void DeleteRegistryValues(const char* listName, DWORD defaultModes);
    void DeleteRegistryKeys();
    void DeleteRegistryKeys(const char* listName, DWORD defaultModes);
    // Values below the device's driver key, in every mode.
    void CDeleteRegistryValues(CDevNode& node, const char* listName);

    // The device key's other setup parameters.
    void SendQARPMessage();
    void RunQARPExecName();
    void SetINFFilesForDeletion(CDevNode& node);
    void RegWriteHKCUWorkAround(CDevNode& node);
    // The device key's "LocalGuid" list in enumeration order; true when it has an entry.
    bool GetLocalizedGuids(KList<LocalGuidInfo>& list);
    void RemoveLocalizedNames();
    // True when a listed name's key exists already, or the list is empty.
    bool HasLocalizedNames();
    void InstallLocalizedNames(CDevNode& node);

    DWORD Mode() const { return m_dwDvPrepMode; }
    DWORD ClassType() const { return m_ClassType; }
    const char* DeviceKey() const { return m_szDeviceKey; }
    const char* InfPath() const { return m_szInfPath; }
    const char* DriverKeyName() const { return m_szDriverKeyName; }

private:
    void ReadDeviceKey(CDevNode& node);

    char* m_pDeviceKey;
    DWORD m_dwDvPrepMode = 0;
    DWORD m_ClassType = 0;
    char m_szDeviceKey[260] {};
    char m_szInfPath[260] {};
    DWORD m_deleteAnswerKnown = 0;
    DWORD m_deleteAnswer = 0;
    char m_szDriverKeyName[260] {};
};

}  // namespace dvprep
