// The function group's jack records: their set-up from the codec and the saved state, the first
// evaluation, one unsolicited event, the user's selection, and the words the jack requests answer.
//
// Serialisation: the adapter's jack mutex is held by the jack thread around each event and by the first
// evaluation and the jack requests (their handlers take it here). The presence word runs under the
// adapter's Lock and cannot take the mutex, so the stores of a record's state, presence and kind and of
// its JackBitmap byte are made under Lock too.
#include "adapter/audio_adapter.h"
#include "adapter/control_requests.h"
#include "adapter/jack_words.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/slot_queue.h"
#include "models/codec_model.h"
#include "engine/stream_engine.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

constexpr ULONG kFlagsInactiveWhenUnplugged = 1u << 1;
constexpr ULONG kFlagsJackEvents = 1u << 2;
constexpr ULONG kFlags2NoMicMonitor = 1u << 23;
constexpr ULONG kFlags3MicJackEvent = 1u << 26;
constexpr ULONG kFlags5MicMonitor = 1u << 11;
constexpr ULONG kFlags5GpioSense = 1u << 17;
constexpr ULONG kPinComplex = 4;
constexpr ULONG kJackNodeLimit = 128;
constexpr ULONG kPinCapsParameter = 3;
constexpr ULONG kPinCapsSense = (1u << 2) | (1u << 0);   // presence detect, impedance sense
constexpr LONGLONG kRecordPause = -200'000;              // 20 ms, relative, 100 ns units

// "GlobalSettings\JackSense\Wid%02x" or "Wid%02x" of a pin node.
class JackKeyName {
public:
    JackKeyName(const char16_t* prefix, ULONG pin)
    {
        ULONG n = 0;
        while (prefix[n] != 0 && n < kPrefixCapacity) {
            m_text[n] = prefix[n];
            ++n;
        }
        constexpr char16_t kHex[] = u"0123456789abcdef";
        m_text[n++] = u'W';
        m_text[n++] = u'i';
        m_text[n++] = u'd';
        m_text[n++] = kHex[(pin >> 4) & 0xF];
        m_text[n++] = kHex[pin & 0xF];
        m_text[n] = 0;
    }
    PCWSTR Text() const { return m_text; }

private:
    static constexpr ULONG kPrefixCapacity = 32;
    char16_t m_text[kPrefixCapacity + 6] {};
};

JackKeyName SavedJackKey(ULONG pin) { return JackKeyName(u"GlobalSettings\\JackSense\\", pin); }

ULONG JackByte(const JackRecord& record)
{
    return (record.ConDev & 0xF) | (record.DevPresent ? 0x10 : 0);
}

NTSTATUS ReadWord(AudioAdapter* adapter, PCWSTR key, PCWSTR name, PULONG out)
{
    ULONG value = 0;
    ULONG length = sizeof value;
    const NTSTATUS status = adapter->ReadRegistryValue(key, name, &length, &value);
    if (NT_SUCCESS(status)) {
        *out = value;
    }
    return status;
}

void Pause()
{
    LARGE_INTEGER pause;
    pause.QuadPart = kRecordPause;
    (void)KeDelayExecutionThread(KernelMode, FALSE, &pause);
}

// The jack mutex for the length of a scope.
class JackGuard {
public:
    explicit JackGuard(AudioAdapter* adapter) : m_adapter(adapter) { m_adapter->LockJacks(); }
    ~JackGuard() { m_adapter->UnlockJacks(); }
    JackGuard(const JackGuard&) = delete;
    JackGuard& operator=(const JackGuard&) = delete;

private:
    AudioAdapter* m_adapter;
};

}  // namespace

JackRecord* CodecFunctionGroup::FindRecordOfPin(ULONG pin)
{
    return const_cast<JackRecord*>(FirstRecordOfPin(pin));
}

void CodecFunctionGroup::StoreJackByte(const JackRecord& record)
{
    CodecModel* model = m_adapter->Model();
    ULONG position = 0;
    if (model != nullptr && model->GetJackBitPosition(record.Pin, &position) && position < 64) {
        m_jackBitmap = (m_jackBitmap & ~(0xFFull << position)) | (ULONGLONG(JackByte(record)) << position);
    }
}

