// The small services other parts of the driver call on the adapter, and the jack rules.
#include <cstring>

#include "adapter/amplifier_switch.h"
#include "adapter/audio_adapter.h"
#include "models/codec_model.h"
#include "adapter/pool_tags.h"
#include "adapter/registry_access.h"
#include "endpoint/audio_endpoint.h"
#include "codec/codec_function_group.h"
#include "engine/stream_engine.h"
#include "private_interfaces.h"
#include "registry/registry_types.h"

namespace qhda {
namespace {

// With this bit set, EvaluateSpeakerOff also asks for a present headphone before it answers 1.
constexpr ULONG kFlags3SpeakerOffNeedsHeadphone = 1u << 30;
constexpr ULONG kFlagsJackReArmByThread = 1u << 5;
constexpr ULONG kFlags3PowerSourceToModel = 1u << 12;
// Tested in bytes 1 to 7 of a matched rule. Bit 6 lies above the five bits that RuleMatches
// compares, so it carries a result and has no influence on whether the rule matches.
constexpr ULONG kSpeakerOffResult = 1u << 6;
constexpr ULONG kDirectionEventType = 4;

// A rule matches when each of its bytes 1 to 7 either says "any" (low nibble 15) or equals the bitmap's
// byte in the device kind (bits 0-3) and presence (bit 4).
bool RuleMatches(ULONGLONG rule, ULONGLONG bitmap)
{
    // Byte 0 is left out because it holds the rule's result code, not a condition. A rule byte
    // 0x12 accepts a bitmap byte 0x12 or 0x52 but not 0x02, whose presence bit differs; 0x0F and
    // 0x1F accept anything.
    for (ULONG byte = 1; byte < 8; ++byte) {
        const ULONG r = ULONG(rule >> (byte * 8)) & 0xFF;
        const ULONG b = ULONG(bitmap >> (byte * 8)) & 0xFF;
        if ((r & 0x0F) != 0x0F && (r & 0x1F) != (b & 0x1F)) {
            return false;
        }
    }
    return true;
}

// The last matching rule of the list, 0 when none matches.
ULONGLONG LastMatch(const JackRuleList& list, ULONGLONG bitmap)
{
    // There is no early exit, so the order of the list is its priority: a specific rule must stand
    // after a general one to override it.
    ULONGLONG match = 0;
    for (ULONG i = 0; i < list.Count; ++i) {
        if (RuleMatches(list.Rules[i], bitmap)) {
            match = list.Rules[i];
        }
    }
    return match;
}

// Goes through the slots upwards, so the highest occupied slot whose kind is at most 3 wins. The
// result is null when there is none.
AudioEndpoint* LastRenderEndpoint(const AudioAdapter& adapter)
{
    AudioEndpoint* last = nullptr;
    for (ULONG index = 0; index < kEndpointSlots; ++index) {
        AudioEndpoint* endpoint = adapter.Endpoint(index);
        if (endpoint != nullptr && endpoint->kind <= 3) {
            last = endpoint;
        }
    }
    return last;
}

}  // namespace

// The caller gets its own copy and needs no lock to use it afterwards. Holding the spin lock
// raises the processor to DISPATCH_LEVEL, so out must point to memory that cannot be paged out.
NTSTATUS AudioAdapter::GetSettings(SettingsSnapshot* out) const
{
    if (out == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_settingsLock, &irql);
    *out = m_settings;
    KeReleaseSpinLock(&m_settingsLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::GetPrivateInfo(PrivateInfoRecord* out) const
{
    *out = m_privateInfo;
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::GetPrivateSettings(PrivateSettingsRecord* out) const
{
    *out = m_privateSettings;
    return STATUS_SUCCESS;
}

// Searches by kind, not by slot number; the first match wins and null means no endpoint of that
// kind.
AudioEndpoint* AudioAdapter::FindEndpoint(ULONG kind) const
{
    for (ULONG index = 0; index < m_endpointCount; ++index) {
        if (m_endpoints[index] != nullptr && m_endpoints[index]->kind == kind) {
            return m_endpoints[index];
        }
    }
    return nullptr;
}

// Returns 0 without a model, a value that GetEndpointPin and GetRenderNodeLevel both reject as a
// channel count.
ULONG AudioAdapter::GetModelOutputChannels() const
{
    return m_model != nullptr ? m_model->RenderEndpointCode() : 0;
}

const EndpointPin* AudioAdapter::GetEndpointPin(ULONG captureFlag, ULONG row) const
{
    const AudioEndpoint* endpoint = nullptr;
    if (captureFlag != 0) {
        endpoint = FindEndpoint(kCaptureEndpointSlot);
    } else {
        // The channel count selects the render endpoint kind: 2 gives 0, 4 gives 1 and 6 gives 2.
        // Any other count leaves endpoint null and ends in a null pin.
        const ULONG channels = GetModelOutputChannels();
        if (channels == 2 || channels == 4 || channels == 6) {
            endpoint = FindEndpoint(channels / 2 - 1);
        }
    }
    // Rows 0, 2 and 3 are passed on to the endpoint; row 1 is refused for render and capture
    // alike.
    if (endpoint == nullptr || row == 1 || row > 3) {
        return nullptr;
    }
    return endpoint->WavePin(row);
}

NTSTATUS AudioAdapter::QueryAvailability(PULONG out) const
{
    *out = 1;
    return STATUS_SUCCESS;
}

// The engine takes its last argument as a pointer, so d travels as an integer widened to pointer
// size and must not be dereferenced.
NTSTATUS AudioAdapter::NotifyEngine(ULONG a, ULONG b, ULONG c, ULONG d)
{
    return m_engine != nullptr ? m_engine->HandleEvent(a, b, c, reinterpret_cast<PVOID>(ULONG_PTR(d))) : STATUS_UNSUCCESSFUL;
}

// Unlike NotifyEngine, a missing engine counts as success here: there is nobody to tell.
NTSTATUS AudioAdapter::NotifySpeakerOff(ULONG flag)
{
    return m_engine != nullptr ? m_engine->HandleEvent(2, flag, 0, nullptr) : STATUS_SUCCESS;
}

// Matches one bitmap against the three rule lists and keeps the matches in members, so that
// EvaluateSpeakerOff can use the port match later without the bitmap. One match in any list is
// enough for success; when only a mic-in or line-in rule matched, code stays kNoJackRule.
NTSTATUS AudioAdapter::EvaluateJackRules(ULONGLONG bitmap, PULONG code, ULONGLONG* rule, ULONGLONG* micInRule,
                                         ULONGLONG* lineInRule)
{
    PAGED_CODE();
    if (code == nullptr || rule == nullptr || micInRule == nullptr || lineInRule == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Keeps the stored input and its three matches together as one set; EvaluateSpeakerOff takes
    // the same mutex before reading the port match.
    KeWaitForSingleObject(&m_jackRuleMutex, Executive, KernelMode, FALSE, nullptr);
    *code = kNoJackRule;
    *rule = *micInRule = *lineInRule = 0;
    m_ruleInput = bitmap;
    m_matchedPortRule = LastMatch(m_portRules, bitmap);
    m_matchedMicInRule = LastMatch(m_micInPortRules, bitmap);
    m_matchedLineInRule = LastMatch(m_lineInPortRules, bitmap);
    // The code is the low five bits of byte 0, so a rule ending in 0x43 yields code 3.
    if (m_matchedPortRule != 0) {
        *code = ULONG(m_matchedPortRule) & 0x1F;
        *rule = m_matchedPortRule;
    }
    *micInRule = m_matchedMicInRule;
    *lineInRule = m_matchedLineInRule;
    // Worked out before the mutex is released, since another evaluation may replace the members
    // right after.
    const bool any = m_matchedPortRule != 0 || m_matchedMicInRule != 0 || m_matchedLineInRule != 0;
    KeReleaseMutex(&m_jackRuleMutex, FALSE);
    return any ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Depends on the port match left by the last EvaluateJackRules call, so that must run first after
// a jack change. A matched rule decides by its result bits; without one, the render endpoint's
// switch decides.
ULONG AudioAdapter::EvaluateSpeakerOff()
{
    PAGED_CODE();
    KeWaitForSingleObject(&m_jackRuleMutex, Executive, KernelMode, FALSE, nullptr);
    // Copied so that the mutex is not held during the endpoint and headphone queries.
    const ULONGLONG matched = m_matchedPortRule;
    KeReleaseMutex(&m_jackRuleMutex, FALSE);
    const AudioEndpoint* render = LastRenderEndpoint(*this);
    bool condition = false;
    if (matched != 0) {
        for (ULONG byte = 1; byte < 8; ++byte) {
            // One byte is enough: a rule with 0x40 set in byte 3 alone satisfies the condition.
            if ((matched >> (byte * 8)) & kSpeakerOffResult) {
                condition = true;
                break;
            }
        }
    } else {
        condition = render != nullptr && LoadRelaxed(render->speakerOffSwitch) != 0;
    }
    // This can only turn the condition off. Without a function group no headphone can be
    // confirmed, so the answer becomes 0.
    if (condition && (m_settings.Flags3 & kFlags3SpeakerOffNeedsHeadphone)) {
        condition = m_functionGroup != nullptr && m_functionGroup->IsHeadphonePresent();
    }
    // The endpoint's switch is required even when a rule asked for speaker-off, so a rule alone
    // never yields 1, and neither does a missing render endpoint.
    return condition && render != nullptr && LoadRelaxed(render->speakerOffSwitch) != 0 ? 1 : 0;
}

// Reads just the first word, so record must point to at least one ULONG; any nonzero value is
// stored as 1.
NTSTATUS AudioAdapter::SetStreamOverrides(const ULONG* record)
{
    m_overrideValue = record[0] != 0 ? 1 : 0;
    return STATUS_SUCCESS;
}

void AudioAdapter::SetOnBattery(ULONG onBattery)
{
    // Stored whether or not the model is told, so the member follows the power source even with
    // the flag clear.
    m_onBattery = onBattery;
    if ((m_settings.Flags3 & kFlags3PowerSourceToModel) && m_model != nullptr) {
        m_model->OnPowerSourceChange(onBattery);
    }
}

// The engine hears of each state before the jacks are handled, and its result does not affect the
// returned status.
NTSTATUS AudioAdapter::OnPowerStateChange(ULONG deviceState)
{
    if (m_engine != nullptr) {
        (void)m_engine->SetPowerState(deviceState);
    }
    // State 1 is PowerDeviceD0, full power. The jacks are armed again here, either by waking the
    // jack thread with the pending mark already set or by a direct call.
    if (deviceState == 1) {
        if (m_settings.Flags & kFlagsJackReArmByThread) {
            m_jackReArmPending = 1;
            (void)WakeJackThread();
        } else if (m_functionGroup != nullptr) {
            (void)m_functionGroup->ArmJacks(1);
        }
    } else {
        // Leaving full power withdraws a re-arm that is still pending.
        m_jackReArmPending = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::SwitchAmplifier(ULONG mode)
{
    PAGED_CODE();
    return RunAmplifierSwitch(m_settings.Flags2, m_amp, mode);
}

NTSTATUS AudioAdapter::SetDirectionRecord(const CodecEvent& event)
{
    // Word 5 of a gain event names its direction.
    if (event.Type != kDirectionEventType || event.RequestFlag != 1 || event.Channel < 0 || event.Channel > 1) {
        return STATUS_UNSUCCESSFUL;
    }
    // Channel is the index, 0 or 1, so the signed range test above must come first.
    // GetDirectionRecord refuses an entry until its valid mark is set.
    m_directionRecords[event.Channel] = event;
    m_directionRecordValid[event.Channel] = 1;
    return STATUS_SUCCESS;
}

// Fills just the entry chosen by direction; the caller's other entry keeps its contents.
NTSTATUS AudioAdapter::GetDirectionRecord(CodecEvent (*records)[2], ULONG direction) const
{
    if (records == nullptr || direction > 1 || m_directionRecordValid[direction] == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    (*records)[direction] = m_directionRecords[direction];
    return STATUS_SUCCESS;
}

// Asks the engine for a number and uses it as the last part of a registry path: 12 leads to the
// key ending in EQ\1\12\. Returns 1 when the gain was read. With no engine or no number it returns
// 0 and leaves the stored setting as it was.
ULONG AudioAdapter::ReadClassDGain()
{
    PAGED_CODE();
    if (m_engine == nullptr) {
        return 0;
    }
    ULONG number = 0;
    if (!NT_SUCCESS(m_engine->HandleRequest(IOCTL_ECHOMERE_GET_JACK_STATUS, 0, 0, &number)) || number == 0) {
        return 0;
    }
    WCHAR path[1025];
    UNICODE_STRING key;
    // The capacity is given as one character less than the array, and an append that does not fit
    // fails instead of writing past it.
    RtlInitEmptyUnicodeString(&key, path, sizeof path - sizeof(WCHAR));
    UNICODE_STRING digits;
    // Twelve characters hold the ten digits of the largest ULONG, 4294967295, and a terminator.
    WCHAR digitBuffer[12];
    RtlInitEmptyUnicodeString(&digits, digitBuffer, sizeof digitBuffer);
    NTSTATUS status = RtlAppendUnicodeToString(&key, u"\\REGISTRY\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\EQ\\1\\");
    if (NT_SUCCESS(status)) {
        status = RtlIntegerToUnicodeString(number, 10, &digits);
    }
    if (NT_SUCCESS(status)) {
        status = RtlAppendUnicodeStringToString(&key, &digits);
    }
    if (NT_SUCCESS(status)) {
        status = RtlAppendUnicodeToString(&key, u"\\");
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"ClassDGain");
    ULONG gain = 0;
    if (NT_SUCCESS(status)) {
        status = ReadRegistryPathValue(this, &key, &name, &gain, sizeof gain);
    }
    // A failed read replaces the earlier gain with 0xFFFF, so a value belonging to another number
    // does not stay in force.
    m_settings.ClassDGain = NT_SUCCESS(status) ? gain : 0xFFFF;
    return NT_SUCCESS(status) ? 1 : 0;
}

// Sends the verbs listed in the registry as one batch. A missing or zero NumVerbs means there is
// nothing to send and counts as success.
NTSTATUS AudioAdapter::SendInitVerbs()
{
    PAGED_CODE();
    ULONG count = 0;
    ULONG length = sizeof count;
    if (!NT_SUCCESS(ReadRegistryValue(u"InitVerbs", u"NumVerbs", &length, &count)) || count == 0) {
        return STATUS_SUCCESS;
    }
    auto* transfers = static_cast<PHDAUDIO_CODEC_TRANSFER>(
        ExAllocatePoolWithTag(NonPagedPool, SIZE_T(count) * sizeof(HDAUDIO_CODEC_TRANSFER), kTagAdapter));
    if (transfers == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(transfers, 0, SIZE_T(count) * sizeof(HDAUDIO_CODEC_TRANSFER));
    ULONG collected = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG j = 0; j < count; ++j) {
        // Value names are four decimal digits with leading zeros: j = 27 reads "0027".
        WCHAR name[5] = { WCHAR(u'0' + j / 1000 % 10), WCHAR(u'0' + j / 100 % 10), WCHAR(u'0' + j / 10 % 10),
                          WCHAR(u'0' + j % 10), 0 };
        ULONG value = 0;
        // The length is passed by address, so it is set again before each read.
        length = sizeof value;
        status = ReadRegistryValue(u"InitVerbs", name, &length, &value);
        // Unreadable and zero entries are skipped, and collected keeps the remaining transfers
        // packed at the front of the array.
        if (NT_SUCCESS(status) && value != 0) {
            // The top four bits are replaced by the codec address: value 0xF0012345 with address 2
            // becomes 0x20012345.
            transfers[collected++].Output.Command = (value & 0x0FFFFFFF) | ULONG(m_codecAddress) << 28;
        }
    }
    if (collected > 0) {
        // The array is freed right below, so the transfer must be finished with it when this call
        // returns.
        status = TransferCodecVerbs(collected, transfers, nullptr, nullptr);
    }
    ExFreePoolWithTag(transfers, kTagAdapter);
    return status;
}

}  // namespace qhda
