#include "setup/device_info_set.h"

#include "base/win32_error.h"
#include "user/core/process_table.h"

namespace sim {

namespace {

DeviceInfoSet* SetOf(HDEVINFO handle, const char* call)
{
    return RequireProcess(call).Statics<DeviceInfoSets>().Find(handle);
}

} // namespace

HDEVINFO DeviceInfoSetTable::Create(std::optional<GUID> classGuid)
{
    auto set = std::make_unique<DeviceInfoSet>();
    set->classGuid = classGuid;
    return RequireProcess("SetupDiCreateDeviceInfoList").Statics<DeviceInfoSets>().Add(std::move(set));
}

bool DeviceInfoSetTable::Destroy(HDEVINFO set)
{
    std::lock_guard lock(m_lock);
    return RequireProcess("SetupDiDestroyDeviceInfoList").Statics<DeviceInfoSets>().Remove(set);
}

bool DeviceInfoSetTable::Valid(HDEVINFO set) const { return SetOf(set, "SetupDi") != nullptr; }

std::optional<GUID> DeviceInfoSetTable::ClassOf(HDEVINFO handle) const
{
    std::lock_guard lock(m_lock);
    DeviceInfoSet* set = SetOf(handle, "SetupDi");
    return set ? set->classGuid : std::nullopt;
}

bool DeviceInfoSetTable::AddElement(HDEVINFO handle, DEVINST devInst, const GUID& classGuid, PSP_DEVINFO_DATA data)
{
    std::lock_guard lock(m_lock);
    DeviceInfoSet* set = SetOf(handle, "SetupDi");
    if (!set) {
        return false;
    }
    auto& devices = set->devices;
    size_t index = 0;
    while (index < devices.size() && devices[index].devInst != devInst) {
        ++index;
    }
    if (index == devices.size()) {
        devices.push_back({ .devInst = devInst, .classGuid = classGuid });
    }
    if (data) {
        data->ClassGuid = devices[index].classGuid;
        data->DevInst = devInst;
        data->Reserved = index;
    }
    return true;
}

DWORD DeviceInfoSetTable::WithElement(HDEVINFO handle, const SP_DEVINFO_DATA* data,
                                      const std::function<void(DeviceElement&)>& change)
{
    std::lock_guard lock(m_lock);
    DeviceInfoSet* set = SetOf(handle, "SetupDi");
    if (!set) {
        return ERROR_INVALID_HANDLE;
    }
    if (!data) {
        return ERROR_INVALID_PARAMETER;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return ERROR_INVALID_USER_BUFFER;
    }
    auto& devices = set->devices;
    if (data->Reserved >= devices.size() || devices[data->Reserved].devInst != data->DevInst) {
        return ERROR_INVALID_PARAMETER;
    }
    change(devices[data->Reserved]);
    return ERROR_SUCCESS;
}

std::optional<DeviceElement> DeviceInfoSetTable::Element(HDEVINFO set, const SP_DEVINFO_DATA* data, DWORD* error)
{
    std::optional<DeviceElement> copy;
    *error = WithElement(set, data, [&](DeviceElement& element) { copy = element; });
    return copy;
}

} // namespace sim
