#include "registry/machine_registry.h"

#include "kernel/dispatcher.h"
#include "sim/context.h"

namespace sim {

MachineRegistry::MachineRegistry(Context& context) : m_context(context)
{
    // Last-write times are system time; reading the scheduler directly serves threads of no machine too
    // (a test preloading values, the text loader).
    Scheduler& scheduler = context.Scheduler();
    m_store.SetClock([&scheduler] { return kSystemTimeAtBoot + scheduler.Now(); });
}

HANDLE MachineRegistry::InsertKernelHandle(RegistryKeyPtr key)
{
    auto* object = new KeyObject(std::move(key));
    HandleTable& handles = m_context.Handles();
    handles.Register(object);                   // the table owns the creation reference
    HANDLE handle = handles.Insert(object);     // the handle's own reference
    handles.Release(object);                    // only the handle keeps the key open
    return handle;
}

} // namespace sim
