#pragma once
// The calling simulated thread's last-error value (GetLastError/SetLastError), kept per thread in the
// thread's machine. A thread of no machine fails hard, as the kernel's services do.
#include <mutex>
#include <unordered_map>

#include "base/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

namespace sim {

class Context;

class LastErrorTable {
public:
    explicit LastErrorTable(Context&) {}
    DWORD Get(const void* thread) const;
    void Set(const void* thread, DWORD error);

private:
    mutable std::mutex m_lock;
    std::unordered_map<const void*, DWORD> m_errors;
};

} // namespace sim
