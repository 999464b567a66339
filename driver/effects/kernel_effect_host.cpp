#include "effects/kernel_effect_host.h"

#include <type_traits>

#include "kernel/wdm.h"

static_assert(std::is_same_v<EffectSpinLock, KSPIN_LOCK>, "effects keep their locks in the kernel's width");

void* KernelEffectHost::AllocateNonPaged(SIZE_T bytes, ULONG tag)
{
    return ExAllocatePoolWithTag(NonPagedPool, bytes, tag);
}

void KernelEffectHost::FreePool(void* block, ULONG tag)
{
    ExFreePoolWithTag(block, tag);
}

void KernelEffectHost::InitializeSpinLock(EffectSpinLock* lock)
{
    KeInitializeSpinLock(lock);
}

KIRQL KernelEffectHost::AcquireSpinLock(EffectSpinLock* lock)
{
    KIRQL oldIrql = PASSIVE_LEVEL;
    KeAcquireSpinLock(lock, &oldIrql);
    return oldIrql;
}

void KernelEffectHost::ReleaseSpinLock(EffectSpinLock* lock, KIRQL oldIrql)
{
    KeReleaseSpinLock(lock, oldIrql);
}

LONGLONG KernelEffectHost::QuerySystemTime()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}
