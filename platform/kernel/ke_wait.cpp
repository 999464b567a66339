#include "kernel/ke_wait.h"

#include <string>
#include <vector>

#include "kernel/dispatcher.h"
#include "kernel/wait_log.h"
#include "sim/context.h"

namespace {

// Logs the wait when it ends (also when it ends by a verifier stop, then without a status).
class WaitRecorder {
public:
    WaitRecorder(sim::Thread& self, const char* service, const LARGE_INTEGER* timeout)
        : m_log(self.Machine().Service<sim::WaitLog>()), m_scheduler(self.Machine().Scheduler())
    {
        m_record.thread = self.Name();
        m_record.service = service;
        if (timeout) {
            m_record.timeout = timeout->QuadPart;
        }
        m_record.start = m_scheduler.Now();
        m_record.status = STATUS_UNSUCCESSFUL;
    }
    ~WaitRecorder()
    {
        m_record.end = m_scheduler.Now();
        m_log.Add(std::move(m_record));
    }
    NTSTATUS Done(NTSTATUS status)
    {
        m_record.status = status;
        return status;
    }

private:
    sim::WaitLog& m_log;
    sim::Scheduler& m_scheduler;
    sim::WaitLog::Record m_record;
};

NTSTATUS Wait(const char* service, ULONG count, PVOID* objects, WAIT_TYPE type, PLARGE_INTEGER timeout)
{
    sim::Thread& self = sim::RequireThread(service);
    sim::Context& ctx = self.Machine();
    bool zeroTimeout = timeout && timeout->QuadPart == 0;
    KIRQL allowed = zeroTimeout ? DISPATCH_LEVEL : APC_LEVEL;
    if (self.Irql() > allowed) {
        ctx.Verifier().Fail(sim::Rule::WaitAtRaisedIrql,
                            std::string(service) + (zeroTimeout ? " polled" : " with a non-zero time-out") +
                                " at IRQL " + std::to_string(unsigned(self.Irql())));
    }
    std::vector<DISPATCHER_HEADER*> headers(count);
    for (ULONG i = 0; i < count; ++i) {
        headers[i] = static_cast<DISPATCHER_HEADER*>(objects[i]);
    }
    KTHREAD* me = sim::KernelThread(self);
    sim::Scheduler& scheduler = ctx.Scheduler();
    WaitRecorder recorder(self, service, timeout);
    auto lock = scheduler.Lock();
    for (DISPATCHER_HEADER* header : headers) {
        if (!header || !sim::IsDispatcherObject(*header)) {
            lock.unlock();
            char text[32];
            std::snprintf(text, sizeof text, "%p", static_cast<void*>(header));
            ctx.Verifier().Fail(sim::Rule::InvalidObject,
                                std::string(service) + " on " + text + ", which is not an initialised dispatcher object");
        }
    }
    NTSTATUS result = STATUS_TIMEOUT;
    auto tryComplete = [&]() {
        if (type == WaitAll) {
            for (DISPATCHER_HEADER* header : headers) {
                if (!sim::IsSignaledFor(*header, me)) {
                    return false;
                }
            }
            for (DISPATCHER_HEADER* header : headers) {
                sim::ConsumeSignal(*header, me);
            }
            result = STATUS_WAIT_0;
            return true;
        }
        for (ULONG i = 0; i < headers.size(); ++i) {
            if (sim::IsSignaledFor(*headers[i], me)) {
                sim::ConsumeSignal(*headers[i], me);
                result = STATUS_WAIT_0 + NTSTATUS(i);
                return true;
            }
        }
        return false;
    };
    sim::Ticks deadline = sim::DeadlineFrom(timeout, scheduler.Now());
    if (!scheduler.Block(lock, self, tryComplete, deadline, "wait")) {
        return recorder.Done(STATUS_TIMEOUT);
    }
    return recorder.Done(result);
}

}  // namespace

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout)
{
    return Wait("KeWaitForSingleObject", 1, &Object, WaitAny, Timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout, PKWAIT_BLOCK WaitBlockArray)
{
    sim::Context& ctx = sim::RequireContext("KeWaitForMultipleObjects");
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || (Count > THREAD_WAIT_OBJECTS && !WaitBlockArray)) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter,
                            "KeWaitForMultipleObjects on " + std::to_string(Count) +
                                " objects (more than 3 need a wait block array; at most 64)");
    }
    return Wait("KeWaitForMultipleObjects", Count, Object, WaitType, Timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval)
{
    sim::Thread& self = sim::RequireThread("KeDelayExecutionThread");
    sim::Context& ctx = self.Machine();
    if (self.Irql() > APC_LEVEL) {
        ctx.Verifier().Fail(sim::Rule::WaitAtRaisedIrql,
                            "KeDelayExecutionThread at IRQL " + std::to_string(unsigned(self.Irql())));
    }
    WaitRecorder recorder(self, "KeDelayExecutionThread", Interval);
    auto lock = ctx.Scheduler().Lock();
    ctx.Scheduler().Block(lock, self, nullptr, sim::DeadlineFrom(Interval, ctx.Scheduler().Now()), "delay");
    return recorder.Done(STATUS_SUCCESS);
}

void KeStallExecutionProcessor(ULONG MicroSeconds)
{
    sim::Thread& self = sim::RequireThread("KeStallExecutionProcessor");
    sim::Scheduler& scheduler = self.Machine().Scheduler();
    auto lock = scheduler.Lock();
    scheduler.Block(lock, self, nullptr, scheduler.Now() + sim::Microseconds(MicroSeconds).ticks, "stall", true);
}
