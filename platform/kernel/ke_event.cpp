#include "kernel/ke_event.h"

#include <string>

#include "kernel/dispatcher.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

namespace {

std::string Address(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

void RequireInitialized(sim::Context& ctx, const DISPATCHER_HEADER& header, UCHAR typeA, UCHAR typeB,
                        const char* service)
{
    bool ok;
    {
        auto lock = ctx.Scheduler().Lock();
        ok = sim::IsDispatcherObject(header) && (header.Type == typeA || header.Type == typeB);
    }
    if (!ok) {
        ctx.Verifier().Fail(sim::Rule::InvalidObject,
                            std::string(service) + " on " + Address(&header) + ", which is not an initialised object of its kind");
    }
}

}  // namespace

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    sim::Context& ctx = sim::RequireContext("KeInitializeEvent");
    auto lock = ctx.Scheduler().Lock();
    Event->Header = {};
    Event->Header.Type = Type == NotificationEvent ? kDispatcherEventNotification : kDispatcherEventSynchronization;
    Event->Header.Size = sizeof(KEVENT) / sizeof(ULONG);
    Event->Header.SignalState = State ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    sim::Context& ctx = sim::RequireContext("KeSetEvent");
    RequireInitialized(ctx, Event->Header, kDispatcherEventNotification, kDispatcherEventSynchronization, "KeSetEvent");
    auto lock = ctx.Scheduler().Lock();
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    Event->Header.SignalCount++;
    ctx.Scheduler().ReevaluateLocked();
    return previous;
}

LONG KeResetEvent(PRKEVENT Event)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
    sim::Context& ctx = sim::RequireContext("KeResetEvent");
    RequireInitialized(ctx, Event->Header, kDispatcherEventNotification, kDispatcherEventSynchronization, "KeResetEvent");
    auto lock = ctx.Scheduler().Lock();
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PRKEVENT Event) { (void)KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event)
{
    sim::Context& ctx = sim::RequireContext("KeReadStateEvent");
    RequireInitialized(ctx, Event->Header, kDispatcherEventNotification, kDispatcherEventSynchronization, "KeReadStateEvent");
    auto lock = ctx.Scheduler().Lock();
    return Event->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX Mutex, ULONG)
{
    sim::Context& ctx = sim::RequireContext("KeInitializeMutex");
    auto lock = ctx.Scheduler().Lock();
    *Mutex = {};
    Mutex->Header.Type = kDispatcherMutant;
    Mutex->Header.Size = sizeof(KMUTEX) / sizeof(ULONG);
    Mutex->Header.SignalState = 1;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
    sim::Thread& self = sim::RequireThread("KeReleaseMutex");
    sim::Context& ctx = self.Machine();
    RequireInitialized(ctx, Mutex->Header, kDispatcherMutant, kDispatcherMutant, "KeReleaseMutex");
    KTHREAD* me = sim::KernelThread(self);
    auto lock = ctx.Scheduler().Lock();
    if (Mutex->Header.OwnerThread != me || Mutex->Header.SignalState > 0) {
        lock.unlock();
        ctx.Verifier().Fail(sim::Rule::MutexNotOwned,
                            "KeReleaseMutex on " + Address(Mutex) + ", which the thread does not own");
    }
    LONG previous = Mutex->Header.SignalState;
    if (++Mutex->Header.SignalState == 1) {
        Mutex->Header.OwnerThread = nullptr;
        ctx.Scheduler().ReevaluateLocked();
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex)
{
    sim::Context& ctx = sim::RequireContext("KeReadStateMutex");
    auto lock = ctx.Scheduler().Lock();
    return Mutex->Header.SignalState;
}

namespace sim {
ULONG EventSignalCount(PRKEVENT Event)
{
    Context& ctx = RequireContext("EventSignalCount");
    auto lock = ctx.Scheduler().Lock();
    return Event->Header.SignalCount;
}
}  // namespace sim
