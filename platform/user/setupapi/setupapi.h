#pragma once
// SetupAPI's device view, as far as programs need it to find a driver: device information sets over the
// machine's Plug and Play tree and the device interfaces its drivers registered and enabled.
//
// Record sizes: cbSize must be the caller's own size of the record. For a 64-bit process that is sizeof here
// (the x64 layout); a 32-bit process may give the 32-bit layout's size or, since our programs are built with
// the x64 layout, sizeof here. Anything else is ERROR_INVALID_USER_BUFFER.
#include "base/guid.h"
#include "user/core/win_types.h"

using HDEVINFO = PVOID;
using HWND = struct HWND__*;
using DEVINST = DWORD;

constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DIGCF_PROFILE = 0x00000008;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

constexpr DWORD SPINT_ACTIVE = 0x00000001;
constexpr DWORD SPINT_DEFAULT = 0x00000002;
constexpr DWORD SPINT_REMOVED = 0x00000004;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);

namespace sim {
// The records' sizes in a 32-bit build (packed on x86).
constexpr DWORD kDevInfoDataSize32 = 28;
constexpr DWORD kDeviceInterfaceDataSize32 = 28;
constexpr DWORD kDeviceInterfaceDetailDataSize32 = 6;
}  // namespace sim

// ClassGuid is a setup class, or with DIGCF_DEVICEINTERFACE an interface class; null needs DIGCF_ALLCLASSES.
// Enumerator, when given, keeps the devices whose instance id starts with it ("HDAUDIO") or is it.
// INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// Past the last member: FALSE with ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// The size-query protocol: a null detail with size 0 gives ERROR_INSUFFICIENT_BUFFER and *RequiredSize;
// a short buffer gives the same; the path is "\\?\<instance, '\' as '#'>#{class}[\reference]".
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, LPDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
