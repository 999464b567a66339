#pragma once
// Spin locks with real mutual exclusion across host threads. Acquiring raises to DISPATCH_LEVEL; the lock
// word holds the owner's KTHREAD (bit 0: a thread sleeps on the lock). A thread that cannot get the lock
// soon sleeps in the scheduler, so a holder that stalls lets the clock move.
#include "kernel/ke_types.h"

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock);  // TRUE when the lock looks free
