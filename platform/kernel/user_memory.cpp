#include "kernel/user_memory.h"

#include <algorithm>
#include <cstring>

namespace sim {

void UserMemory::Add(const Block& block)
{
    std::lock_guard lock(m_mutex);
    m_blocks[block.base] = block;
}

bool UserMemory::Remove(ULONG_PTR base, Block* removed)
{
    std::lock_guard lock(m_mutex);
    auto it = m_blocks.find(base);
    if (it == m_blocks.end()) {
        return false;
    }
    *removed = it->second;
    m_blocks.erase(it);
    return true;
}

std::vector<UserMemory::Block> UserMemory::RemoveProcess(ULONG processId)
{
    std::lock_guard lock(m_mutex);
    std::vector<Block> removed;
    for (auto it = m_blocks.begin(); it != m_blocks.end();) {
        if (it->second.processId == processId) {
            removed.push_back(it->second);
            it = m_blocks.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

NTSTATUS UserMemory::Copy(ULONG processId, ULONG_PTR address, void* out, SIZE_T length, SIZE_T* copied) const
{
    *copied = 0;
    std::lock_guard lock(m_mutex);
    auto it = m_blocks.upper_bound(address);
    if (it == m_blocks.begin()) {
        return STATUS_ACCESS_VIOLATION;
    }
    const Block& block = (--it)->second;
    if (block.processId != processId || address - block.base >= block.size) {
        return STATUS_ACCESS_VIOLATION;
    }
    const SIZE_T n = std::min<SIZE_T>(length, block.size - (address - block.base));
    std::memcpy(out, reinterpret_cast<const void*>(address), n);
    *copied = n;
    return STATUS_SUCCESS;
}

}  // namespace sim
