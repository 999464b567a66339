#pragma once
// What a test or the machine reaches of the kernel's per-machine state, and the call that brings the
// kernel up on a machine (DPC threads, system worker threads, the named callback objects). Services are
// also created on first use, so tests may skip Start.
#include "kernel/callbacks.h"
#include "kernel/debug_log.h"
#include "kernel/dpc_engine.h"
#include "kernel/event_object.h"
#include "kernel/power_supply.h"
#include "kernel/system_routines.h"
#include "kernel/timer_resolution.h"
#include "kernel/pool.h"
#include "kernel/port_space.h"
#include "kernel/wait_log.h"
#include "kernel/work_queues.h"

namespace sim {
class Context;
void StartKernel(Context& context);
}  // namespace sim
