#pragma once
// DPCs. A DPC is queued at most once at a time: queueing it again before it runs does nothing and
// returns FALSE, so it runs once. It runs on its target processor (default: the caller's) at
// DISPATCH_LEVEL.
#include "kernel/ke_types.h"

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
void KeSetTargetProcessorDpc(PRKDPC Dpc, CCHAR Number);
void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);
void KeFlushQueuedDpcs();
ULONG KeGetCurrentProcessorNumber();
ULONG KeQueryActiveProcessorCount(PKAFFINITY ActiveProcessors);
