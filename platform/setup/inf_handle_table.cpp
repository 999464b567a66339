#include "setup/inf_handle_table.h"

namespace sim {

void* InfHandleTable::Insert(std::shared_ptr<const InfFile> inf)
{
    std::lock_guard lock(m_lock);
    void* handle = const_cast<InfFile*>(inf.get());
    m_open[handle] = std::move(inf);
    return handle;
}

std::shared_ptr<const InfFile> InfHandleTable::Find(const void* handle) const
{
    std::lock_guard lock(m_lock);
    auto it = m_open.find(handle);
    return it == m_open.end() ? nullptr : it->second;
}

bool InfHandleTable::Close(const void* handle)
{
    std::lock_guard lock(m_lock);
    return m_open.erase(handle) != 0;
}

size_t InfHandleTable::OpenCount() const
{
    std::lock_guard lock(m_lock);
    return m_open.size();
}

} // namespace sim
