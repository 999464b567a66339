// The adapter's worker thread: it runs, at PASSIVE_LEVEL, the widget writes that were asked for at
// DISPATCH_LEVEL. Entries still queued at teardown are not run.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "models/codec_model.h"
#include "codec/deferred_widget_write.h"
#include "codec/slot_queue.h"
#include "kernel/wdm.h"

namespace qhda {

NTSTATUS AudioAdapter::StartWorkerThread()
{
    PAGED_CODE();
    KeInitializeEvent(&m_workerEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&m_workerExited, NotificationEvent, FALSE);
    const NTSTATUS status = StartThread(&AudioAdapter::WorkerThreadMain, this, &m_workerStop, &m_workerEvent, nullptr,
                                        &m_workerExited, &m_workerThread);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_workerQueue = CreateSlotQueue(1, kWorkerQueueSlots, sizeof(DeferredWidgetWrite));
    return status;
}

VOID AudioAdapter::WorkerThreadMain(PVOID context)
{
    auto* adapter = static_cast<AudioAdapter*>(context);
    for (;;) {
        (void)KeWaitForSingleObject(&adapter->m_workerEvent, Executive, KernelMode, FALSE, nullptr);
        if (adapter->m_workerStop) {
            (void)KeSetEvent(&adapter->m_workerExited, IO_NO_INCREMENT, FALSE);
            PsTerminateSystemThread(STATUS_SUCCESS);
            return;
        }
        SlotQueue* queue = adapter->m_workerQueue;
        SlotEntry* entry = nullptr;
        while (queue != nullptr && queue->Pop(&entry) == kSlotPopped) {
            DeferredWidgetWrite write {};
            std::memcpy(&write, entry->Payload(), sizeof write);
            const KIRQL old = KeAcquireSpinLockRaiseToDpc(queue->Lock());
            queue->ReleaseSlot(entry);
            KeReleaseSpinLock(queue->Lock(), old);
            if (adapter->m_model != nullptr) {
                (void)adapter->m_model->ProcessDeferredRequest(&write);
            }
        }
    }
}

NTSTATUS AudioAdapter::QueueDeferredWidgetWrite(ULONG node, ULONG flag0, ULONG flag1, UCHAR value, PVOID data)
{
    SlotQueue* queue = m_workerQueue;
    if (queue == nullptr) {
        return STATUS_SUCCESS;  // no worker queue: the write is dropped, as for a full queue
    }
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(queue->Lock());
    if (SlotEntry* slot = queue->TakeSlot()) {
        slot->Key = node;
        const DeferredWidgetWrite write { node, (flag0 & 1) | (flag1 != 0 ? 2u : 0u) | ULONG(value) << 24, data };
        std::memcpy(slot->Payload(), &write, sizeof write);
        if (queue->Insert(slot) != kSlotNotQueued) {
            (void)KeSetEvent(&m_workerEvent, IO_NO_INCREMENT, FALSE);
        }
    }
    KeReleaseSpinLock(queue->Lock(), old);
    return STATUS_SUCCESS;
}

}  // namespace qhda
