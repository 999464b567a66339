#pragma once
// The INF files a machine's programs hold open: an HINF is the address of an entry here, checked on
// every call, so a closed or made-up handle is ERROR_INVALID_HANDLE rather than a crash.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "setup/inf_file.h"

namespace sim {

class Context;

class InfHandleTable {
public:
    explicit InfHandleTable(Context&) {}
    void* Insert(std::shared_ptr<const InfFile> inf);
    std::shared_ptr<const InfFile> Find(const void* handle) const;
    bool Close(const void* handle);
    size_t OpenCount() const;

private:
    mutable std::mutex m_lock;
    std::unordered_map<const void*, std::shared_ptr<const InfFile>> m_open;
};

} // namespace sim
