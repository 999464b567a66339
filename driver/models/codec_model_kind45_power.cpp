// Kinds 4 and 5: the widget power policy. With power saving, pins, converters and the function group
// sleep while nothing uses them and wake when a stream starts; the vendor form (Flags4 bit 0x2000) keeps
// converter 16 awake and sequences the output paths through registers 2.6, 2.15 and 3.5 instead. The
// converters' streams reach the policy as deferred requests of the worker thread.
//
// Lock order: ModelLock (the whole pass), then PowerSequenceLock (inside RunDacPathSequence only).
#include "models/codec_model_kind45.h"

#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/deferred_widget_write.h"
#include "kernel/wdm.h"
#include "models/deferred_converter_write.h"
#include "models/mutex_guard.h"

namespace qhda {
namespace {

using namespace kind45;

// Power states use the DEVICE_POWER_STATE numbering of WDM, where D0 is 1, so D2 is 3 and D3 is 4.
// In this policy pins and the function group sleep in D2 and converters in D3.
constexpr ULONG kD0 = 1;
constexpr ULONG kD2 = 3;
constexpr ULONG kD3 = 4;
constexpr ULONG kVref80 = 4;
constexpr ULONG kFlags3PowerSaving = 0x800;
constexpr ULONG kFlags3PowerSavingOnBattery = 0x1000;
constexpr ULONG kFlags4HeadphoneKeepsAwake = 0x1;
constexpr ULONG kFlags5OutputsFollowJacks = 0x80;
constexpr ULONG kFlags5PortEFollowsPresence = 0x200;
constexpr LONGLONG kVendorSettle = -300'000;        // 30 ms, relative, 100 ns units

enum : ULONG { kKindHeadphone = 2, kKindLineIn = 8, kKindMic = 10 };

// The converters in the order of the idle flags.
constexpr ULONG kIdleNodes[] = { kRenderConverter, kSecondConverter, kThirdConverter, kMicConverter,
                                 kLineConverter,   kSpareConverter,  kDigitalConverterA, kDigitalConverterB };
// Indexes into m_converterIdle, in step with kIdleNodes: kIdle38 is 2 and kIdleNodes[2] is
// kThirdConverter. kIdle20, kIdle21 and kIdle22 must stay consecutive because
// FindRecordingConverterIdle computes kIdle20 + i.
enum : ULONG { kIdle16, kIdle17, kIdle38, kIdle20, kIdle21, kIdle22, kIdle18, kIdle33 };
// This guards the count but not the order; swapping two nodes would still compile and tie a flag
// to the wrong converter.
static_assert(std::size(kIdleNodes) == 8);

ULONG Bit(ULONG n) { return 1u << n; }

}  // namespace

// What one pass reads once: the settings, the power-saving switch and the jack state.
struct CodecModelKind45::PowerView {
    SettingsSnapshot settings;
    bool saving = false;         // P
    bool hp = false;
    bool lo = false;
    bool capture = false;
    // True while converter 16 is idle and no present headphone holds it awake. These two decide
    // the sleep of ports A and D, which the raw idle flag alone does not.
    bool idleA = false;
    bool idleD = false;
    bool allIdle = false;        // the eight idle flags
    ULONG dacA = kRenderConverter;
    ULONG dacD = kRenderConverter;
};

// The fallback stands in when the jack cannot be read, and so picks the caller's branch. With 1,
// which matches none of the kinds above, port B is left untouched; port F passes kKindLineIn and
// is still handled as an input.
ULONG CodecModelKind45::PortKind(ULONG pin, ULONG fallback) const
{
    ULONG kind = 0, location = 0, present = 0;
    if (m_functionGroup == nullptr || !NT_SUCCESS(m_functionGroup->GetJackInfo(pin, &kind, &location, &present, nullptr))) {
        return fallback;
    }
    return kind;
}

// Turns the pin's current connection index into the converter that feeds it. Zero means an
// unreadable pin or an index above 2; ApplyWidgetPower then assumes kRenderConverter, while
// SetDacPowerDownBit and RunDacPathSequence touch no register.
ULONG CodecModelKind45::SelectedConverter(ULONG pin) const
{
    CodecWidget* widget = nullptr;
    ULONG connection = 0;
    if (!NT_SUCCESS(Widget(pin, &widget)) || !NT_SUCCESS(widget->GetConnectionSelect(&connection))) {
        return 0;
    }
    switch (connection) {
    case 0: return kRenderConverter;
    case 1: return kSecondConverter;
    case 2: return kThirdConverter;
    default: return 0;
    }
}

// The idle flag of the input converter that records from the pin; null when none does.
const ULONG* CodecModelKind45::FindRecordingConverterIdle(ULONG pin) const
{
    // Becomes the connection index an input converter must have selected to record from this pin.
    // Pins behind the selectors need two hops, pin to selector and selector to converter; the
    // internal pins map straight to an index.
    ULONG a = kNoPin;
    const ULONG b = SelectorInputOf(pin);
    if (b != kNoPin) {
        // True when the selector can be read and currently points at this pin's input; a failed
        // read counts as not routed.
        auto on = [this, b](ULONG selector) {
            CodecWidget* widget = nullptr;
            ULONG connection = kNoPin;
            return NT_SUCCESS(Widget(selector, &widget)) && NT_SUCCESS(widget->GetConnectionSelect(&connection)) &&
                   connection == b;
        };
        const bool mic = on(kMicSelector);
        const bool line = on(kLineSelector);
        // Both selectors can point at the same pin, yet one flag is returned. Port B as line-in is
        // then judged by the line converter, other pins by the mic converter.
        if (mic && line) {
            a = pin == kPortB && PortKind(kPortB, 1) == kKindLineIn ? kLineConverterFromSelector : kMicConverterFromSelector;
        } else if (mic) {
            a = kMicConverterFromSelector;
        } else if (line) {
            a = kLineConverterFromSelector;
        }
    } else if (pin == kInternalMicA) {
        a = kMicConverterFromInternalMic;
    } else if (pin == kSecondMicWidget) {
        a = kMicConverterFromSecondMic;
    } else if (pin == kInternalMicB) {
        a = 4;
    }
    if (a == kNoPin) {
        return nullptr;
    }
    // The order matches kIdle20, kIdle21 and kIdle22, so a match at i = 1, kLineConverter, returns
    // the flag kIdle21. The first converter with the wanted connection wins.
    constexpr ULONG kInputs[] = { kMicConverter, kLineConverter, kSpareConverter };
    for (ULONG i = 0; i < std::size(kInputs); ++i) {
        CodecWidget* widget = nullptr;
        ULONG connection = kNoPin;
        if (NT_SUCCESS(Widget(kInputs[i], &widget)) && NT_SUCCESS(widget->GetConnectionSelect(&connection)) &&
            connection == a) {
            return &m_converterIdle[kIdle20 + i];
        }
    }
    return nullptr;
}

// A pin without a recording converter counts as idle, so an unrouted input may be switched off.
// The flag is nonzero for idle and zero while a stream runs.
bool CodecModelKind45::RecordingIdle(ULONG pin) const
{
    const ULONG* flag = FindRecordingConverterIdle(pin);
    return flag == nullptr || *flag != 0;
}

// Carries a stream change through in three steps: record the idle flag, run a power pass that sees
// it, then write the stream id. Keeping the id last means a waking converter has had its power
// state set before the stream is attached. The returned status is that of the stream write.
NTSTATUS CodecModelKind45::ProcessDeferredRequest(DeferredWidgetWrite* request)
{
    PAGED_CODE();
    if (request == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        // The inner block ends the guard before ApplyWidgetPower, which takes the same lock for
        // its own pass. A pass of another thread may slip in between; it simply sees the new flag
        // earlier.
        MutexGuard guard(m_modelLock);
        (void)SetConverterIdle(kIdleNodes, m_converterIdle, *request);
    }
    ApplyWidgetPower(0);
    return WriteDeferredStreamId(m_functionGroup, *request);
}

// Recomputes the whole power picture from the idle flags, settings and jacks, so callers need not
// say what changed. ramp matters to the vendor form alone, where a nonzero value asks for the
// settle wait.
void CodecModelKind45::ApplyWidgetPower(ULONG ramp)
{
    PAGED_CODE();
    if (m_adapter == nullptr || m_functionGroup == nullptr) {
        return;
    }
    MutexGuard guard(m_modelLock);
    PowerView v;
    (void)Settings(&v.settings);
    const ULONG flags3 = v.settings.Flags3;
    // Saving is on with bit 0x800 under any supply, or with bit 0x1000 while on battery. With
    // Flags3 = 0x1000 on mains power it is false, and widgets that would sleep when idle stay in
    // D0.
    v.saving = (flags3 & kFlags3PowerSaving) != 0 || ((flags3 & kFlags3PowerSavingOnBattery) != 0 && m_adapter->OnBattery() != 0);
    v.hp = m_functionGroup->IsHeadphonePresent() != 0;
    v.lo = m_functionGroup->IsLineOutPresent() != 0;
    v.capture = CaptureActive();
    const bool idle16 = m_converterIdle[kIdle16] != 0;
    // A present headphone with Flags4 bit 0 set keeps ports A and D from counting as idle,
    // although converter 16 has no stream.
    const bool hpAwake = v.hp && (v.settings.Flags4 & kFlags4HeadphoneKeepsAwake) != 0;
    v.idleA = idle16 && !hpAwake;
    v.idleD = idle16 && !hpAwake;
    // One running stream on any of the eight converters, digital ones included, clears this and so
    // keeps the function group in D0.
    v.allIdle = true;
    for (ULONG flag : m_converterIdle) {
        v.allIdle = v.allIdle && flag != 0;
    }
    const ULONG dacA = SelectedConverter(kPortA);
    const ULONG dacD = SelectedConverter(kPortD);
    // An unknown selection is treated as the render converter, so that converter's sleep then also
    // waits for the port's idle state.
    v.dacA = dacA != 0 ? dacA : ULONG(kRenderConverter);
    v.dacD = dacD != 0 ? dacD : ULONG(kRenderConverter);
    if ((v.settings.Flags4 & kFlags4VendorPower) != 0) {
        PowerPassVendor(v, ramp);
    } else {
        PowerPassDefault(v);
    }
}

// Register 2.8 bit 2 on revision 0x100101 follows whether port A or D plays (steps 1 and 13).
bool CodecModelKind45::OutputPortsActive(const PowerView& v) const
{
    const bool idle16 = m_converterIdle[kIdle16] != 0;
    const bool a = HasWidget(kPortA) && !(m_portDisabled[0] || (idle16 && v.saving));
    const bool d = HasWidget(kPortD) && !(m_portDisabled[3] || (idle16 && v.saving));
    return a || d;
}

// Settles the pins first, then the converters, then the function group. The revision bit brackets
// the pass: it is cleared before outputs are shut down and set once the widgets have their new
// states.
void CodecModelKind45::PowerPassDefault(const PowerView& v)
{
    const bool revision0101 = m_adapter->RevisionId() == kRevision0101;
    const bool outputsActive = OutputPortsActive(v);
    if (revision0101 && !outputsActive) {
        (void)SetVendorRegisterBit(kReg28, Bit(2), false);
    }
    PortAPower(v);
    InputPortsPower(v);
    DigitalPinsPower(v, false);
    PortDPower(v);
    OtherPortsPower(v);

    const bool P = v.saving;
    auto idle = [this](ULONG i) { return m_converterIdle[i] != 0; };
    // Widgets the codec lacks are skipped, so the calls below need no check of their own.
    auto power = [this](ULONG node, bool d3) {
        CodecWidget* widget = nullptr;
        if (NT_SUCCESS(Widget(node, &widget))) {
            (void)widget->SetPowerState(d3 ? kD3 : kD0);
        }
    };
    // The render converter sleeps last of the three: it needs saving on, all three output flags
    // idle, and an idle port wherever A or D is fed from it. If port A selects it and a headphone
    // holds idleA false, it stays in D0 even with all three flags set.
    power(kRenderConverter, idle(kIdle16) && idle(kIdle17) && idle(kIdle38) && P &&
                                (v.dacA != kRenderConverter || v.idleA) && (v.dacD != kRenderConverter || v.idleD));
    power(kSecondConverter, idle(kIdle17) && P);
    power(kThirdConverter, idle(kIdle38) && P);
    // Input converters are set before the function group, whose state comes last. The group drops
    // to D2 when both ports and all eight converters are idle under saving, and is put in D0
    // otherwise.
    InputConvertersPower(v);
    (void)m_functionGroup->SetPowerState(v.idleA && v.idleD && v.allIdle && P ? kD2 : kD0);
    if (revision0101 && outputsActive) {
        (void)SetVendorRegisterBit(kReg28, Bit(2), true);
    }
}

// Waking and sleeping mirror each other. To wake, the register 3.5 bits are cleared, the group
// goes to D0 and the path sequences run; to sleep, the sequences run, the group goes to D2 and the
// 3.5 bits are set. Pins and converters are handled between the two halves.
void CodecModelKind45::PowerPassVendor(const PowerView& v, ULONG ramp)
{
    const bool revision0101 = m_adapter->RevisionId() == kRevision0101;
    const bool outputsActive = OutputPortsActive(v);
    if (revision0101 && !outputsActive) {
        (void)SetVendorRegisterBit(kReg28, Bit(2), false);
    }
    CodecWidget* widget = nullptr;
    // The render converter is put in D0 on each vendor pass, idle or not; the output paths are
    // lowered through the registers instead.
    if (NT_SUCCESS(Widget(kRenderConverter, &widget))) {
        (void)widget->SetPowerState(kD0);
    }
    const bool P = v.saving;
    const bool everythingIdle = v.idleA && v.idleD && v.allIdle && P;
    // If the jack of port D cannot be read, the fallback 1 is no headphone, and its path sequence
    // is skipped in both directions.
    const bool portDHeadphone = PortKind(kPortD, 1) == kKindHeadphone;
    if (everythingIdle) {
        // With a ramp requested, the group is woken even though everything is idle, so the pin
        // changes and the settle wait below run in D0. The end of the pass puts it back to D2.
        if (ramp != 0 && m_vendorPowerActive != 0) {
            (void)m_functionGroup->SetPowerState(kD0);
        }
    } else {
        SetDacPowerDownBit(kPortA, false);
        SetDacPowerDownBit(kPortD, false);
        (void)m_functionGroup->SetPowerState(kD0);
        (void)RunDacPathSequence(kPortA, false);
        if (portDHeadphone) {
            (void)RunDacPathSequence(kPortD, false);
        }
    }
    // Ports A and D switch their outputs only; their power states stay.
    if (NT_SUCCESS(Widget(kPortA, &widget))) {
        if (m_portDisabled[0]) {
            (void)widget->SetPinControl(0, 0, 0, 0);
        } else {
            (void)widget->SetPinControl(PortKind(kPortA, 0) == kKindHeadphone ? 1 : 0, 1, 0, 0);
        }
    }
    DigitalPinsPower(v, true);
    if (NT_SUCCESS(Widget(kPortD, &widget))) {
        // Port D drives a headphone here on codecs with a third converter; without one it is a
        // plain output even if its jack says headphone.
        if (m_portDisabled[3]) {
            (void)widget->SetPinControl(0, 0, 0, 0);
        } else {
            (void)widget->SetPinControl(portDHeadphone && HasWidget(kThirdConverter) ? 1 : 0, 1, 0, 0);
        }
    }
    InputPortsPower(v);
    OtherPortsPower(v);
    // The wait comes after the pin changes and before the idle paths are lowered. ModelLock stays
    // held for these 30 ms, so other passes queue behind it.
    if (ramp != 0 && m_vendorPowerActive != 0) {
        LARGE_INTEGER settle { .QuadPart = kVendorSettle };
        (void)KeDelayExecutionThread(KernelMode, FALSE, &settle);
    }
    if (P) {
        for (ULONG node : { ULONG(kSecondConverter), ULONG(kThirdConverter) }) {
            if (NT_SUCCESS(Widget(node, &widget))) {
                (void)widget->SetPowerState(kD3);
            }
        }
    }
    InputConvertersPower(v);
    if (everythingIdle) {
        // A path is lowered when its port has something plugged in and the vendor state set by
        // OnPowerUp is active. The 3.5 bits and the D2 state below do not depend on either.
        if (m_vendorPowerActive != 0 && m_functionGroup->CountPresentOnPin(kPortA) != 0) {
            (void)RunDacPathSequence(kPortA, true);
        }
        if (portDHeadphone && m_vendorPowerActive != 0 && m_functionGroup->CountPresentOnPin(kPortD) != 0) {
            (void)RunDacPathSequence(kPortD, true);
        }
        (void)m_functionGroup->SetPowerState(kD2);
        SetDacPowerDownBit(kPortA, true);
        SetDacPowerDownBit(kPortD, true);
    }
    if (revision0101 && outputsActive) {
        (void)SetVendorRegisterBit(kReg28, Bit(2), true);
    }
}

// Three cases: disabled, resting because converter 16 is idle under saving, and awake. A resting
// port keeps its output enabled and changes power state alone, so it can resume without being set
// up again.
void CodecModelKind45::PortAPower(const PowerView& v)
{
    CodecWidget* w = nullptr;
    if (!NT_SUCCESS(Widget(kPortA, &w))) {
        return;
    }
    // In this policy SetPinControl's arguments carry, in order, headphone drive, output, reference
    // voltage and input, which is why output ports leave the last two at zero.
    const bool followJacks = (v.settings.Flags5 & kFlags5OutputsFollowJacks) != 0;
    const bool headphone = PortKind(kPortA, 0) == kKindHeadphone;
    if (m_portDisabled[0]) {
        (void)w->SetPinControl(0, 0, 0, 0);
        // A disabled port loses its outputs in either mode, but drops to D2 only under saving.
        if (v.saving) {
            (void)w->SetPowerState(kD2);
        }
    } else if (m_converterIdle[kIdle16] != 0 && v.saving) {
        (void)w->SetPinControl(headphone ? 1 : 0, 1, 0, 0);
        (void)w->SetPowerState(v.idleA ? kD2 : kD0);
    } else {
        (void)w->SetPowerState(kD0);
        // With Flags5 bit 0x80 the output waits for its jack. A headphone port without a headphone
        // gets (1, 0, 0, 0): drive selected, output closed. A line port without a line-out jack is
        // switched off whole.
        if (headphone) {
            (void)w->SetPinControl(1, followJacks && !v.hp ? 0 : 1, 0, 0);
        } else if (followJacks && !v.lo) {
            (void)w->SetPinControl(0, 0, 0, 0);
        } else {
            (void)w->SetPinControl(0, 1, 0, 0);
        }
    }
}

// Like port A, but power state and pin control are chosen independently: a sleeping port D still
// has its jack-dependent output setting written.
void CodecModelKind45::PortDPower(const PowerView& v)
{
    CodecWidget* w = nullptr;
    if (!NT_SUCCESS(Widget(kPortD, &w))) {
        return;
    }
    const bool followJacks = (v.settings.Flags5 & kFlags5OutputsFollowJacks) != 0;
    if (m_portDisabled[3]) {
        (void)w->SetPinControl(0, 0, 0, 0);
        if (v.saving) {
            (void)w->SetPowerState(kD2);
        }
        return;
    }
    const bool o = followJacks ? v.lo : true;
    // Headphone drive needs the third converter; otherwise the port follows line-out presence even
    // when its jack reports a headphone.
    const bool headphone = PortKind(kPortD, 1) == kKindHeadphone && HasWidget(kThirdConverter);
    const bool asleep = v.idleD && v.saving;
    (void)w->SetPowerState(asleep ? kD2 : kD0);
    if (headphone) {
        (void)w->SetPinControl(1, !followJacks || v.hp ? 1 : 0, 0, 0);
    } else {
        (void)w->SetPinControl(0, o ? 1 : 0, 0, 0);
    }
}

// Sets the outputs of the digital pins and leaves their power states alone.
void CodecModelKind45::DigitalPinsPower(const PowerView& v, bool vendor)
{
    CodecWidget* w = nullptr;
    // The vendor form honours the idle flag under saving alone. With the flag set and saving off,
    // the default form closes the output while the vendor form leaves it open.
    const bool idle18 = m_converterIdle[kIdle18] != 0 && (!vendor || v.saving);
    const bool idle33 = m_converterIdle[kIdle33] != 0 && (!vendor || v.saving);
    if (NT_SUCCESS(Widget(kDigitalPinA, &w))) {
        (void)w->SetPinControl(0, idle18 ? 0 : 1, 0, 0);
    }
    if (NT_SUCCESS(Widget(kDigitalPinB, &w))) {
        (void)w->SetPinControl(0, idle33 ? 0 : 1, 0, 0);
    }
}

// Ports B and C (steps 3 and 4).
void CodecModelKind45::InputPortsPower(const PowerView& v)
{
    CodecWidget* w = nullptr;
    const bool P = v.saving;
    // Shared rest state for an unused input: the pin is closed in either mode, while D2 is added
    // under saving.
    auto sleepOff = [P](CodecWidget* widget) {
        if (P) {
            (void)widget->SetPowerState(kD2);
        }
        (void)widget->SetPinControl(0, 0, 0, 0);
    };
    if (NT_SUCCESS(Widget(kPortB, &w))) {
        const ULONG kind = PortKind(kPortB, 1);
        // Port B is handled here as an input. If its jack reports another kind, or cannot be read,
        // its pin and power state stay as they are.
        if (kind == kKindLineIn || kind == kKindMic) {
            if (RecordingIdle(kPortB)) {
                sleepOff(w);
            } else {
                (void)w->SetPowerState(kD0);
                // An active capture overrides the disabled state: disabled with capture gives
                // !(true && false), so the input opens; disabled without capture keeps it closed.
                const bool input = !(m_portDisabled[1] && !v.capture);
                (void)w->SetPinControl(0, 0, kind == kKindMic ? kVref80 : 0, input ? 1 : 0);
            }
        }
    }
    if (NT_SUCCESS(Widget(kPortC, &w))) {
        const ULONG kind = PortKind(kPortC, 1);
        if (kind == kKindLineIn) {
            // As line-in, port C stays closed while disabled even during capture, unlike the
            // microphone case below. Register 2.3 bit 8 is cleared for line-in and set for a
            // microphone, and keeps its value while the port is idle.
            if (RecordingIdle(kPortC)) {
                sleepOff(w);
            } else {
                (void)w->SetPowerState(kD0);
                (void)w->SetPinControl(0, 0, 0, m_portDisabled[2] ? 0 : 1);
                (void)SetVendorRegisterBit(kReg23, Bit(8), false);
            }
        } else if (kind == kKindMic) {
            if (RecordingIdle(kPortC)) {
                sleepOff(w);
            } else {
                (void)w->SetPowerState(kD0);
                const bool input = !(m_portDisabled[2] && !v.capture);
                (void)w->SetPinControl(0, 0, kVref80, input ? 1 : 0);
                (void)SetVendorRegisterBit(kReg23, Bit(8), true);
            }
        } else if (m_portDisabled[2] && P) {
            (void)w->SetPowerState(kD2);
        } else if (!m_portDisabled[2]) {
            (void)w->SetPowerState(kD0);
        }
    }
}

// Ports E, F and G and the internal microphones (steps 7 to 10).
void CodecModelKind45::OtherPortsPower(const PowerView& v)
{
    CodecWidget* w = nullptr;
    const bool P = v.saving;
    const bool idle16 = m_converterIdle[kIdle16] != 0;
    if (NT_SUCCESS(Widget(kPortE, &w))) {
        const ULONG kind = PortKind(kPortE, 1);
        // True when presence does not hold port E awake: either the option is off or nothing is
        // plugged in. With the option on and one jack present it is false, so the output stays on
        // in D0 although converter 16 is idle under saving.
        const bool q = (v.settings.Flags5 & kFlags5PortEFollowsPresence) == 0 || m_functionGroup->CountPresentOnPin(kPortE) == 0;
        if (kind == kKindLineIn || kind == kKindMic) {
            // As an input, port E follows its recording converter; as an output, further down, it
            // follows converter 16.
            if (RecordingIdle(kPortE)) {
                if (P) {
                    (void)w->SetPowerState(kD2);
                }
                (void)w->SetPinControl(0, 0, 0, 0);
            } else {
                (void)w->SetPowerState(kD0);
                (void)w->SetPinControl(0, 0, 0, m_portDisabled[4] ? 0 : 1);
            }
        } else if (m_portDisabled[4]) {
            (void)w->SetPinControl(0, 0, 0, 0);
            if (P) {
                (void)w->SetPowerState(kD2);
            }
        } else if (idle16 && P && q) {
            (void)w->SetPinControl(0, 0, 0, 0);
            (void)w->SetPowerState(kD2);
        } else {
            (void)w->SetPowerState(kD0);
            (void)w->SetPinControl(0, 1, 0, 0);
        }
    }
    if (NT_SUCCESS(Widget(kPortF, &w))) {
        // An unreadable jack is taken as line-in, so recording from port F still works without
        // jack data.
        const ULONG kind = PortKind(kPortF, kKindLineIn);
        // Idleness is tested before the kind, so port F is closed whatever its jack reports. When
        // it is recording but the kind is neither line-in nor microphone, it is woken and its pin
        // control is left as it was.
        if (RecordingIdle(kPortF)) {
            (void)w->SetPinControl(0, 0, 0, 0);
            if (P) {
                (void)w->SetPowerState(kD2);
            }
        } else {
            (void)w->SetPowerState(kD0);
            const bool input = !(m_portDisabled[5] && !v.capture);
            if (kind == kKindLineIn) {
                (void)w->SetPinControl(0, 0, 0, input ? 1 : 0);
            } else if (kind == kKindMic) {
                (void)w->SetPinControl(0, 0, kVref80, input ? 1 : 0);
            }
        }
    }
    if (NT_SUCCESS(Widget(kPortG, &w))) {
        // Port G is handled as an output. When converter 16 rests under saving it goes to D2 with
        // its output still enabled; being disabled closes the output as well.
        if (m_portDisabled[6]) {
            (void)w->SetPinControl(0, 0, 0, 0);
            if (P) {
                (void)w->SetPowerState(kD2);
            }
        } else {
            (void)w->SetPinControl(0, 1, 0, 0);
            (void)w->SetPowerState(idle16 && P ? kD2 : kD0);
        }
    }
    // Both internal microphones share one disabled flag, which an active capture overrides, but
    // each follows its own recording converter and can sleep while the other records.
    for (ULONG pin : { ULONG(kInternalMicA), ULONG(kInternalMicB) }) {
        if (!NT_SUCCESS(Widget(pin, &w))) {
            continue;
        }
        if (RecordingIdle(pin)) {
            (void)w->SetPinControl(0, 0, 0, 0);
            if (P) {
                (void)w->SetPowerState(kD2);
            }
        } else {
            (void)w->SetPowerState(kD0);
            const bool input = !(m_internalMicDisabled && !v.capture);
            (void)w->SetPinControl(0, 0, kVref80, input ? 1 : 0);
        }
    }
}

void CodecModelKind45::InputConvertersPower(const PowerView& v)
{
    const bool P = v.saving;
    auto idle = [this](ULONG i) { return m_converterIdle[i] != 0; };
    auto power = [this](ULONG node, bool d3) {
        CodecWidget* widget = nullptr;
        if (NT_SUCCESS(Widget(node, &widget))) {
            (void)widget->SetPowerState(d3 ? kD3 : kD0);
        }
    };
    // The mic converter rests when all three input flags are idle, so a stream on the line
    // converter alone keeps both in D0. The line converter depends on its own flag.
    power(kMicConverter, idle(kIdle20) && idle(kIdle21) && idle(kIdle22) && P);
    power(kLineConverter, idle(kIdle21) && P);
    if (P) {
        power(kSpareConverter, true);
    }
}

// Picks the register 3.5 bit by the converter feeding the pin, not by the pin: bit 7, 8 or 9.
// Ports sharing a converter write the same bit twice to the same value, and an unknown selection
// writes nothing.
void CodecModelKind45::SetDacPowerDownBit(ULONG pin, bool on)
{
    switch (SelectedConverter(pin)) {
    case kRenderConverter: (void)SetVendorRegisterBit(kReg35, Bit(7), on); break;
    case kSecondConverter: (void)SetVendorRegisterBit(kReg35, Bit(8), on); break;
    case kThirdConverter: (void)SetVendorRegisterBit(kReg35, Bit(9), on); break;
    default: break;
    }
}

// Moves the output path behind a pin into low power (on) or out of it. The returned status tells
// whether the pin exists; results of the register writes are dropped.
NTSTATUS CodecModelKind45::RunDacPathSequence(ULONG pin, bool on)
{
    CodecWidget* widget = nullptr;
    const NTSTATUS status = Widget(pin, &widget);
    struct Path {
        ULONG converter;
        ULONG x, y, z;
        ULONG slot;          // the converter's DacPathLowPower entry
    };
    constexpr Path kPaths[] = {
        { kRenderConverter, 0x8, 0x10, 0x1, 0 },
        { kSecondConverter, 0x20, 0x40, 0x2, 1 },
        { kThirdConverter, 0x80, 0x100, 0x4, 2 },
    };
    const ULONG converter = SelectedConverter(pin);
    MutexGuard guard(m_powerSequenceLock);
    for (const Path& p : kPaths) {
        if (p.converter != converter) {
            continue;
        }
        // State is kept per converter, so a path shared by two ports runs once. If A and D both
        // select kRenderConverter, the first call sets slot 0 to 1 and the second finds it set and
        // skips.
        ULONG& lowPower = m_dacPathLowPower[p.slot];
        // The order matters: bit y is low while z changes, in both directions, and x is raised
        // first going down and dropped last coming up. For the render converter, register 2.6 sees
        // 0x8 set, 0x10 cleared, 2.15 gets 0x1, then 0x10 is set again.
        if (on && lowPower == 0) {
            (void)SetVendorRegisterBit(kReg26, p.x, true);
            (void)SetVendorRegisterBit(kReg26, p.y, false);
            (void)SetVendorRegisterBit(kReg215, p.z, true);
            (void)SetVendorRegisterBit(kReg26, p.y, true);
            lowPower = 1;
        } else if (!on && lowPower == 1) {
            (void)SetVendorRegisterBit(kReg26, p.y, false);
            (void)SetVendorRegisterBit(kReg215, p.z, false);
            (void)SetVendorRegisterBit(kReg26, p.y, true);
            (void)SetVendorRegisterBit(kReg26, p.x, false);
            lowPower = 0;
        }
    }
    return status;
}

}  // namespace qhda
