#include "user/setupapi/device_info_set.h"

namespace sim {

void* DeviceInfoSets::Add(std::unique_ptr<DeviceInfoSet> set)
{
    std::lock_guard lock(m_mutex);
    void* handle = set.get();
    m_sets[handle] = std::move(set);
    return handle;
}

DeviceInfoSet* DeviceInfoSets::Find(void* handle)
{
    std::lock_guard lock(m_mutex);
    auto it = m_sets.find(handle);
    return it == m_sets.end() ? nullptr : it->second.get();
}

bool DeviceInfoSets::Remove(void* handle)
{
    std::lock_guard lock(m_mutex);
    return m_sets.erase(handle) != 0;
}

}  // namespace sim
