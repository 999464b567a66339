#include "codec/slot_queue.h"

#include <cstring>
#include <new>

#include "adapter/pool_tags.h"

namespace qhda {
namespace {

void InitListHead(LIST_ENTRY* head) { head->Flink = head->Blink = head; }

void UnlinkEntry(LIST_ENTRY* entry)
{
    entry->Blink->Flink = entry->Flink;
    entry->Flink->Blink = entry->Blink;
    entry->Flink = entry->Blink = nullptr;
}

void AppendEntry(LIST_ENTRY* head, LIST_ENTRY* entry)
{
    entry->Flink = head;
    entry->Blink = head->Blink;
    head->Blink->Flink = entry;
    head->Blink = entry;
}

// The head entry removed under the lock, or null when the list is empty.
LIST_ENTRY* InterlockedRemoveHead(LIST_ENTRY* head, PKSPIN_LOCK lock)
{
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(lock);
    LIST_ENTRY* first = head->Flink == head ? nullptr : head->Flink;
    if (first != nullptr) {
        UnlinkEntry(first);
    }
    KeReleaseSpinLock(lock, old);
    return first;
}

SlotEntry* EntryOf(LIST_ENTRY* links) { return reinterpret_cast<SlotEntry*>(links); }

constexpr SIZE_T SlotStride(ULONG payloadSize)
{
    return (sizeof(SlotEntry) + payloadSize + alignof(void*) - 1) & ~SIZE_T(alignof(void*) - 1);
}

}  // namespace

PVOID AllocateQueueMemory(SIZE_T size)
{
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, size, kTagQueue);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void FreePoolIfSet(PVOID block)
{
    if (block != nullptr) {
        ExFreePoolWithTag(block, kTagQueue);
    }
}

NTSTATUS SlotQueue::Init(ULONG mode, ULONG slotCount, ULONG payloadSize)
{
    InitListHead(&m_head);
    KeInitializeSpinLock(&m_lock);
    m_slotCount = 0;
    m_payloadSize = 0;
    m_slots = nullptr;
    if (mode != 1) {
        return STATUS_SUCCESS;
    }
    m_slots = static_cast<UCHAR*>(AllocateQueueMemory(SlotStride(payloadSize) * slotCount));
    if (m_slots == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_slotCount = slotCount;
    m_payloadSize = payloadSize;
    for (ULONG index = 0; index < slotCount; ++index) {
        SlotEntry* slot = SlotAt(index);
        slot->Origin = kSlotEntrySlot;
        slot->InUse = 0;
        slot->SlotIndex = index;
    }
    return STATUS_SUCCESS;
}

SlotEntry* SlotQueue::SlotAt(ULONG index) const
{
    return reinterpret_cast<SlotEntry*>(m_slots + SlotStride(m_payloadSize) * index);
}

SlotEntry* SlotQueue::TakeSlot()
{
    for (ULONG index = 0; m_slots != nullptr && index < m_slotCount; ++index) {
        SlotEntry* slot = SlotAt(index);
        if (slot->InUse == 0) {
            slot->InUse = 1;
            std::memset(slot->Payload(), 0, m_payloadSize);
            return slot;
        }
    }
    return nullptr;
}

void SlotQueue::Release(SlotEntry* entry)
{
    if (entry->Origin == kSlotEntryAllocated) {
        PVOID extra = nullptr;
        std::memcpy(&extra, entry->Payload(), sizeof(extra));
        FreePoolIfSet(extra);
        FreePoolIfSet(entry);
    } else if (entry->Origin == kSlotEntrySlot) {
        ReleaseSlot(entry);
    }
}

ULONG SlotQueue::Insert(SlotEntry* entry)
{
    if (entry == nullptr) {
        return kSlotNotQueued;
    }
    bool replaced = false;
    for (LIST_ENTRY* links = m_head.Flink; links != &m_head;) {
        LIST_ENTRY* next = links->Flink;
        if (EntryOf(links)->Key == entry->Key) {
            UnlinkEntry(links);
            Release(EntryOf(links));
            replaced = true;
        }
        links = next;
    }
    AppendEntry(&m_head, &entry->Links);
    return replaced ? kSlotInsertedReplaced : kSlotInsertedWake;
}

SlotEntry* SlotQueue::Find(ULONG key)
{
    for (LIST_ENTRY* links = m_head.Flink; links != &m_head; links = links->Flink) {
        if (EntryOf(links)->Key == key) {
            return EntryOf(links);
        }
    }
    return nullptr;
}

ULONG SlotQueue::Pop(SlotEntry** entry)
{
    if (entry == nullptr) {
        return kSlotNotQueued;
    }
    LIST_ENTRY* links = InterlockedRemoveHead(&m_head, &m_lock);
    *entry = links == nullptr ? nullptr : EntryOf(links);
    return links == nullptr ? kSlotNotQueued : kSlotPopped;
}

void SlotQueue::ReleaseSlot(SlotEntry* entry)
{
    if (m_slots != nullptr && entry != nullptr && entry->SlotIndex < m_slotCount) {
        SlotAt(entry->SlotIndex)->InUse = 0;
    }
}

ULONG SlotQueue::Count()
{
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_lock);
    ULONG count = 0;
    for (LIST_ENTRY* links = m_head.Flink; links != &m_head; links = links->Flink) {
        ++count;
    }
    KeReleaseSpinLock(&m_lock, old);
    return count;
}

ULONG SlotQueue::Flush()
{
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_lock);
    while (m_head.Flink != &m_head) {
        LIST_ENTRY* links = m_head.Flink;
        UnlinkEntry(links);
        Release(EntryOf(links));
    }
    KeReleaseSpinLock(&m_lock, old);
    return 0;
}

void SlotQueue::Destroy()
{
    (void)Flush();
    FreePoolIfSet(m_slots);
    m_slots = nullptr;
    m_slotCount = 0;
}

SlotQueue* CreateSlotQueue(ULONG mode, ULONG slotCount, ULONG payloadSize)
{
    void* block = AllocateQueueMemory(sizeof(SlotQueue));
    if (block == nullptr) {
        return nullptr;
    }
    auto* queue = ::new (block) SlotQueue();
    if (!NT_SUCCESS(queue->Init(mode, slotCount, payloadSize))) {
        FreePoolIfSet(queue);
        return nullptr;
    }
    return queue;
}

void DeleteSlotQueue(SlotQueue* queue)
{
    if (queue != nullptr) {
        queue->Destroy();
        FreePoolIfSet(queue);
    }
}

}  // namespace qhda
