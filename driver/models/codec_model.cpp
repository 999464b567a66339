// The codec-model base: the shared fields, the jack debounce timer, the delayed auto-mute thread and the
// lookups every kind answers the same way.
#include "models/codec_model.h"

#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "base/unicode_string.h"
#include "kernel/wdm.h"
#include "portcls/ks_guids.h"
#include "endpoint/audio_endpoint.h"
#include "models/beep_gain_steps.h"

namespace qhda {
namespace {

constexpr ULONG kUpdateAllSide = 1;
constexpr ULONG kUpdateAllInput = 255;
constexpr ULONG kUpdateAllRole = 255;

constexpr ULONG kSelectionMicBit = 0x20;       // low byte: a microphone on the port the code bits name
constexpr ULONG kSelectionNotDefault = 0x02 | 0x08 | 0x20;

// The device a selection word's device byte names, by its lowest set bit.
struct SelectionDevice {
    ULONG bit;
    ULONG deviceKind;
    ULONG location;
};
constexpr SelectionDevice kSelectionDevices[] = {
    { .bit = 0x01, .deviceKind = kJackMicIn, .location = 0 },
    { .bit = 0x02, .deviceKind = kJackHeadphone, .location = 2 },
    { .bit = 0x04, .deviceKind = kJackSpeaker, .location = 2 },
    { .bit = 0x08, .deviceKind = kJackSpeaker, .location = 5 },
    { .bit = 0x10, .deviceKind = kJackSpeaker, .location = 1 },
    { .bit = 0x20, .deviceKind = kJackLineIn, .location = 1 },
    { .bit = 0x40, .deviceKind = kJackLineOut, .location = 2 },
};

constexpr ULONG kFlags2AmpPolicy = 1u << 12;
constexpr ULONG kFlags3AmpPolicy = 1u << 1;
constexpr ULONG kFlags3AutoMuteStreams = 1u << 3;
constexpr ULONG kFlags3AutoMute = 1u << 4;
constexpr ULONG kFlags3AmpOnUnmuted = 1u << 9;
constexpr ULONG kNoOff = ~0u;                  // the policy leaves the channel's amplifier alone

constexpr ULONG kPinCapsHeadphone = 1u << 3;
constexpr ULONG kPinCapsOutput = 1u << 4;
constexpr ULONG kPinCapsInput = 1u << 5;
constexpr ULONG kPinCapsVref80 = 1u << 12;
constexpr ULONG kVref50 = 1;
constexpr ULONG kVref80 = 4;
constexpr ULONG kPinCapsIndex = 3;
constexpr ULONG kWidgetD0 = 1;
constexpr ULONG kRuleFlagMuted = 0x20;

// Amplifier capabilities index per direction (input amplifier 0x0D, output amplifier 0x12).
constexpr ULONG kInputAmpCapsIndex = 4;
constexpr ULONG kOutputAmpCapsIndex = 9;

// Step size of an amplifier in 1/65536 dB: (bits 22:16 + 1) quarter decibels.
constexpr LONG AmpCapsStep(ULONG caps) { return LONG((((caps >> 16) & 0x7F) + 1) << 14); }
static_assert(AmpCapsStep(0x00270000) == 10 * 65536);   // 39 + 1 quarter steps = 10 dB

}  // namespace

CodecModel::CodecModel()
{
    KeInitializeSpinLock(&m_routingLock);
    KeInitializeTimer(&m_debounceTimer);
    KeInitializeDpc(&m_debounceDpc, &CodecModel::JackDebounceDpc, this);
    KeInitializeEvent(&m_autoMuteExited, NotificationEvent, TRUE);
}

CodecModel::~CodecModel()
{
    (void)KeCancelTimer(&m_debounceTimer);
    m_renderEndpointCode = 0;
    m_jackPorts = nullptr;
    m_jackPortFirstNode = 0;
    m_jackPortCount = 0;
    m_renderNodeMap = nullptr;
    m_captureNodeMap = nullptr;
    m_renderNodeCount = 0;
    m_captureNodeCount = 0;
    m_selectedOutput = 0;
}

void CodecModel::BindTables(AudioAdapter* adapter, CodecFunctionGroup* group, const JackPortEntry* jackPorts,
                            UCHAR jackPortFirstNode, UCHAR jackPortCount, const ModelNodeEntry* renderMap,
                            ULONG renderCount, const ModelNodeEntry* captureMap, ULONG captureCount)
{
    m_adapter = adapter;
    m_functionGroup = group;
    m_jackPorts = jackPorts;
    m_jackPortFirstNode = jackPortFirstNode;
    m_jackPortCount = jackPortCount;
    m_renderNodeMap = renderMap;
    m_renderNodeCount = renderCount;
    m_captureNodeMap = captureMap;
    m_captureNodeCount = captureCount;
}

AudioEndpoint* CodecModel::RenderEndpoint() const
{
    if (m_adapter == nullptr) {
        return nullptr;
    }
    switch (m_renderEndpointCode) {
    case 2: return m_adapter->Endpoint(0);
    case 4: return m_adapter->Endpoint(1);
    case 6: return m_adapter->Endpoint(2);
    default: return nullptr;
    }
}

PCWSTR CodecModel::GetPortLabels() { return u""; }

// ---- Jack debounce ----

void CodecModel::ArmJackDebounce()
{
    if (InterlockedCompareExchange(&m_debounceStopped, 0, 0) != 0) {
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = m_debounceDueTime;
    (void)KeSetTimer(&m_debounceTimer, due, &m_debounceDpc);
}

VOID CodecModel::JackDebounceDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* model = static_cast<CodecModel*>(context);
    if (model == nullptr) {
        return;
    }
    (void)InterlockedExchange(&model->m_debounceRunning, 1);
    if (InterlockedCompareExchange(&model->m_debounceStopped, 0, 0) == 0) {
        model->UpdateOutputRouting(kUpdateAllSide, kUpdateAllInput, 0, kUpdateAllRole);
    }
    (void)InterlockedExchange(&model->m_debounceRunning, 0);
}

void CodecModel::StopJackDebounce()
{
    PAGED_CODE();
    (void)InterlockedExchange(&m_debounceStopped, 1);
    (void)KeCancelTimer(&m_debounceTimer);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"KeFlushQueuedDpcs");
    using FlushRoutine = void (*)();
    if (auto flush = reinterpret_cast<FlushRoutine>(MmGetSystemRoutineAddress(&name)); flush != nullptr) {
        flush();
        return;
    }
    // Without the flush: a DPC still queued is taken back; one already running is waited out.
    (void)KeRemoveQueueDpc(&m_debounceDpc);
    LARGE_INTEGER interval;
    interval.QuadPart = -10'000;
    while (InterlockedCompareExchange(&m_debounceRunning, 0, 0) != 0) {
        (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

// ---- Delayed auto-mute thread ----

VOID CodecModel::AutoMuteThread(PVOID context)
{
    auto* model = static_cast<CodecModel*>(context);
    bool stopped = false;
    for (ULONG i = 0; i < kAutoMuteWaits && !stopped; ++i) {
        stopped = InterlockedCompareExchange(&model->m_autoMuteStop, 0, 0) != 0;
        if (stopped) {
            continue;
        }
        LARGE_INTEGER interval;
        interval.QuadPart = kAutoMuteWait;
        (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    if (!stopped && model->m_adapter != nullptr) {
        (void)model->ApplyExternalAmpPolicy(model->m_adapter, 1);
    }
    (void)KeSetEvent(&model->m_autoMuteExited, IO_NO_INCREMENT, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS CodecModel::StartAutoMuteThread()
{
    PAGED_CODE();
    (void)InterlockedExchange(&m_autoMuteStop, 0);
    (void)KeResetEvent(&m_autoMuteExited);
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           &CodecModel::AutoMuteThread, this);
    if (!NT_SUCCESS(status)) {
        (void)KeSetEvent(&m_autoMuteExited, IO_NO_INCREMENT, FALSE);
        return status;
    }
    PVOID thread = nullptr;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) {
        // Without the thread object nothing could wait for it later, so it is ended and waited for here:
        // the thread must be gone before the model can be freed.
        (void)InterlockedExchange(&m_autoMuteStop, 1);
        (void)KeWaitForSingleObject(&m_autoMuteExited, Executive, KernelMode, FALSE, nullptr);
        return status;
    }
    m_autoMuteThread = static_cast<PKTHREAD>(thread);
    return STATUS_SUCCESS;
}

void CodecModel::StopAutoMuteThread()
{
    PAGED_CODE();
    if (m_autoMuteThread == nullptr) {
        return;
    }
    (void)InterlockedExchange(&m_autoMuteStop, 1);
    (void)KeWaitForSingleObject(m_autoMuteThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(m_autoMuteThread);
    m_autoMuteThread = nullptr;
}

// ---- Lookups ----

ULONG CodecModel::MapPin(ULONG map, ULONG value) const
{
    const bool render = map == kMapRenderRole || map == kMapRenderRow;
    const ModelNodeEntry* entries = render ? m_renderNodeMap : m_captureNodeMap;
    const ULONG count = entries == nullptr ? 0 : (render ? m_renderNodeCount : m_captureNodeCount);
    switch (map) {
    case kMapRenderRole:
    case kMapCaptureRole:
        return value < count ? entries[value].Role : kNoRole;
    case kMapRenderRow:
    case kMapCaptureRow: {
        ULONG row = kNoPin;
        for (ULONG i = 0; i < count; ++i) {
            if (entries[i].Role == value) {
                row = entries[i].Index;
            }
        }
        return row;
    }
    default:
        return kNoPin;
    }
}

ULONG CodecModel::GetOutputChannelCount() const
{
    SettingsSnapshot settings {};
    if (m_adapter == nullptr || !NT_SUCCESS(m_adapter->GetSettings(&settings))) {
        settings.PortsCap = 0;
    }
    const ULONG merged = ((settings.PortsCap >> 8) | (settings.PortsCap >> 16) | (settings.PortsCap >> 24)) & 0xFF;
    ULONG count = 0;
    for (ULONG bit : { 0x04u, 0x08u, 0x10u }) {
        count += (merged & bit) != 0 ? 1 : 0;
    }
    return 2 * (count > 1 ? count : 1);
}

ULONG CodecModel::ReadGroupConfigDefault() const
{
    return m_functionGroup != nullptr ? m_functionGroup->ReadGroupConfigDefault() : 0;
}

NTSTATUS CodecModel::GetJackEventCode(ULONG node, ULONG* code) const
{
    if (code == nullptr || m_jackPorts == nullptr || node < m_jackPortFirstNode ||
        node >= ULONG(m_jackPortFirstNode) + m_jackPortCount) {
        return STATUS_UNSUCCESSFUL;
    }
    const JackPortEntry& entry = m_jackPorts[node - m_jackPortFirstNode];
    if (entry.EventCode == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    *code = entry.EventCode;
    return STATUS_SUCCESS;
}

NTSTATUS CodecModel::DecodeJackSelection(ULONG word, ULONG* node, ULONG* deviceKind, ULONG* location,
                                         ULONG* isDefault) const
{
    if (node == nullptr || deviceKind == nullptr || location == nullptr || isDefault == nullptr ||
        m_jackPorts == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *isDefault = (word & kSelectionNotDefault) != 0 ? 0 : 1;
    if (word & kSelectionMicBit) {
        const ULONG codes = (word >> 1) & 0x7F;
        for (ULONG i = 0; i < m_jackPortCount; ++i) {
            if (m_jackPorts[i].EventCode & codes) {
                *node = m_jackPorts[i].Node;
                break;
            }
        }
        *deviceKind = kJackMicIn;
        *location = 0;
        return STATUS_SUCCESS;
    }
    const JackPortEntry* port = nullptr;
    for (ULONG i = 0; i < m_jackPortCount && port == nullptr; ++i) {
        if (m_jackPorts[i].SelectionMask & word) {
            port = &m_jackPorts[i];
        }
    }
    if (port == nullptr || (word & 0xFFFFFF00) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    *node = port->Node;
    ULONG device = (word >> 8) & 0xFF;
    if (device == 0) {
        device = (word >> 16) & 0xFF;
    }
    if (device == 0) {
        device = (word >> 24) & 0xFF;
    }
    device &= 0x7F;
    for (const SelectionDevice& row : kSelectionDevices) {
        if (device & row.bit) {         // rows run from the lowest bit up
            *deviceKind = row.deviceKind;
            *location = row.location;
            break;
        }
    }
    return STATUS_SUCCESS;
}

ULONG CodecModel::QueryPinState(ULONG node, ULONG, ULONG, ULONG)
{
    return m_functionGroup != nullptr ? m_functionGroup->IsRuleSelectedPin(node) : 0;
}

NTSTATUS CodecModel::ReadAmpCaps(ULONG node, ULONG direction, CodecWidget** widget, ULONG* caps) const
{
    *widget = nullptr;
    if (m_functionGroup == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = m_functionGroup->GetWidget(node, widget);
    if (!NT_SUCCESS(status) || *widget == nullptr) {
        *widget = nullptr;
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    return (*widget)->GetCachedParameter(direction == kAmpDirInput ? kInputAmpCapsIndex : kOutputAmpCapsIndex, caps);
}

NTSTATUS CodecModel::SplitGainSteps(ULONG node, ULONG direction, ULONG steps, LONG limit, ULONG* hardwareSteps,
                                    LONG* remainder) const
{
    CodecWidget* widget = nullptr;
    ULONG caps = 0;
    const NTSTATUS status = ReadAmpCaps(node, direction, &widget, &caps);
    if (widget == nullptr) {
        return status;
    }
    if (!NT_SUCCESS(status)) {
        *hardwareSteps = steps;
        *remainder = 0;
        return status;
    }
    const LONGLONG step = AmpCapsStep(caps);
    LONGLONG cap = limit;
    ULONG requested = 0;
    ULONG mute = 0;
    if (NT_SUCCESS(widget->GetRequestedAmpGain(direction, kAmpSideLeft, 0, &requested, &mute))) {
        cap = std::min<LONGLONG>(cap, step * requested);
    }
    LONGLONG n = cap < 0 ? 0 : std::min<LONGLONG>(steps, cap / step);
    *hardwareSteps = ULONG(n);
    *remainder = LONG(step * (LONGLONG(steps) - n));
    return STATUS_SUCCESS;
}

NTSTATUS CodecModel::GainStepsToLevel(ULONG node, ULONG direction, ULONG steps, ULONG, LONG* remainder,
                                      LONG* level) const
{
    CodecWidget* widget = nullptr;
    ULONG caps = 0;
    const NTSTATUS status = ReadAmpCaps(node, direction, &widget, &caps);
    if (widget == nullptr) {
        return status;
    }
    if (!NT_SUCCESS(status)) {
        *level = 0;
        *remainder = LONG(steps);
        return status;
    }
    *remainder = 0;
    *level = LONG(LONGLONG(AmpCapsStep(caps)) * steps);
    return STATUS_SUCCESS;
}

// ---- Event chain listeners ----

NTSTATUS CodecModel::FollowAutoBoostMode(ULONG mode)
{
    m_autoBoost = mode == 1 ? 1 : 0;
    if (mode == 1) {
        m_savedBoostLevel = m_boostLevel;
    } else {
        (void)SetMicBoostLevel(m_boostLevel, 0);
    }
    return STATUS_SUCCESS;
}

void CodecModel::StoreBoostLevel(ULONG level)
{
    if (level != m_boostLevel) {
        m_boostLevel = level;
        (void)m_adapter->WriteRegistryValue(u"GlobalSettings", u"MicBoostState", REG_BINARY, sizeof level, &level);
    }
}

void CodecModel::SaveGainEvent(const CodecEvent& event)
{
    const ULONG slot = event.Channel == 1 ? 1 : 0;
    m_savedEvents[slot] = event;
    m_savedEventValid[slot] = 1;
}

bool CodecModel::ReplayGainEvents()
{
    if (m_autoBoost == 0) {
        return false;
    }
    for (ULONG i = 0; i < 2; ++i) {
        if (m_savedEventValid[i] != 0) {
            CodecEvent event = m_savedEvents[i];
            (void)m_adapter->BroadcastCodecEvent(&event);
        }
    }
    return true;
}

BOOLEAN CodecModel::IsBeepAmplifier(ULONG node) { return node == kBeepAmplifierNode ? TRUE : FALSE; }

NTSTATUS CodecModel::OnCodecEvent(CodecEvent* event)
{
    if (m_adapter == nullptr || event == nullptr) {
        return STATUS_SUCCESS;
    }
    (void)m_adapter->SetDirectionRecord(*event);
    return m_adapter->DispatchCodecEvent(event);
}

NTSTATUS CodecModel::OnRangeQuery(CodecEvent* event, ULONG, ULONG)
{
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return m_adapter->AnswerRangeQuery(event);
}

// ---- Jack pins and the external-amplifier policies ----

NTSTATUS CodecModel::ConfigureJackPin(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location, ULONG ruleFlags)
{
    PAGED_CODE();
    if (m_functionGroup == nullptr || m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    CodecWidget* widget = nullptr;
    NTSTATUS status = m_functionGroup->GetWidget(pin, &widget);
    if (!NT_SUCCESS(status) || widget == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kWidgetD0);

    if (deviceKind == kJackSpeaker || deviceKind == kJackHeadphone) {
        const ULONG firstChannel = location == 5 ? 4 : 0;
        for (ULONG side : { kAmpSideLeft, kAmpSideRight }) {
            ULONG step = 0;
            ULONG storedMute = 0;
            status = m_adapter->GetRenderNodeLevel(widget, firstChannel + (side == kAmpSideLeft ? 0 : 1), &step,
                                                   &storedMute);
            if (!NT_SUCCESS(status)) {
                continue;
            }
            const ULONG mute = (storedMute != 0 || (ruleFlags & kRuleFlagMuted) != 0) ? 1 : 0;
            for (ULONG index = 0; index < widget->ConnectionListLength(); ++index) {
                status = m_adapter->SetAmpGain({ .Node = pin, .DirectionMask = kAmpDirOutput, .SideMask = side,
                                                 .Index = index, .Gain = step, .Mute = mute }, 0);
            }
        }
    }

    ULONG caps = 0;
    if (!NT_SUCCESS(widget->GetCachedParameter(kPinCapsIndex, &caps))) {
        caps = 0;
    }
    const bool canOutput = (caps & kPinCapsOutput) != 0;
    const bool canInput = (caps & kPinCapsInput) != 0;
    switch (deviceKind) {
    case kJackSpeaker:
        if (canOutput && enabled) {
            (void)widget->SetPinControl(0, 1, 0, 0);
        }
        break;
    case kJackHeadphone:
        if (canOutput && (caps & kPinCapsHeadphone)) {
            (void)(enabled ? widget->SetPinControl(1, 1, 0, 0) : widget->SetPinControl(0, 0, 0, 1));
        }
        break;
    case kJackLineIn:
        if (canInput) {
            (void)widget->SetPinControl(0, 0, 0, 1);
        }
        break;
    case kJackMicIn:
        if (canInput) {
            if (enabled) {
                (void)widget->SetPinControl(0, 0, (caps & kPinCapsVref80) ? kVref80 : kVref50, 1);
            } else if (!IsFixedPin(pin)) {
                (void)widget->SetPinControl(0, 0, 0, 1);
            }
        }
        break;
    default:
        break;
    }
    return status;
}

template <typename Decide>
NTSTATUS CodecModel::ForEachMasterMuteChannel(AudioAdapter* adapter, bool skipWithoutCaps, Decide decide)
{
    AudioEndpoint* endpoint = RenderEndpoint();
    if (adapter == nullptr || endpoint == nullptr || endpoint->topologyNodes == nullptr) {
        return STATUS_SUCCESS;
    }
    for (ULONG row = 0; row < endpoint->topologyNodeCount; ++row) {
        EndpointNode& node = endpoint->topologyNodes[row];
        if (node.Descriptor.Type == nullptr || *node.Descriptor.Type != KSNODETYPE_MUTE || MapPin(kMapRenderRole, row) != kRoleMasterMute) {
            continue;
        }
        for (ULONG channel = 0; channel < node.GetChannelCount(); ++channel) {
            ULONG side = 0;
            ULONG index = 0;
            CodecWidget* widget = node.FindInputWidget(adapter, channel, &side, &index);
            if (widget == nullptr) {
                return STATUS_DEVICE_CONFIGURATION_ERROR;
            }
            LONG value = 0;
            NTSTATUS status = node.GetChannelValue(channel, &value);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            ULONG caps = 0;
            if (skipWithoutCaps &&
                !NT_SUCCESS(widget->GetCachedParameter(node.inputAmp ? kInputAmpCapsIndex : kOutputAmpCapsIndex, &caps))) {
                continue;
            }
            const ULONG off = decide(value == 1);
            if (off != kNoOff) {
                (void)node.ApplyEapd(adapter, off);
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModel::ApplyAutoMute(AudioAdapter* adapter, ULONG streaming)
{
    SettingsSnapshot settings {};
    if (adapter == nullptr || !NT_SUCCESS(adapter->GetSettings(&settings)) ||
        !(settings.Flags3 & (kFlags3AmpPolicy | kFlags3AutoMute | kFlags3AutoMuteStreams))) {
        return STATUS_SUCCESS;
    }
    return ForEachMasterMuteChannel(adapter, false, [&](bool muted) -> ULONG {
        ULONG off = muted ? 1 : 0;
        if (settings.Flags3 & kFlags3AutoMuteStreams) {
            m_autoMuteState = streaming;
            off = streaming == 0 ? 1 : off;
        }
        return off;
    });
}

NTSTATUS CodecModel::ApplyExternalAmpPolicy(AudioAdapter* adapter, ULONG mode)
{
    SettingsSnapshot settings {};
    if (adapter == nullptr || !NT_SUCCESS(adapter->GetSettings(&settings)) ||
        !(settings.Flags3 & (kFlags3AmpPolicy | kFlags3AutoMute | kFlags3AutoMuteStreams | kFlags3AmpOnUnmuted))) {
        return STATUS_SUCCESS;
    }
    const bool ampPolicy = (settings.Flags2 & kFlags2AmpPolicy) || (settings.Flags3 & kFlags3AmpPolicy);
    const bool followsStreams = (settings.Flags3 & kFlags3AutoMuteStreams) != 0;
    const bool onUnmuted = (settings.Flags3 & kFlags3AmpOnUnmuted) != 0;
    return ForEachMasterMuteChannel(adapter, true, [&](bool muted) -> ULONG {
        if (mode == 1) {
            if (ampPolicy) {
                return 0;
            }
            if (muted) {
                return 1;
            }
            if (followsStreams) {
                return m_autoMuteState == 0 ? 1 : kNoOff;
            }
            return onUnmuted ? 0 : kNoOff;
        }
        if (mode == 4) {
            if (ampPolicy || onUnmuted) {
                return 1;
            }
            return (muted || followsStreams) ? 0 : kNoOff;
        }
        return kNoOff;
    });
}

}  // namespace qhda
