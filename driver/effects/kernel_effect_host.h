#pragma once
// EffectHost on the kernel's own services: non-paged pool with the caller's tag, the kernel's spin
// locks and its system time. Holds no state; the driver keeps one for all its effects.
#include "effects/effect_host.h"

class KernelEffectHost final : public EffectHost {
public:
    void* AllocateNonPaged(SIZE_T bytes, ULONG tag) override;
    void FreePool(void* block, ULONG tag) override;
    void InitializeSpinLock(EffectSpinLock* lock) override;
    KIRQL AcquireSpinLock(EffectSpinLock* lock) override;
    void ReleaseSpinLock(EffectSpinLock* lock, KIRQL oldIrql) override;
    LONGLONG QuerySystemTime() override;
    // The kernel's work items of the device object, on the delayed work queue.
    void* AllocateWorkItem(void* deviceObject) override;
    void QueueWorkItem(void* item, EffectWorkRoutine routine, void* context) override;
    void FreeWorkItem(void* item) override;
};
