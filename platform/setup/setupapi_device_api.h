#pragma once
// The SetupDi* device-installer calls over the calling process's sets (device_installer.h has the
// sequences and the co-installer protocol). Records are checked by cbSize (ERROR_INVALID_USER_BUFFER);
// properties follow the size protocol (ERROR_INSUFFICIENT_BUFFER with *RequiredSize); a property the
// device does not have is ERROR_INVALID_DATA.
#include "base/types.h"
#include "setup/setupapi_types.h"

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent);
// SetupDiGetClassDevsW, SetupDiEnumDeviceInfo and SetupDiDestroyDeviceInfoList are the device view's.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceInstanceId, HWND hwndParent, DWORD OpenFlags,
                            PSP_DEVINFO_DATA DeviceInfoData);

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       DWORD* PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       DWORD* RequiredSize);
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       DWORD* PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       DWORD* RequiredSize);
BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE* PropertyBuffer, DWORD PropertyBufferSize);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, DWORD* RequiredSize);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, DWORD* RequiredSize);

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);
BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);
BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    const SP_DEVINSTALL_PARAMS_W* DeviceInstallParams);
BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    const SP_DEVINSTALL_PARAMS_A* DeviceInstallParams);
// The header's cbSize is sizeof(SP_CLASSINSTALL_HEADER); ClassInstallParamsSize is the whole record's.
BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   const SP_CLASSINSTALL_HEADER* ClassInstallParams, DWORD ClassInstallParamsSize);
BOOL SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   const SP_CLASSINSTALL_HEADER* ClassInstallParams, DWORD ClassInstallParamsSize);
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiChangeState(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
// "MEDIA", "MODEM", ... in any case; a short list is ERROR_INSUFFICIENT_BUFFER with *RequiredSize.
BOOL SetupDiClassGuidsFromNameA(PCSTR ClassName, GUID* ClassGuidList, DWORD ClassGuidListSize, DWORD* RequiredSize);
BOOL SetupDiClassGuidsFromNameW(PCWSTR ClassName, GUID* ClassGuidList, DWORD ClassGuidListSize, DWORD* RequiredSize);

// Driver store and reboots.
BOOL SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                      DWORD CopyStyle, PWSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                      DWORD* RequiredSize, PWSTR* DestinationInfFileNameComponent);
BOOL SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID Reserved);
// The stored copy of a published INF ("oem3.inf" or its path in the INF folder).
BOOL SetupGetInfDriverStoreLocationA(PCSTR FileName, const void* AlternatePlatformInfo, PCSTR LocaleName,
                                     PSTR ReturnBuffer, DWORD ReturnBufferSize, DWORD* RequiredSize);
BOOL SetupGetInfDriverStoreLocationW(PCWSTR FileName, const void* AlternatePlatformInfo, PCWSTR LocaleName,
                                     PWSTR ReturnBuffer, DWORD ReturnBufferSize, DWORD* RequiredSize);
// Recorded, never shown; the answer is the machine's scripted one (device_installer.h).
INT SetupPromptReboot(HSPFILEQ FileQueue, HWND Owner, BOOL ScanOnly);
// A recorder: every notification passes with FILEOP_DOIT (1), NO_ERROR for the rest.
UINT SetupDefaultQueueCallbackW(PVOID Context, UINT Notification, UINT_PTR Param1, UINT_PTR Param2);

// Configuration manager.
CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags);
CONFIGRET CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen, ULONG ulFlags);
CONFIGRET CM_Locate_DevNodeW(DEVINST* pdnDevInst, PCWSTR pDeviceID, ULONG ulFlags);
CONFIGRET CM_Locate_DevNodeA(DEVINST* pdnDevInst, PCSTR pDeviceID, ULONG ulFlags);
// WAIT_OBJECT_0 when no installs are pending, else WAIT_TIMEOUT after dwTimeout virtual milliseconds.
DWORD CMP_WaitNoPendingInstallEvents(DWORD dwTimeout);
