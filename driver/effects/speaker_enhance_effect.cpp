#include "effects/speaker_enhance_effect.h"

#include <cstring>

NTSTATUS CreateSpeakerEnhanceEffect(EffectHost& host, EffectModule** slot)
{
    return CreateEffect<SpeakerEnhanceEffect>(host, EffectClass::SpeakerEnhance, slot);
}

SpeakerEnhanceEffect::SpeakerEnhanceEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag)
{
    m_host.InitializeSpinLock(&m_ownLock);
}

SpeakerEnhanceEffect::~SpeakerEnhanceEffect()
{
    if (m_stateBlock != nullptr) {
        m_module->ClosePipes();
        m_host.FreePool(m_stateBlock, m_poolTag);
    }
}

NTSTATUS SpeakerEnhanceEffect::Init(const EffectFormat* format, AdapterServices* adapter, void* /*extra*/)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_stateBlock == nullptr) {
        m_stateBlock = m_host.AllocateNonPaged(AudioSpkrEnh::GetStateSize(), m_poolTag);
        if (m_stateBlock == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    InitCommon(*format, adapter);
    m_feature = 0;
    m_idle = 1;
    {
        EffectLockGuard own(m_host, &m_ownLock);
        std::memset(m_stateBlock, 0, AudioSpkrEnh::GetStateSize());
        m_module = AttachDspState<AudioSpkrEnh>(m_stateBlock, AudioSpkrEnh::GetStateSize());
        m_module->Init();
    }
    SetFormat(format);
    EffectLockGuard own(m_host, &m_ownLock);
    const ULONG on = 1;
    m_module->SetParam(ULONG(SpkrEnhParam::NoiseReduction), &on, sizeof(on));
    m_module->OpenPipes();
    m_module->ClosePipes();
    return STATUS_SUCCESS;
}

NTSTATUS SpeakerEnhanceEffect::SetFormat(const EffectFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    m_format = *format;
    m_inputStep = format->InputChannels;
    m_outputStep = format->OutputChannels;
    m_moduleFormat.referenceRate = format->OutputRate;
    m_moduleFormat.referenceStreamChannels = USHORT(format->OutputChannels);
    m_moduleFormat.referenceChannels = USHORT(format->OutputChannels);
    if (m_module != nullptr) {
        m_module->SetParam(ULONG(SpkrEnhParam::Format), &m_moduleFormat, sizeof(m_moduleFormat));
    }
    m_resync = true;
    return STATUS_SUCCESS;
}

NTSTATUS SpeakerEnhanceEffect::Request(ULONG id, ULONG value, ULONG /*value2*/, void* pointer)
{
    NTSTATUS status = STATUS_SUCCESS;
    switch (SpeakerEnhanceRequest(id)) {
    case SpeakerEnhanceRequest::RenderMixLock: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_renderLock = static_cast<EffectSpinLock*>(pointer);
        break;
    }
    case SpeakerEnhanceRequest::NoiseReduction: {
        m_feature = value;
        EffectLockGuard own(m_host, &m_ownLock);
        if (m_module != nullptr) {
            const ULONG on = value == 1 ? 1 : 0;
            if (on != 0) {
                m_module->OpenPipes();
            }
            m_module->SetParam(ULONG(SpkrEnhParam::NoiseReduction), &on, sizeof(on));
            if (on == 0) {
                m_module->ClosePipes();
            }
        }
        break;
    }
    default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }
    if (m_feature == 0) {
        m_enabled = 0;
    } else if (m_idle == 0 && m_engine != nullptr && m_engine->IsDuplexActive()) {
        m_resync = true;
        m_enabled = 1;
    }
    return status;
}

NTSTATUS SpeakerEnhanceEffect::SetEnabled(ULONG flag)
{
    if (flag == 0) {
        m_idle = 1;
    } else if (flag == 1) {
        m_idle = 0;
        m_resync = true;
    }
    m_enabled = m_feature != 0 ? flag : 0;
    return STATUS_SUCCESS;
}

NTSTATUS SpeakerEnhanceEffect::OnBufferState(BufferRole role, ULONG state)
{
    if (RingOf(role) == BufferRole::Capture) {
        m_captureState = state;
    } else if (RingOf(role) == BufferRole::RenderMix) {
        m_renderState = state;
    }
    Reevaluate();
    return STATUS_SUCCESS;
}

void SpeakerEnhanceEffect::Reevaluate()
{
    if (m_feature != 0 && m_engine != nullptr && m_engine->IsDuplexActive()) {
        m_resync = true;
        m_enabled = 1;
    } else {
        m_enabled = 0;
    }
}

NTSTATUS SpeakerEnhanceEffect::GetInputPosition(ULONGLONG* position)
{
    return GetOutputPosition(position);
}

NTSTATUS SpeakerEnhanceEffect::Process()
{
    if (m_enabled != 1 || m_module == nullptr) {
        return STATUS_SUCCESS;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    ProcessInPlace(
        m_renderLock, [&] { m_module->ReadCommand(); },
        [&](float* samples, ULONG count) { m_module->Process(samples, samples, count); });
    return STATUS_SUCCESS;
}