NTSTATUS CodecFunctionGroup::BuildJackTable(PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK callback, PDEVICE_OBJECT device)
{
    PAGED_CODE();
    (void)ReleaseJackTable();
    m_jackBitmap = 0;
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG pins[kJackNodeLimit] {};
    ULONG chosen = 0;
    for (ULONG index = 0; index < m_widgetCount && index < kJackNodeLimit; ++index) {
        CodecWidget* widget = m_widgets != nullptr ? m_widgets[index] : nullptr;
        const ULONG node = m_firstNode + index;
        if (widget == nullptr || widget->Type() != kPinComplex) {
            continue;
        }
        ULONG caps = 0;
        const bool senses = NT_SUCCESS(widget->GetCachedParameter(kPinCapsParameter, &caps)) && (caps & kPinCapsSense) != 0;
        if (senses || model->IsExtraJackPin(node) || model->IsFixedPin(node)) {
            pins[chosen++] = node;
        }
    }
    auto* records = chosen != 0 ? static_cast<JackRecord*>(ExAllocatePoolWithTag(NonPagedPool, chosen * sizeof(JackRecord), kTagJack))
                                : nullptr;
    if (records == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG filled = 0;
    for (ULONG i = 0; i < chosen; ++i) {
        JackRecord& record = records[filled];
        record = {};
        record.Pin = pins[i];
        record.Callback = callback;
        record.Enabled = model->IsPinJackEnabled(record.Pin) ? 1 : 0;
        if (!model->IsFixedPin(record.Pin)) {
            ULONG tag = 0;
            if (!NT_SUCCESS(m_adapter->RegisterUnsolicitedCallback(callback, device, &tag))) {
                continue;
            }
            record.Tag = tag;
        }
        ++filled;
        CodecWidget* widget = nullptr;
        ULONG config = 0;
        if (NT_SUCCESS(GetWidget(record.Pin, &widget)) && widget != nullptr && NT_SUCCESS(widget->GetConfigDefault(&config))) {
            record.ConDev = record.DefDev = (config >> 20) & 0xF;
            record.DevLoc = (config >> 24) & 0xF;
        } else {
            record.ConDev = record.DefDev = kJackOther;
        }
        const JackKeyName key = SavedJackKey(record.Pin);
        status = ReadWord(m_adapter, key.Text(), u"ConDev", &record.ConDev);
        if (NT_SUCCESS(status)) {
            status = ReadWord(m_adapter, key.Text(), u"DevPresent", &record.DevPresent);
        }
        if (NT_SUCCESS(status)) {
            status = ReadWord(m_adapter, key.Text(), u"DevLoc", &record.DevLoc);
        }
        if (NT_SUCCESS(status)) {
            status = ReadWord(m_adapter, key.Text(), u"DefDev", &record.DefDev);
        }
        if (!(settings.Flags & kFlagsJackEvents) || !record.Enabled || !NT_SUCCESS(status)) {
            ULONG word = 0;
            status = ReadDefaultJack(record.Pin, &word);
            if (NT_SUCCESS(status)) {
                record.ConDev = word & 0xFF;
                record.DevPresent = (word >> 16) & 1;
                record.DevLoc = (word >> 8) & 0xFF;
            }
        }
    }
    AdoptJackTable(records, filled);
    if (settings.Flags5 & kFlags5GpioSense) {
        ULONG tag = 0;
        status = m_adapter->RegisterUnsolicitedCallback(callback, device, &tag);
        if (NT_SUCCESS(status)) {
            (void)model->SetGroupUnsolicitedTag(tag);
        }
    }
    return status;
}

NTSTATUS CodecFunctionGroup::ReadDefaultJack(ULONG pin, PULONG word)
{
    PAGED_CODE();
    if (m_adapter == nullptr || word == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const JackKeyName name(u"", pin);
    return ReadWord(m_adapter, u"Settings\\OEM\\DefaultJack", name.Text(), word);
}

void CodecFunctionGroup::EvaluateRules(PULONG code)
{
    ULONGLONG rule = 0;
    ULONGLONG micIn = 0;
    ULONGLONG lineIn = 0;
    *code = kNoJackRule;
    (void)m_adapter->EvaluateJackRules(m_jackBitmap, code, &rule, &micIn, &lineIn);
    m_ruleResults[0] = rule;
    m_ruleResults[1] = micIn;
    m_ruleResults[2] = lineIn;
}

NTSTATUS CodecFunctionGroup::InitJackState(PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK)
{
    PAGED_CODE();
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    JackGuard guard(m_adapter);
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    (void)m_adapter->SignalJackQueueEvent();
    m_adapter->UnderLock([&] { m_jackBitmap = 0; });
    for (ULONG i = 0; i < m_jackCount; ++i) {
        JackRecord& record = m_jacks[i];
        record.Enabled = model->IsPinJackEnabled(record.Pin) ? 1 : 0;
        if (record.Enabled) {
            CodecWidget* widget = nullptr;
            if (!NT_SUCCESS(GetWidget(record.Pin, &widget)) || widget == nullptr) {
                break;
            }
            ULONG presence = 0;
            if (NT_SUCCESS(widget->GetPinSense(&presence, nullptr))) {
                m_adapter->UnderLock([&] { record.DevPresent = presence; });
            }
        }
        ULONG position = 0;
        if (model->GetJackBitPosition(record.Pin, &position) && position < 64) {
            m_adapter->UnderLock([&] { m_jackBitmap |= ULONGLONG(JackByte(record)) << position; });
        }
    }
    ULONG code = kNoJackRule;
    EvaluateRules(&code);
    NTSTATUS status = ApplyRuleFlags();
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < m_jackCount; ++i) {
            Pause();
            status = RecordJackState(1, &m_jacks[i]);
        }
    }
    if (settings.Flags & kFlagsJackEvents) {
        (void)model->RefreshInputSource();
    }
    (void)ArmJacks(1);
    return status;
}

