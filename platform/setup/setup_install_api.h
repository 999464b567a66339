#pragma once
// The section-installation calls and the device registry keys, over the calling process: HKEYs are its
// handles, as the Reg calls use them.
#include "base/types.h"
#include "setup/inf_api.h"
#include "setup/setupapi_types.h"
#include "user/core/winreg.h"

constexpr DWORD DIREG_DEV = 0x1;
constexpr DWORD DIREG_DRV = 0x2;

// HKR lines go to RelativeKeyRoot (a key handle of the process or a predefined root); without one, an
// HKR line fails the call. Flags are the SPINST_* bits (setup/section_installer.h). A faulty line fails
// the whole call with nothing changed; the last error is its code.
BOOL SetupInstallFromInfSectionW(HWND Owner, HINF InfHandle, PCWSTR SectionName, UINT Flags, HKEY RelativeKeyRoot,
                                 PCWSTR SourceRootPath, UINT CopyFlags, PSP_FILE_CALLBACK_W MsgHandler, PVOID Context,
                                 HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupInstallFromInfSectionA(HWND Owner, HINF InfHandle, PCSTR SectionName, UINT Flags, HKEY RelativeKeyRoot,
                                 PCSTR SourceRootPath, UINT CopyFlags, PSP_FILE_CALLBACK_A MsgHandler, PVOID Context,
                                 HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupInstallServicesFromInfSectionW(HINF InfHandle, PCWSTR SectionName, DWORD Flags);

// DIREG_DRV: the driver key; DIREG_DEV: the device's "Device Parameters" key. A key that does not exist
// (no driver installed yet) is ERROR_KEY_DOES_NOT_EXIST. INVALID_HANDLE_VALUE on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired);
