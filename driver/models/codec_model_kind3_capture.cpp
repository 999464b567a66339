// Kind 3: the capture source (converter 20 records pin 23 on connection 1 and the other microphone input
// on 0, converter 21 records pin 24), what the engine is told about it, the capture ranges, and the
// microphone boost and gain.
#include "adapter/amp_gain_request.h"
#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/jack_record.h"
#include "kernel/wdm.h"
#include "models/codec_model_kind3.h"

namespace qhda {
namespace {

using namespace kind3;

// These two codes are the event argument of Notify. RefreshInputSource and SelectOutput send the
// first, while HandleJackEvent and SelectInputSource send the second after looking at converter
// 20.
constexpr ULONG kEngineInputChanged = 1;
constexpr ULONG kEngineCaptureMoved = 3;
constexpr LONG kStepping = 0x10000;         // 1 dB
constexpr LONG kWaveStepping = 0x18000;     // 1.5 dB
constexpr ULONG kSelectedInputGain = 74;
constexpr ULONG kDirInput = 1;

// Slots of the snapshot's range arrays.
enum : ULONG {
    // The slots index different arrays, so equal values do not clash: 4 is a boost step in
    // MicInRanges and the start of the port C range in LineInRanges. A range slot holds the
    // minimum and the slot after it the maximum; a boost step takes one slot.
    kExternalMicIn = 0,
    kIntMicBoostStep = 4,
    kPortBBoostStep = 5,
    kPortCBoostStep = 6,
    kPortBMicIn = 10,
    kPortCMicIn = 12,
    kPortBLineIn = 2,
    kPortCLineIn = 4,
    kDedicatedWaveIn = 2,
};

// Both bounds unset: the caller keeps the hardware range rather than mapping every level onto the minimum.
NTSTATUS FillRange(LONG stepping, LONG minimum, LONG maximum, NTSTATUS status, KSPROPERTY_STEPPING_LONG* range)
{
    // The range is written before the status is judged, so the caller finds defined bounds in it
    // on failure too.
    range->SteppingDelta = ULONG(stepping);
    range->Reserved = 0;
    range->Bounds.SignedMinimum = minimum;
    range->Bounds.SignedMaximum = maximum;
    if (NT_SUCCESS(status) && minimum == kRangeNotSet && maximum == kRangeNotSet) {
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}

// The zero defaults stand for no boost. Both boost methods start from them and load the configured
// steps only when a boost level is in force.
struct BoostSteps {
    ULONG internal = 0;
    ULONG portB = 0;
    ULONG portC = 0;
};

BoostSteps StepsOf(const SettingsSnapshot& s)
{
    return { ULONG(s.MicInRanges[kIntMicBoostStep]), ULONG(s.MicInRanges[kPortBBoostStep]), ULONG(s.MicInRanges[kPortCBoostStep]) };
}

}  // namespace

// Without an adapter the event is dropped, and the engine's answer is ignored, so a failed
// notification does not fail the operation that sent it.
void CodecModelKind3::Notify(ULONG event, ULONG a, ULONG b, ULONG c)
{
    if (m_adapter != nullptr) {
        (void)m_adapter->NotifyEngine(event, a, b, c);
    }
}

// Stamps the window with the current system time. It does not test m_adapter, so a caller has to
// do that first, as HandleJackEvent does.
void CodecModelKind3::OpenCaptureMuteWindow()
{
    LARGE_INTEGER now {};
    KeQuerySystemTime(&now);
    m_adapter->OpenCaptureMuteWindow(now.QuadPart);
}

// The lock covers the copy alone, so callers go on to query jacks and widgets without holding it.
// The result is a snapshot: SelectInputSource may store another source right after the release.
ULONG CodecModelKind3::ReadCaptureSource() const
{
    KIRQL irql;
    KeAcquireSpinLock(&m_captureSourceLock, &irql);
    const ULONG source = m_captureSource;
    KeReleaseSpinLock(&m_captureSourceLock, irql);
    return source;
}

bool CodecModelKind3::SwitchMicConverter(ULONG connection)
{
    CodecWidget* converter = nullptr;
    ULONG current = 0;
    // A connection that cannot be read counts as different, so the select is sent anyway. Only a
    // missing widget or a connection already in place gives false, which spares callers from
    // muting a capture that did not move.
    if (!NT_SUCCESS(Widget(kMicConverter, &converter)) || (NT_SUCCESS(converter->GetConnectionSelect(&current)) && current == connection)) {
        return false;
    }
    (void)converter->SelectConnection(connection);
    // True means that the select was issued; its status is not part of the answer.
    return true;
}

// Moves converter 20 after a jack change, without touching the stored source. With the microphone
// source and a microphone found on pin 23, the converter goes to connection 1; with none on 23 or
// 24 it goes to connection 0.
NTSTATUS CodecModelKind3::HandleJackEvent(ULONG, ULONG deviceKind, ULONG, ULONG)
{
    PAGED_CODE();
    if (m_functionGroup == nullptr || m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG source = ReadCaptureSource();
    if (deviceKind == kJackMicIn && (source == kSourceMic || source == kSourceLine)) {
        const ULONG mic = m_functionGroup->FindMicInPin();
        // A microphone on pin 24 is recorded by converter 21, so converter 20 stays where it is.
        if (mic != kPortC) {
            if (SwitchMicConverter(mic == kPortB ? kMicConverterFromPortB : kMicConverterFromOtherMic)) {
                OpenCaptureMuteWindow();
            }
        }
    } else if (deviceKind == kJackLineIn && source == kSourceLine) {
        // Line-in on pin 24 belongs to converter 21, so only pin 23 calls for a switch here.
        if (m_functionGroup->FindLineInPin() == kPortB && SwitchMicConverter(kMicConverterFromPortB)) {
            OpenCaptureMuteWindow();
        }
    } else {
        return STATUS_SUCCESS;
    }
    // Sent for each jack event that concerns the current source, even if converter 20 did not
    // move, since the active converter may have become 21.
    Notify(kEngineCaptureMoved, 1, 0, 0);
    CodecEvent event {};
    event.RequestFlag = 1;
    (void)m_adapter->BroadcastWidgetEvent(&event);
    return STATUS_SUCCESS;
}

// Stores the source, then brings converter 20 in line with it. Inputs other than microphone and
// line are stored too, but switch nothing and send no event; GetActiveAdcNode then answers 0.
NTSTATUS CodecModelKind3::SelectInputSource(ULONG input, ULONG)
{
    PAGED_CODE();
    {
        // The source is stored before the null checks, so a selection made without an adapter or
        // function group is still remembered. The lock is released before any widget call.
        KIRQL irql;
        KeAcquireSpinLock(&m_captureSourceLock, &irql);
        m_captureSource = input;
        KeReleaseSpinLock(&m_captureSourceLock, irql);
    }
    if (m_functionGroup == nullptr || m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
    if (input == kSourceMic) {
        const ULONG mic = m_functionGroup->FindMicInPin();
        if (mic != kPortC && SwitchMicConverter(mic == kPortB ? kMicConverterFromPortB : kMicConverterFromOtherMic)) {
            m_adapter->SilenceCaptureForSleep();
        }
    } else if (input == kSourceLine) {
        if (m_functionGroup->FindLineInPin() == kPortB && SwitchMicConverter(kMicConverterFromPortB)) {
            m_adapter->SilenceCaptureForSleep();
        }
    } else {
        return STATUS_SUCCESS;
    }
    Notify(kEngineCaptureMoved, 1, 1, 0);
    return STATUS_SUCCESS;
}

// Has to agree with the switching above: pin 24 is read through converter 21, and a microphone
// anywhere else through converter 20. For line-in, pin 23 gives converter 20 and every other
// answer, including no pin, gives 21.
ULONG CodecModelKind3::GetActiveAdcNode()
{
    const ULONG source = ReadCaptureSource();
    if (m_functionGroup == nullptr) {
        return 0;
    }
    switch (source) {
    case kSourceMic: return m_functionGroup->FindMicInPin() == kPortC ? ULONG(kAuxConverter) : ULONG(kMicConverter);
    case kSourceLine: return m_functionGroup->FindLineInPin() == kPortB ? ULONG(kMicConverter) : ULONG(kAuxConverter);
    default: return 0;
    }
}

NTSTATUS CodecModelKind3::RefreshInputSource()
{
    PAGED_CODE();
    if (m_adapter == nullptr || m_functionGroup == nullptr || m_adapter->FindEndpoint(kCaptureEndpointKind) == nullptr) {
        return STATUS_SUCCESS;
    }
    // Line-in wins when both jacks are found. The source is selected before the engine is told, so
    // the new source is already stored when the event goes out. With neither jack found, the
    // earlier source stays.
    if (m_functionGroup->FindLineInPin() != 0) {
        (void)SelectInputSource(kSourceLine, 0);
        Notify(kEngineInputChanged, 0, 1, 0);
    } else if (m_functionGroup->FindMicInPin() != 0) {
        (void)SelectInputSource(kSourceMic, 0);
        Notify(kEngineInputChanged, 1, 0, 0);
    }
    return STATUS_SUCCESS;
}

ULONG CodecModelKind3::GetRouteState(ULONG map, ULONG index)
{
    // The index is checked against the node map that the last capture endpoint creation installed;
    // before any such creation the answer is 0.
    if (map != kMapCaptureRole || index >= m_captureNodeCount || m_captureNodeMap == nullptr || m_functionGroup == nullptr) {
        return 0;
    }
    switch (m_captureNodeMap[index].Role) {
    case 3: return m_functionGroup->FindLineInPin() == kPortB ? 1 : 0;
    case 4: return m_functionGroup->FindMicInPin() == kPortB ? 1 : 0;
    default: return 0;
    }
}

// V tells the engine whether a microphone is selected. A remembered selection outside 1 and 2 counts as
// no microphone.
void CodecModelKind3::SelectOutput(ULONG input, ULONG restore)
{
    ULONG v = 0;
    if (restore != 0 || m_selectedOutput == 0) {
        v = m_selectedOutput == kSourceMic ? 1 : 0;
    } else if (input == kSourceMic || input == kSourceLine) {
        v = m_selectedOutput == kSourceMic && input == kSourceLine ? 0 : 1;
    }
    Notify(kEngineInputChanged, v, 0, 0);
    // Overwritten last, because the value sent above is worked out from the previous selection.
    m_selectedOutput = input;
}

// ---- Ranges -------------------------------------------------------------------------------------------

// The microphone or line range of the ports with a present jack of that kind on pins 23 and 24; the
// status is that of the jack-record lookup of pin 24.
NTSTATUS CodecModelKind3::FillRangeForPorts(KSPROPERTY_STEPPING_LONG* range, bool line)
{
    PAGED_CODE();
    if (range == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)FillRange(kStepping, 0, 0, STATUS_SUCCESS, range);
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    if (!NT_SUCCESS(status) || m_functionGroup == nullptr) {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    // A port counts only if its jack is present and of the wanted kind; a configured but empty
    // jack does not select that port's range.
    auto holds = [line](ULONG kind, ULONG present) {
        return present != 0 && (line ? (kind == kJackLineIn || kind == 9) : kind == kJackMicIn);
    };
    ULONG kind = 0, location = 0, present = 0;
    const bool onB = NT_SUCCESS(m_functionGroup->GetJackInfo(kPortB, &kind, &location, &present, nullptr)) && holds(kind, present);
    kind = present = 0;
    const NTSTATUS lookup = m_functionGroup->GetJackInfo(kPortC, &kind, &location, &present, nullptr);
    const bool onC = NT_SUCCESS(lookup) && holds(kind, present);
    const ULONG selected = line ? m_functionGroup->FindLineInPin() : m_functionGroup->FindMicInPin();
    // With a matching jack on both ports, the pin the function group reports decides. For
    // microphones on 23 and 24 with 24 reported, slot 12 is chosen and entries 12 and 13 become
    // the bounds; with a jack on 23 alone it is slot 10.
    const bool useC = onB && onC ? selected == kPortC : onC;
    const LONG* ranges = line ? settings.LineInRanges : settings.MicInRanges;
    ULONG slot = 0;
    if (onB || onC) {
        slot = line ? (useC ? kPortCLineIn : kPortBLineIn) : (useC ? kPortCMicIn : kPortBMicIn);
    } else if (!line) {
        // Without a microphone jack the external microphone range stands in. Line-in has no such
        // substitute and gets zero bounds.
        slot = kExternalMicIn;
    } else {
        return FillRange(kStepping, 0, 0, lookup, range);
    }
    return FillRange(kStepping, ranges[slot], ranges[slot + 1], lookup, range);
}

NTSTATUS CodecModelKind3::GetMicInputRange(KSPROPERTY_STEPPING_LONG* range) { return FillRangeForPorts(range, false); }

NTSTATUS CodecModelKind3::GetLineInputRange(KSPROPERTY_STEPPING_LONG* range) { return FillRangeForPorts(range, true); }

NTSTATUS CodecModelKind3::GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    PAGED_CODE();
    if (range == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)FillRange(kWaveStepping, 0, 0, STATUS_SUCCESS, range);
    // The range already holds zero bounds at this point, so a failed settings read still leaves
    // the caller with defined values.
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return FillRange(kWaveStepping, settings.CdWaveInRanges[kDedicatedWaveIn], settings.CdWaveInRanges[kDedicatedWaveIn + 1],
                     status, range);
}

// ---- Boost ---------------------------------------------------------------------------------------------

NTSTATUS CodecModelKind3::SetMicBoostLevel(ULONG level, ULONG index)
{
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    StoreBoostLevel(level);
    // The level is stored first so that the replay can work with it. When the replay reports that
    // it did the work, the fixed steps below are not queued.
    if (ReplayGainEvents()) {
        return STATUS_SUCCESS;
    }
    SettingsSnapshot settings;
    const bool read = NT_SUCCESS(Settings(&settings));
    // The level acts as a switch here: 0 or unreadable settings gives zero steps, and any other
    // level gives the configured steps unscaled.
    const BoostSteps steps = read && level != 0 ? StepsOf(settings) : BoostSteps {};
    const ULONG internal = (settings.Flags3 & kFlags3NoInternalBoost) != 0 ? 0 : steps.internal;
    NTSTATUS status = STATUS_SUCCESS;
    // Each node gets two requests, right side and then left, both with the same step.
    auto queue = [&](ULONG node, ULONG step) {
        for (ULONG side : { kAmpSideRight, kAmpSideLeft }) {
            const AmpGainRequest request { .Node = node, .DirectionMask = kAmpDirInput, .SideMask = side, .Index = index,
                                           .Gain = step, .Mute = 0 };
            status = m_adapter->SetAmpGain(request, 0);
        }
    };
    // The internal microphone is set without a jack check, since it has none. Pins 23 and 24 are
    // touched only while a microphone jack is counted on them, so a line-in port keeps its gain.
    queue(kInternalMic, internal);
    if (m_functionGroup != nullptr && m_functionGroup->CountJacks(kJackMicIn, kPortB) > 0) {
        queue(kPortB, steps.portB);
    }
    if (m_functionGroup != nullptr && m_functionGroup->CountJacks(kJackMicIn, kPortC) > 0) {
        queue(kPortC, steps.portC);
    }
    return status;
}

// Divides the requested level between the boost of each microphone pin and a remaining value, and
// reports the value of the pin in use through applied.
NTSTATUS CodecModelKind3::UpdateMicGain(ULONG node, CodecEvent* record, LONG level, LONG* applied)
{
    PAGED_CODE();
    // Saved before the settings are read, so the event is kept even if this call then fails.
    if (record != nullptr) {
        SaveGainEvent(*record);
    }
    SettingsSnapshot settings;
    if (m_adapter == nullptr || !NT_SUCCESS(Settings(&settings)) || settings.DefaultAECMicHighLevel == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    level = level < 0 ? 0 : level;
    BoostSteps steps {};
    // The configured steps count if boost is on now or was on before. In the second case the level
    // is forced to 0.
    if (m_boostLevel != 0 || m_savedBoostLevel != 0) {
        steps = StepsOf(settings);
        if (m_savedBoostLevel != 0 && m_boostLevel == 0) {
            level = 0;
        }
    }
    const ULONG mic = m_functionGroup != nullptr ? m_functionGroup->FindMicInPin() : 0;
    NTSTATUS status = STATUS_SUCCESS;
    auto queue = [&](ULONG target, ULONG gain, ULONG index) {
        const AmpGainRequest request { .Node = target, .DirectionMask = kAmpDirInput, .SideMask = kAmpSideLeft | kAmpSideRight,
                                       .Index = index, .Gain = gain, .Mute = 0 };
        status = m_adapter->SetAmpGain(request, 0);
    };
    // Queues the gain for one pin. All three pins are processed, but only the one the function
    // group reports as the microphone writes applied, so the others cannot overwrite it.
    auto split = [&](ULONG pin, ULONG step, bool asLevel) {
        ULONG gain = 0;
        LONG value = 0;
        if (asLevel) {
            LONG remainder = 0;
            (void)GainStepsToLevel(pin, kDirInput, step, ULONG(level), &remainder, &value);
            gain = ULONG(remainder);
        } else {
            (void)SplitGainSteps(pin, kDirInput, step, level, &gain, &value);
        }
        queue(pin, gain, 0);
        if (mic == pin && applied != nullptr) {
            *applied = value;
        }
    };
    // With the no-internal-boost flag set, the internal microphone takes the GainStepsToLevel
    // path; the two ports always use SplitGainSteps.
    split(kInternalMic, steps.internal, (settings.Flags3 & kFlags3NoInternalBoost) != 0);
    split(kPortB, steps.portB, false);
    split(kPortC, steps.portC, false);
    queue(node, kSelectedInputGain, 0);
    // Replaces whatever the split reported, so that the caller sees 0 when boost has just been
    // turned off, even with no microphone pin found.
    if (m_savedBoostLevel != 0 && m_boostLevel == 0 && applied != nullptr) {
        *applied = 0;
    }
    return status;
}

}  // namespace qhda
