#include "user/process/last_error.h"

#include "sim/context.h"
#include "sim/thread.h"

namespace sim {

DWORD LastErrorTable::Get(const void* thread) const
{
    std::lock_guard lock(m_lock);
    auto it = m_errors.find(thread);
    return it == m_errors.end() ? 0 : it->second;
}

void LastErrorTable::Set(const void* thread, DWORD error)
{
    std::lock_guard lock(m_lock);
    m_errors[thread] = error;
}

} // namespace sim

DWORD GetLastError()
{
    sim::Thread& thread = sim::RequireThread("GetLastError");
    return thread.Machine().Service<sim::LastErrorTable>().Get(&thread);
}

void SetLastError(DWORD error)
{
    sim::Thread& thread = sim::RequireThread("SetLastError");
    thread.Machine().Service<sim::LastErrorTable>().Set(&thread, error);
}