NTSTATUS CodecFunctionGroup::ArmJacks(ULONG enable)
{
    for (ULONG i = 0; m_jacks != nullptr && i < m_jackCount; ++i) {
        CodecWidget* widget = nullptr;
        if (NT_SUCCESS(GetWidget(m_jacks[i].Pin, &widget)) && widget != nullptr) {
            (void)widget->SetUnsolicitedResponse(enable, m_jacks[i].Tag);
        }
    }
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    SettingsSnapshot settings {};
    const NTSTATUS status = m_adapter->GetSettings(&settings);
    CodecModel* model = m_adapter->Model();
    if ((settings.Flags5 & kFlags5GpioSense) && model != nullptr) {
        model->EnableGpioSense(enable);
        if (enable) {
            (void)model->RestoreGroupUnsolicitedTag();
            model->PollGpioSense(0, 0);
        }
    }
    return status;
}

NTSTATUS CodecFunctionGroup::ApplyRuleFlags()
{
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG i = 0; i < m_jackCount; ++i) {
        JackRecord& record = m_jacks[i];
        ULONG position = 0;
        if (model->GetJackBitPosition(record.Pin, &position) && position < 64) {
            const ULONGLONG word = record.ConDev == kJackMicIn  ? m_ruleResults[1]
                                   : record.ConDev == kJackLineIn ? m_ruleResults[2]
                                                                  : m_ruleResults[0];
            record.RuleFlags = ULONG((word >> position) & 0xE0);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecFunctionGroup::RecordJackState(ULONG writeTag, const JackRecord* record)
{
    PAGED_CODE();
    if (record == nullptr || m_adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const JackKeyName key = SavedJackKey(record->Pin);
    const struct {
        PCWSTR name;
        ULONG value;
    } values[] = {
        { u"DefDev", record->DefDev }, { u"ConDev", record->ConDev }, { u"DevPresent", record->DevPresent },
        { u"DevLoc", record->DevLoc }, { u"Tag", record->Tag },
    };
    for (ULONG i = 0; i < (writeTag ? 5u : 4u); ++i) {
        (void)m_adapter->WriteRegistryValue(key.Text(), values[i].name, REG_BINARY, sizeof(ULONG), &values[i].value);
    }
    SettingsSnapshot settings {};
    const NTSTATUS copied = m_adapter->GetSettings(&settings);
    if (!NT_SUCCESS(copied)) {
        settings.Flags = 0;
    }
    CodecModel* model = m_adapter->Model();
    if (model == nullptr) {
        return copied;
    }
    model->UpdateOutputRouting(1, 255, 1, 255);
    const ULONG active = (!record->DevPresent && (settings.Flags & kFlagsInactiveWhenUnplugged)) ? 0 : 1;
    (void)model->ConfigureJackPin(record->Pin, record->ConDev, active, record->DevLoc, record->RuleFlags);
    (void)model->HandleJackEvent(record->Pin, record->ConDev, active, record->DevLoc);
    (void)model->OnJackConfigured(record->Pin, record->ConDev);
    const NTSTATUS status = model->OnInputJackChange(record->Pin, record->ConDev);
    model->ArmJackDebounce();
    return status;
}

// Rules, routing, headphone state and speaker-off after a change.
void CodecFunctionGroup::ReportJackChange()
{
    ULONG code = kNoJackRule;
    EvaluateRules(&code);
    (void)ForwardJackRouting(m_adapter, code);
    (void)ForwardHeadphoneState(m_adapter, IsHeadphonePresent() ? 1 : 0);
    (void)m_adapter->NotifySpeakerOff(m_adapter->EvaluateSpeakerOff());
}

NTSTATUS CodecFunctionGroup::RecordEveryJack()
{
    (void)ApplyRuleFlags();
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_jackCount; ++i) {
        status = RecordJackState(0, &m_jacks[i]);
    }
    return status;
}

NTSTATUS CodecFunctionGroup::ProcessJackEvent(ULONG tag)
{
    PAGED_CODE();
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    JackRecord* record = nullptr;
    for (ULONG i = 0; i < m_jackCount && record == nullptr; ++i) {
        record = (m_jacks[i].Enabled && m_jacks[i].Tag == tag) ? &m_jacks[i] : nullptr;
    }
    if (record != nullptr) {
        CodecWidget* widget = nullptr;
        if (!NT_SUCCESS(GetWidget(record->Pin, &widget)) || widget == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        ULONG presence = 0;
        if (NT_SUCCESS(widget->GetPinSense(&presence, nullptr))) {
            m_adapter->UnderLock([&] {
                record->State = 1;
                record->DevPresent = presence;
                StoreJackByte(*record);
            });
        }
    }
    ReportJackChange();
    if (settings.Flags5 & kFlags5GpioSense) {
        model->PollGpioSense(tag, 1);
    }
    const NTSTATUS status = RecordEveryJack();
    if (settings.Flags & kFlagsJackEvents) {
        (void)model->RefreshInputSource();
    }
    const ULONG micPin = FindMicInPin();
    const bool micActive = micPin != 0 && model->IsPinJackEnabled(micPin);
    StreamEngine* engine = m_adapter->Engine();
    if (!(settings.Flags2 & kFlags2NoMicMonitor) && (settings.Flags5 & kFlags5MicMonitor)) {
        m_adapter->SetBridgeSwitch(BridgeSwitch::MicMonitor,
                                   micActive && m_adapter->BridgeSwitchState(BridgeSwitch::MicMute) == 0 ? 1 : 0);
        if (engine != nullptr) {
            (void)engine->WakeBridge();
        }
    }
    if ((settings.Flags3 & kFlags3MicJackEvent) && engine != nullptr) {
        (void)engine->HandleEvent(7, micActive ? 1 : 0, 0, nullptr);
    }
    return status;
}

NTSTATUS CodecFunctionGroup::RescanJacks()
{
    PAGED_CODE();
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    JackGuard guard(m_adapter);
    SettingsSnapshot settings {};
    if (!NT_SUCCESS(m_adapter->GetSettings(&settings))) {
        settings.Flags = 0;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_jackCount; ++i) {
        JackRecord& record = m_jacks[i];
        CodecWidget* widget = nullptr;
        ULONG sensed = 0;
        if (!NT_SUCCESS(GetWidget(record.Pin, &widget)) || widget == nullptr || !record.Enabled ||
            !NT_SUCCESS(widget->GetPinSense(&sensed, nullptr)) || sensed == record.DevPresent) {
            continue;
        }
        if (settings.Flags & kFlagsInactiveWhenUnplugged) {
            m_adapter->UnderLock([&] { record.DevPresent = sensed; });
        }
        ULONG position = 0;
        if (record.DevPresent == 0 && model->GetJackBitPosition(record.Pin, &position)) {
            status = RecordJackState(0, &record);
        }
        auto* entry = static_cast<SlotEntry*>(AllocateQueueMemory(sizeof(SlotEntry) + sizeof(PVOID)));
        if (entry == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        entry->Key = record.Tag;
        entry->Origin = kSlotEntryAllocated;
        if (m_adapter->QueueJackEvent(entry) == kSlotNotQueued) {
            FreePoolIfSet(entry);
        }
    }
    return status;
}

NTSTATUS CodecFunctionGroup::SetJackSelection(ULONG word)
{
    PAGED_CODE();
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_SUCCESS;
    }
    JackGuard guard(m_adapter);
    ULONG pin = 0;      // never a jack pin: a word that names no port changes no record
    ULONG kind = 0;
    ULONG location = 0;
    ULONG isDefault = 0;
    if (NT_SUCCESS(model->DecodeJackSelection(word, &pin, &kind, &location, &isDefault))) {
        if (JackRecord* record = FindRecordOfPin(pin)) {
            m_adapter->UnderLock([&] {
                record->ConDev = kind;
                record->State = 3;
                record->DevLoc = location;
                StoreJackByte(*record);
            });
        }
    }
    ReportJackChange();
    return RecordEveryJack();
}

NTSTATUS CodecFunctionGroup::ReloadDefaultJacks()
{
    PAGED_CODE();
    if (m_adapter == nullptr || m_adapter->Model() == nullptr) {
        return STATUS_SUCCESS;
    }
    JackGuard guard(m_adapter);
    for (ULONG i = 0; i < m_jackCount; ++i) {
        ULONG value = 0;
        if (NT_SUCCESS(ReadDefaultJack(m_jacks[i].Pin, &value)) && (value & 0xFF) != m_jacks[i].ConDev) {
            m_adapter->UnderLock([&] { m_jacks[i].ConDev = value & 0xFF; });
            (void)ProcessJackEvent(m_jacks[i].Tag);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecFunctionGroup::GetJackPresenceBitmap(PULONG word)
{
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG i = 0; i < m_jackCount; ++i) {
        JackRecord& record = m_jacks[i];
        if (record.State != 1) {
            continue;
        }
        ULONG code = 0;
        const NTSTATUS status = model->GetJackEventCode(record.Pin, &code);
        if (!NT_SUCCESS(status)) {
            record.State = 4;
            return status;
        }
        *word |= JackPresenceBits(code, record.DevPresent, record.ConDev, record.DevLoc);
        record.State = 2;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecFunctionGroup::CheckPendingEventCodes()
{
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = STATUS_SUCCESS;
    m_adapter->UnderLock([&] {
        for (ULONG i = 0; i < m_jackCount && NT_SUCCESS(status); ++i) {
            ULONG code = 0;
            if (m_jacks[i].State == 1 && !NT_SUCCESS(status = model->GetJackEventCode(m_jacks[i].Pin, &code))) {
                m_jacks[i].State = 4;
            }
        }
    });
    return status;
}

NTSTATUS CodecFunctionGroup::GetJackKindBitmap(PULONG word)
{
    PAGED_CODE();
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    JackGuard guard(m_adapter);
    *word = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_jackCount; ++i) {
        // A jack without an event code (a fixed speaker) has no byte; the ports after it still count.
        ULONG code = 0;
        const NTSTATUS codeStatus = model->GetJackEventCode(m_jacks[i].Pin, &code);
        if (!NT_SUCCESS(codeStatus)) {
            status = NT_SUCCESS(status) ? codeStatus : status;
            continue;
        }
        if (const ULONG byte = JackWordByte(code)) {
            *word |= JackKindWordBit(m_jacks[i].ConDev) << (8 * byte);
        }
    }
    return status;
}

NTSTATUS CodecFunctionGroup::GetJackColorBitmap(PULONG word)
{
    PAGED_CODE();
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    JackGuard guard(m_adapter);
    *word = 0;
    NTSTATUS status = STATUS_SUCCESS;
    NTSTATUS codeFailure = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_jackCount; ++i) {
        ULONG code = 0;
        const NTSTATUS codeStatus = model->GetJackEventCode(m_jacks[i].Pin, &code);
        if (!NT_SUCCESS(codeStatus)) {
            codeFailure = NT_SUCCESS(codeFailure) ? codeStatus : codeFailure;
            continue;
        }
        const ULONG byte = JackWordByte(code);
        if (byte == 0) {
            continue;
        }
        CodecWidget* widget = nullptr;
        ULONG config = 0;
        status = NT_SUCCESS(GetWidget(m_jacks[i].Pin, &widget)) && widget != nullptr ? widget->GetConfigDefault(&config)
                                                                                    : STATUS_UNSUCCESSFUL;
        if (NT_SUCCESS(status)) {
            *word |= ((config >> 12) & 0xF) << (8 * byte);
        }
    }
    return NT_SUCCESS(codeFailure) ? status : codeFailure;
}

}  // namespace qhda
