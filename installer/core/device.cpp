#include "device.h"

#include <cstdio>
#include <cstring>

#include "debug_log.h"
#include "ini_file.h"
#include "k_string.h"
#include "reg.h"
#include "setup/setupapi_types.h"
#include "user/core/win_sync.h"
#include "user/core/win_sync_ansi.h"

namespace dvprep {

namespace {

constexpr DWORD kTextSize = 260;

bool MutexExists(const char* name)
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

bool ReadDriverText(CDevNode& node, const char* name, char* buffer)
{
    DWORD type = 0;
    DWORD size = kTextSize;
    std::memset(buffer, 0, kTextSize);
    const bool ok = node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(buffer), &size) != 0;
    buffer[kTextSize - 1] = '\0';
    return ok;
}

}  // namespace

CDevice::CDevice() : m_pDeviceKey(m_szDeviceKey) {}

void CDevice::SetRunState(DWORD mode, const char* deviceKey, const char* infPath)
{
    m_dwDvPrepMode = mode;
    std::snprintf(m_szDeviceKey, sizeof m_szDeviceKey, "%s", deviceKey ? deviceKey : "");
    std::snprintf(m_szInfPath, sizeof m_szInfPath, "%s", infPath ? infPath : "");
    m_deleteAnswerKnown = 0;
}

void CDevice::ReadDeviceKey(CDevNode& node)
{
    char company[kTextSize];
    char product[kTextSize];
    if (!ReadDriverText(node, "CompanyName", company) || !ReadDriverText(node, "ProductName", product)) {
        return;
    }
    std::snprintf(m_szDeviceKey, sizeof m_szDeviceKey, "SOFTWARE\\%.120s\\%.120s", company, product);
    DvLog("m_szDeviceKey = %s\n", m_szDeviceKey);
    char className[kTextSize] {};
    DWORD size = kTextSize - 1;
    if (node.GetClassDeviceRegistryProperty(SPDRP_CLASS, reinterpret_cast<BYTE*>(className), &size)) {
        m_ClassType = EqualNoCase(className, "MODEM") ? 1 : 2;
    }
    if (ReadDriverText(node, "InfPath", m_szInfPath)) {
        DvLog("m_szInfPath = %s\n", m_szInfPath);
    }
    ProcessINFDefinedSetupParms(node);
}

void CDevice::Run(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD mode)
{
    DvLogEntry("CDevice::Run : dwDvPrepMode = %d\n", int(mode));
    CDevNode node(set, *element);
    m_dwDvPrepMode = mode;
    if (MutexExists(kDeferIniMutex)) {
        m_dwDvPrepMode |= kModeSiblingTakesIni;
        DvLog("Found DVPREP_DEFER_INI_TO_NORVEX_MUTEX\n");
    }
    if (MutexExists(kPassRebootMutex)) {
        m_dwDvPrepMode |= kModeSiblingTakesReboot;
        DvLog("Found DVPREP_PASS_KEMBI_PARMS_TO_NORVEX_MUTEX\n");
    }
    if (mode & (kModeInstallPre | kModeUpgradePre)) {
        CINIFile preInstall;
        preInstall.Run(set, element, kModePreInstallIni);
    }
    if (mode & kModeRemovePre) {
        DWORD size = sizeof m_szDriverKeyName - 1;
        if (!node.GetClassDeviceRegistryProperty(SPDRP_DRIVER, reinterpret_cast<BYTE*>(m_szDriverKeyName), &size)) {
            m_szDriverKeyName[0] = '\0';
        }
    }
    const DWORD deviceKeyModes = kModeInstallPre | kModeInstallPost | kModeRemovePre | kModeRemovePost |
                                 kModeUpgradePre | kModeUpgradePost;
    if (mode & deviceKeyModes) {
        ReadDeviceKey(node);
    }
    if (mode & kPostModes) {
        CleanUpAfterPreviousInstall(set, element);
    }
    CINIFile ini(set, element);
    if (mode & (kModeInstallPre | kModeInstallPost | kModeRemovePre | kModeUpgradePre | kModeUpgradePost)) {
        ini.Run(set, element, m_dwDvPrepMode);
    }
    if (mode & kModeDriverFileServices) {
        StopRequestedWAServices(set, element);
    }
    if (mode & kPostModes) {
        ini.VerifyDeviceEnabled(set, element);
        RestartRequestedServices();
    }
    DvLogExit("CDevice::Run\n");
}

void CDevice::RunPostUninstall(HDEVINFO set, PSP_DEVINFO_DATA element, const RemoveStateRecord* record)
{
    DvLogEntry("CDevice::RunPostUninstall\n");
    CDevNode node(set, *element);
    m_dwDvPrepMode = kModeRemovePost;
    m_ClassType = record->classType;
    std::snprintf(m_szDeviceKey, sizeof m_szDeviceKey, "%.259s", record->deviceKey);
    std::snprintf(m_szInfPath, sizeof m_szInfPath, "%.259s", record->infPath);
    DvLog("m_dwDvPrepMode=%d\n", int(m_dwDvPrepMode));
    DvLog("m_ClassType=%d\n", int(m_ClassType));
    DvLog("m_szDeviceKey=%s\n", m_szDeviceKey);
    DvLog("m_szInfPath=%s\n", m_szInfPath);
    const DWORD result = ProcessINFDefinedSetupParms(node);
    RestartRequestedServices();
    StopRequestedWAServices();
    if (m_szDeviceKey[0] != '\0') {
        CReg reg(HKEY_LOCAL_MACHINE);
        reg.DeleteKey(m_szDeviceKey, true, false, true);
    }
    {
        CINIFile ini;
        char driverKey[kTextSize];
        std::snprintf(driverKey, sizeof driverKey, "%.259s", record->driverKeyName);
        ini.CleanUpPreviousINIInstall(driverKey);
    }
    if (result & 0x4) {
        CINIFile reboot(set, element);
        reboot.SetupForReboot();
    }
    DvLogExit("CDevice::RunPostUninstall\n");
}

bool CDevice::IsUpgradeCase(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLogEntry("CDevice::IsUpgradeCase\n");
    CDevNode node(set, *element);
    const bool started = node.IsStarted();
    DvLogExit("CDevice::IsUpgradeCase : bRetVal=%d\n", started);
    return started;
}

void CDevice::FillRemoveState(RemoveStateRecord* record) const
{
    record->classType = m_ClassType;
    std::memcpy(record->deviceKey, m_szDeviceKey, std::strlen(m_szDeviceKey) + 1);
    std::memcpy(record->infPath, m_szInfPath, std::strlen(m_szInfPath) + 1);
    std::memcpy(record->driverKeyName, m_szDriverKeyName, std::strlen(m_szDriverKeyName) + 1);
}

}  // namespace dvprep
