#pragma once
// The driver's entry points and the dispatch routines it puts in front of port-class. PASSIVE_LEVEL.
#include "portcls/portcls.h"

namespace qhda {

class AudioAdapter;

constexpr ULONG kDeviceExtensionSize = 512;
constexpr ULONG kMaxSubdevices = 22;

// The driver's own words at the start of the device extension; port-class keeps its state elsewhere.
struct DeviceExtension {
    AudioAdapter* adapter;                  // null until a start succeeded and after removal
    PADAPTERPOWERMANAGEMENT power;          // null when none
};
static_assert(offsetof(DeviceExtension, adapter) == 0 && offsetof(DeviceExtension, power) == 8);
static_assert(sizeof(DeviceExtension) <= kDeviceExtensionSize);

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources);
void UnloadDriver(PDRIVER_OBJECT driver);
NTSTATUS GetPhysicalDeviceName(PDEVICE_OBJECT physicalDevice, PUNICODE_STRING name);

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);

// Run after a close on the Pelorin or Orvenza name: release the client's event and tell a waiting
// query-remove.
void ReleasePelorinClient(AudioAdapter* adapter);
void ReleaseOrvenzaClient(AudioAdapter* adapter);

inline DeviceExtension* ExtensionOf(PDEVICE_OBJECT device)
{
    return device != nullptr ? static_cast<DeviceExtension*>(device->DeviceExtension) : nullptr;
}

}  // namespace qhda
