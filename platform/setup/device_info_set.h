#pragma once
// The device installer's access to device information sets: the calling process's sets
// (user/setupapi/device_info_set.h), whose elements carry the installer's state. SP_DEVINFO_DATA.Reserved
// is the element's index, as SetupDiEnumDeviceInfo fills it; every call checks the handle and the record.
#include <functional>
#include <optional>

#include "setup/setupapi_types.h"
#include "user/setupapi/device_info_set.h"

namespace sim {

using DeviceElement = DeviceInfoEntry;
using SelectedDriver = DriverSelection;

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
    std::optional<GUID> ClassOf(HDEVINFO set) const;

private:
    mutable std::mutex m_lock;          // the elements of every process's sets, as the installer changes them
};

} // namespace sim
