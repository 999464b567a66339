#include "kernel/ke_timer.h"

#include "kernel/dispatcher.h"
#include "kernel/dpc_engine.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

namespace {

void Expire(sim::Scheduler& scheduler, sim::DpcEngine& dpcs, PKTIMER timer)
{
    timer->Header.SignalState = 1;
    timer->Header.SignalCount++;
    timer->Header.Inserted = 0;
    scheduler.ReevaluateLocked();
    if (timer->Dpc) {
        LARGE_INTEGER systemTime;
        systemTime.QuadPart = sim::kSystemTimeAtBoot + scheduler.Now();
        dpcs.InsertLocked(timer->Dpc, reinterpret_cast<PVOID>(ULONG_PTR(systemTime.u.LowPart)),
                          reinterpret_cast<PVOID>(ULONG_PTR(ULONG(systemTime.u.HighPart))), timer->Processor);
    }
    if (timer->Period > 0) {
        sim::Ticks next = sim::Ticks(timer->DueTime.QuadPart) + sim::Milliseconds(timer->Period).ticks;
        timer->DueTime.QuadPart = ULONGLONG(next);
        timer->Header.Inserted = 1;
        scheduler.ArmLocked(timer, next, [&scheduler, &dpcs, timer] { Expire(scheduler, dpcs, timer); });
    }
}

}  // namespace

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type)
{
    sim::Context& ctx = sim::RequireContext("KeInitializeTimerEx");
    auto lock = ctx.Scheduler().Lock();
    ctx.Scheduler().DisarmLocked(Timer);
    *Timer = {};
    Timer->Header.Type = Type == NotificationTimer ? kDispatcherTimerNotification : kDispatcherTimerSynchronization;
    Timer->Header.Size = sizeof(KTIMER) / sizeof(ULONG);
}

void KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) { return KeSetTimerEx(Timer, DueTime, 0, Dpc); }

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    sim::Thread& self = sim::RequireThread("KeSetTimerEx");
    sim::Context& ctx = self.Machine();
    if (Period < 0) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter, "KeSetTimerEx with a negative period");
    }
    auto& dpcs = ctx.Service<sim::DpcEngine>();
    sim::Scheduler& scheduler = ctx.Scheduler();
    auto lock = scheduler.Lock();
    if (Timer->Header.Type != kDispatcherTimerNotification && Timer->Header.Type != kDispatcherTimerSynchronization) {
        lock.unlock();
        ctx.Verifier().Fail(sim::Rule::InvalidObject, "KeSetTimerEx on a timer that was never initialised");
    }
    bool wasSet = scheduler.DisarmLocked(Timer);
    sim::Ticks due = sim::DeadlineFrom(&DueTime, scheduler.Now());
    Timer->Header.SignalState = 0;
    Timer->Header.Inserted = 1;
    Timer->Dpc = Dpc;
    Timer->Period = Period;
    Timer->Processor = self.Processor();
    Timer->DueTime.QuadPart = ULONGLONG(std::max(due, scheduler.Now()));
    scheduler.ArmLocked(Timer, sim::Ticks(Timer->DueTime.QuadPart),
                        [&scheduler, &dpcs, Timer] { Expire(scheduler, dpcs, Timer); });
    return wasSet ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER Timer)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    sim::Context& ctx = sim::RequireContext("KeCancelTimer");
    auto lock = ctx.Scheduler().Lock();
    bool wasSet = ctx.Scheduler().DisarmLocked(Timer);
    Timer->Header.Inserted = 0;
    return wasSet ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer)
{
    sim::Context& ctx = sim::RequireContext("KeReadStateTimer");
    auto lock = ctx.Scheduler().Lock();
    return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}
