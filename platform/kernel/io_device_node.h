#pragma once
// A node of the machine's Plug and Play tree: the identity of one device as the PnP manager, the
// registry's Enum key and SetupAPI's device view see it.
#include <functional>
#include <string>
#include <vector>

#include "kernel/io_types.h"

namespace sim {

enum class DeviceNodeState { Enumerated, DriverLoaded, Started, Stopped, Removed, Failed };
const char* DeviceNodeStateName(DeviceNodeState state);

struct DeviceNode {
    ULONG id = 0;                               // DEVINST; set by IoManager::AddNode
    ULONG parent = 0;
    std::u16string instanceId;                  // "HDAUDIO\FUNC_01&VEN_...\4&...&0&0001"
    std::vector<std::u16string> hardwareIds;    // most specific first
    std::vector<std::u16string> compatibleIds;
    std::u16string service;                     // the function driver's service name
    std::u16string driverKey;                   // "{class guid}\NNNN" below Control\Class
    GUID classGuid {};
    std::u16string className;                   // "MEDIA"
    std::u16string description;
    std::u16string manufacturer;
    std::u16string location;
    ULONG address = 0;
    DeviceNodeState state = DeviceNodeState::Enumerated;
    std::string problem;                        // why the node failed, for reports
    PDEVICE_OBJECT pdo = nullptr;
    DEVICE_POWER_STATE powerState = PowerDeviceD0;
    // What the bus answers to IRP_MN_QUERY_CAPABILITIES: the device state it keeps in each system state.
    DEVICE_POWER_STATE busPowerStates[PowerSystemMaximum] = { PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD1,
                                                              PowerDeviceD2, PowerDeviceD3, PowerDeviceD3,
                                                              PowerDeviceD3 };
    // The bus's answer to IRP_MN_QUERY_INTERFACE on the physical device (the HD Audio bus interface); unset:
    // STATUS_NOT_SUPPORTED.
    std::function<NTSTATUS(PIO_STACK_LOCATION)> queryInterface;
};

}  // namespace sim
