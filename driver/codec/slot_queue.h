#pragma once
// A small keyed queue under a spin lock: entries are preallocated slots of a fixed payload size or blocks
// the producer allocated itself. Inserting an entry removes every queued entry with the same key, so a
// burst for one target collapses into the latest one. Producers may run at DISPATCH_LEVEL; one consumer
// thread pops at PASSIVE_LEVEL. Nothing is allocated after Init.
#include "base/types.h"
#include "kernel/wdm.h"

namespace qhda {

enum : ULONG {
    kSlotEntryAllocated = 0,  // a block the producer allocated; its payload starts with an extra block pointer
    kSlotEntrySlot = 1,       // a preallocated slot
};

// Results of Insert and Pop.
enum : ULONG {
    kSlotPopped = 0,
    kSlotInsertedWake = 1,      // queued; the consumer must be woken
    kSlotInsertedReplaced = 2,  // queued; an entry for the key was already waiting
    kSlotNotQueued = 3,         // Insert: null entry, still the producer's; Pop: nothing queued
};

struct SlotEntry {
    LIST_ENTRY Links;
    ULONG Key;
    ULONG Origin;
    ULONG InUse;
    ULONG SlotIndex;
    // Payload bytes follow.
    UCHAR* Payload() { return reinterpret_cast<UCHAR*>(this + 1); }
};
static_assert(sizeof(SlotEntry) % alignof(void*) == 0);

class SlotQueue {
public:
    SlotQueue() = default;  // Init sets the queue up

    NTSTATUS Init(ULONG mode, ULONG slotCount, ULONG payloadSize);
    SlotEntry* TakeSlot();             // caller holds Lock()
    ULONG Insert(SlotEntry* entry);    // caller holds Lock()
    SlotEntry* Find(ULONG key);        // caller holds Lock(); the waiting entry of the key, or null
    ULONG Pop(SlotEntry** entry);      // takes the lock itself
    void ReleaseSlot(SlotEntry* entry);  // caller holds Lock()
    ULONG Count();
    ULONG Flush();
    void Destroy();

    PKSPIN_LOCK Lock() { return &m_lock; }
    ULONG SlotCount() const { return m_slotCount; }
    ULONG PayloadSize() const { return m_payloadSize; }

private:
    SlotEntry* SlotAt(ULONG index) const;
    void Release(SlotEntry* entry);

    LIST_ENTRY m_head {};
    KSPIN_LOCK m_lock = 0;
    ULONG m_slotCount = 0;
    ULONG m_payloadSize = 0;
    UCHAR* m_slots = nullptr;
};

// Zeroed non-paged blocks with the queue tag, for queue headers and producer-allocated entries.
PVOID AllocateQueueMemory(SIZE_T size);
void FreePoolIfSet(PVOID block);

// Allocates a queue header and initialises it; null when either fails (nothing is left allocated).
SlotQueue* CreateSlotQueue(ULONG mode, ULONG slotCount, ULONG payloadSize);
// Flushes and frees a queue made by CreateSlotQueue; null is allowed.
void DeleteSlotQueue(SlotQueue* queue);

}  // namespace qhda
