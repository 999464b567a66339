/*
 * Supplies the building blocks a codec model combines: mux selection, verb and amplifier writes,
 * mixer mute tracking and range answers. InitBasic has to run first, since WriteAmp, SendVerb and
 * SelectMuxOutput use the adapter without testing it. Amplifier requests go through the adapter in
 * WriteAmp but straight to the widget in CacheAndWriteAmp. The current input source and the
 * pending routing bits each have their own spin lock. Range queries start from an unset marker, so
 * a range nobody filled in ends as a failure.
 */
#include "models/codec_model_basic.h"

#include <algorithm>

#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "endpoint/audio_endpoint.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

using namespace basic;

constexpr ULONG kRangeStep = 0x18000;          // 1.5 dB in 1/65536 dB

}  // namespace

// jackPorts must not be empty, because its front entry supplies the first node id. That id and the
// entry count are narrowed to UCHAR, so both must stay below 256.
void CodecModelBasic::InitBasic(AudioAdapter* adapter, CodecFunctionGroup* group,
                                std::span<const JackPortEntry> jackPorts)
{
    // The node maps join when the endpoints are built.
    BindTables(adapter, group, jackPorts.data(), UCHAR(jackPorts.front().Node), UCHAR(jackPorts.size()), nullptr, 0,
               nullptr, 0);
    m_currentInputSource = 0;
    KeInitializeSpinLock(&m_inputSourceLock);
}

ULONG CodecModelBasic::CurrentInputSource()
{
    KIRQL irql;
    KeAcquireSpinLock(&m_inputSourceLock, &irql);
    const ULONG source = m_currentInputSource;
    KeReleaseSpinLock(&m_inputSourceLock, irql);
    return source;
}

// Only records the source; no verb is sent and no listener is told.
void CodecModelBasic::StoreInputSource(ULONG input)
{
    KIRQL irql;
    KeAcquireSpinLock(&m_inputSourceLock, &irql);
    m_currentInputSource = input;
    KeReleaseSpinLock(&m_inputSourceLock, irql);
}

// The engine hears of a change only when the microphone becomes selected or stops being so. With
// micInput 2 and input 1 selected, choosing 2 sends value 1, and choosing 2 again sends nothing.
// When restore is set, or nothing is selected yet, input is ignored and the stored selection is
// announced again.
void CodecModelBasic::SelectMuxOutput(ULONG input, ULONG restore, ULONG inputCount, ULONG micInput)
{
    if (restore == 0 && m_selectedOutput != 0) {
        // Inputs count from 1; storing 0 would make the next call take the selection for missing.
        if (input < 1 || input > inputCount) {
            return;
        }
        const bool wasMic = m_selectedOutput == micInput;
        const bool isMic = input == micInput;
        if (!wasMic && isMic) {
            (void)m_adapter->NotifyEngine(1, 1, 0, 0);
        } else if (wasMic && !isMic) {
            (void)m_adapter->NotifyEngine(1, 0, 0, 0);
        }
        m_selectedOutput = input;
        return;
    }
    (void)m_adapter->NotifyEngine(1, m_selectedOutput == micInput ? 1 : 0, 0, 0);
}

