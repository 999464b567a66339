#pragma once
// Per-thread IRQL. Raising and lowering follow the nesting rules the verifier checks: a raise never goes
// down, a lower never goes up, and a lower never goes below the level the matching raise started from.
#include "kernel/ke_types.h"

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace sim {
// PAGED_CODE(): the calling function may run only at or below APC_LEVEL.
void CheckPagedCode(const char* function);
// Fails the calling thread with Rule::IrqlTooHigh when its IRQL is above `maximum`.
void RequireIrqlAtMost(KIRQL maximum, const char* service);
}  // namespace sim

#define PAGED_CODE() ::sim::CheckPagedCode(__func__)
