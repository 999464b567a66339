// Kinds 4 and 5: the capture source (selectors 23 and 24 in front of converters 20 and 21), what the
// engine is told about it, the capture ranges, and the microphone boost and gain.
#include "models/codec_model_kind45.h"

#include "adapter/amp_gain_request.h"
#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "engine/stream_engine.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

using namespace kind45;

constexpr ULONG kKindLineIn = 8;
constexpr ULONG kKindMic = 10;
// Events for NotifyEngine. For event 1 the second argument is 1 for line in and 2 for the second
// microphone.
constexpr ULONG kEngineInputChanged = 1;      // engine event 1: (microphone, line or second microphone, 0)
constexpr ULONG kEngineRestartCapture = 3;
constexpr LONG kStepping = 0x10000;
// The lowest LONG marks a range end that was not set; FillRange refuses a range only when both
// ends hold it.
constexpr LONG kNotSet = LONG(0x80000000);
constexpr ULONG kFlags3NoInternalBoost = 0x4000000;
constexpr ULONG kAuxInputGain = 74;
constexpr ULONG kDirInput = 1;                // the gain helpers' directions
constexpr ULONG kDirOutput = 2;

// Slots of the snapshot's range arrays.
enum : ULONG {
    // Each value is the slot of a minimum, with the maximum in the next slot: port B's microphone
    // range is in slots 10 and 11. Equal numbers do not clash, because they index different arrays
    // of the snapshot.
    kDedicatedInternalMicIn = 2,
    kPortBMicIn = 10,
    kPortCMicIn = 12,
    kPortBLineIn = 2,
    kPortCLineIn = 4,
    kDedicatedWaveIn = 2,
};

// Fills the range even when it reports failure. With one end set and the other not, the settings
// status is returned and the unset marker is passed on as a bound. The range pointer must not be
// null.
NTSTATUS FillRange(LONG minimum, LONG maximum, NTSTATUS settingsStatus, KSPROPERTY_STEPPING_LONG* range)
{
    range->SteppingDelta = ULONG(kStepping);
    range->Reserved = 0;
    range->Bounds.SignedMinimum = minimum;
    range->Bounds.SignedMaximum = maximum;
    if (minimum == kNotSet && maximum == kNotSet) {
        return STATUS_UNSUCCESSFUL;
    }
    return settingsStatus;
}

}  // namespace

ULONG CodecModelKind45::BoostSteps::ForPort(ULONG port) const
{
    switch (port) {
    case kPortC: return portC;
    case kPortF: return portF;
    default: return portB;
    }
}

// All steps are 0 when the settings cannot be read or the boost level is 0, so callers can write
// the result without testing the level themselves.
CodecModelKind45::BoostSteps CodecModelKind45::CurrentBoostSteps() const
{
    SettingsSnapshot settings;
    if (!NT_SUCCESS(Settings(&settings)) || m_boostLevel == 0) {
        return {};
    }
    return AllBoostSteps(settings);
}

CodecModelKind45::BoostSteps CodecModelKind45::AllBoostSteps(const SettingsSnapshot& settings)
{
    return { .internal = ULONG(settings.MicInRanges[4]), .portB = ULONG(settings.MicInRanges[5]),
             .portC = ULONG(settings.MicInRanges[6]), .portF = ULONG(settings.MicInRanges[7]) };
}

// The result is the input number on the selectors: ports B, C, E and F are 0, 1, 2 and 3. Ports A,
// D and G and the internal microphones are not behind the selectors and give kNoPin.
ULONG CodecModelKind45::SelectorInputOf(ULONG pin)
{
    switch (pin) {
    case kPortB: return 0;
    case kPortC: return 1;
    case kPortE: return 2;
    case kPortF: return 3;
    default: return kNoPin;
    }
}

NTSTATUS CodecModelKind45::SelectConnection(ULONG node, ULONG index)
{
    CodecWidget* widget = nullptr;
    const NTSTATUS status = Widget(node, &widget);
    return NT_SUCCESS(status) ? widget->SelectConnection(index) : status;
}

// Inputs count from 1 while the table counts from 0, so input 2 reads mapSources[1]. Input 0, or
// one above m_muxInputCount, gives kNoPin; before the capture rows are built the count is 0 and no
// input matches.
ULONG CodecModelKind45::MapKind(ULONG input) const
{
    return input >= 1 && input <= m_muxInputCount ? m_capture.mapSources[input - 1] : kNoPin;
}

bool CodecModelKind45::CaptureActive() const
{
    StreamEngine* engine = m_adapter != nullptr ? m_adapter->Engine() : nullptr;
    return engine != nullptr && engine->IsCaptureActive() != 0;
}

