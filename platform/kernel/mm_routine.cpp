#include "kernel/mm_routine.h"

#include "kernel/ke_irql.h"
#include "kernel/system_routines.h"
#include "kernel/object_name.h"
#include "sim/context.h"

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "MmGetSystemRoutineAddress");
    sim::Context& ctx = sim::RequireContext("MmGetSystemRoutineAddress");
    return ctx.Service<sim::SystemRoutines>().Find(sim::ReadUnicodeString(SystemRoutineName));
}

