#pragma once
// A device information set: a snapshot of device nodes, and with DIGCF_DEVICEINTERFACE the interfaces of
// those nodes, taken when SetupDiGetClassDevsW ran. The sets a process holds are its statics.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/guid.h"
#include "base/types.h"

namespace sim {

struct DeviceInfoEntry {
    ULONG devInst = 0;
    GUID classGuid {};
    std::u16string instanceId;
};

struct DeviceInterfaceEntry {
    GUID classGuid {};
    ULONG devInst = 0;
    std::u16string path;            // "\\?\..." as programs open it
    bool enabled = false;
};

struct DeviceInfoSet {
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
