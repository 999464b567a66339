#include "kernel/ex_pool.h"

#include <string>

#include "kernel/pool.h"
#include "sim/context.h"

namespace {
constexpr ULONG kUntaggedTag = PoolTag("None");
}

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    sim::Thread& self = sim::RequireThread("ExAllocatePoolWithTag");
    sim::Context& ctx = self.Machine();
    if ((PoolType & 1) && self.Irql() > APC_LEVEL) {
        ctx.Verifier().Fail(sim::Rule::PagedPoolAtRaisedIrql, "paged pool allocated at IRQL " +
                                                                  std::to_string(unsigned(self.Irql())) +
                                                                  " (tag '" + sim::TagName(Tag) + "')");
    }
    if (self.Irql() > DISPATCH_LEVEL) {
        ctx.Verifier().Fail(sim::Rule::IrqlTooHigh, "pool allocated at IRQL " + std::to_string(unsigned(self.Irql())));
    }
    return ctx.Service<sim::Pool>().Allocate(PoolType, NumberOfBytes, Tag);
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, kUntaggedTag);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    sim::Thread& self = sim::RequireThread("ExFreePoolWithTag");
    if (self.Irql() > DISPATCH_LEVEL) {
        self.Machine().Verifier().Fail(sim::Rule::IrqlTooHigh, "pool freed at IRQL " + std::to_string(unsigned(self.Irql())));
    }
    self.Machine().Service<sim::Pool>().Free(P, &Tag, "ExFreePoolWithTag");
}

void ExFreePool(PVOID P)
{
    sim::Thread& self = sim::RequireThread("ExFreePool");
    if (self.Irql() > DISPATCH_LEVEL) {
        self.Machine().Verifier().Fail(sim::Rule::IrqlTooHigh, "pool freed at IRQL " + std::to_string(unsigned(self.Irql())));
    }
    self.Machine().Service<sim::Pool>().Free(P, nullptr, "ExFreePool");
}
