#include "portcls/drm_content_table.h"

namespace sim {

void DrmContentTable::SetRights(ULONG contentId, DRMRIGHTS rights)
{
    std::lock_guard lock(m_lock);
    m_content[contentId] = rights;
}

bool DrmContentTable::KnownLocked(ULONG contentId) const
{
    return contentId == 0 || m_content.count(contentId) != 0 || m_mixes.count(contentId) != 0;
}

NTSTATUS DrmContentTable::CreateMixed(const ULONG* ids, ULONG count, ULONG* mixedId)
{
    if (ids == nullptr || count == 0 || mixedId == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_lock);
    DRMRIGHTS mixed {};
    for (ULONG i = 0; i < count; ++i) {
        if (!KnownLocked(ids[i])) {
            return STATUS_INVALID_PARAMETER;
        }
        DRMRIGHTS part {};
        if (auto it = m_content.find(ids[i]); it != m_content.end()) {
            part = it->second;
        } else if (auto mix = m_mixes.find(ids[i]); mix != m_mixes.end()) {
            part = mix->second;
        }
        mixed.CopyProtect |= part.CopyProtect;
        mixed.DigitalOutputDisable |= part.DigitalOutputDisable;
    }
    const ULONG id = m_nextMix++;
    m_mixes[id] = mixed;
    *mixedId = id;
    return STATUS_SUCCESS;
}

NTSTATUS DrmContentTable::Destroy(ULONG contentId)
{
    std::lock_guard lock(m_lock);
    return m_mixes.erase(contentId) != 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS DrmContentTable::Rights(ULONG contentId, DRMRIGHTS* rights) const
{
    if (rights == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_lock);
    if (!KnownLocked(contentId)) {
        return STATUS_INVALID_PARAMETER;
    }
    *rights = {};
    if (auto it = m_content.find(contentId); it != m_content.end()) {
        *rights = it->second;
    } else if (auto mix = m_mixes.find(contentId); mix != m_mixes.end()) {
        *rights = mix->second;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DrmContentTable::AddHandlers(ULONG contentId, PVOID* handlers, ULONG count)
{
    if (handlers == nullptr && count != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_lock);
    m_handlers.push_back({ contentId, std::vector<PVOID>(handlers, handlers + count) });
    return STATUS_SUCCESS;
}

size_t DrmContentTable::LiveMixes() const
{
    std::lock_guard lock(m_lock);
    return m_mixes.size();
}

std::vector<DrmContentTable::HandlerRecord> DrmContentTable::Handlers() const
{
    std::lock_guard lock(m_lock);
    return m_handlers;
}

}  // namespace sim
