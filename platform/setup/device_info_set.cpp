#include "setup/device_info_set.h"

#include "base/win32_error.h"

namespace sim {

HDEVINFO DeviceInfoSetTable::Create(std::optional<GUID> classGuid)
{
    auto set = std::make_unique<DeviceInfoSet>();
    set->classGuid = classGuid;
    HDEVINFO handle = set.get();
    std::lock_guard lock(m_lock);
    m_sets[handle] = std::move(set);
    return handle;
}

bool DeviceInfoSetTable::Destroy(HDEVINFO set)
{
    std::lock_guard lock(m_lock);
    return m_sets.erase(set) != 0;
}

bool DeviceInfoSetTable::Valid(HDEVINFO set) const
{
    std::lock_guard lock(m_lock);
    return m_sets.count(set) != 0;
}

std::optional<GUID> DeviceInfoSetTable::ClassOf(HDEVINFO set) const
{
    std::lock_guard lock(m_lock);
    auto it = m_sets.find(set);
    return it == m_sets.end() ? std::nullopt : it->second->classGuid;
}

bool DeviceInfoSetTable::AddElement(HDEVINFO set, DEVINST devInst, const GUID& classGuid, PSP_DEVINFO_DATA data)
{
    std::lock_guard lock(m_lock);
    auto it = m_sets.find(set);
    if (it == m_sets.end()) {
        return false;
    }
    auto& elements = it->second->elements;
    size_t index = 0;
    while (index < elements.size() && elements[index].devInst != devInst) {
        ++index;
    }
    if (index == elements.size()) {
        elements.push_back({ .devInst = devInst, .classGuid = classGuid });
    }
    if (data) {
        data->ClassGuid = elements[index].classGuid;
        data->DevInst = devInst;
        data->Reserved = index + 1;
    }
    return true;
}

DWORD DeviceInfoSetTable::WithElement(HDEVINFO set, const SP_DEVINFO_DATA* data,
                                      const std::function<void(DeviceElement&)>& change)
{
    std::lock_guard lock(m_lock);
    auto it = m_sets.find(set);
    if (it == m_sets.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (!data) {
        return ERROR_INVALID_PARAMETER;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return ERROR_INVALID_USER_BUFFER;
    }
    auto& elements = it->second->elements;
    if (data->Reserved == 0 || data->Reserved > elements.size() || elements[data->Reserved - 1].devInst != data->DevInst) {
        return ERROR_INVALID_PARAMETER;
    }
    change(elements[data->Reserved - 1]);
    return ERROR_SUCCESS;
}

std::optional<DeviceElement> DeviceInfoSetTable::Element(HDEVINFO set, const SP_DEVINFO_DATA* data, DWORD* error)
{
    std::optional<DeviceElement> copy;
    *error = WithElement(set, data, [&](DeviceElement& element) { copy = element; });
    return copy;
}

DWORD DeviceInfoSetTable::ElementAt(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data)
{
    std::lock_guard lock(m_lock);
    auto it = m_sets.find(set);
    if (it == m_sets.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (!data) {
        return ERROR_INVALID_PARAMETER;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return ERROR_INVALID_USER_BUFFER;
    }
    auto& elements = it->second->elements;
    if (index >= elements.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    data->ClassGuid = elements[index].classGuid;
    data->DevInst = elements[index].devInst;
    data->Reserved = index + 1;
    return ERROR_SUCCESS;
}

size_t DeviceInfoSetTable::OpenCount() const
{
    std::lock_guard lock(m_lock);
    return m_sets.size();
}

} // namespace sim
