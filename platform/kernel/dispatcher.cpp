#include "kernel/dispatcher.h"

#include "sim/thread.h"

namespace sim {

static_assert(sizeof(KTHREAD) <= Thread::kKernelBodySize);

bool IsDispatcherObject(const DISPATCHER_HEADER& header)
{
    switch (header.Type) {
    case kDispatcherEventNotification:
    case kDispatcherEventSynchronization:
    case kDispatcherMutant:
    case kDispatcherThread:
    case kDispatcherTimerNotification:
    case kDispatcherTimerSynchronization:
        return header.Size != 0;
    default:
        return false;
    }
}

bool IsSignaledFor(const DISPATCHER_HEADER& header, const KTHREAD* self)
{
    if (header.Type == kDispatcherMutant) {
        return header.SignalState > 0 || header.OwnerThread == self;
    }
    return header.SignalState > 0;
}

void ConsumeSignal(DISPATCHER_HEADER& header, KTHREAD* self)
{
    switch (header.Type) {
    case kDispatcherEventSynchronization:
    case kDispatcherTimerSynchronization:
        header.SignalState = 0;
        break;
    case kDispatcherMutant:
        header.SignalState--;
        header.OwnerThread = self;
        break;
    default:
        break;
    }
}

Ticks DeadlineFrom(const LARGE_INTEGER* timeout, Ticks now)
{
    if (!timeout) {
        return kNever;
    }
    LONGLONG value = timeout->QuadPart;
    if (value < 0) {
        return value < -(kNever - now) ? kNever : now - value;
    }
    return value - kSystemTimeAtBoot;  // absolute; in the past (or zero) polls
}

KTHREAD* KernelThread(Thread& thread)
{
    auto* kthread = static_cast<KTHREAD*>(thread.Body());
    if (kthread->Header.Size == 0) {
        // First use: the header of a thread object is set up lazily, unsignalled until the thread ends.
        kthread->Header.Type = kDispatcherThread;
        kthread->Header.Size = sizeof(KTHREAD) / sizeof(ULONG);
    }
    return kthread;
}

}  // namespace sim