// Answers for the capture role map only; another map, a row past the end or a missing node map
// gives 0. The answer depends on where the jacks are now, so it can change when something is
// plugged in.
ULONG CodecModelKind45::GetRouteState(ULONG map, ULONG index)
{
    if (map != kMapCaptureRole || index >= m_captureNodeCount || m_captureNodeMap == nullptr) {
        return 0;
    }
    const ULONG mic = m_functionGroup != nullptr ? m_functionGroup->FindMicInPin() : 0;
    const ULONG line = m_functionGroup != nullptr ? m_functionGroup->FindLineInPin() : 0;
    switch (m_captureNodeMap[index].Role) {
    case 1: return 3;
    case 3: return (line == kPortB || line == kPortC || line == kPortE || line == kPortF) ? 1 : 0;
    case 4:
    case 9:
        // A microphone on a jack gives 0 here. Otherwise the answer is 4 for internal microphone B
        // and 2 for the rest, including pin 0, where no microphone pin was found.
        if (mic == kPortB || mic == kPortC || mic == kPortF) {
            return 0;
        }
        return mic == kInternalMicB ? 4 : 2;
    default: return 0;
    }
}

// Tells the engine whether a microphone is selected, then remembers the input. Inputs outside 1 to
// 3 are ignored without changing anything.
void CodecModelKind45::SelectOutput(ULONG input, ULONG restore)
{
    if (input < 1 || input > 3) {
        return;
    }
    ULONG microphone = 0;
    // A normal change looks at the new input, a restore at the stored one. Example: with input 1
    // stored and restore 0, a call for input 2 is judged by the kind of input 2; with restore 1 it
    // is judged by input 1. When nothing is stored yet, the event carries 0.
    if (restore == 0 && m_selectedOutput != 0) {
        microphone = MapKind(input) == kSourceMic ? 1 : 0;
    } else if (m_selectedOutput >= 1 && m_selectedOutput <= 3) {
        microphone = MapKind(m_selectedOutput) == kSourceMic ? 1 : 0;
    }
    if (m_adapter != nullptr) {
        (void)m_adapter->NotifyEngine(kEngineInputChanged, microphone, 0, 0);
    }
    m_selectedOutput = input;
}

