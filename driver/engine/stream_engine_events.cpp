// How the engine answers the world outside its pass: events from the adapter, the jack code and the
// codec models, the digital output's status bits, the DRM rights of the mixed content, and its
// timer-resolution and bridge threads.
#include "adapter/audio_adapter.h"
#include "codec/codec_widget.h"
#include "adapter/settings_snapshot.h"
#include "effects/effect_module.h"
#include "models/codec_model.h"
#include "engine/dma_channel.h"
#include "endpoint/endpoint_pin.h"
#include "wave/wave_stream_private.h"
#include "engine/external_audio_bridge.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"

namespace qhda {
namespace {

constexpr ULONG kSpeakerNoiseReductionFeature = 0x10;       // AppsUpdates bit 4
constexpr ULONG kDigitalCategoryCode = 73;
constexpr ULONG kFineResolution = 25'000;                  // 2.5 ms in 100 ns
constexpr ULONG kUsbDevice = 1;
constexpr ULONG kUsbLatencyPeriods = 15;
// Used for every device choice other than kUsbDevice, not for one particular value.
constexpr ULONG kBluetoothLatencyPeriods = 12;

// Effect requests the events send.
constexpr ULONG kMicEchoCancel = 103;
constexpr ULONG kMicBoostStep = 121;
constexpr ULONG kMicVoiceMode = 118;
constexpr ULONG kMicJackEnabled = 119;
constexpr ULONG kSpeakerNoiseReduction = 104;
constexpr ULONG kVolumeLoadGain = 101;
constexpr ULONG kEqLoadProfile = 207;
constexpr ULONG kEqEchoCancel = 305;

// A missing module counts as success, so an event runs through its remaining steps whichever
// effects were created.
NTSTATUS Send(EffectModule* module, ULONG id, ULONG value, ULONG value2 = 0, PVOID data = nullptr)
{
    return module != nullptr ? module->Request(id, value, value2, data) : STATUS_SUCCESS;
}

// Loads the gains for one mode in two requests, with second value 0 and then 1. Both are needed
// for a complete change of mode.
void LoadVolumeGains(EffectModule* volume, ULONG mode)
{
    (void)Send(volume, kVolumeLoadGain, mode, 0);
    (void)Send(volume, kVolumeLoadGain, mode, 1);
}

}  // namespace

// Serialises events that arrive at PASSIVE_LEVEL. A kernel mutex may be taken again by the thread
// that owns it, so an event raised from inside another one does not deadlock.
NTSTATUS StreamEngine::HandleEvent(ULONG event, ULONG a, ULONG b, PVOID data)
{
    // A blocking wait is not allowed at DISPATCH_LEVEL, so an event at raised IRQL is dispatched
    // without the mutex.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return DispatchEvent(event, a, b, data);
    }
    KeWaitForSingleObject(&m_requestMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = DispatchEvent(event, a, b, data);
    KeReleaseMutex(&m_requestMutex, FALSE);
    return status;
}

// The meaning of a, b and data depends on the event number. Results of effect requests and routing
// are dropped; only event 3 passes on the status of the operation it runs.
NTSTATUS StreamEngine::DispatchEvent(ULONG event, ULONG a, ULONG b, PVOID data)
{
    SettingsSnapshot settings {};
    const BOOLEAN settingsRead = NT_SUCCESS(ReadSettings(&settings));
    EffectModule* mic = m_modules[ULONG(ModuleSlot::MicEnhance)];
    switch (event) {
    case 1: {
        EffectModule* speaker = m_modules[ULONG(ModuleSlot::SpeakerEnhance)];
        EffectModule* volume = m_modules[ULONG(ModuleSlot::Volume)];
        // Only the value 1 switches on; any other value takes the off branch.
        if (a == 1) {
            if (mic != nullptr) {
                (void)mic->SetEnabled(1);
            }
            (void)Send(mic, kMicVoiceMode, 1);
            // Without readable settings the speaker's noise reduction stays as it was. With
            // FeatureWord 0x30, for example, the test against 0x10 sends 1; with 0x20 it sends 0.
            if (settingsRead) {
                (void)Send(speaker, kSpeakerNoiseReduction, (settings.FeatureWord & kSpeakerNoiseReductionFeature) ? 1 : 0);
            }
            LoadVolumeGains(volume, 4);
        } else {
            if (mic != nullptr) {
                (void)mic->SetEnabled(0);
            }
            (void)Send(mic, kMicVoiceMode, 0);
            (void)Send(speaker, kSpeakerNoiseReduction, 0);
            // The mode restored depends on b: b == 1 loads mode 3, anything else mode 1.
            LoadVolumeGains(volume, b == 1 ? 3 : 1);
        }
        return STATUS_SUCCESS;
    }
    case 2:
        // One of the two enables that the digital output needs together; the other is set by event
        // 5. The routing is written again here even when the value has not changed.
        m_enableA = a != 0 ? 1 : 0;
        (void)ApplyOutputRouting();
        return STATUS_SUCCESS;
    case 3: {
        if (a == 0 || m_capture.channel == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // The monitor inputs take part only when the path is enabled and the caller asks for it
        // through b.
        const BOOLEAN monitor = m_monitorEnabled != 0 && b != 0;
        if (monitor) {
            (void)SelectMonitorConverters(0);
        }
        // Runs after the monitor inputs have chosen their converters. Its status alone is
        // returned, whatever the monitor selection gave.
        const NTSTATUS status = m_capture.channel->SelectConverter();
        // The restart is noted even when the capture channel failed to select, because the monitor
        // converters were already touched above.
        if (monitor) {
            NoteMonitorRestart();
        }
        return status;
    }
    case 4:
        (void)Send(mic, kMicBoostStep, a, b, data);
        return STATUS_SUCCESS;
    case 5:
        // The stored enable is 0 or 1, so a repeated event with the same value leaves the widgets
        // alone.
        if (a != m_enableB) {
            m_enableB = a != 0 ? 1 : 0;
            (void)ApplyOutputRouting();
        }
        return STATUS_SUCCESS;
    case 6: {
        (void)Send(m_modules[ULONG(ModuleSlot::ProfileEq)], kEqLoadProfile, settings.OVEQProfile, a == 1 ? 1 : 0);
        // The echo cancel requests run opposite to a: a == 1 loads the profile with 1 and sends 0
        // to both modules, any other value loads it with 0 and sends 1.
        if (m_echoCancel != 0) {
            (void)Send(mic, kMicEchoCancel, a == 1 ? 0 : 1);
            (void)Send(m_modules[ULONG(ModuleSlot::JackEq)], kEqEchoCancel, a == 1 ? 0 : 1);
        }
        return STATUS_SUCCESS;
    }
    case 7:
        (void)Send(mic, kMicJackEnabled, a == 1 ? 1 : 0);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// Derives the widget bits from the engine's flags without changing anything. ApplyOutputRouting
// calls it under m_routingLock.
void StreamEngine::ComputeRouting(ULONG* digEn, ULONG* copyAsserted, ULONG* nonAudio, ULONG* generation) const
{
    EffectModule* converter = m_modules[ULONG(ModuleSlot::RateConverter)];
    // The content's rights and the pass-through flag count only while the rate converter is
    // enabled. Otherwise copyAsserted is 1 and nonAudio follows m_exclusive.
    if (converter != nullptr && converter->IsEnabled() == 1) {
        *digEn = m_enableA && !m_digitalOutputDisable && m_enableB ? 1 : 0;
        *copyAsserted = m_copyProtect;
        *nonAudio = m_passThrough;
    } else {
        *digEn = m_enableA && m_enableB ? 1 : 0;
        *copyAsserted = 1;
        *nonAudio = m_exclusive;
    }
    *generation = m_pathMode == 2 ? 1 : 0;
    // These path modes override the rights. With m_pathMode 2, the converter enabled and
    // m_copyProtect 0, copyAsserted still ends as 1 and generation as 1; mode 1 gives generation
    // 0.
    if (m_pathMode == 1 || m_pathMode == 2) {
        *copyAsserted = 1;
    }
}

// Writes the current flags to each widget of the pin. Whoever changes a flag that ComputeRouting
// reads must call this afterwards, since the widgets keep their old bits until then.
NTSTATUS StreamEngine::ApplyOutputRouting()
{
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* pin = static_cast<const EndpointPin*>(m_adapter->GetEndpointPin(0, 2));
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Held over both the computation and the writes, so two callers cannot interleave and leave
    // some widgets with one result and some with the other.
    SpinLockGuard guard(&m_routingLock);
    ULONG digEn = 0;
    ULONG copyAsserted = 0;
    ULONG nonAudio = 0;
    ULONG generation = 0;
    ComputeRouting(&digEn, &copyAsserted, &nonAudio, &generation);
    for (ULONG index = 0; index < pin->widgetCount; ++index) {
        // Slots of the pin's widget table may be empty and are skipped.
        if (CodecWidget* widget = pin->widgets[index]) {
            (void)widget->SetDigitalControl(digEn, copyAsserted, nonAudio);
            (void)widget->SetDigitalCategory(generation, kDigitalCategoryCode);
        }
    }
    return STATUS_SUCCESS;
}

// Copy-protected content powers the auxiliary widget down; called with no engine lock held.
void StreamEngine::PowerAuxWidget(BOOLEAN copyProtect)
{
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return;
    }
    if (copyProtect) {
        model->PowerDownAuxWidget();
    } else {
        model->PowerUpAuxWidget();
    }
}

// Takes the rights from one record; null clears both flags. The lock order is m_modeLock, then
// m_slotLock, which is released before ApplyOutputRouting takes m_routingLock.
NTSTATUS StreamEngine::SetStreamModeFlags(const StreamRights* rights)
{
    BOOLEAN copyProtect = FALSE;
    {
        SpinLockGuard mode(&m_modeLock);
        {
            SpinLockGuard slot(&m_slotLock);
            m_digitalOutputDisable = rights != nullptr && rights->DigitalOutputDisable != 0 ? 1 : 0;
            m_copyProtect = rights != nullptr && rights->CopyProtect != 0 ? 1 : 0;
            // Copied while the slot lock is held, because the aux widget is powered only after the
            // locks are released.
            copyProtect = m_copyProtect;
        }
        (void)ApplyOutputRouting();
    }
    PowerAuxWidget(copyProtect);
    return STATUS_SUCCESS;
}

// Rebuilds both flags from the render slots below kCaptureSlot, using the same lock order as
// SetStreamModeFlags.
NTSTATUS StreamEngine::RescanStreamModeFlags()
{
    BOOLEAN copyProtect = FALSE;
    {
        SpinLockGuard mode(&m_modeLock);
        {
            SpinLockGuard slot(&m_slotLock);
            UCHAR protect = 0;
            UCHAR disable = 0;
            for (ULONG id = 0; id < kCaptureSlot; ++id) {
                // Only occupied slots in state 3 contribute; when there are none, both flags end
                // as 0.
                if (m_slotStream[id] == nullptr || m_slotState[id] != 3) {
                    continue;
                }
                if (const StreamRights* record = m_slotStream[id]->GetModeRecord()) {
                    // The strictest stream decides for the mix. If one stream has only CopyProtect
                    // at 1 and another only DigitalOutputDisable, both flags become 1.
                    protect |= record->CopyProtect == 1 ? 1 : 0;
                    disable |= record->DigitalOutputDisable == 1 ? 1 : 0;
                }
            }
            m_copyProtect = protect;
            m_digitalOutputDisable = disable;
            copyProtect = protect;
        }
        (void)ApplyOutputRouting();
    }
    PowerAuxWidget(copyProtect);
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::GetStatusRecord(EngineStatus* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    out->Mode = m_pathMode == 2 ? 2 : 0;
    out->Active = m_pathMode == 1 || m_pathMode == 2 ? 1 : 0;
    out->Fixed = kDigitalCategoryCode;
    // Formed from the same three flags as digEn in ComputeRouting's branch for an enabled rate
    // converter.
    out->OutputFlag = m_enableA && !m_digitalOutputDisable && m_enableB ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::GetOption(PULONG out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = m_renderFormatTag;
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::SetOption(ULONG value)
{
    m_renderFormatTag = value;
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::SetOption2(ULONG value)
{
    // Only stored here; the widgets receive it as nonAudio at the next ApplyOutputRouting,
    // provided the rate converter is enabled then.
    m_passThrough = value;
    return STATUS_SUCCESS;
}

LONG StreamEngine::IsCaptureActive() { return m_captureRunning; }
LONG StreamEngine::IsRenderActive() { return m_analogRunning; }
LONG StreamEngine::IsSecondRenderActive() { return m_digitalRunning; }

// Changes the resolution on its own thread, so a requester only has to store the wanted value and
// set the wake event. Several wakes may merge into one; the latest value wins.
VOID StreamEngine::TimerResolutionThread(PVOID context)
{
    auto* engine = static_cast<StreamEngine*>(context);
    EngineThread& self = engine->m_resolution;
    for (;;) {
        (void)KeWaitForSingleObject(&self.wake, Executive, KernelMode, FALSE, nullptr);
        const LONG requested = InterlockedCompareExchange(&self.requested, 0, 0);
        // Acts only on a change, which keeps the calls paired: each ExSetTimerResolution with TRUE
        // needs one with FALSE. Requests 1, 1, 0 handled in turn set 2.5 ms once and release it
        // once.
        if (InterlockedExchange(&self.applied, requested) != requested) {
            (void)ExSetTimerResolution(requested == 1 ? kFineResolution : 0, requested == 1 ? TRUE : FALSE);
        }
        // Tested after the request is applied, so a release stored together with exit still takes
        // effect before the thread ends.
        if (InterlockedCompareExchange(&self.exit, 0, 0) != 0) {
            (void)KeSetEvent(&self.exited, IO_NO_INCREMENT, FALSE);
            PsTerminateSystemThread(STATUS_SUCCESS);
            return;
        }
    }
}

// The mix is the bridge's from this request on: until the thread has opened it, or found it cannot, the
// mix-down plays silence rather than the stream on the codec.
void StreamEngine::RequestBridgeOpen()
{
    // Set before the wake, because the thread clears the hold when an open fails; setting it
    // afterwards could leave the mix held with no open under way.
    InterlockedExchange(&m_bridgeHeld, 1);
    InterlockedExchange(&m_bridgeThread.requested, 1);
    (void)KeSetEvent(&m_bridgeThread.wake, IO_NO_INCREMENT, FALSE);
}

// With redirection off at a device start or stop the mix is the codec's again. A switch on in the same
// moment sets the on flag before it holds the mix, so a hold taken away from it here is put back.
void StreamEngine::ReleaseBridgeHold()
{
    if (ReadShared(m_bridgeOn) == 0) {
        InterlockedExchange(&m_bridgeHeld, 0);
        // Reads the flag a second time to catch a switch on between the first test and the
        // clearing of the hold.
        if (ReadShared(m_bridgeOn) != 0) {
            InterlockedExchange(&m_bridgeHeld, 1);
        }
    }
}

VOID StreamEngine::BridgeThread(PVOID context)
{
    auto* engine = static_cast<StreamEngine*>(context);
    EngineThread& self = engine->m_bridgeThread;
    for (;;) {
        (void)KeWaitForSingleObject(&self.wake, Executive, KernelMode, FALSE, nullptr);
        const LONG requested = InterlockedCompareExchange(&self.requested, 0, 0);
        ExternalAudioBridge* bridge = engine->m_bridge;
        // Opens or closes only when the request differs from the last one applied, so repeated
        // wakes do not open the bridge twice.
        if (InterlockedExchange(&self.applied, requested) != requested && bridge != nullptr) {
            if (requested == 1) {
                // While the open runs the mix-down plays silence; without a stream or a device the codec
                // plays on, and the next device start asks again.
                InterlockedExchange(&engine->m_bridgeOpenPending, 1);
                bool opened = false;
                // Separates an open that failed from one that was never attempted; only the former
                // gives the mix back to the codec.
                bool tried = false;
                if (InterlockedCompareExchange(&engine->m_totalRunning, 0, 0) > 0) {
                    const ULONG periods = bridge->DeviceChoice() == kUsbDevice ? kUsbLatencyPeriods : kBluetoothLatencyPeriods;
                    opened = bridge->Open(1, periods) != 0;
                    tried = true;
                }
                if (opened) {
                    InterlockedExchange(&engine->m_bridgeActive, 1);
                } else {
                    // Without a device the codec plays. Without a stream the mix stays the bridge's: a
                    // stream starting meanwhile has asked again, and its first passes must not reach the
                    // codec before this thread comes round to open it.
                    if (tried) {
                        InterlockedExchange(&engine->m_bridgeHeld, 0);
                    }
                    // Forgets the failed request so that the next wake tries again: requested
                    // stays 1, applied is 0 and they differ. A request for 0 instead finds nothing
                    // to close.
                    InterlockedExchange(&self.applied, 0);
                }
                // Cleared only after m_bridgeActive is set, so a successful open leaves no moment
                // with both flags down.
                InterlockedExchange(&engine->m_bridgeOpenPending, 0);
            } else {
                InterlockedExchange(&engine->m_bridgeOpenPending, 0);
                // The flag goes down before the flush and the flush comes before Close; in another
                // order a pass could enter the bridge while it is being closed.
                InterlockedExchange(&engine->m_bridgeActive, 0);
                // A pass on another processor may still be inside Render or Capture.
                KeFlushQueuedDpcs();
                bridge->Close();
            }
        }
        if (InterlockedCompareExchange(&self.exit, 0, 0) != 0) {
            (void)KeSetEvent(&self.exited, IO_NO_INCREMENT, FALSE);
            PsTerminateSystemThread(STATUS_SUCCESS);
            return;
        }
    }
}

}  // namespace qhda
