// The jack thread and what feeds it: the unsolicited callback queues one entry per tag (a burst for one
// jack collapses into its latest), the thread turns each entry into a new jack state and tells the client.
#include "adapter/jack_thread.h"

#include <cstring>

#include "adapter/audio_adapter.h"
#include "adapter/driver_entry.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/slot_queue.h"
#include "models/codec_model.h"
#include "kernel/wdm.h"
#include "protocol_records.h"

namespace qhda {
namespace {

constexpr ULONG kFlagsJackEvents = 1u << 2;
constexpr ULONG kFlagsReArmByThread = 1u << 5;
constexpr ULONG kFlags4SignalWithoutEvents = 1u << 11;
constexpr ULONG kFlags5GpioSense = 1u << 17;

// A producer-allocated entry: the header and the (null) extra block pointer.
SlotEntry* NewJackEvent(ULONG tag)
{
    auto* entry = static_cast<SlotEntry*>(AllocateQueueMemory(sizeof(SlotEntry) + sizeof(PVOID)));
    if (entry != nullptr) {
        entry->Key = tag;
        entry->Origin = kSlotEntryAllocated;
    }
    return entry;
}

void FreeJackEvent(SlotEntry* entry)
{
    PVOID extra = nullptr;
    std::memcpy(&extra, entry->Payload(), sizeof extra);
    FreePoolIfSet(extra);
    FreePoolIfSet(entry);
}

void Wait(PKEVENT event)
{
    (void)KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace

VOID JackUnsolicitedCallback(HDAUDIO_CODEC_RESPONSE response, PVOID context)
{
    DeviceExtension* extension = ExtensionOf(static_cast<PDEVICE_OBJECT>(context));
    AudioAdapter* adapter = extension != nullptr ? extension->adapter : nullptr;
    if (adapter == nullptr) {
        return;
    }
    SlotEntry* entry = NewJackEvent(response.Response >> 26);
    if (entry == nullptr) {
        return;     // lost; the jack's next event brings its state up to date
    }
    switch (adapter->QueueJackEvent(entry)) {
    case kSlotNotQueued: FreeJackEvent(entry); break;
    case kSlotInsertedWake: (void)adapter->WakeJackThread(); break;
    default: break;
    }
}

ULONG AudioAdapter::QueueJackEvent(SlotEntry* entry)
{
    SlotQueue* queue = m_jackEventQueue;
    if (queue == nullptr || entry == nullptr) {
        return kSlotNotQueued;
    }
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(queue->Lock());
    const ULONG result = queue->Insert(entry);
    KeReleaseSpinLock(queue->Lock(), old);
    return result;
}

NTSTATUS AudioAdapter::PopJackEvent(SlotEntry** entry)
{
    if (m_jackEventQueue == nullptr || entry == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return m_jackEventQueue->Pop(entry) == kSlotPopped ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void AudioAdapter::LockJacks()
{
    (void)KeWaitForSingleObject(&m_jackMutex, Executive, KernelMode, FALSE, nullptr);
}

void AudioAdapter::UnlockJacks()
{
    (void)KeReleaseMutex(&m_jackMutex, FALSE);
}

NTSTATUS AudioAdapter::StartJackThread(PDEVICE_OBJECT device)
{
    PAGED_CODE();
    return StartThread(&AudioAdapter::JackThreadMain, device, &m_jackThreadStop, &m_jackWakeEvent, &m_jackQueueEvent,
                       &m_jackThreadExited, &m_jackThread);
}

VOID AudioAdapter::JackThreadMain(PVOID context)
{
    DeviceExtension* extension = ExtensionOf(static_cast<PDEVICE_OBJECT>(context));
    if (extension != nullptr && extension->adapter != nullptr) {
        extension->adapter->RunJackThread();
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void AudioAdapter::ReArmJacks()
{
    m_jackReArmPending = 0;
    if (m_functionGroup != nullptr) {
        for (ULONG i = 0; i < m_functionGroup->JackCount(); ++i) {
            const JackRecord& record = m_functionGroup->JackRecords()[i];
            CodecWidget* widget = nullptr;
            if (NT_SUCCESS(m_functionGroup->GetWidget(record.Pin, &widget)) && widget != nullptr) {
                (void)widget->SetUnsolicitedResponse(1, record.Tag);
            }
        }
    }
    SettingsSnapshot settings {};
    (void)GetSettings(&settings);
    if ((settings.Flags5 & kFlags5GpioSense) && m_model != nullptr) {
        m_model->EnableGpioSense(1);
        (void)m_model->RestoreGroupUnsolicitedTag();
        m_model->PollGpioSense(0, 0);
    }
}

void AudioAdapter::RunJackThread()
{
    for (;;) {
        Wait(&m_jackWakeEvent);
        if (m_jackThreadStop) {
            break;
        }
        SettingsSnapshot settings {};
        (void)GetSettings(&settings);
        if ((settings.Flags & kFlagsReArmByThread) && m_jackReArmPending != 0) {
            // The wake may have been an event's as well: the queue is drained after the re-arm.
            ReArmJacks();
        }
        for (;;) {
            Wait(&m_jackQueueEvent);
            if (m_jackThreadStop) {
                (void)KeSetEvent(&m_jackThreadExited, IO_NO_INCREMENT, FALSE);
                return;
            }
            SlotEntry* entry = nullptr;
            if (!NT_SUCCESS(PopJackEvent(&entry))) {
                (void)KeSetEvent(&m_jackQueueEvent, IO_NO_INCREMENT, FALSE);
                break;
            }
            (void)GetSettings(&settings);
            CodecFunctionGroup* group = m_functionGroup;
            LockJacks();
            const bool client = HasClientEvent() &&
                                ((settings.Flags & kFlagsJackEvents) || (settings.Flags4 & kFlags4SignalWithoutEvents));
            bool signal = false;
            if (group != nullptr && NT_SUCCESS(group->ProcessJackEvent(entry->Key)) && client) {
                (void)GetSettings(&settings);
                signal = m_model != nullptr && (settings.FeatureWord & feature::kJackPopupHidden) == 0 &&
                         NT_SUCCESS(group->CheckPendingEventCodes());
            }
            UnlockJacks();
            (void)KeSetEvent(&m_jackQueueEvent, IO_NO_INCREMENT, FALSE);
            if (signal) {
                UnderLock([&] {
                    if (m_notificationEvent != nullptr) {
                        (void)KeSetEvent(m_notificationEvent, 1, FALSE);
                    }
                });
            }
            FreeJackEvent(entry);
        }
    }
    (void)KeSetEvent(&m_jackThreadExited, IO_NO_INCREMENT, FALSE);
}

void AudioAdapter::DrainJackEvents()
{
    SlotEntry* entry = nullptr;
    while (NT_SUCCESS(PopJackEvent(&entry))) {
        FreeJackEvent(entry);
    }
}

}  // namespace qhda