// Switches the capture path: it maps the input to a source kind, tells the engine, routes the
// converter and then the selector in front of it, and sets the boost. If capture is running,
// widget power is applied again and the engine restarts the stream.
NTSTATUS CodecModelKind45::SelectInputSource(ULONG input, ULONG)
{
    PAGED_CODE();
    if (m_adapter == nullptr || m_functionGroup == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG old = m_captureSource;
    // Out-of-range inputs are pulled to the nearest end: 0 becomes 1 and 7 becomes 3.
    const ULONG clamped = input < 1 ? 1 : input > 3 ? 3 : input;
    m_captureSource = MapKind(clamped);
    ULONG pin = 0;
    ULONG selector = 0;
    ULONG converter = 0;
    switch (m_captureSource) {
    case kSourceMic:
        pin = m_functionGroup->FindMicInPin();
        // Pin 0 with the microphone already selected leaves nothing to reroute. With a pin found,
        // the work is repeated even for the same source, since the microphone may have moved to
        // another port.
        if (pin == 0 && old == kSourceMic) {
            return STATUS_SUCCESS;
        }
        (void)m_adapter->NotifyEngine(kEngineInputChanged, 1, 0, 0);
        selector = kMicSelector;
        converter = kMicConverter;
        break;
    case kSourceLine:
        pin = m_functionGroup->FindLineInPin();
        (void)m_adapter->NotifyEngine(kEngineInputChanged, 0, 1, 0);
        selector = kLineSelector;
        converter = kLineConverter;
        break;
    case kSourceSecondMic:
        (void)m_adapter->NotifyEngine(kEngineInputChanged, 0, 2, 0);
        pin = kSecondMicWidget;
        selector = kMicSelector;
        converter = kMicConverter;
        break;
    default:
        break;
    }
    // The source kind is the converter's connection index.
    (void)SelectConnection(converter, m_captureSource);
    NTSTATUS result = STATUS_SUCCESS;
    // The second microphone reaches the converter over its own connection, chosen just above, so
    // it needs neither a selector input nor a selector gain.
    if (m_captureSource != kSourceSecondMic) {
        CodecWidget* sel = nullptr;
        const bool haveSelector = NT_SUCCESS(Widget(selector, &sel));
        // The boost is the output gain of the selector. If the selector was not found, the gain is
        // skipped and the rest of the switch goes on.
        auto boost = [&](ULONG gain) {
            if (haveSelector) {
                (void)sel->SetAmpGain(kAmpDirOutput, kAmpSideLeft | kAmpSideRight, 0, gain, 0);
            }
        };
        const BoostSteps steps = CurrentBoostSteps();
        switch (pin) {
        case kPortB:
        case kPortE:
        case kPortF:
            (void)SelectConnection(selector, SelectorInputOf(pin));
            // The step is 0 while the boost is off, so this also clears a gain left over from
            // another port. Port E takes port B's step.
            boost(steps.ForPort(pin));
            break;
        case kPortC: {
            (void)SelectConnection(selector, SelectorInputOf(pin));
            // Port C takes its step whether or not the boost is on.
            SettingsSnapshot settings;
            // This is the only place where result can become an error; failed connection writes
            // are not reported. A settings error still lets the gain be written and the stream
            // restart.
            result = Settings(&settings);
            const bool line = m_functionGroup->GetJackKind(kPortC) == kKindLineIn;
            // A line signal gets no boost, while a microphone on port C gets its step from the
            // settings.
            boost(line ? 0 : AllBoostSteps(settings).portC);
            break;
        }
        // The pin is not behind a selector, for example 0 or an internal microphone. The converter
        // connection chosen above is replaced by the one that leads to the internal microphone.
        default:
            (void)SelectConnection(converter, kMicConverterFromInternalMic);
            break;
        }
    }
    // An idle stream needs no restart. When it runs, the widgets of the new path are powered
    // before the engine is told to restart, so that capture does not resume on an unpowered path.
    if (CaptureActive()) {
        ApplyWidgetPower();
        (void)m_adapter->NotifyEngine(kEngineRestartCapture, 1, 1, 0);
    }
    return result;
}

// The line or the microphone input, found by what the input map says each input selects: where the
// endpoint has no internal-microphone branch the line is input 1, not 2.
NTSTATUS CodecModelKind45::RefreshInputSource()
{
    PAGED_CODE();
    if (m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
    // The second microphone is kept as the source whatever the jacks say; only the engine is told
    // again.
    if (m_captureSource == kSourceSecondMic) {
        (void)m_adapter->NotifyEngine(kEngineInputChanged, 0, 2, 0);
        return STATUS_SUCCESS;
    }
    if (m_adapter->FindEndpoint(kCaptureEndpointKind) == nullptr || m_functionGroup == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG line = m_functionGroup->FindLineInPin();
    // A line jack takes precedence: the microphone is wanted only when no line pin is found. If no
    // input maps to the wanted kind, the loop ends and the current source stays.
    const ULONG wanted = line != 0 ? kSourceLine : kSourceMic;
    for (ULONG input = 1; input <= m_muxInputCount; ++input) {
        if (MapKind(input) == wanted) {
            (void)SelectInputSource(input, 0);
            (void)m_adapter->NotifyEngine(kEngineInputChanged, line == 0 ? 1 : 0, line != 0 ? 1 : 0, 0);
            break;
        }
    }
    return STATUS_SUCCESS;
}

// Only the line source uses the line converter; the microphone, the second microphone and any
// other stored value give the microphone converter.
ULONG CodecModelKind45::GetActiveAdcNode()
{
    return m_captureSource == kSourceLine ? ULONG(kLineConverter) : ULONG(kMicConverter);
}

// Turns index 1 into the row with role 4 and index 2 into the row with role 3. If role 3 sits in
// row 0, index 2 gives 0. Other indexes, a missing map and a role not found among the first five
// rows return the index unchanged.
ULONG CodecModelKind45::MapSourceIndex(ULONG index, ULONG)
{
    const ULONG role = index == 1 ? 4 : index == 2 ? 3 : kNoRole;
    if (role == kNoRole || m_captureNodeMap == nullptr) {
        return index;
    }
    for (ULONG row = 0; row < 5 && row < m_captureNodeCount; ++row) {
        if (m_captureNodeMap[row].Role == role) {
            return row;
        }
    }
    return index;
}

BOOLEAN CodecModelKind45::AllowsCaptureProcessing()
{
    // Fields only: the snapshot the adapter keeps is read without a lock or a verb.
    return m_alwaysProcessCapture || m_captureSource == kSourceMic;
}

NTSTATUS CodecModelKind45::GetMicInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    PAGED_CODE();
    if (range == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    // The caller gets a defined range of 0 to 0 together with the error, not the contents of an
    // unread snapshot.
    if (!NT_SUCCESS(status)) {
        (void)FillRange(0, 0, status, range);
        return status;
    }
    const ULONG mic = m_functionGroup != nullptr ? m_functionGroup->FindMicInPin() : 0;
    // Ports B and C have their own pairs. Any other pin, port F and no pin included, uses the
    // internal microphone's pair in slots 2 and 3.
    const ULONG slot = mic == kPortB ? kPortBMicIn : mic == kPortC ? kPortCMicIn : kDedicatedInternalMicIn;
    return FillRange(settings.MicInRanges[slot], settings.MicInRanges[slot + 1], status, range);
}

NTSTATUS CodecModelKind45::GetLineInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    PAGED_CODE();
    if (range == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    const ULONG line = m_functionGroup != nullptr ? m_functionGroup->FindLineInPin() : 0;
    if (line == kPortF) {
        return FillRange(0, 0, status, range);       // no setting fills port F's line pair
    }
    // Port B uses slots 2 and 3; everything else, including no line pin at all, uses port C's
    // slots 4 and 5. A failed settings read is not caught earlier: FillRange hands its status
    // back.
    const ULONG slot = line == kPortB ? kPortBLineIn : kPortCLineIn;
    return FillRange(settings.LineInRanges[slot], settings.LineInRanges[slot + 1], status, range);
}

NTSTATUS CodecModelKind45::GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    PAGED_CODE();
    if (range == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    return FillRange(settings.CdWaveInRanges[kDedicatedWaveIn], settings.CdWaveInRanges[kDedicatedWaveIn + 1], status, range);
}

// Passes the gain to the adapter's SetAmpGain instead of writing the widget directly. The request
// is unmuted, and m_adapter must not be null.
NTSTATUS CodecModelKind45::QueueAmp(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain)
{
    const AmpGainRequest request { .Node = node, .DirectionMask = direction, .SideMask = side, .Index = index,
                                   .Gain = gain, .Mute = 0 };
    return m_adapter->SetAmpGain(request, 0);
}

// Stores the level, then writes the matching steps to both internal microphones and to the
// microphone selector for each port with a microphone plugged in. The status returned is that of
// the last write queued, not a summary of all of them.
NTSTATUS CodecModelKind45::SetMicBoostLevel(ULONG level, ULONG index)
{
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    StoreBoostLevel(level);
    // If this answers true, the call ends here and no step is written below. UpdateMicGain is
    // where gain events are saved.
    if (ReplayGainEvents()) {
        return STATUS_SUCCESS;
    }
    SettingsSnapshot settings;
    const BoostSteps steps = NT_SUCCESS(Settings(&settings)) && m_boostLevel != 0 ? AllBoostSteps(settings) : BoostSteps {};
    // With this flag the internal microphones get 0 here; UpdateMicGain then puts the whole level
    // into the gain itself.
    const ULONG internal = (settings.Flags3 & kFlags3NoInternalBoost) != 0 ? 0 : steps.internal;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG node : { ULONG(kInternalMicA), ULONG(kInternalMicB) }) {
        for (ULONG side : { kAmpSideRight, kAmpSideLeft }) {
            status = QueueAmp(node, kAmpDirInput, side, index, internal);
        }
    }
    struct Port {
        ULONG node;
        ULONG defaultKind;
        ULONG step;
    };
    // The ports share one amplifier, the selector's output, so if several have a microphone
    // plugged in, the last one in this order decides the gain: F over B, and B over C.
    const Port ports[] = { { kPortC, kKindLineIn, steps.portC }, { kPortB, kKindMic, steps.portB }, { kPortF, kKindMic, steps.portF } };
    for (const Port& port : ports) {
        ULONG kind = port.defaultKind, location = 0, present = 0;
        if (m_functionGroup == nullptr ||
            !NT_SUCCESS(m_functionGroup->GetJackInfo(port.node, &kind, &location, &present, nullptr))) {
            kind = port.defaultKind;
            // A failed jack query counts as nothing plugged in, so the port is skipped.
            present = 0;
        }
        if (kind == kKindMic && present != 0) {
            for (ULONG side : { kAmpSideRight, kAmpSideLeft }) {
                status = QueueAmp(kMicSelector, kAmpDirOutput, side, 0, port.step);
            }
        }
    }
    return status;
}

// Splits a requested level into an amplifier gain for the active microphone and a remaining value
// for the caller. It finds the microphone pin, picks the amplifier and step that serve it, writes
// the gain, and finally sets the input gain of the given node.
NTSTATUS CodecModelKind45::UpdateMicGain(ULONG node, CodecEvent* record, LONG level, LONG* applied)
{
    PAGED_CODE();
    if (applied != nullptr) {
        *applied = 0;
    }
    if (m_adapter == nullptr || m_functionGroup == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The event is saved before the level is clamped or the pin is checked, so it is kept even
    // when the call returns early below.
    if (record != nullptr) {
        SaveGainEvent(*record);
    }
    if (level < 0) {
        level = 0;
    }
    SettingsSnapshot settings;
    const NTSTATUS settingsStatus = Settings(&settings);
    BoostSteps steps {};
    if ((m_boostLevel != 0 || m_savedBoostLevel != 0) && NT_SUCCESS(settingsStatus)) {
        steps = AllBoostSteps(settings);
        // A boost that was on before and is now off forces the level to 0; the end of the method
        // then reports 0 as well.
        if (m_savedBoostLevel != 0 && m_boostLevel == 0) {
            level = 0;
        }
    }
    ULONG pin = m_functionGroup->FindMicInPin();
    ULONG widget = 0;
    ULONG direction = 0;
    ULONG step = 0;
    // Internal microphones are amplified at their own input, ports B, C and F at the selector's
    // output. Pin 0 is treated as internal microphone A. On any other pin, such as port E, there
    // is no gain to set and the call succeeds without a write.
    switch (pin) {
    case 0:
    case kInternalMicA:
    case kInternalMicB:
        pin = pin == 0 ? ULONG(kInternalMicA) : pin;
        widget = kInternalMicA;
        direction = kDirInput;
        step = steps.internal;
        break;
    case kPortB:
    case kPortC:
    case kPortF:
        widget = kMicSelector;
        direction = kDirOutput;
        step = steps.ForPort(pin);
        break;
    default:
        return STATUS_SUCCESS;
    }
    ULONG kind = 0, location = 0, present = 0;
    (void)m_functionGroup->GetJackInfo(pin, &kind, &location, &present, nullptr);
    // A jack must be recorded as a microphone, so that a line input is not amplified. Internal
    // microphones are exempt from this test.
    if (kind != kKindMic && widget != kInternalMicA) {
        return STATUS_SUCCESS;
    }
    const bool gainIsLevel = (settings.Flags3 & kFlags3NoInternalBoost) != 0 && widget == kInternalMicA;
    auto write = [&](ULONG target) {
        ULONG gain = 0;
        LONG value = 0;
        if (gainIsLevel) {
            // Both helpers yield two numbers: what goes into the amplifier and what is left for
            // the caller. Here the amplifier part comes back signed, hence the separate variable
            // and the cast.
            LONG remainder = 0;
            (void)GainStepsToLevel(target, direction, step, ULONG(level), &remainder, &value);
            gain = ULONG(remainder);
        } else {
            (void)SplitGainSteps(target, direction, step, level, &gain, &value);
        }
        CodecWidget* w = nullptr;
        if (NT_SUCCESS(Widget(target, &w))) {
            (void)w->SetAmpGain(direction == kDirInput ? kAmpDirInput : kAmpDirOutput, kAmpSideLeft | kAmpSideRight, 0, gain, 0);
        }
        if (applied != nullptr) {
            *applied = value;
        }
    };
    write(widget);
    // Microphone B is written only on codecs without the third converter. It is the later write,
    // so its value is the one left in applied.
    if (widget == kInternalMicA && !HasWidget(kThirdConverter)) {
        write(kInternalMicB);
    }
    CodecWidget* target = nullptr;
    ULONG selection = 0;
    // The gain goes to whichever input of the node is selected at the moment, so the selection is
    // read first. If the node or its selection cannot be read, this step is skipped and the call
    // still succeeds.
    if (NT_SUCCESS(Widget(node, &target)) && NT_SUCCESS(target->GetConnectionSelect(&selection))) {
        (void)QueueAmp(node, kAmpDirInput, kAmpSideLeft | kAmpSideRight, selection, kAuxInputGain);
    }
    if (m_savedBoostLevel != 0 && m_boostLevel == 0 && applied != nullptr) {
        *applied = 0;
    }
    return STATUS_SUCCESS;
}

// Replaces the gain for a few nodes: the internal microphones get 0, and port C gets 74 when flag
// is 0. Other nodes keep theirs, so gain 12 on port B stays 12, as it does on port C with flag 1.
LONG CodecModelKind45::AdjustNodeGain(ULONG node, LONG gain, ULONG flag)
{
    if (node == kInternalMicA || node == kInternalMicB) {
        return 0;
    }
    if (node == kPortC && flag == 0) {
        return LONG(kAuxInputGain);
    }
    return gain;
}

}  // namespace qhda
