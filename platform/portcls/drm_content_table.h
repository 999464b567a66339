#pragma once
// The machine's DRM content: the rights of each content id (set by tests for the ids a player would
// bring), the mixes the driver creates over them, and the content handlers it registers. Id 0 is
// unprotected content and always valid. The rights of a mix are the OR of the rights of its parts.
#include <map>
#include <mutex>
#include <vector>

#include "base/ntstatus.h"
#include "portcls/ks_records.h"

namespace sim {

class Context;

class DrmContentTable {
public:
    explicit DrmContentTable(Context&) {}

    void SetRights(ULONG contentId, DRMRIGHTS rights);   // test control: a content id and its rights

    NTSTATUS CreateMixed(const ULONG* ids, ULONG count, ULONG* mixedId);
    NTSTATUS Destroy(ULONG contentId);                  // mixes only
    NTSTATUS Rights(ULONG contentId, DRMRIGHTS* rights) const;
    NTSTATUS AddHandlers(ULONG contentId, PVOID* handlers, ULONG count);

    size_t LiveMixes() const;
    struct HandlerRecord {
        ULONG contentId = 0;
        std::vector<PVOID> handlers;
    };
    std::vector<HandlerRecord> Handlers() const;

private:
    bool KnownLocked(ULONG contentId) const;

    mutable std::mutex m_lock;
    std::map<ULONG, DRMRIGHTS> m_content;   // ids a test supplied
    std::map<ULONG, DRMRIGHTS> m_mixes;
    std::vector<HandlerRecord> m_handlers;
    ULONG m_nextMix = 0x10000;
};

}  // namespace sim
