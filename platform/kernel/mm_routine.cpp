#include "kernel/mm_routine.h"

#include "kernel/ke_dpc.h"
#include "kernel/ke_irql.h"
#include "kernel/ke_time.h"
#include "kernel/object_name.h"
#include "sim/context.h"

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "MmGetSystemRoutineAddress");
    sim::Context& ctx = sim::RequireContext("MmGetSystemRoutineAddress");
    return ctx.Service<sim::SystemRoutines>().Find(sim::ReadUnicodeString(SystemRoutineName));
}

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
