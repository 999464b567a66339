#pragma once
// What an effect needs of the kernel: tagged non-paged pool, spin locks and the system time. The driver
// forwards these to the kernel services; tests count and fault them.
#include "base/ntstatus.h"
#include "base/types.h"

// Storage of a spin lock, as wide as the kernel's.
using EffectSpinLock = ULONG_PTR;
using EffectWorkRoutine = void (*)(void* context);

class EffectHost {
public:
    // Non-paged, at least 16-byte aligned, contents undefined; null when the pool is exhausted.
    virtual void* AllocateNonPaged(SIZE_T bytes, ULONG tag) = 0;
    virtual void FreePool(void* block, ULONG tag) = 0;
    virtual void InitializeSpinLock(EffectSpinLock* lock) = 0;
    // Raises to DISPATCH_LEVEL; returns the IRQL to give back to ReleaseSpinLock.
    virtual KIRQL AcquireSpinLock(EffectSpinLock* lock) = 0;
    virtual void ReleaseSpinLock(EffectSpinLock* lock, KIRQL oldIrql) = 0;
    // 100-ns units since 1601.
    virtual LONGLONG QuerySystemTime() = 0;

    // Work items of a device object (the adapter's opaque handle): the routine runs later at PASSIVE_LEVEL
    // on a system worker thread. A host without them allocates none. Queue at DISPATCH_LEVEL or below;
    // an item queued once runs once; free it only when it is not queued.
    virtual void* AllocateWorkItem(void* /*deviceObject*/) { return nullptr; }
    virtual void QueueWorkItem(void* /*item*/, EffectWorkRoutine /*routine*/, void* /*context*/) {}
    virtual void FreeWorkItem(void* /*item*/) {}

protected:
    ~EffectHost() = default;
};

// Holds a spin lock for a scope; a null lock is not taken.
class EffectLockGuard {
public:
    EffectLockGuard(EffectHost& host, EffectSpinLock* lock) : m_host(host), m_lock(lock)
    {
        if (m_lock != nullptr) {
            m_oldIrql = m_host.AcquireSpinLock(m_lock);
        }
    }
    ~EffectLockGuard()
    {
        if (m_lock != nullptr) {
            m_host.ReleaseSpinLock(m_lock, m_oldIrql);
        }
    }
    EffectLockGuard(const EffectLockGuard&) = delete;
    EffectLockGuard& operator=(const EffectLockGuard&) = delete;

private:
    EffectHost& m_host;
    EffectSpinLock* m_lock;
    KIRQL m_oldIrql = 0;
};
