// Kind 3: the widget power policy. With power saving, the converters and the function group sleep while
// nothing uses them and the engine's digital output follows; the output pins follow the port flags of
// the jack policy and the master mute. The converters' streams reach the policy as deferred requests of
// the worker thread.
#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/deferred_widget_write.h"
#include "kernel/wdm.h"
#include "models/codec_model_kind3.h"
#include "models/deferred_converter_write.h"
#include "models/mutex_guard.h"

namespace qhda {
namespace {

using namespace kind3;

// Recomputes the power state of the whole codec from shared flags each time something changes,
// instead of tracking single transitions. ProcessDeferredRequest updates the converter idle flags
// and ApplyWidgetPower combines them with the pin flags, the volume record and the settings, all
// under m_modelLock. The function group is woken before any widget is written and put to sleep
// only after the last one.
constexpr ULONG kD0 = 1;
constexpr ULONG kD3 = 4;
constexpr ULONG kEngineDigitalEnable = 5;

}  // namespace

// The adapter is asked only when the battery bit alone decides; m_adapter must not be null then,
// which ApplyWidgetPower checks beforehand.
bool CodecModelKind3::PowerSaving(const SettingsSnapshot& settings) const
{
    return (settings.Flags3 & kFlags3PowerSaving) != 0 ||
           ((settings.Flags3 & kFlags3PowerSavingOnBattery) != 0 && m_adapter->OnBattery() != 0);
}

// The idle flag is stored first and the lock released, so the power pass already sees the new
// state before the stream id is written. The result is that of the stream write.
NTSTATUS CodecModelKind3::ProcessDeferredRequest(DeferredWidgetWrite* request)
{
    PAGED_CODE();
    if (request == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        MutexGuard guard(m_modelLock);
        (void)SetConverterIdle(kIdleNodes, m_converterIdle, *request);
    }
    ApplyWidgetPower();
    return WriteDeferredStreamId(m_functionGroup, *request);
}

void CodecModelKind3::ApplyWidgetPower()
{
    PAGED_CODE();
    if (m_adapter == nullptr || m_functionGroup == nullptr) {
        return;
    }
    MutexGuard guard(m_modelLock);
    SettingsSnapshot settings;
    (void)Settings(&settings);
    const ULONG flags3 = settings.Flags3;
    const bool p = PowerSaving(settings);
    const bool idle16 = m_converterIdle[kIdle16] != 0;
    const bool idle17 = m_converterIdle[kIdle17] != 0;
    const bool idle20 = m_converterIdle[kIdle20] != 0;
    const bool idle21 = m_converterIdle[kIdle21] != 0;
    const bool idle18 = m_converterIdle[kIdle18] != 0;
    // Makes converter 16 count as busy for port A and the function group; outputsIdle below still
    // uses the plain idle flag.
    const bool headphoneAwake = m_functionGroup->IsHeadphonePresent() != 0 &&
                                (settings.Flags4 & kFlags4HeadphoneKeepsAwake) != 0 && m_portADisabled == 0;
    const bool idleA = idle16 && !headphoneAwake;
    const bool outputsIdle = idle16 && idle17 && p;
    // Disabled pins stop both converters even without power saving; idleness does so only with it.
    // Pin 27 is not part of the test.
    const bool x = (m_portADisabled != 0 && m_portDDisabled != 0 && m_pin26Disabled != 0) || outputsIdle;
    // Each converter also sleeps on its own volume: entries {1, 1, 0, 1} with x false put 16 in D3
    // and leave 17 in D0.
    const bool off16 = (m_volumeAtMinimum[0] != 0 && m_volumeAtMinimum[1] != 0) || x;
    const bool off17 = (m_volumeAtMinimum[2] != 0 && m_volumeAtMinimum[3] != 0) || x;
    const bool all = idleA && idle17 && idle21 && idle20 && idle18 && p;
    if (!all) {
        (void)m_functionGroup->SetPowerState(kD0);
    }

    auto widget = [this](ULONG node) {
        CodecWidget* w = nullptr;
        return NT_SUCCESS(Widget(node, &w)) ? w : nullptr;
    };
    auto inputOnly = [](CodecWidget* w) { (void)w->SetPinControl(0, 0, 0, 1); };
    auto output = [](CodecWidget* w, ULONG headphone) { (void)w->SetPinControl(headphone, 1, 0, 0); };

    if (CodecWidget* portA = widget(kPortA)) {
        const bool sense = (flags3 & kFlags3HeadphoneSense) != 0;
        if (m_portADisabled != 0) {
            inputOnly(portA);
        } else if (m_portAEnabled != 0 && !idleA) {
            // Tests the settings bits and not p, so the option is also reset on mains power when
            // only the battery bit is set.
            if ((flags3 & (kFlags3PowerSaving | kFlags3PowerSavingOnBattery)) != 0 && sense) {
                (void)SetProcessingOption(kOptionHeadphoneSense, 0);
            }
            output(portA, 1);
        } else if (p) {
            // With the sense option the pin control is left as it stands; otherwise the idle pin
            // drops to input.
            if (sense) {
                (void)SetProcessingOption(kOptionHeadphoneSense, 1);
            } else {
                inputOnly(portA);
            }
        } else {
            output(portA, 1);
        }
    }
    struct OutputPin {
        ULONG node;
        bool off;
    };
    // Only the fixed pin also turns off when the outputs are idle; port D and the speaker follow
    // their flags alone.
    for (const OutputPin& pin : { OutputPin { kPortD, m_portDDisabled != 0 }, OutputPin { kSpeakerPin, m_pin26Disabled != 0 },
                                  OutputPin { kFixedPin, outputsIdle || m_pin27Disabled != 0 } }) {
        if (CodecWidget* w = widget(pin.node)) {
            pin.off ? inputOnly(w) : output(w, 0);
        }
    }
    // The input pins stay inputs: their pin control is written back as it is held.
    for (ULONG node : { ULONG(kPortB), ULONG(kPortC), ULONG(kInternalMic) }) {
        CodecWidget* w = widget(node);
        ULONG headphone = 0, out = 0, vref = 0, input = 0;
        // Vref and input are kept, while the headphone and output enables are cleared.
        if (w != nullptr && NT_SUCCESS(w->GetPinControl(&headphone, &out, &vref, &input))) {
            (void)w->SetPinControl(0, 0, vref, input);
        }
    }
    if (CodecWidget* w = widget(kRenderConverter)) {
        (void)w->SetPowerState(off16 ? kD3 : kD0);
    }
    if (CodecWidget* w = widget(kSecondConverter)) {
        (void)w->SetPowerState(off17 ? kD3 : kD0);
    }
    // The two capture converters sleep and wake together, so one busy converter keeps both in D0.
    const bool captureIdle = idle20 && idle21 && p;
    for (ULONG node : { ULONG(kMicConverter), ULONG(kAuxConverter) }) {
        if (CodecWidget* w = widget(node)) {
            (void)w->SetPowerState(captureIdle ? kD3 : kD0);
            if (captureIdle) {
                m_adapter->SilenceCaptureForSleep();
            }
        }
    }
    // The engine's digital output is switched off before the function group enters D3.
    if (all) {
        Notify(kEngineDigitalEnable, 0, 0, 0);
        (void)m_functionGroup->SetPowerState(kD3);
        m_adapter->SilenceCaptureForSleep();
    } else {
        Notify(kEngineDigitalEnable, 1, 0, 0);
    }
}

}  // namespace qhda
