#include "kernel/kernel_machine.h"

#include "sim/context.h"

namespace sim {
void StartKernel(Context& context)
{
    context.Service<Pool>();  // first, so that it outlives every service that allocates from it
    context.Service<DpcEngine>();
    context.Service<WorkQueues>();
    context.Service<Callbacks>();
    context.Service<SystemRoutines>();
}
}  // namespace sim
