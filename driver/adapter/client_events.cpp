// The client notification events, the jack thread's wake-ups, the client release on close and the
// query-remove handshake.
#include "adapter/audio_adapter.h"

#include <utility>

#include "adapter/driver_entry.h"
#include "codec/codec_function_group.h"
#include "protocol_records.h"

namespace qhda {
namespace {
constexpr ULONG kFlagsQueryRemoveHandshake = 1u << 6;
constexpr ULONG kFlagsJackEvents = 1u << 2;
constexpr LONGLONG kClientCloseTimeout = -50'000'000;     // 5 s, relative, 100 ns units
constexpr LONGLONG kClientFinishPause = -5'000'000;       // 0.5 s
}  // namespace

NTSTATUS AudioAdapter::SignalNotificationEvent()
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    const bool registered = m_notificationEvent != nullptr;
    if (registered) {
        KeSetEvent(m_notificationEvent, 1, FALSE);
    }
    KeReleaseSpinLock(&m_lock, irql);
    return registered ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS AudioAdapter::SignalPanelEvent()
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    const bool registered = m_modeChangeEvent != nullptr;
    if (registered) {
        KeSetEvent(m_modeChangeEvent, 1, FALSE);
    }
    KeReleaseSpinLock(&m_lock, irql);
    return registered ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS AudioAdapter::WakeJackThread()
{
    KeSetEvent(&m_jackWakeEvent, 0, FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::SignalJackQueueEvent()
{
    KeSetEvent(&m_jackQueueEvent, 0, FALSE);
    return STATUS_SUCCESS;
}

void AudioAdapter::RegisterClientEvent(PKEVENT event, ClientOwner owner)
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    PKEVENT previous = m_notificationEvent;
    StoreRelaxed(m_notificationEvent, event);
    m_notificationOwner = owner;
    KeReleaseSpinLock(&m_lock, irql);
    if (previous != nullptr) {
        ObDereferenceObject(previous);
    }
}

void AudioAdapter::RegisterModeEvent(PKEVENT event)
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    PKEVENT previous = m_modeChangeEvent;
    m_modeChangeEvent = event;
    KeReleaseSpinLock(&m_lock, irql);
    if (previous != nullptr) {
        ObDereferenceObject(previous);
    }
}

NTSTATUS AudioAdapter::QueryAudioEvent(PULONG code, BOOLEAN signalQueue)
{
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (m_deviceRemoving != 0) {
        *code = AUDIO_EVENT_DEVICE_REMOVING;
    } else if ((m_settings.Flags & kFlagsJackEvents) != 0 && m_functionGroup != nullptr) {
        ULONG word = 0;
        status = m_functionGroup->GetJackPresenceBitmap(&word);
        *code = word & 0xFF;
    } else {
        *code = 0;
    }
    if (signalQueue) {
        (void)SignalJackQueueEvent();
    }
    KeReleaseSpinLock(&m_lock, irql);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void AudioAdapter::ReleaseClient(ClientOwner owner)
{
    PAGED_CODE();
    PKEVENT released = nullptr;
    PKEVENT modeChange = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    const bool owned = m_notificationOwner == owner;
    if (owned) {
        released = m_notificationEvent;
        StoreRelaxed(m_notificationEvent, PKEVENT(nullptr));
    }
    KeReleaseSpinLock(&m_lock, irql);
    if (released != nullptr) {
        ObDereferenceObject(released);
    }
    if (owned) {
        KeSetEvent(&m_clientClosedEvent, 0, FALSE);
    }
    if (owner == ClientOwner::Orvenza) {
        KeAcquireSpinLock(&m_lock, &irql);
        modeChange = m_modeChangeEvent;
        m_modeChangeEvent = nullptr;
        KeReleaseSpinLock(&m_lock, irql);
        if (modeChange != nullptr) {
            ObDereferenceObject(modeChange);
        }
    }
}

void AudioAdapter::ReleaseClientEvents()
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    PKEVENT notification = m_notificationEvent;
    StoreRelaxed(m_notificationEvent, PKEVENT(nullptr));
    PKEVENT modeChange = std::exchange(m_modeChangeEvent, nullptr);
    m_notificationOwner = ClientOwner::None;
    KeReleaseSpinLock(&m_lock, irql);
    for (PKEVENT event : { notification, modeChange }) {
        if (event != nullptr) {
            ObDereferenceObject(event);
        }
    }
}

NTSTATUS AudioAdapter::OnQueryRemove()
{
    PAGED_CODE();
    if ((m_settings.Flags & kFlagsQueryRemoveHandshake) == 0) {
        return STATUS_SUCCESS;
    }
    m_deviceRemoving = 1;
    // A close of an earlier client must not end this wait: only a close after the signal counts.
    KeClearEvent(&m_clientClosedEvent);
    NTSTATUS status = SignalNotificationEvent();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = kClientCloseTimeout;
    status = KeWaitForSingleObject(&m_clientClosedEvent, Executive, KernelMode, FALSE, &timeout);
    if (status == STATUS_TIMEOUT) {
        return STATUS_TIMEOUT;
    }
    LARGE_INTEGER pause;
    pause.QuadPart = kClientFinishPause;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    return status;
}

void ReleasePelorinClient(AudioAdapter* adapter) { adapter->ReleaseClient(ClientOwner::Pelorin); }

void ReleaseOrvenzaClient(AudioAdapter* adapter) { adapter->ReleaseClient(ClientOwner::Orvenza); }

}  // namespace qhda