NTSTATUS CodecModelBasic::Settings(SettingsSnapshot* settings) const
{
    *settings = {};
    return m_adapter != nullptr ? m_adapter->GetSettings(settings) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CodecModelBasic::Widget(ULONG node, CodecWidget** widget) const
{
    *widget = nullptr;
    // Every failure ends as a null widget and one status, so callers may use the pointer after
    // testing the status alone.
    if (m_functionGroup == nullptr || !NT_SUCCESS(m_functionGroup->GetWidget(node, widget)) || *widget == nullptr) {
        *widget = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelBasic::WriteAmp(ULONG node, ULONG direction, ULONG sides, ULONG index, ULONG gain, ULONG mute)
{
    const AmpGainRequest request { .Node = node, .DirectionMask = direction, .SideMask = sides, .Index = index,
                                   .Gain = gain, .Mute = mute };
    return m_adapter->SetAmpGain(request, 0);
}

// The returned status speaks for the widget write alone; the result of caching is dropped.
NTSTATUS CodecModelBasic::CacheAndWriteAmp(CodecWidget* widget, ULONG direction, ULONG sides, ULONG index,
                                           ULONG gain, ULONG mute)
{
    (void)widget->CacheAmpGain(direction, sides, index, gain, mute);
    return widget->SetAmpGain(direction, sides, index, gain, mute);
}

NTSTATUS CodecModelBasic::SendVerb(ULONG verbAndPayload, ULONG node, PULONG response)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = EncodeCodecCommand(m_adapter->CodecAddress(), node, verbAndPayload, 0);
    NTSTATUS status = m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
    if (NT_SUCCESS(status) && !transfer.Input.IsValid) {
        status = STATUS_UNSUCCESSFUL;               // the codec did not answer: there is no value to change
    }
    // A failed transfer yields 0, which a codec may also answer, so the status has to be tested
    // before the value is used.
    if (response != nullptr) {
        *response = NT_SUCCESS(status) ? transfer.Input.Response : 0;
    }
    return status;
}

NTSTATUS CodecModelBasic::SetRegisterOption(std::span<const ProcessingOption> options, ULONG vendorNode, ULONG option,
                                            ULONG on)
{
    PAGED_CODE();
    for (const ProcessingOption& entry : options) {
        if (entry.option != option) {
            continue;
        }
        ULONG response = 0;
        NTSTATUS status = SendVerb(entry.readVerb << 16, vendorNode, &response);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The mask keeps the upper response bits out of the verb field that starts at bit 16. With
        // bit 0x0100, a response of 0x1234 becomes 0x1334 when switched on, and 0x1334 goes back
        // to 0x1234 when switched off; the other bits survive.
        const ULONG value = on != 0 ? (response & 0xFFFF) | entry.bit : (response & 0xFFFF) & ~entry.bit;
        return SendVerb(entry.writeVerb << 16 | value, vendorNode, nullptr);
    }
    // An option without a table entry succeeds without sending a verb.
    return STATUS_SUCCESS;
}

// ---- Mixer routing --------------------------------------------------------------------------------

CodecModelBasic::RoutingGuard::RoutingGuard(CodecModelBasic& model)
    : m_model(model), m_locked(KeGetCurrentIrql() <= DISPATCH_LEVEL)
{
    // A spin lock may not be acquired above DISPATCH_LEVEL, so there the guard holds nothing.
    if (m_locked) {
        KeAcquireSpinLock(&m_model.m_routingLock, &m_irql);
    }
}

CodecModelBasic::RoutingGuard::~RoutingGuard()
{
    // m_irql is only filled in when the lock was taken, so the decision made at construction is
    // reused.
    if (m_locked) {
        KeReleaseSpinLock(&m_model.m_routingLock, m_irql);
    }
}

// Returns whether the request changes anything the caller must act on. A first mute gives true, a
// repeated one false, and the unmute after it true. It takes no lock itself, so the caller must
// hold the routing lock.
bool CodecModelBasic::TakePendingChange(ULONG role, ULONG side, ULONG mute)
{
    const ULONG bit = PendingBit(role, side);
    if (bit == 0) {
        return false;
    }
    const bool wasSet = (m_pendingRouting & bit) != 0;
    if (mute == 0) {
        m_pendingRouting &= ~bit;
        // While kRoutingHold is set the bit is still cleared but no change is reported; a later
        // unmute then finds the bit clear and returns false as well.
        return wasSet && (m_pendingRouting & kRoutingHold) == 0;
    }
    m_pendingRouting |= bit;
    return !wasSet;
}

void CodecModelBasic::FollowMixerMute(ULONG mixerNode, ULONG side, ULONG input, ULONG mute)
{
    CodecWidget* mixer = nullptr;
    if (!NT_SUCCESS(Widget(mixerNode, &mixer))) {
        return;
    }
    ULONG gain = 0;
    ULONG requestedMute = 0;
    if (!NT_SUCCESS(mixer->GetRequestedAmpGain(kAmpDirInput, side, input, &gain, &requestedMute))) {
        return;
    }
    // Any nonzero value counts as muted. The write passes back the gain just read, so only the
    // mute changes.
    if ((requestedMute != 0) != (mute != 0)) {
        (void)WriteAmp(mixerNode, kAmpDirInput, side, input, gain, mute);
    }
}

// ---- Ranges ---------------------------------------------------------------------------------------

void CodecModelBasic::FollowStoredLevel(ULONG source, ULONG follower, ULONG mute, bool withStoredMute)
{
    PAGED_CODE();
    CodecWidget* sourceWidget = nullptr;
    if (!NT_SUCCESS(Widget(source, &sourceWidget))) {
        return;
    }
    for (ULONG channel = 0; channel < 2; ++channel) {
        ULONG step = 0;
        ULONG storedMute = 0;
        if (!NT_SUCCESS(m_adapter->GetRenderNodeLevel(sourceWidget, channel, &step, &storedMute))) {
            // A channel whose level cannot be read is skipped; the other one is still copied.
            continue;
        }
        const ULONG side = channel == 0 ? kAmpSideLeft : kAmpSideRight;
        // Without withStoredMute the caller's mute is passed on as it is; with it, either the
        // caller's or the stored mute silences the follower.
        const ULONG followerMute = !withStoredMute ? mute : mute != 0 || storedMute != 0 ? 1 : 0;
        // The follower is written once per connection of the source widget, so a source with an
        // empty connection list changes nothing.
        for (ULONG index = 0; index < sourceWidget->ConnectionListLength(); ++index) {
            (void)WriteAmp(follower, kAmpDirOutput, side, index, step, followerMute);
        }
    }
}

void CodecModelBasic::ResetRange(KSPROPERTY_STEPPING_LONG* range)
{
    range->SteppingDelta = kRangeStep;
    range->Bounds.SignedMinimum = kRangeNotSet;
    range->Bounds.SignedMaximum = kRangeNotSet;
}

// Fails only when both bounds are still unset, even if the given status was a success; otherwise
// that status passes through.
NTSTATUS CodecModelBasic::RangeResult(const KSPROPERTY_STEPPING_LONG& range, NTSTATUS status)
{
    return range.Bounds.SignedMinimum == kRangeNotSet && range.Bounds.SignedMaximum == kRangeNotSet
               ? STATUS_UNSUCCESSFUL
               : status;
}

// Fits the wanted range into the hardware's and leaves SteppingDelta to the caller. With hardware
// limits -10 to 30, a wanted -20 to 40 becomes -10 to 30, and 35 to 50 collapses to 30 to 30.
NTSTATUS CodecModelBasic::ClampPlaybackRange(LONG minimum, LONG maximum, const KSPROPERTY_STEPPING_LONG& hardware,
                                             KSPROPERTY_STEPPING_LONG* range)
{
    NTSTATUS status = STATUS_SUCCESS;
    const LONG hwMin = hardware.Bounds.SignedMinimum;
    const LONG hwMax = hardware.Bounds.SignedMaximum;
    // With neither bound set the hardware range is still stored, although the status reports
    // failure.
    if (minimum == kRangeNotSet && maximum == kRangeNotSet) {
        minimum = hwMin;
        maximum = hwMax;
        status = STATUS_UNSUCCESSFUL;
    }
    maximum = std::max(std::min(maximum, hwMax), hwMin);
    minimum = std::min(std::max(minimum, hwMin), hwMax);
    range->Bounds.SignedMinimum = minimum;
    range->Bounds.SignedMaximum = maximum;
    return status;
}

// The CD and wave ranges are plain settings pairs (CdWaveInRanges 0-1 and 2-3).
NTSTATUS CodecModelBasic::DedicatedRange(ULONG first, KSPROPERTY_STEPPING_LONG* range) const
{
    ResetRange(range);
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    // If the settings cannot be read the bounds stay unset, and RangeResult replaces the original
    // error with STATUS_UNSUCCESSFUL.
    if (NT_SUCCESS(status)) {
        range->Bounds.SignedMinimum = settings.CdWaveInRanges[first];
        range->Bounds.SignedMaximum = settings.CdWaveInRanges[first + 1];
    }
    return RangeResult(*range, status);
}

NTSTATUS CodecModelBasic::GetCdInputRange(KSPROPERTY_STEPPING_LONG* range) { return DedicatedRange(0, range); }
NTSTATUS CodecModelBasic::GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range) { return DedicatedRange(2, range); }

}  // namespace qhda
