#include "kernel/system_routines.h"

#include "kernel/ke_dpc.h"
#include "kernel/ke_time.h"

namespace sim {

namespace {
template <class F>
PVOID Address(F* function)
{
    return reinterpret_cast<PVOID>(function);
}
}  // namespace

SystemRoutines::SystemRoutines(Context&)
    : m_routines {
          { u"KeFlushQueuedDpcs", Address(&KeFlushQueuedDpcs) },
          { u"KeQueryActiveProcessorCount", Address(&KeQueryActiveProcessorCount) },
          { u"KeQueryInterruptTime", Address(&KeQueryInterruptTime) },
          { u"ExSetTimerResolution", Address(&ExSetTimerResolution) },
      }
{
}

PVOID SystemRoutines::Find(const std::u16string& name) const
{
    std::lock_guard lock(m_mutex);
    if (m_hidden.count(name)) {
        return nullptr;
    }
    auto it = m_routines.find(name);
    return it == m_routines.end() ? nullptr : it->second;
}

void SystemRoutines::Hide(const std::u16string& name)
{
    std::lock_guard lock(m_mutex);
    m_hidden.insert(name);
}

void SystemRoutines::Show(const std::u16string& name)
{
    std::lock_guard lock(m_mutex);
    m_hidden.erase(name);
}

}  // namespace sim
