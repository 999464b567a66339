#include "effects/volume_effect.h"

#include <cstring>

#include "effects/dsp/saturate.h"

NTSTATUS CreateVolumeEffect(EffectHost& host, EffectModule** slot)
{
    return CreateEffect<VolumeEffect>(host, EffectClass::Volume, slot);
}

VolumeEffect::~VolumeEffect()
{
    if (m_volumeBlock != nullptr) {
        m_host.FreePool(m_volumeBlock, m_poolTag);
    }
}

void VolumeEffect::ClearTables()
{
    for (ULONG c = 0; c < kTableChannels; ++c) {
        m_mute[c] = 0;
        m_captureGain[c] = m_type3Gain[c] = m_type1Gain[c] = kDbQ16Unity;
    }
}

NTSTATUS VolumeEffect::Init(const EffectFormat* format, AdapterServices* adapter, void* /*extra*/)
{
    if (format == nullptr || adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    InitCommon(*format, adapter);
    m_host.InitializeSpinLock(&m_ownLock);

    const ULONG size = VolumeAdjust::GetStateSize();
    void* block = m_host.AllocateNonPaged(size, m_poolTag);
    if (block == nullptr) {
        ClearTables();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(block, 0, size);
    m_volumeBlock = block;
    m_volume = AttachDspState<VolumeAdjust>(block, size);
    m_volume->Init();
    m_volume->Reset();
    const VolumeAdjust::GainPair unity[] = { { 0, kDbQ16Unity.value }, { 1, kDbQ16Unity.value } };
    m_volume->SetParam(VolumeAdjust::GainPairs, unity, ULONG(sizeof(unity)));

    // A duplicate id leaves the effect without events; requests still set its gains.
    m_adapter->RegisterCodecEventListener(kVolumeListenerId, kVolumeListenerPriority, &VolumeEffect::OnCodecEvent, this);
    // Ask the capture controls to send their current volume again.
    CodecEvent replay {};
    replay.RequestFlag = 1;
    m_adapter->BroadcastWidgetEvent(&replay);
    ClearTables();
    return STATUS_SUCCESS;
}

NTSTATUS VolumeEffect::Request(ULONG id, ULONG value, ULONG value2, void* pointer)
{
    switch (VolumeRequest(id)) {
    case VolumeRequest::CaptureLock:
        m_captureLock = static_cast<EffectSpinLock*>(pointer);
        return STATUS_SUCCESS;
    case VolumeRequest::ApplyGain: {
        if (m_volume == nullptr) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        const LONG channel = LONG(value2);
        DbQ16 gain = kDbQ16Unity;
        if (HasTableEntry(channel)) {
            switch (value) {
            case LineGain:
                gain = m_type1Gain[channel];
                break;
            case AuxGain:
                gain = m_type3Gain[channel];
                break;
            case CaptureVolume:
                gain = m_mute[channel] != 0 ? kDbQ16Mute : m_captureGain[channel];
                break;
            default:
                break;
            }
        }
        Apply(channel, gain);
        return STATUS_SUCCESS;
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS VolumeEffect::GetInputPosition(ULONGLONG* position)
{
    return GetOutputPosition(position);
}

BufferRole VolumeEffect::GetInputRole()
{
    return GetOutputRole();
}

NTSTATUS VolumeEffect::OnBufferState(BufferRole role, ULONG state)
{
    if (role == BufferRole::Capture) {
        m_captureState = state;
        if (state == ULONG(BufferState::Started)) {
            m_resync = true;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS VolumeEffect::Process()
{
    if (m_enabled == 0 || m_volume == nullptr) {
        return STATUS_SUCCESS;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    ProcessInPlace(
        m_captureLock, [this] { m_volume->Reset(); },
        [this](float* samples, ULONG count) { m_volume->Process(samples, samples, count); });
    return STATUS_SUCCESS;
}

void VolumeEffect::Apply(LONG channel, DbQ16 gain)
{
    if (m_volume == nullptr) {
        return;
    }
    const VolumeAdjust::GainPair pair { .slot = ULONG(channel), .gain = gain.value };
    EffectLockGuard own(m_host, &m_ownLock);
    m_volume->SetParam(VolumeAdjust::GainPairs, &pair, ULONG(sizeof(pair)));
}

void VolumeEffect::OnCodecEvent(void* context, CodecEvent* event)
{
    if (context != nullptr && event != nullptr) {
        static_cast<VolumeEffect*>(context)->HandleEvent(*event);
    }
}

DbQ16 VolumeEffect::CaptureVolumeGain(const CodecEvent& event) const
{
    // The residual gain, plus the steps the codec has not (yet) taken: one step counts as 1 dB.
    LONGLONG gain = event.Value;
    CodecGroupServices* group = m_adapter->GetFunctionGroup();
    CodecWidgetServices* widget = nullptr;
    if (group != nullptr && NT_SUCCESS(group->GetWidget(event.NodeId, &widget)) && widget != nullptr) {
        ULONG applied = 0;
        ULONG mute = 0;
        const AmpChannel side = event.Channel == 0 ? AmpChannel::Left : AmpChannel::Right;
        if (!NT_SUCCESS(widget->GetAppliedAmpGain(AmpKind::Input, side, event.AmpIndex, &applied, &mute))) {
            applied = 0;
        }
        gain += (LONGLONG(event.Step) - LONGLONG(applied)) * kDbQ16One;
    }
    DbQ16 result { SaturatingTruncate<LONG>(double(gain)) };
    if (CodecModelServices* model = m_adapter->GetModel(); model != nullptr) {
        GainRange range {};
        if (NT_SUCCESS(model->GetMicInputRange(&range)) && result.value <= range.Minimum) {
            result = kDbQ16Mute;
        }
    }
    return result;
}

void VolumeEffect::HandleEvent(CodecEvent& event)
{
    if (event.RequestFlag == 0) {
        return;
    }
    const LONG ch = event.Channel;
    switch (event.Type) {
    case LineGain:
    case AuxGain:
        if (HasTableEntry(ch)) {
            (event.Type == LineGain ? m_type1Gain : m_type3Gain)[ch] = { event.Value };
        }
        Apply(ch, { event.Value });
        break;
    case CaptureVolume: {
        DbQ16 gain = CaptureVolumeGain(event);
        if (HasTableEntry(ch)) {
            m_captureGain[ch] = gain;
            if (m_mute[ch] != 0) {
                gain = kDbQ16Mute;
            }
        }
        event.Value = gain.value;
        Apply(ch, gain);
        break;
    }
    case Mute: {
        const bool muted = event.Mute != 0;
        auto muteChannel = [&](LONG c) {
            m_mute[c] = muted ? 1 : 0;
            Apply(c, muted ? kDbQ16Mute : m_captureGain[c]);
        };
        if (ch == -1) {
            for (LONG c = 0; c < LONG(kTableChannels); ++c) {
                muteChannel(c);
            }
        } else if (HasTableEntry(ch)) {
            muteChannel(ch);
        }
        break;
    }
    default:
        Apply(ch, { event.Value });
        break;
    }
}
