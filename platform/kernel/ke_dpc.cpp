#include "kernel/ke_dpc.h"

#include <string>

#include "kernel/dpc_engine.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

constexpr UCHAR kDpcObjectType = 19;

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    sim::Context& ctx = sim::RequireContext("KeInitializeDpc");
    auto lock = ctx.Scheduler().Lock();
    *Dpc = {};
    Dpc->Type = kDpcObjectType;
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    sim::Thread& self = sim::RequireThread("KeInsertQueueDpc");
    sim::Context& ctx = self.Machine();
    auto& engine = ctx.Service<sim::DpcEngine>();
    auto lock = ctx.Scheduler().Lock();
    if (Dpc->Type != kDpcObjectType || !Dpc->DeferredRoutine) {
        lock.unlock();
        ctx.Verifier().Fail(sim::Rule::InvalidObject, "KeInsertQueueDpc on a DPC that was never initialised");
    }
    return engine.InsertLocked(Dpc, SystemArgument1, SystemArgument2, self.Processor()) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc)
{
    sim::Context& ctx = sim::RequireContext("KeRemoveQueueDpc");
    auto& engine = ctx.Service<sim::DpcEngine>();
    auto lock = ctx.Scheduler().Lock();
    return engine.RemoveLocked(Dpc) ? TRUE : FALSE;
}

void KeSetTargetProcessorDpc(PRKDPC Dpc, CCHAR Number)
{
    sim::Context& ctx = sim::RequireContext("KeSetTargetProcessorDpc");
    if (Number < 0 || ULONG(Number) >= ctx.Scheduler().ProcessorCount()) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter,
                            "KeSetTargetProcessorDpc to processor " + std::to_string(int(Number)) + " of " +
                                std::to_string(ctx.Scheduler().ProcessorCount()));
    }
    auto lock = ctx.Scheduler().Lock();
    Dpc->Number = USHORT(Number);
    Dpc->TargetSet = 1;
}

void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance)
{
    sim::Context& ctx = sim::RequireContext("KeSetImportanceDpc");
    auto lock = ctx.Scheduler().Lock();
    Dpc->Importance = UCHAR(Importance);
}

void KeFlushQueuedDpcs()
{
    sim::Thread& self = sim::RequireThread("KeFlushQueuedDpcs");
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
    self.Machine().Service<sim::DpcEngine>().Flush(self);
}

ULONG KeGetCurrentProcessorNumber() { return sim::RequireThread("KeGetCurrentProcessorNumber").Processor(); }

ULONG KeQueryActiveProcessorCount(PKAFFINITY ActiveProcessors)
{
    ULONG count = sim::RequireContext("KeQueryActiveProcessorCount").Scheduler().ProcessorCount();
    if (ActiveProcessors) {
        *ActiveProcessors = count >= 64 ? ~KAFFINITY(0) : (KAFFINITY(1) << count) - 1;
    }
    return count;
}
