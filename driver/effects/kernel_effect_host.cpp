/*
 * Passes the effects' memory, lock and clock calls straight to the kernel and wraps its work items
 * so that an effect can queue a plain routine. AllocateWorkItem pairs a kernel item with a small
 * record, QueueWorkItem fills the record and queues the item, and RunEffectWork later calls the
 * stored routine on a system worker thread. FreeWorkItem releases both parts.
 */
#include "effects/kernel_effect_host.h"

#include <type_traits>

#include "kernel/io_workitem.h"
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

namespace {

constexpr ULONG kWorkItemTag = ULONG('A') | ULONG('z') << 8 | ULONG('W') << 16 | ULONG('i') << 24;   // "AzWi"

// The kernel's item with the effect's routine: the kernel calls the trampoline, which calls the routine.
struct EffectWorkItem {
    PIO_WORKITEM item;
    EffectWorkRoutine routine;
    void* context;
};

void RunEffectWork(PDEVICE_OBJECT, PVOID context)
{
    const EffectWorkItem* work = static_cast<const EffectWorkItem*>(context);
    // Nothing reads the record after this call, so the routine itself may free the work item.
    work->routine(work->context);
}

}  // namespace

void* KernelEffectHost::AllocateWorkItem(void* deviceObject)
{
    if (deviceObject == nullptr) {
        return nullptr;
    }
    auto* work = static_cast<EffectWorkItem*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(EffectWorkItem), kWorkItemTag));
    if (work == nullptr) {
        return nullptr;
    }
    work->item = IoAllocateWorkItem(static_cast<PDEVICE_OBJECT>(deviceObject));
    // A record without a kernel item cannot be queued, so it is given back and the caller sees
    // null for either failed allocation.
    if (work->item == nullptr) {
        ExFreePoolWithTag(work, kWorkItemTag);
        return nullptr;
    }
    work->routine = nullptr;
    work->context = nullptr;
    return work;
}

void KernelEffectHost::QueueWorkItem(void* item, EffectWorkRoutine routine, void* context)
{
    auto* work = static_cast<EffectWorkItem*>(item);
    // Both fields are set before queueing, because the worker can start before IoQueueWorkItem
    // returns.
    work->routine = routine;
    work->context = context;
    IoQueueWorkItem(work->item, &RunEffectWork, DelayedWorkQueue, work);
}

void KernelEffectHost::FreeWorkItem(void* item)
{
    auto* work = static_cast<EffectWorkItem*>(item);
    IoFreeWorkItem(work->item);
    ExFreePoolWithTag(work, kWorkItemTag);
}
