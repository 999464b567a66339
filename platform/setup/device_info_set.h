#pragma once
// Device information sets: what an HDEVINFO refers to. An element is one device node with its install
// parameters, class-install parameters and selected driver. SP_DEVINFO_DATA.Reserved carries the
// element's index + 1. The table belongs to the machine; every call checks the handle it is given.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "setup/setupapi_types.h"

namespace sim {

struct SelectedDriver {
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

struct DeviceElement {
    DEVINST devInst = 0;
    GUID classGuid {};
    DWORD flags = 0;                    // SP_DEVINSTALL_PARAMS Flags
    DWORD flagsEx = 0;
    std::u16string driverPath;
    std::vector<BYTE> classInstallParams;
    std::optional<SelectedDriver> driver;
};

struct DeviceInfoSet {
    std::optional<GUID> classGuid;
    std::vector<DeviceElement> elements;
};

class DeviceInfoSetTable {
public:
    explicit DeviceInfoSetTable(class Context&) {}
    HDEVINFO Create(std::optional<GUID> classGuid);
    bool Destroy(HDEVINFO set);
    bool Valid(HDEVINFO set) const;
    // Adds an element for the node (or finds the one there is) and fills `data` when given.
    bool AddElement(HDEVINFO set, DEVINST devInst, const GUID& classGuid, PSP_DEVINFO_DATA data);
    // Runs `change` on the element `data` names, under the table's lock (it must not call the table).
    // Returns ERROR_SUCCESS, ERROR_INVALID_HANDLE, ERROR_INVALID_USER_BUFFER (cbSize) or
    // ERROR_INVALID_PARAMETER (an element of no set).
    DWORD WithElement(HDEVINFO set, const SP_DEVINFO_DATA* data, const std::function<void(DeviceElement&)>& change);
    std::optional<DeviceElement> Element(HDEVINFO set, const SP_DEVINFO_DATA* data, DWORD* error);
    DWORD ElementAt(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);     // ERROR_NO_MORE_ITEMS past the end
    std::optional<GUID> ClassOf(HDEVINFO set) const;
    size_t OpenCount() const;

private:
    mutable std::mutex m_lock;
    std::map<HDEVINFO, std::unique_ptr<DeviceInfoSet>> m_sets;
};

} // namespace sim
