#include "effects/mic_enhance_effect.h"

#include <cstring>

NTSTATUS CreateMicEnhanceEffect(EffectHost& host, EffectModule** slot)
{
    return CreateEffect<MicEnhanceEffect>(host, EffectClass::MicEnhance, slot);
}

MicEnhanceEffect::MicEnhanceEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag)
{
    m_host.InitializeSpinLock(&m_ownLock);
}

MicEnhanceEffect::~MicEnhanceEffect()
{
    if (m_events != nullptr) {
        m_events->Close();
    }
    CloseArrayKit();
    if (m_stateBlock != nullptr) {
        const ULONG off = 0;
        m_micEnh->SetParam(ULONG(MicEnhParam::DebugPipes), &off, sizeof(off));
        m_host.FreePool(m_stateBlock, m_poolTag);
    }
}

NTSTATUS MicEnhanceEffect::Init(const EffectFormat* format, AdapterServices* adapter, void* /*extra*/)
{
    if (format == nullptr || m_stateBlock != nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    InitCommon(*format, adapter);
    m_echoCancel = m_noiseReduction = m_beamForming = 0;
    m_startTest = m_startTestKind = 2;
    m_suspended = 1;
    m_echoPathActive = 0;
    m_privateRead = adapter != nullptr && NT_SUCCESS(adapter->GetPrivateSettings(&m_private));

    m_stateBlock = m_host.AllocateNonPaged(AudioMicEnh::GetStateSize(), m_poolTag);
    if (m_stateBlock == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(m_stateBlock, 0, AudioMicEnh::GetStateSize());
    m_micEnh = AttachDspState<AudioMicEnh>(m_stateBlock, AudioMicEnh::GetStateSize());
    m_micEnh->Init();

    OpenArrayKit();
    SetFormat(format);

    EffectLockGuard own(m_host, &m_ownLock);
    m_lead = (m_format.InputRate / 1000) * m_format.InputChannels * kLeadMs;
    SendDelay();
    SetModule(MicEnhParam::EchoCancellation, 0);
    SetModule(MicEnhParam::NoiseReduction, 1);
    if (m_privateRead) {
        m_micEnh->SetParam(ULONG(MicEnhParam::Geometry), &m_private.BeamWidth, sizeof(m_private.BeamWidth));
    }
    SetModule(MicEnhParam::DebugPipes, 1);
    SetModule(MicEnhParam::DebugPipes, 0);

    m_activeFlags = 0;
    if (adapter != nullptr) {
        m_events = MicGainEvents::Create(m_host, m_poolTag, adapter);
        if (m_events != nullptr) {
            for (ULONG direction = 0; direction < 2; ++direction) {
                CodecEvent records[2] {};
                if (NT_SUCCESS(adapter->GetDirectionRecord(records, direction))) {
                    m_events->Store(records[direction], direction);
                }
            }
        }
    }
    m_micGainLevel = DefaultMicGainLevel();
    if (adapter != nullptr) {
        adapter->RegisterCodecEventListener(kMicListenerId, kMicListenerPriority, &MicEnhanceEffect::OnCodecEvent, this);
    }
    return STATUS_SUCCESS;
}

LONG MicEnhanceEffect::DefaultMicGainLevel()
{
    EffectSettings settings {};
    if (m_adapter == nullptr || !NT_SUCCESS(m_adapter->GetSettings(&settings)) || settings.DefaultAECMicHighLevel == 0) {
        return kDefaultMicGainLevel;
    }
    return settings.DefaultAECMicHighLevel;
}

void MicEnhanceEffect::SetModule(MicEnhParam id, ULONG value)
{
    m_micEnh->SetParam(ULONG(id), &value, sizeof(value));
}

void MicEnhanceEffect::SendDelay()
{
    const ULONG channels = m_format.InputChannels;
    const USHORT delay[2] = { USHORT((channels == 0 ? 0 : m_lead / channels) + 32), 0 };
    m_micEnh->SetParam(ULONG(MicEnhParam::EchoDelay), delay, sizeof(delay));
}

NTSTATUS MicEnhanceEffect::SetFormat(const EffectFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    SetFormatLocked(*format);
    return STATUS_SUCCESS;
}

void MicEnhanceEffect::SetFormatLocked(const EffectFormat& format)
{
    m_format = format;
    const ULONG a = format.InputRate;
    const ULONG b = format.OutputRate;
    const ULONG inputMultiple = b != 0 && b < a ? a / b : 1;
    const ULONG outputMultiple = a != 0 && a < b ? b / a : 1;
    m_inputStep = inputMultiple * format.InputChannels;
    m_outputStep = outputMultiple * format.OutputChannels;
    m_micFormat = MicEnhFormat {
        .reserved = 0,
        .micRate = format.OutputRate,
        .micStreamChannels = USHORT(format.OutputChannels),
        .micChannels = USHORT(m_beamForming != 0 ? 2 : 1),
        .referenceRate = format.InputRate,
        .referenceStreamChannels = USHORT(format.InputChannels),
        .referenceChannels = USHORT(format.InputChannels),
    };
    if (m_micEnh != nullptr) {
        m_micEnh->SetParam(ULONG(MicEnhParam::Format), &m_micFormat, sizeof(m_micFormat));
    }
    ConfigureConverters();
}

NTSTATUS MicEnhanceEffect::SyncInputPosition(ULONGLONG position)
{
    EffectLockGuard own(m_host, &m_ownLock);
    SyncInputPositionLocked(position);
    return STATUS_SUCCESS;
}

void MicEnhanceEffect::SyncInputPositionLocked(ULONGLONG position)
{
    m_lead = (m_format.InputRate / 1000) * m_format.InputChannels * kLeadMs;
    ULONGLONG produced = 0;
    if (m_engine != nullptr) {
        m_engine->GetCounter(GetInputRole(), &produced);
    }
    // The reference is read Lead words ahead of the render device, but never beyond what the mix holds.
    m_inputPosition = position + m_lead;
    if (m_inputPosition > produced) {
        const ULONG excess = ULONG(m_inputPosition - produced);
        if (excess <= m_lead) {
            m_lead -= excess;
            m_inputPosition = produced;
        }
    }
    if (m_inputStep != 0) {
        m_inputPosition -= m_inputPosition % m_inputStep;
    }
    if (m_micEnh != nullptr) {
        SendDelay();
    }
}

NTSTATUS MicEnhanceEffect::SetEnabled(ULONG flag)
{
    if (flag == 0) {
        m_suspended = 1;
    } else if (flag == 1) {
        m_suspended = 0;
        m_resync = true;
    }
    m_enabled = m_noiseReduction == 0 && m_echoCancel == 0 ? 0 : flag;
    return STATUS_SUCCESS;
}

NTSTATUS MicEnhanceEffect::OnBufferState(BufferRole role, ULONG state)
{
    if (RingOf(role) == BufferRole::Capture) {
        m_captureState = state;
        if (state == ULONG(BufferState::Started)) {
            EffectLockGuard own(m_host, &m_ownLock);
            m_resync = true;
            m_startTest = m_startTestKind;
        }
    } else if (RingOf(role) == BufferRole::RenderMix) {
        m_renderState = state;
        if ((state == ULONG(BufferState::Stopped) || state == ULONG(BufferState::Paused)) && m_echoPathActive != 0) {
            EchoPathOff();
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS MicEnhanceEffect::Request(ULONG id, ULONG value, ULONG /*value2*/, void* pointer)
{
    switch (MicEnhanceRequest(id)) {
    case MicEnhanceRequest::MicArrayLibrary:
        m_kitEnabled = value != 0 ? 1 : 0;
        return STATUS_INVALID_PARAMETER;
    case MicEnhanceRequest::LibraryAllowed:
        if (m_kitEnabled != 0) {
            m_kitAllowed = value;
        }
        return STATUS_INVALID_PARAMETER;
    case MicEnhanceRequest::LibraryBypass:
        if (m_kitEnabled != 0) {
            m_kitBypass = value;
        }
        return STATUS_INVALID_PARAMETER;
    default:
        break;
    }
    const NTSTATUS status = ModuleRequest(id, value, pointer);

    // The tail of every other request.
    const MicEnhanceRequest r = MicEnhanceRequest(id);
    if (m_kitEnabled != 0 &&
        (r == MicEnhanceRequest::EchoCancellation || r == MicEnhanceRequest::NoiseReduction || r == MicEnhanceRequest::BeamForming)) {
        EffectLockGuard own(m_host, &m_ownLock);
        KitApplySwitches();
    }
    if (m_noiseReduction == 0 && m_echoCancel == 0) {
        m_enabled = 0;
    } else if (m_suspended == 0) {
        m_enabled = 1;
    }
    if (m_micEnh != nullptr) {
        EffectLockGuard own(m_host, &m_ownLock);
        SetModule(MicEnhParam::DebugPipes, m_beamForming == 1 || m_noiseReduction == 1 || m_echoCancel == 1 ? 1 : 0);
    }
    return status;
}

NTSTATUS MicEnhanceEffect::ModuleRequest(ULONG id, ULONG value, void* pointer)
{
    if (m_micEnh == nullptr && id != ULONG(MicEnhanceRequest::CaptureLock) && id != ULONG(MicEnhanceRequest::RenderLock)) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (MicEnhanceRequest(id)) {
    case MicEnhanceRequest::CaptureLock: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_captureLock = static_cast<EffectSpinLock*>(pointer);
        return STATUS_SUCCESS;
    }
    case MicEnhanceRequest::RenderLock: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_renderLock = static_cast<EffectSpinLock*>(pointer);
        return STATUS_SUCCESS;
    }
    case MicEnhanceRequest::EchoCancellation: {
        EffectSettings settings {};
        CodecGroupServices* group = m_adapter != nullptr ? m_adapter->GetFunctionGroup() : nullptr;
        if (m_adapter != nullptr && NT_SUCCESS(m_adapter->GetSettings(&settings)) && settings.DisableHpAEC != 0 &&
            group != nullptr && group->IsHeadphonePresent()) {
            value = 0;
        }
        m_echoCancel = value;
        if (value != 1) {
            EchoPathOff();
        }
        return STATUS_SUCCESS;
    }
    case MicEnhanceRequest::NoiseReduction:
        m_noiseReduction = value;
        if (value == 1) {
            NoiseReductionOn();
            PushStartTest();
        } else {
            NoiseReductionOff();
        }
        return STATUS_SUCCESS;
    case MicEnhanceRequest::TestType: {
        const ULONG type = value & 0x7FFFFFFF;
        const ULONG measure = value >> 31;
        if (type != 1 && type != 2 && type != 4) {
            return STATUS_INVALID_PARAMETER;
        }
        EffectLockGuard own(m_host, &m_ownLock);
        SetModule(MicEnhParam::NoiseMeasure, measure);
        if (type == 2) {
            SetModule(MicEnhParam::EchoMeasure, measure);
        } else if (type == 4) {
            SetModule(MicEnhParam::EchoMeasureFarOnly, measure);
        }
        return STATUS_SUCCESS;
    }
    case MicEnhanceRequest::NoiseAttenuation:
    case MicEnhanceRequest::EchoAttenuation:
    case MicEnhanceRequest::ResidualEcho: {
        if (pointer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        const ULONG reading = id - ULONG(MicEnhanceRequest::NoiseAttenuation) + ULONG(MicEnhReading::NoiseAttenuation);
        LONG result = 0;
        ULONG length = 0;
        {
            EffectLockGuard own(m_host, &m_ownLock);
            if (m_micEnh->GetParam(reading, &result, 0, &length) == 0 || length != sizeof(result)) {
                return STATUS_INVALID_PARAMETER;
            }
        }
        std::memcpy(pointer, &result, sizeof(result));
        return STATUS_SUCCESS;
    }
    case MicEnhanceRequest::BeamForming: {
        m_beamForming = value;
        EffectLockGuard own(m_host, &m_ownLock);
        m_micFormat.micChannels = USHORT(value != 0 ? 2 : 1);
        m_micEnh->SetParam(ULONG(MicEnhParam::Format), &m_micFormat, sizeof(m_micFormat));
        SetModule(MicEnhParam::Beamforming, value);
        return STATUS_INVALID_PARAMETER;
    }
    case MicEnhanceRequest::NoiseReductionLevel: {
        EffectLockGuard own(m_host, &m_ownLock);
        SetModule(MicEnhParam::NoiseLevel, value);
        return STATUS_INVALID_PARAMETER;
    }
    case MicEnhanceRequest::MuteOptions: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_startTest = m_startTestKind = 1;
        return STATUS_INVALID_PARAMETER;
    }
    case MicEnhanceRequest::HighPassFilter: {
        EffectLockGuard own(m_host, &m_ownLock);
        SetModule(MicEnhParam::HighPass, value);
        return STATUS_INVALID_PARAMETER;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

void MicEnhanceEffect::ClearActiveBit(ULONG bit)
{
    ULONG flags = m_activeFlags.load();
    while (flags != 0 && !m_activeFlags.compare_exchange_weak(flags, flags & ~bit)) {
    }
    if (flags != 0 && (flags & ~bit) == 0 && m_events != nullptr) {
        m_events->Queue();
    }
}

void MicEnhanceEffect::EchoPathOff()
{
    ClearActiveBit(1);
    EffectLockGuard own(m_host, &m_ownLock);
    m_echoPathActive = 0;
    if (m_micEnh != nullptr) {
        SetModule(MicEnhParam::EchoCancellation, 0);
    }
}

void MicEnhanceEffect::NoiseReductionOn()
{
    if (m_activeFlags.fetch_or(2) == 0 && m_events != nullptr) {
        m_events->Queue();
    }
    if (m_noiseReduction != 0) {
        EffectLockGuard own(m_host, &m_ownLock);
        SetModule(MicEnhParam::NoiseReduction, 1);
    }
}

void MicEnhanceEffect::NoiseReductionOff()
{
    ClearActiveBit(2);
    EffectLockGuard own(m_host, &m_ownLock);
    SetModule(MicEnhParam::NoiseReduction, 0);
}

void MicEnhanceEffect::PushStartTest()
{
    if (m_noiseReduction != 0) {
        EffectLockGuard own(m_host, &m_ownLock);
        SetModule(MicEnhParam::TestRequest, m_startTestKind);
    }
}
