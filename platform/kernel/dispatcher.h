#pragma once
// Dispatcher-object rules shared by the wait, event, mutex, timer and thread services. Every read and
// write of a dispatcher header happens under the scheduler's lock.
#include "kernel/ke_types.h"
#include "sim/duration.h"

namespace sim {

class Thread;

// 2026-01-01 00:00 UTC in 100-ns units since 1601: the system time at which every machine boots.
constexpr LONGLONG kSystemTimeAtBoot = 134'116'992'000'000'000;

bool IsDispatcherObject(const DISPATCHER_HEADER& header);
// Whether a wait by `self` on the object is satisfied now, and the side effect of satisfying it
// (a synchronization event or timer resets, a mutex is acquired).
bool IsSignaledFor(const DISPATCHER_HEADER& header, const KTHREAD* self);
void ConsumeSignal(DISPATCHER_HEADER& header, KTHREAD* self);

// A Windows time-out or due time in 100-ns units (negative: relative; positive: absolute system time;
// null: none) as a deadline on the machine's clock.
Ticks DeadlineFrom(const LARGE_INTEGER* timeout, Ticks now);

KTHREAD* KernelThread(Thread& thread);

}  // namespace sim
