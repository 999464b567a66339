// Kind 3: what a jack configuration and the render mute do to the output pins (the port flags the power
// pass reads), the external amplifier of the speaker pin, and the jack report and default-jack answer of
// the control programs.
#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/jack_record.h"
#include "endpoint/audio_endpoint.h"
#include "kernel/wdm.h"
#include "models/codec_model_kind3.h"
#include "models/mutex_guard.h"
#include "protocol_records.h"

namespace qhda {
namespace {

using namespace kind3;

// Turns jack settings and mute or volume changes into per-pin disabled flags; ApplyWidgetPower
// then translates those of the output pins into pin controls and converter power. ConfigureJackPin
// and QueryPinState both write flags under m_modelLock and call ApplyWidgetPower only after
// releasing it. QueryPinState also records which converter channels stand at minimum volume, and
// ConfigureJackPin reads that record as a further reason to mute. The amplifier methods translate
// between a logical on/off and the level of the speaker pin's line, while the report methods only
// read jack state.
constexpr ULONG kEngineOutputJack = 6;
constexpr ULONG kVref50 = 1;
constexpr ULONG kVref80 = 4;
constexpr ULONG kParamPinCaps = 3;
constexpr ULONG kPinCapVref80 = 0x1000;
constexpr ULONG kPinCapOutput = 0x10;
constexpr ULONG kPinCapInput = 0x20;
// Works in opposite directions: on an output pin this bit mutes, while ports B and C and the
// internal microphone count as on only with it set.
constexpr ULONG kRuleSelected = 0x20;

enum : ULONG { kKindLineOut = 0, kKindSpeaker = 1, kKindHeadphone = 2 };

}  // namespace

bool CodecModelKind3::InputDisabled(ULONG pin) const
{
    // ConfigureJackPin sets these flags when it sets up a microphone jack; pins without one,
    // output pins included, answer false.
    switch (pin) {
    case kPortB: return m_portBDisabled != 0;
    case kPortC: return m_portCDisabled != 0;
    case kInternalMic: return m_internalMicDisabled != 0;
    default: return false;
    }
}

BOOLEAN CodecModelKind3::IsPinJackEnabled(ULONG pin)
{
    SettingsSnapshot settings;
    (void)Settings(&settings);
    switch (pin) {
    case kPortA: return (settings.Flags & kFlagsJackPortA) != 0;
    case kPortB: return (settings.Flags & kFlagsJackPortB) != 0;
    case kPortC: return (settings.Flags & kFlagsJackPortC) != 0;
    case kPortD: return (settings.Flags2 & kFlags2JackPortD) != 0;
    default: return FALSE;
    }
}

// Reduces the arguments to one answer, enabled and not c, and applies it by jack kind. The
// returned status is that of the settings read, so a pin write that failed or was skipped does not
// show in it.
NTSTATUS CodecModelKind3::ConfigureJackPin(ULONG pin, ULONG kind, ULONG enabled, ULONG location, ULONG rule)
{
    PAGED_CODE();
    CodecWidget* widget = nullptr;
    if (m_functionGroup == nullptr || m_adapter == nullptr || m_adapter->Model() == nullptr || !NT_SUCCESS(Widget(pin, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(1);
    const bool ruleSelected = (rule & kRuleSelected) != 0;
    // The mute condition: the rule first, then the master mute's channels where they can be read.
    bool c = ruleSelected;
    if (kind == kKindLineOut || kind == kKindSpeaker || kind == kKindHeadphone) {
        AudioEndpoint* render = RenderEndpoint();
        const ULONG row = MapPin(kMapRenderRow, kRoleMasterMute);
        const EndpointNode* mute = render != nullptr && row != kNoPin ? render->TopologyNode(row) : nullptr;
        // Location 5 reads mute channels 2 and 3, any other location 0 and 1. Without a render
        // endpoint or a mute row the loop does not run and c keeps the rule's answer.
        const ULONG first = location == 5 ? 2 : 0;
        for (ULONG channel = first; mute != nullptr && channel <= first + 1; ++channel) {
            LONG value = 0;
            if (NT_SUCCESS(mute->GetChannelValue(channel, &value))) {
                c = value != 0 || ruleSelected;
            }
        }
    }
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    const bool output = pin == kPortA || pin == kPortD || pin == kSpeakerPin || pin == kFixedPin;
    // Entries 2 and 3 are converter 17's two channels, as QueryPinState stores them. Both at
    // minimum mute the output pin, unless the Flags3 bit is set or the settings could not be read.
    if (NT_SUCCESS(status) && (settings.Flags3 & kFlags3MuteIgnoresVolume) == 0 && output &&
        m_volumeAtMinimum[2] != 0 && m_volumeAtMinimum[3] != 0) {
        c = true;
    }
    // Pins without a flag of their own write into scratch, so the branches below can store through
    // the pointer without a null test.
    ULONG scratch = 0;
    ULONG* disabled = &scratch;
    switch (pin) {
    case kPortA: disabled = &m_portADisabled; break;
    case kPortD: disabled = &m_portDDisabled; break;
    case kSpeakerPin: disabled = &m_pin26Disabled; break;
    case kFixedPin: disabled = &m_pin27Disabled; break;
    // For the input pins the mute result from above is replaced: with enabled 1, rule 0x20 gives c
    // false and on true, while rule 0 gives c true and on false.
    case kPortB: disabled = &m_portBDisabled; c = !ruleSelected; break;
    case kPortC: disabled = &m_portCDisabled; c = !ruleSelected; break;
    case kInternalMic: disabled = &m_internalMicDisabled; c = !ruleSelected; break;
    default: break;
    }
    ULONG caps = 0;
    (void)widget->GetCachedParameter(kParamPinCaps, &caps);
    const bool on = enabled != 0 && !c;
    switch (kind) {
    case kKindLineOut:
    case kKindHeadphone:
        if ((caps & kPinCapOutput) != 0) {
            {
                // The guard's block must close before ApplyWidgetPower, which takes m_modelLock
                // itself. For port A both flags change together because the power pass reads both.
                MutexGuard guard(m_modelLock);
                if (pin == kPortA) {
                    m_portAEnabled = on ? 1 : 0;
                }
                *disabled = on ? 0 : 1;
                Notify(kEngineOutputJack, on ? 1 : 0, 0, 0);
            }
            ApplyWidgetPower();
        }
        break;
    case kKindSpeaker:
        if ((caps & kPinCapOutput) != 0) {
            {
                MutexGuard guard(m_modelLock);
                *disabled = on ? 0 : 1;
            }
            ApplyWidgetPower();
        }
        break;
    case kJackLineIn:
        // Line-in just makes the pin an input without reference voltage; neither on nor the
        // disabled flag plays a part.
        if ((caps & kPinCapInput) != 0) {
            (void)widget->SetPinControl(0, 0, 0, 1);
        }
        break;
    case kJackMicIn:
        if ((caps & kPinCapInput) != 0) {
            MutexGuard guard(m_modelLock);
            // When on, the pin gets the 80 reference if its capabilities have 0x1000, otherwise
            // 50. When off, it loses its input enable along with the reference.
            if (on) {
                (void)widget->SetPinControl(0, 0, (caps & kPinCapVref80) != 0 ? kVref80 : kVref50, 1);
                *disabled = 0;
            } else {
                (void)widget->SetPinControl(0, 0, 0, 0);
                *disabled = 1;
            }
        }
        break;
    default:
        break;
    }
    return status;
}

// Recomputes the output pins' flags after a mute or volume change on a converter, then runs the
// power pass. Returns 1 only if port A is disabled with a jack present and node is converter 16 or
// 17 and was found; that converter's output amplifier has then been written on both sides.
ULONG CodecModelKind3::QueryPinState(ULONG node, ULONG mute, ULONG channel, ULONG value)
{
    PAGED_CODE();
    ULONG m = m_muteRequests.Combine(mute, channel);
    // With a nonzero value, a nonzero mute takes the place of the combined requests for this call.
    if (value != 0 && mute != 0) {
        m = mute;
    }
    if (m_functionGroup == nullptr) {
        return 0;
    }
    CodecFunctionGroup& group = *m_functionGroup;
    ULONG result = 0;
    if (HasWidget(kPortA)) {
        const bool rule = group.IsRuleSelectedPin(kPortA) != 0;
        ULONG kind = 0, location = 0, present = 0;
        // A failure here leaves the pin flags and the volume record as they were and skips the
        // power pass.
        if (!NT_SUCCESS(group.GetJackInfo(kPortA, &kind, &location, &present, nullptr))) {
            return 0;
        }
        MutexGuard guard(m_modelLock);
        m_portADisabled = (m != 0 || rule) ? 1 : 0;
        m_portAEnabled = m_portADisabled != 0 ? 0 : 1;
        CodecWidget* converter = nullptr;
        if (m_portADisabled != 0 && present != 0 && (node == kRenderConverter || node == kSecondConverter) &&
            NT_SUCCESS(Widget(node, &converter))) {
            (void)converter->SetAmpGain(kAmpDirOutput, kAmpSideRight, 0, 0, 1);
            (void)converter->SetAmpGain(kAmpDirOutput, kAmpSideLeft, 0, 0, 1);
            result = 1;
        }
    }
    const bool portDOutput = HasOutputPlug(group, kPortD);
    {
        MutexGuard guard(m_modelLock);
        // Without an output plug port D keeps its previous flag.
        if (portDOutput && HasWidget(kPortD)) {
            m_portDDisabled = (m != 0 || group.IsRuleSelectedPin(kPortD) != 0) ? 1 : 0;
        }
        if (HasWidget(kSpeakerPin)) {
            m_pin26Disabled = (m != 0 || group.IsRuleSelectedPin(kSpeakerPin) != 0) ? 1 : 0;
        }
        if (HasWidget(kFixedPin)) {
            m_pin27Disabled = (m != 0 || group.IsRuleSelectedPin(kFixedPin) != 0) ? 1 : 0;
        }
        // VolumeAtMinimum covers channels 0 and 1; other channels record nothing.
        if ((node == kRenderConverter || node == kSecondConverter) && (channel == 0 || channel == 1)) {
            // Converter 16 owns entries 0 and 1, converter 17 entries 2 and 3: node 17, channel 1,
            // value 0 sets entry 3 to 1.
            m_volumeAtMinimum[(node == kSecondConverter ? 2 : 0) + channel] = value == 0 ? 1 : 0;
        }
    }
    ApplyWidgetPower();
    return result;
}

// The EAPD line is active low unless Flags bit 0x4000000 says otherwise; the BTL bit stays as read.
NTSTATUS CodecModelKind3::SetExternalAmpEnable(ULONG on)
{
    PAGED_CODE();
    CodecWidget* speaker = nullptr;
    ULONG eapd = 0, btl = 0;
    // A missing speaker pin or a failed read counts as success with nothing written. The read is
    // needed first because btl has to be handed back unchanged.
    if (!NT_SUCCESS(Widget(kSpeakerPin, &speaker)) || !NT_SUCCESS(speaker->GetEapd(&eapd, &btl))) {
        return STATUS_SUCCESS;
    }
    SettingsSnapshot settings;
    (void)Settings(&settings);
    const bool activeHigh = (settings.Flags & kFlagsEapdActiveHigh) != 0;
    (void)speaker->SetEapd(activeHigh ? (on != 0 ? 1 : 0) : (on != 0 ? 0 : 1), btl);
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind3::GetExternalAmpState(ULONG* record)
{
    PAGED_CODE();
    CodecWidget* speaker = nullptr;
    ULONG eapd = 0, btl = 0;
    // Success does not promise a value: on these paths record is left untouched.
    if (record == nullptr || !NT_SUCCESS(Widget(kSpeakerPin, &speaker)) || !NT_SUCCESS(speaker->GetEapd(&eapd, &btl))) {
        return STATUS_SUCCESS;
    }
    SettingsSnapshot settings;
    (void)Settings(&settings);
    const bool activeHigh = (settings.Flags & kFlagsEapdActiveHigh) != 0;
    record[0] = activeHigh ? eapd : (eapd != 0 ? 0 : 1);
    return STATUS_SUCCESS;
}

ULONG CodecModelKind3::GetDefaultJackSetting()
{
    PAGED_CODE();
    const ULONG mic = m_functionGroup != nullptr ? m_functionGroup->FindMicInPin() : 0;
    ULONG word = 0;
    // A missing function group gives mic 0, so the test stops before the pointer is used.
    if (mic == 0 || !NT_SUCCESS(m_functionGroup->ReadDefaultJack(mic, &word))) {
        return 0;
    }
    // Only the top byte is answered: 0x02A19030 gives 2.
    return word >> 24;
}

NTSTATUS CodecModelKind3::GetJackReport(ULONG selector, JackReport* report)
{
    PAGED_CODE();
    if (report == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *report = {};
    // Any selector but 0 gets the zeroed report and success.
    if (selector != 0 || m_functionGroup == nullptr) {
        return STATUS_SUCCESS;
    }
    CodecFunctionGroup& group = *m_functionGroup;
    auto present = [&group](ULONG pin) { return group.CountPresentOnPin(pin) != 0; };
    ULONG c = ReportPortAJack(group, kPortA, report);
    SettingsSnapshot settings;
    (void)Settings(&settings);
    // A rule-selected port D is still reported if it is a line-out, or if the Flags4 bit is set
    // and jacks are present on both A and D.
    const bool reportD = group.IsRuleSelectedPin(kPortD) == 0 ||
                         ((settings.Flags4 & kFlags4ReportPortD) != 0 && present(kPortA) && present(kPortD)) ||
                         group.GetJackKind(kPortD) == kKindLineOut;
    if (reportD) {
        if (group.CountPresentJacks(kKindHeadphone, kPortD) != 0) {
            report->Entry[c].DeviceCode = 1;
        }
        if (group.CountPresentJacks(kKindLineOut, kPortD) != 0) {
            report->Entry[c].DeviceCode = 4;
        }
        // Only a present jack claims the entry by advancing c. Otherwise the speaker below reuses
        // the same index, so it writes its DeviceCode 0 explicitly.
        if (present(kPortD)) {
            report->Entry[c].PortIndex = 3;
            ++c;
        }
    }
    if (group.IsRuleSelectedPin(kSpeakerPin) == 0) {
        report->Entry[c].PortIndex = 6;
        report->Entry[c].DeviceCode = 0;
        ++c;
    }
    report->Count = c;
    return STATUS_SUCCESS;
}

}  // namespace qhda
