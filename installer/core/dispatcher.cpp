/*
 * Answers SetupAPI's co-installer requests by turning the DIF function and its pre- or
 * post-processing pass into a mode for CDevice. The pre pass of an installation or removal leaves
 * a record in the context's PrivateData; the post pass reads it, frees it and clears the pointer.
 * On Vista and later the post-installation can be put off: the wizard request sets a flag that
 * asks for the finish-install action, and that action does the run. DefersPostInstall is asked at
 * these separate points and has to answer alike, or the run would be lost or done twice.
 */
#include "dispatcher.h"

#include "debug_log.h"
#include "device.h"
#include "ini_file.h"
#include "os_version.h"
#include "private_data.h"
#include "reg.h"
#include "setup/setupapi_device_api.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/core/win_sync_ansi.h"

namespace dvprep {

namespace {

constexpr DWORD kFinishInstallFlagOldBuilds = 2;      // the flag value of builds up to 5472
constexpr DWORD kLastOldFinishInstallBuild = 5472;

bool IsVista()
{
    const DWORD env = GetOSEnv();
    return env == kOsVistaOrLaterX86 || env == kOsVistaOrLaterX64;
}

// The post-installation run moves to the finish-install action when an INI file applies or the INF has
// per-user registry lines.
bool DefersPostInstall(CINIFile& ini, HDEVINFO set, PSP_DEVINFO_DATA element)
{
    // The INI question comes first, so the INF is searched only when no INI file applies.
    if (ini.IsIniFileInstallCase(set, element)) {
        return true;
    }
    CDevice device;
    return device.IsRegWriteHKCUWorkAround(set, element);
}

// Only the value's presence counts, so no buffer is passed for its data.
bool UpgradeFlagExists()
{
    CReg reg(HKEY_LOCAL_MACHINE);
    DWORD type = 0;
    return reg.ReadValue(kUpgradeFlagKey, "UpgradeFlag", &type, nullptr, nullptr) != 0;
}

DWORD InstallDevicePre(HDEVINFO set, PSP_DEVINFO_DATA element, PCOINSTALLER_CONTEXT_DATA context)
{
    DvLog("RunCoInstaller - DIF_INSTALLDEVICE (PRE)\n");
    UpgradeFlagRecord* record = NewUpgradeFlagRecord();
    CDevice device;
    // The question is settled before Run changes anything, and the post pass takes the answer from
    // the record instead of asking again. Without a record the post pass falls back to
    // kModeInstallPost.
    const bool upgrade = device.IsUpgradeCase(set, element);
    if (record) {
        record->upgrade = upgrade ? 1 : 0;
    }
    device.Run(set, element, upgrade ? kModeUpgradePre : kModeInstallPre);
    context->PrivateData = record;
    // This result makes SetupAPI call again after the installation, with PostProcessing set and
    // the same PrivateData.
    return ERROR_DI_POSTPROCESSING_REQUIRED;
}

void InstallDevicePost(HDEVINFO set, PSP_DEVINFO_DATA element, PCOINSTALLER_CONTEXT_DATA context)
{
    DvLog("RunCoInstaller - DIF_INSTALLDEVICE (POST)\n");
    DvLog("DIF_INSTALLDEVICE (POST)\n");
    auto* record = static_cast<UpgradeFlagRecord*>(context->PrivateData);
    const DWORD mode = record && record->upgrade ? kModeUpgradePost : kModeInstallPost;
    CDevice device;
    CINIFile ini(set, element);
    if (!IsVista()) {
        device.Run(set, element, mode);
    } else if (DefersPostInstall(ini, set, element)) {
        // Only an upgrade needs a note in the registry, because the record is freed below and does
        // not last until the finish-install action. A missing flag there means a plain
        // installation. The size of 2 counts the digit and its terminator.
        if (mode == kModeUpgradePost) {
            CReg reg(HKEY_LOCAL_MACHINE);
            reg.CreateKeyPath(kUpgradeFlagKey);
            reg.WriteStringValue(kUpgradeFlagKey, "UpgradeFlag", "1", 2);
        }
    } else {
        device.Run(set, element, mode);
    }
    // The record belongs to this pair of calls and ends here whichever branch ran; clearing the
    // pointer keeps the context from holding a freed address.
    FreePrivateData(record);
    context->PrivateData = nullptr;
}

DWORD RemovePre(HDEVINFO set, PSP_DEVINFO_DATA element, PCOINSTALLER_CONTEXT_DATA context)
{
    DvLog("RunCoInstaller - DIF_REMOVE (PRE)\n");
    CDevice device;
    device.Run(set, element, kModeRemovePre);
    RemoveStateRecord* record = NewRemoveStateRecord();
    if (record) {
        // The state is taken from the same CDevice object that has just done the pre-removal run,
        // so that RunPostUninstall can work from the record once the device is removed.
        device.FillRemoveState(record);
    }
    context->PrivateData = record;
    return ERROR_DI_POSTPROCESSING_REQUIRED;
}

void RemovePost(HDEVINFO set, PSP_DEVINFO_DATA element, PCOINSTALLER_CONTEXT_DATA context)
{
    DvLog("RunCoInstaller - DIF_REMOVE (POST)\n");
    auto* record = static_cast<RemoveStateRecord*>(context->PrivateData);
    // Without a record there is no saved state to work from, and the post-removal run is skipped.
    if (record) {
        CDevice device;
        device.RunPostUninstall(set, element, record);
    }
    FreePrivateData(record);
    context->PrivateData = nullptr;
}

void NewDeviceWizardFinishInstall(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLog("DIF_NEWDEVICEWIZARD_FINISHINSTALL\n");
    // The same INI object answers both questions: the flag value comes from the files the first one listed.
    CINIFile ini(set, element);
    if (!IsVista() || !DefersPostInstall(ini, set, element)) {
        return;
    }
    // Build 5472 still gets the value 2 and build 5473 the SDK constant. This is only the starting
    // value, since the INI object receives its address and can replace it.
    DWORD flagValue = GetVistaBuildNumber() > kLastOldFinishInstallBuild ? DI_FLAGSEX_FINISHINSTALL_ACTION
                                                                         : kFinishInstallFlagOldBuilds;
    ini.GetVistaFinishInstallFlagValue(set, element, &flagValue);
    DvLog("VistaWDKParms.dwFinishInstallFlagValue = %d\n", int(flagValue));
    SP_DEVINSTALL_PARAMS_A params {};
    params.cbSize = sizeof params;
    if (!SetupDiGetDeviceInstallParamsA(set, element, &params)) {
        DvLog("FAILED SetupDiGetDeviceInstallParams : GetLastError() = %d\n", int(GetLastError()));
        return;
    }
    // The parameters are read first and the flag is ORed in, so that the flags already set for the
    // device survive the write.
    params.FlagsEx |= flagValue;
    if (!SetupDiSetDeviceInstallParamsA(set, element, &params)) {
        DvLog("FAILED SetupDiSetDeviceInstallParams : GetLastError() = %d\n", int(GetLastError()));
    }
}

// Runs the post-installation that DIF_INSTALLDEVICE deferred. The action reaches every participant once
// any one asked for it; when this co-installer did not defer, its post-installation already ran.
void FinishInstallAction(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLog("RunCoInstaller - DIF_FINISHINSTALL_ACTION\n");
    if (!IsVista()) {
        return;
    }
    const bool upgrade = UpgradeFlagExists();
    CINIFile ini(set, element);
    // An upgrade flag is written only when the post-installation was deferred, so it is proof
    // enough and the INI and INF are not searched again.
    if (!upgrade && !DefersPostInstall(ini, set, element)) {
        DvLog("RunCoInstaller - DIF_FINISHINSTALL_ACTION : post-installation already done\n");
        return;
    }
    if (upgrade) {
        CReg reg(HKEY_LOCAL_MACHINE);
        // The flag is used up before the run; left in place, it would make a later plain
        // installation finish as an upgrade.
        reg.DeleteKey(kUpgradeFlagKey, false, false, false);
    }
    CDevice device;
    device.Run(set, element, upgrade ? kModeUpgradePost : kModeInstallPost);
}

}  // namespace

DWORD RunCoInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA element, PCOINSTALLER_CONTEXT_DATA context)
{
    if (IsDebugLogRequested()) {
        CreateDebugLog();
        GetDebugLog()->Open("DvPrep.log", 0);
    }
    DvLogEntry("RunCoInstaller\n");
    // Nothing here waits on the mutex. Its name exists as long as a handle is open, which marks
    // that a request is being handled; a nested or parallel call opens the existing one.
    HANDLE running = OpenMutexA(SYNCHRONIZE, FALSE, kRunningMutex);
    if (running == nullptr) {
        running = CreateMutexA(nullptr, FALSE, kRunningMutex);
    }
    const bool post = context && context->PostProcessing;
    DWORD result = NO_ERROR;
    switch (function) {
    case DIF_INSTALLDEVICE:
        if (!post) {
            result = InstallDevicePre(set, element, context);
        } else {
            InstallDevicePost(set, element, context);
        }
        break;
    case DIF_REMOVE:
        if (!post) {
            // The log stays open until the removal's post-processing.
            result = RemovePre(set, element, context);
            // This return bypasses the common ending, so the mutex handle has to be closed here.
            CloseHandle(running);
            return result;
        }
        RemovePost(set, element, context);
        break;
    case DIF_ALLOW_INSTALL: {
        DvLog("RunCoInstaller - DIF_ALLOW_INSTALL\n");
        CDevice device;
        device.Run(set, element, kModeAllowInstall);
        break;
    }
    case DIF_NEWDEVICEWIZARD_FINISHINSTALL:
        NewDeviceWizardFinishInstall(set, element);
        break;
    case DIF_INSTALLINTERFACES:
        DvLog("RunCoInstaller - DIF_INSTALLINTERFACES\n");
        break;
    case DIF_FINISHINSTALL_ACTION:
        FinishInstallAction(set, element);
        break;
    // An unhandled function leaves the result at NO_ERROR, which lets SetupAPI carry on with the
    // request.
    default:
        DvLog("RunCoInstaller - DIF_NOT_SUPPORTED : InstallFunction = %X\n", unsigned(function));
        break;
    }
    if (running) {
        CloseHandle(running);
    }
    DvLogExit("RunCoInstaller : dwRetVal = 0x%X\n", unsigned(result));
    if (IsDebugLogOn()) {
        GetDebugLog()->Close();
        DeleteDebugLog();
    }
    return result;
}

}  // namespace dvprep
