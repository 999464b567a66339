#pragma once
// A device information set: a snapshot of device nodes, and with DIGCF_DEVICEINTERFACE the interfaces of
// those nodes, taken when SetupDiGetClassDevsW ran. The sets a process holds are its statics.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guid.h"
#include "base/types.h"

namespace sim {

// The driver the device installer chose for an element (setup/device_installer.h).
struct DriverSelection {
    std::u16string infPath;             // the package's INF as given to the installer
    std::u16string installSection;      // as the models line names it
    std::u16string actualSection;       // decorated for this machine ("QHDA.NTamd64")
    std::u16string matchingId;          // the hardware or compatible id that matched
    std::u16string description;
    std::u16string manufacturer;
    std::u16string provider;
    std::u16string driverDate;
    std::u16string driverVersion;
};

struct DeviceInfoEntry {
    ULONG devInst = 0;
    GUID classGuid {};
    std::u16string instanceId;
    // What the device installer keeps per element: the install parameters' Flags and FlagsEx and
    // driver path, the class-install parameters as set, and the selected driver.
    DWORD installFlags = 0;
    DWORD installFlagsEx = 0;
    std::u16string driverPath;
    std::vector<BYTE> classInstallParams;
    std::optional<DriverSelection> driver;
};

struct DeviceInterfaceEntry {
    GUID classGuid {};
    ULONG devInst = 0;
    std::u16string path;            // "\\?\..." as programs open it
    bool enabled = false;
};

struct DeviceInfoSet {
    std::optional<GUID> classGuid;      // the set's setup class, when it has one
    std::vector<DeviceInfoEntry> devices;
    std::vector<DeviceInterfaceEntry> interfaces;
};

class DeviceInfoSets {
public:
    void* Add(std::unique_ptr<DeviceInfoSet> set);
    DeviceInfoSet* Find(void* handle);
    bool Remove(void* handle);

private:
    std::mutex m_mutex;
    std::map<void*, std::unique_ptr<DeviceInfoSet>> m_sets;
};

}  // namespace sim
