#include "kernel/ps_thread.h"

#include <string>

#include "kernel/dispatcher.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID ClientId,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
    sim::Context& ctx = sim::RequireContext("PsCreateSystemThread");
    if (!ThreadHandle || !StartRoutine) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto status = ctx.Faults().ShouldFail("thread.create", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return *status;
    }
    sim::Thread* thread = ctx.Scheduler().CreateThread("system", sim::ThreadKind::System);
    if (!thread) {
        return STATUS_UNSUCCESSFUL;
    }
    thread->SetName("system-" + std::to_string(thread->Id()));
    KTHREAD* kthread = sim::KernelThread(*thread);
    *ThreadHandle = ctx.Handles().Insert(thread);
    if (ClientId) {
        ClientId->UniqueProcess = nullptr;
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(thread->Id() * 4);
    }
    thread->Start([thread, kthread, StartRoutine, StartContext] {
        sim::Context& machine = thread->Machine();
        try {
            StartRoutine(StartContext);
        } catch (const sim::ThreadExit&) {
        }
        if (thread->Irql() != PASSIVE_LEVEL) {
            machine.Verifier().Report(sim::Rule::IrqlNotRestored, "a system thread ended at IRQL " +
                                                                      std::to_string(unsigned(thread->Irql())));
        }
        auto lock = machine.Scheduler().Lock();
        kthread->Header.SignalState = 1;
        kthread->Header.SignalCount++;
        machine.Scheduler().ReevaluateLocked();
    });
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus)
{
    sim::Thread& self = sim::RequireThread("PsTerminateSystemThread");
    if (self.Kind() != sim::ThreadKind::System) {
        self.Machine().Verifier().Fail(sim::Rule::InvalidParameter,
                                       "PsTerminateSystemThread called by '" + self.Name() + "', not a system thread");
    }
    throw sim::ThreadExit { ExitStatus };
}

PETHREAD PsGetCurrentThread() { return sim::KernelThread(sim::RequireThread("PsGetCurrentThread")); }

PKTHREAD KeGetCurrentThread() { return sim::KernelThread(sim::RequireThread("KeGetCurrentThread")); }

HANDLE PsGetCurrentThreadId() { return reinterpret_cast<HANDLE>(sim::RequireThread("PsGetCurrentThreadId").Id() * 4); }

namespace sim {
Thread* ThreadFromObject(PKTHREAD thread)
{
    Context& ctx = RequireContext("thread object");
    Object* object = ctx.Handles().FromBody(thread);
    return object && object->Type() == ObjectType::Thread ? static_cast<Thread*>(object) : nullptr;
}
}  // namespace sim

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority)
{
    sim::Context& ctx = sim::RequireContext("KeSetPriorityThread");
    sim::Thread* thread = sim::ThreadFromObject(Thread);
    if (!thread) {
        ctx.Verifier().Fail(sim::Rule::InvalidObject, "KeSetPriorityThread on something that is not a thread");
    }
    if (Priority < LOW_PRIORITY || Priority > HIGH_PRIORITY) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter,
                            "KeSetPriorityThread to priority " + std::to_string(Priority));
    }
    return thread->SetPriority(Priority);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread)
{
    sim::Thread* thread = sim::ThreadFromObject(Thread);
    return thread ? thread->Priority() : 0;
}
