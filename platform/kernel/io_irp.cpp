#include "kernel/io_irp.h"

#include "kernel/io_manager.h"
#include "kernel/ke_irql.h"
#include <cstring>

#include "kernel/ke_interlocked.h"
#include "kernel/ke_spinlock.h"
#include "kernel/object_name.h"
#include "kernel/ps_process.h"
#include "kernel/ps_thread.h"
#include "sim/context.h"
#include "sim/thread.h"

namespace {
sim::IoManager& Io(const char* service) { return sim::RequireContext(service).Service<sim::IoManager>(); }
}  // namespace

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    if (sim::RequireContext("IoAllocateIrp").Faults().ShouldFail("io.allocate_irp", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return nullptr;
    }
    return Io("IoAllocateIrp").AllocateIrp(StackSize, false);
}

void IoFreeIrp(PIRP Irp) { Io("IoFreeIrp").FreeIrp(Irp, "IoFreeIrp"); }

void IoReuseIrp(PIRP Irp, NTSTATUS Status)
{
    sim::IoManager& io = Io("IoReuseIrp");
    io.RequireLiveIrp(Irp, "IoReuseIrp");
    const CCHAR stackCount = Irp->StackCount;
    const USHORT size = Irp->Size;
    std::memset(static_cast<void*>(Irp), 0, size);
    Irp->Type = 6;
    Irp->Size = size;
    Irp->StackCount = stackCount;
    Irp->CurrentLocation = CCHAR(stackCount + 1);
    Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + stackCount;
    Irp->IoStatus.Status = Status;
}

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp)
{
    Io("IoGetCurrentIrpStackLocation").RequireLiveIrp(Irp, "IoGetCurrentIrpStackLocation");
    return Irp->Tail.Overlay.CurrentStackLocation;
}

PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp)
{
    sim::Context& ctx = sim::RequireContext("IoGetNextIrpStackLocation");
    ctx.Service<sim::IoManager>().RequireLiveIrp(Irp, "IoGetNextIrpStackLocation");
    if (Irp->CurrentLocation <= 1) {
        // The next location would lie before the IRP's first one, in the IRP itself.
        ctx.Verifier().Fail(sim::Rule::IrpMisuse, "IoGetNextIrpStackLocation with no stack location left (the IRP has " +
                                                      std::to_string(int(Irp->StackCount)) + ")");
    }
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}

void IoSkipCurrentIrpStackLocation(PIRP Irp)
{
    Io("IoSkipCurrentIrpStackLocation").RequireLiveIrp(Irp, "IoSkipCurrentIrpStackLocation");
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}

void IoSetNextIrpStackLocation(PIRP Irp)
{
    Io("IoSetNextIrpStackLocation").RequireLiveIrp(Irp, "IoSetNextIrpStackLocation");
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP Irp)
{
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}

void IoMarkIrpPending(PIRP Irp) { IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED; }

void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->Control = 0;
    if (InvokeOnSuccess) {
        next->Control |= SL_INVOKE_ON_SUCCESS;
    }
    if (InvokeOnError) {
        next->Control |= SL_INVOKE_ON_ERROR;
    }
    if (InvokeOnCancel) {
        next->Control |= SL_INVOKE_ON_CANCEL;
    }
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    sim::Context& ctx = sim::RequireContext("IoCallDriver");
    sim::IoManager& io = ctx.Service<sim::IoManager>();
    io.RequireLiveIrp(Irp, "IoCallDriver");
    if (!io.IsDevice(DeviceObject)) {
        ctx.Verifier().Fail(sim::Rule::InvalidObject, "IoCallDriver to something that is no live device object");
    }
    if (Irp->CurrentLocation <= 1) {
        ctx.Verifier().Fail(sim::Rule::IrpMisuse, "IoCallDriver with no stack location left for " +
                                                      sim::Narrow(io.DeviceName(DeviceObject)) +
                                                      " (its StackSize is too small for the stack)");
    }
    Irp->CurrentLocation--;
    PIO_STACK_LOCATION stack = --Irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = DeviceObject;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter,
                            "IoCallDriver with major function " + std::to_string(stack->MajorFunction));
    }
    return DeviceObject->DriverObject->MajorFunction[stack->MajorFunction](DeviceObject, Irp);
}

void IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    Io("IoCompleteRequest").CompleteRequest(Irp, PriorityBoost);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    Io("IoSetCancelRoutine").RequireLiveIrp(Irp, "IoSetCancelRoutine");
    return reinterpret_cast<PDRIVER_CANCEL>(__atomic_exchange_n(reinterpret_cast<void**>(&Irp->CancelRoutine),
                                                                reinterpret_cast<void*>(CancelRoutine),
                                                                __ATOMIC_ACQ_REL));
}

BOOLEAN IoCancelIrp(PIRP Irp)
{
    sim::IoManager& io = Io("IoCancelIrp");
    io.RequireLiveIrp(Irp, "IoCancelIrp");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    Irp->CancelIrql = irql;
    routine(Irp->Tail.Overlay.CurrentStackLocation->DeviceObject, Irp);  // releases the cancel lock
    return TRUE;
}

void IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(Io("IoAcquireCancelSpinLock").CancelLock(), Irql); }

void IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(Io("IoReleaseCancelSpinLock").CancelLock(), Irql); }

ULONG IoGetRequestorProcessId(PIRP Irp)
{
    const sim::Thread* sender = Irp != nullptr && Irp->Tail.Overlay.Thread != nullptr
                                    ? sim::ThreadFromObject(Irp->Tail.Overlay.Thread)
                                    : nullptr;
    return sender != nullptr ? sender->ProcessId() : 0;
}

BOOLEAN IoIs32bitProcess(PIRP Irp)
{
    sim::Context& ctx = sim::RequireContext("IoIs32bitProcess");
    const sim::Thread* self = sim::CurrentThread();
    const ULONG process = Irp != nullptr ? IoGetRequestorProcessId(Irp) : self != nullptr ? self->ProcessId() : 0;
    return process != 0 && InterlockedCompareExchange(&ctx.Service<sim::ProcessTokens>().Find(process)->wow64, 0, 0) != 0
               ? TRUE
               : FALSE;
}
