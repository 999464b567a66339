// Kinds 4 and 5: what a jack change does to the codec (the microphone and line selectors, the ports
// switched off by the jack policy and the master mute), the jack report and the default-jack answer for
// the control programs, the external amplifier line and the auxiliary widget.
#include "models/codec_model_kind45.h"

#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "endpoint/audio_endpoint.h"
#include "kernel/wdm.h"
#include "protocol_records.h"

namespace qhda {
namespace {

using namespace kind45;

// These follow the WDM device power numbering, where D0 is 1 and D3 is 4, not the codec's own 0
// and 3.
constexpr ULONG kPowerD0 = 1;
constexpr ULONG kPowerD3 = 4;
constexpr ULONG kVref50 = 1;
constexpr ULONG kVref80 = 4;
constexpr ULONG kParamPinCaps = 3;            // the widget's cached pin capabilities
constexpr ULONG kPinCapVref80 = 0x1000;
constexpr ULONG kPinCapHeadphone = 0x8;
constexpr ULONG kPinCapOutput = 0x10;
constexpr ULONG kPinCapInput = 0x20;
constexpr ULONG kRuleSelected = 0x20;
constexpr ULONG kRuleKeepsPort = 0x40;
constexpr ULONG kFlags5MuteFollowsMaster = 0x8000;
constexpr ULONG kFlagsInvertExternalAmp = 0x4000000;

// The values match the default-device codes of the HD Audio pin configuration, so they cannot be
// renumbered.
enum : ULONG { kKindLineOut = 0, kKindSpeaker = 1, kKindHeadphone = 2, kKindLineIn = 8, kKindMic = 10 };

bool IsOutputKind(ULONG kind) { return kind == kKindLineOut || kind == kKindSpeaker || kind == kKindHeadphone; }

}  // namespace

// A pin outside the listed ports and digital pins is refused at once. For a listed pin, a missing
// function group or an unreadable configuration word counts as enabled.
BOOLEAN CodecModelKind45::IsPinJackEnabled(ULONG pin)
{
    if (!((pin >= kPortA && pin <= kPortF) || pin == kDigitalPinA || pin == kDigitalPinB)) {
        return FALSE;
    }
    ULONG word = 0;
    if (m_functionGroup == nullptr || !NT_SUCCESS(m_functionGroup->ReadDefaultJack(pin, &word))) {
        return TRUE;
    }
    return ((word >> 16) & 0x3) == 0;
}

// Gives each port a slot eight bits apart: port A yields 8 and the next pin 16. Port G is accepted
// here although IsPinJackEnabled stops at port F. On failure the output is left untouched.
BOOLEAN CodecModelKind45::GetJackBitPosition(ULONG pin, ULONG* position)
{
    if (pin < kPortA || pin > kPortG || position == nullptr) {
        return FALSE;
    }
    *position = 8 * (pin - kPortA + 1);
    return TRUE;
}

// The node and the port differ on purpose: the gain is written to the output amplifier of the
// node, while the port only picks the boost step. HandleJackEvent passes the microphone selector
// with the jack that feeds it.
NTSTATUS CodecModelKind45::ApplyPortBoost(ULONG node, ULONG port)
{
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(node, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    const BoostSteps steps = CurrentBoostSteps();
    return widget->SetAmpGain(kAmpDirOutput, kAmpSideLeft | kAmpSideRight, 0, steps.ForPort(port), 0);
}

// Reroutes capture after a plug or unplug. Only the device kind is used, the pin being looked up
// again from the function group. Routing errors are dropped, so the result is success even if a
// selection failed.
NTSTATUS CodecModelKind45::HandleJackEvent(ULONG, ULONG deviceKind, ULONG, ULONG)
{
    PAGED_CODE();
    if (m_functionGroup == nullptr) {
        return STATUS_SUCCESS;
    }
    // Microphone events are ignored while the internal microphone chain is in use or another
    // capture source is selected, so a plug does not take over the converter.
    if (deviceKind == kKindMic && !m_internalMicChain && m_captureSource == kSourceMic) {
        const ULONG pin = m_functionGroup->FindMicInPin();
        // For a port, the selector is set before the converter is pointed at it, and the boost
        // follows the chosen port. A pin that is neither one of these ports nor 0 leaves the
        // routing alone.
        switch (pin) {
        case kPortB:
        case kPortC:
        case kPortF:
            (void)SelectConnection(kMicSelector, SelectorInputOf(pin));
            (void)SelectConnection(kMicConverter, kMicConverterFromSelector);
            (void)ApplyPortBoost(kMicSelector, pin);
            break;
        case 0: {
            // With no microphone pin found, the converter returns to the internal microphone only
            // if no port that defaults to microphone still reports a plug. One such port in use is
            // enough to keep the current route.
            const bool defaultPresent = (m_portBDefaultsToMic && m_functionGroup->CountPresentOnPin(kPortB) != 0) ||
                                        (m_portFDefaultsToMic && m_functionGroup->CountPresentOnPin(kPortF) != 0) ||
                                        (m_portCDefaultsToMic && m_functionGroup->CountPresentOnPin(kPortC) != 0);
            if (!defaultPresent) {
                (void)SelectConnection(kMicConverter, kMicConverterFromInternalMic);
            }
            break;
        }
        default:
            break;
        }
    } else if (deviceKind == kKindLineIn) {
        // Line input can come only from port B or C. For other results, including none found, the
        // last route stays in place.
        const ULONG pin = m_functionGroup->FindLineInPin();
        if (pin == kPortB || pin == kPortC) {
            (void)SelectConnection(kLineSelector, SelectorInputOf(pin));
            (void)SelectConnection(kLineConverter, kLineConverterFromSelector);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind45::ConfigureJackPin(ULONG pin, ULONG kind, ULONG enabled, ULONG, ULONG rule)
{
    PAGED_CODE();
    CodecWidget* widget = nullptr;
    if (m_adapter == nullptr || m_functionGroup == nullptr || !NT_SUCCESS(Widget(pin, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    SettingsSnapshot settings;
    (void)Settings(&settings);
    const bool ruleSelected = (rule & kRuleSelected) != 0;
    bool off = ruleSelected;
    // Under this setting an output port follows the master mute. The decision restarts from false
    // and is made again only once the mute node's channel 0 has been read; a nonzero value or a
    // selected rule then switches the port off.
    if ((settings.Flags5 & kFlags5MuteFollowsMaster) != 0 && IsOutputKind(kind)) {
        off = false;
        AudioEndpoint* render = RenderEndpoint();
        const ULONG row = MapPin(kMapRenderRow, kRoleMasterMute);
        EndpointNode* mute = render != nullptr && row != kNoPin ? render->TopologyNode(row) : nullptr;
        LONG value = 0;
        if (mute != nullptr && NT_SUCCESS(mute->GetChannelValue(0, &value))) {
            off = value != 0 || ruleSelected;
        }
    }

    // The port's switched-off flag; a microphone port that the BIOS allows stays on under a rule.
    ULONG* disabled = nullptr;
    auto micPort = [&](ULONG* flag, bool allowed) {
        disabled = flag;
        off = (rule & kRuleKeepsPort) == 0;
        if (kind == kKindMic) {
            off = !ruleSelected || allowed;
        }
    };
    // Picks the flag that belongs to the port. Ports A, D, E and G keep the decision made above,
    // whereas ports B, C and F and the internal microphones replace it with their own, so the
    // master mute does not reach them.
    switch (widget->Node()) {
    case kPortA: disabled = &m_portDisabled[0]; break;
    case kPortB: micPort(&m_portDisabled[1], m_portBMicAllowed); break;
    case kPortC: micPort(&m_portDisabled[2], m_portCMicAllowed); break;
    case kPortD: disabled = &m_portDisabled[3]; break;
    case kPortE: disabled = &m_portDisabled[4]; break;
    case kPortF: micPort(&m_portDisabled[5], m_portFMicAllowed); break;
    case kPortG: disabled = &m_portDisabled[6]; break;
    case kInternalMicA:
    case kInternalMicB:
        disabled = &m_internalMicDisabled;
        off = !ruleSelected || m_internalMicAllowed;
        break;
    default: break;
    }
    // A node without a flag of its own writes to this local, which lets the branches below assign
    // d without a check.
    ULONG scratch = 0;
    ULONG& d = disabled != nullptr ? *disabled : scratch;
    // Starts at 0 so that, with no capabilities known, neither direction is available and no
    // branch below touches the pin.
    ULONG caps = 0;
    (void)widget->GetCachedParameter(kParamPinCaps, &caps);
    const bool canOutput = (caps & kPinCapOutput) != 0;
    const bool canInput = (caps & kPinCapInput) != 0;
    // A disabled request wins over the rule and the mute: with enabled at 0 the port is off
    // whatever was decided above.
    const bool switchedOff = enabled == 0 || off;
    switch (kind) {
    case kKindLineOut:
    case kKindSpeaker:
        if (canOutput) {
            d = switchedOff ? 1 : 0;
            ApplyWidgetPower(kind == kKindSpeaker ? 0 : 1);
            if (kind == kKindSpeaker) {
                (void)OnStartComplete();
            }
        }
        break;
    case kKindHeadphone:
        // A headphone normally needs a pin with headphone drive. On a codec without the third
        // converter, an output-capable pin is enough.
        if (canOutput && ((caps & kPinCapHeadphone) != 0 || !HasWidget(kThirdConverter))) {
            if (widget->Node() == kPortA) {
                // Kept as the inverse of port A's disabled flag, as QueryPinState also does;
                // change the two together.
                m_portAEnabled = switchedOff ? 0 : 1;
            }
            d = switchedOff ? 1 : 0;
            ApplyWidgetPower(1);
        }
        break;
    // Line input does not consult switchedOff and leaves the port's flag as it was.
    case kKindLineIn:
        if (canInput) {
            (void)widget->SetPinControl(0, 0, 0, 1);
        }
        break;
    case kKindMic:
        if (canInput) {
            // When switched on, the pin gets the 80 percent reference voltage if its capabilities
            // offer it, otherwise 50 percent. Capabilities of 0x1020 select kVref80 and 0x20
            // selects kVref50.
            if (switchedOff) {
                (void)widget->SetPinControl(0, 0, 0, 0);
                d = 1;
            } else {
                (void)widget->SetPinControl(0, 0, (caps & kPinCapVref80) != 0 ? kVref80 : kVref50, 1);
                d = 0;
            }
        }
        break;
    default:
        break;
    }
    return STATUS_SUCCESS;
}

// More than a query: it recomputes the disabled flags of the output ports from the combined mute
// and the pin rules, then applies widget power. The result is 1 only if this call also wrote the
// converter's amplifier for port A.
ULONG CodecModelKind45::QueryPinState(ULONG node, ULONG mute, ULONG channel, ULONG)
{
    PAGED_CODE();
    const ULONG m = m_muteRequests.Combine(mute, channel);
    if (m_functionGroup == nullptr) {
        return 0;
    }
    ULONG result = 0;
    if (HasWidget(kPortA)) {
        const bool rule = m_functionGroup->IsRuleSelectedPin(kPortA) != 0;
        ULONG kind = 0, location = 0, present = 0;
        // Leaves before a flag has changed or power has been applied, so a failed jack read keeps
        // the former state.
        if (!NT_SUCCESS(m_functionGroup->GetJackInfo(kPortA, &kind, &location, &present, nullptr))) {
            return 0;
        }
        // Either cause is enough: with no mute but a rule on port A, the disabled flag becomes 1
        // and m_portAEnabled 0.
        m_portDisabled[0] = (m != 0 || rule) ? 1 : 0;
        m_portAEnabled = m_portDisabled[0] ? 0 : 1;
        CodecWidget* converter = nullptr;
        // The converter is touched only when port A is off, its jack is occupied and the node is
        // one of the three render converters. Both channels are written, and amplifier errors do
        // not alter the result.
        if (m_portDisabled[0] && present != 0 &&
            (node == kRenderConverter || node == kSecondConverter || node == kThirdConverter) &&
            NT_SUCCESS(Widget(node, &converter))) {
            (void)converter->SetAmpGain(kAmpDirOutput, kAmpSideRight, 0, 0, 1);
            (void)converter->SetAmpGain(kAmpDirOutput, kAmpSideLeft, 0, 0, 1);
            result = 1;
        }
    }
    // Port D also needs an output plug; without one its flag keeps the earlier value.
    if (HasOutputPlug(*m_functionGroup, kPortD) && HasWidget(kPortD)) {
        m_portDisabled[3] = (m != 0 || m_functionGroup->IsRuleSelectedPin(kPortD) != 0) ? 1 : 0;
    }
    if (HasWidget(kPortE)) {
        m_portDisabled[4] = (m != 0 || m_functionGroup->IsRuleSelectedPin(kPortE) != 0) ? 1 : 0;
    }
    if (HasWidget(kPortG)) {
        m_portDisabled[6] = (m != 0 || m_functionGroup->IsRuleSelectedPin(kPortG) != 0) ? 1 : 0;
    }
    // Called once, after the flags are settled, rather than port by port.
    ApplyWidgetPower();
    return result;
}

// Returns the top byte of the configuration word of the current microphone pin, or of the internal
// microphone if none is found: 0x90A60130 gives 0x90. A 0 can mean a failure as well as a zero top
// byte.
ULONG CodecModelKind45::GetDefaultJackSetting()
{
    PAGED_CODE();
    if (m_functionGroup == nullptr) {
        return 0;
    }
    const ULONG mic = m_functionGroup->FindMicInPin();
    ULONG word = 0;
    if (!NT_SUCCESS(m_functionGroup->ReadDefaultJack(mic != 0 ? mic : kInternalMicA, &word))) {
        return 0;
    }
    return word >> 24;
}

// Fills the entries without gaps, with c as the next free index. If ReportPortAJack returns 1 and
// ports D, E and G all qualify, they take entries 1, 2 and 3 and Count is 4. A nonzero selector
// gives an empty report with success.
NTSTATUS CodecModelKind45::GetJackReport(ULONG selector, JackReport* report)
{
    PAGED_CODE();
    if (report == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *report = {};
    if (selector != 0 || m_functionGroup == nullptr) {
        return STATUS_SUCCESS;
    }
    CodecFunctionGroup& group = *m_functionGroup;
    auto present = [&group](ULONG pin) { return group.CountPresentOnPin(pin) != 0; };
    ULONG c = ReportPortAJack(group, kPortA, report);
    if (!group.IsRuleSelectedPin(kPortD)) {
        if (group.CountPresentJacks(kKindHeadphone, kPortD) != 0) {
            report->Entry[c].DeviceCode = 1;
            report->Entry[c].HeadphoneFlag = group.ModelKind() == 5 ? 1 : 0;
        } else if (group.CountPresentJacks(kKindLineOut, kPortD) != 0) {
            report->Entry[c].DeviceCode = 4;
        }
        // Port D claims its entry only here. Without a plug c stays put, and the next port uses
        // the same slot.
        if (present(kPortD)) {
            report->Entry[c].PortIndex = 3;
            ++c;
        }
    }
    // Ports E and G are listed whenever no rule selects them, without a presence check.
    if (!group.IsRuleSelectedPin(kPortE)) {
        report->Entry[c].PortIndex = 4;
        report->Entry[c].DeviceCode = 4;
        ++c;
    }
    if (!group.IsRuleSelectedPin(kPortG)) {
        report->Entry[c].PortIndex = 6;
        report->Entry[c].DeviceCode = 0;
        ++c;
    }
    report->Count = c;
    return STATUS_SUCCESS;
}

// The setting flips the line's polarity: on with inversion drives GPIO 0 to 0, and off with
// inversion drives it to 1. The outcome of the write is not reported.
NTSTATUS CodecModelKind45::SetExternalAmpEnable(ULONG on)
{
    PAGED_CODE();
    if (m_functionGroup == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    SettingsSnapshot settings;
    (void)Settings(&settings);
    const bool invert = (settings.Flags & kFlagsInvertExternalAmp) != 0;
    (void)m_functionGroup->SetGpio(0, (on != 0) != invert ? 1 : 0);
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind45::GetExternalAmpState(ULONG* record)
{
    PAGED_CODE();
    if (m_functionGroup == nullptr || record == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    SettingsSnapshot settings;
    (void)Settings(&settings);
    ULONG level = 0;
    // A failed read counts as a low line, which reports 0 normally and 1 when the polarity is
    // inverted.
    if (!NT_SUCCESS(m_functionGroup->GetGpio(0, &level))) {
        level = 0;
    }
    const bool invert = (settings.Flags & kFlagsInvertExternalAmp) != 0;
    // Undoes the inversion applied by SetExternalAmpEnable, so the record holds the logical state,
    // not the pin level. Both must test the same flag.
    record[0] = ((level != 0) != invert) ? 1 : 0;
    return STATUS_SUCCESS;
}

// Acts on the second microphone's widget and does nothing on a codec that lacks it.
// PowerUpAuxWidget is the counterpart that returns it to D0.
void CodecModelKind45::PowerDownAuxWidget()
{
    CodecWidget* widget = nullptr;
    if (NT_SUCCESS(Widget(kSecondMicWidget, &widget))) {
        (void)widget->SetPowerState(kPowerD3);
    }
}

void CodecModelKind45::PowerUpAuxWidget()
{
    CodecWidget* widget = nullptr;
    if (NT_SUCCESS(Widget(kSecondMicWidget, &widget))) {
        (void)widget->SetPowerState(kPowerD0);
    }
}

}  // namespace qhda
