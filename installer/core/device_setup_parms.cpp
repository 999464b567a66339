// The device key's setup parameters in their fixed order, each step in the modes it belongs to.
#include "debug_log.h"
#include "device.h"
#include "os_version.h"

namespace dvprep {

DWORD CDevice::ProcessINFDefinedSetupParms(CDevNode& node)
{
    DvLogEntry("CDevice::ProcessINFDefinedSetupParms : dwDvPrepMode = 0x%X\n", unsigned(m_dwDvPrepMode));
    const DWORD mode = m_dwDvPrepMode;
    DWORD result = 0;
    if (mode & (kModeInstallPre | kModeInstallPost | kModeRemovePre | kModeRemovePost | kModeUpgradePre |
                kModeUpgradePost)) {
        StopRequestedApps();
        StartRequestedApps();
        StopRequestedServices();
        StartRequestedServices();
        result = DeleteDeviceFiles();
        DeleteRegistryValues();
        DeleteRegistryKeys();
    }
    if (mode & (kModeInstallPost | kModeUpgradePost | kModeRemovePre)) {
        SendQARPMessage();
    }
    if (mode & kModeAllowInstall) {
        CDeleteRegistryValues(node, "CDeleteRegValues");
    }
    if (mode & (kModeInstallPost | kModeUpgradePost)) {
        RunQARPExecName();
        if (!IsWinVistaOS()) {
            SetINFFilesForDeletion(node);
        }
        RegWriteHKCUWorkAround(node);
    }
    if (mode & kModeRemovePre) {
        RemoveLocalizedNames();
    }
    if (mode & (kModeInstallPre | kModeUpgradePre)) {
        InstallLocalizedNames(node);
    }
    DvLogExit("CDevice::ProcessINFDefinedSetupParms : dwRetVal = %d\n", int(result));
    return result;
}

}  // namespace dvprep
