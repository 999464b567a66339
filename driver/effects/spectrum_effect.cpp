#include "effects/spectrum_effect.h"

#include <algorithm>
#include <cstring>

NTSTATUS CreateSpectrumEffect(EffectHost& host, EffectModule** slot)
{
    return CreateEffect<SpectrumEffect>(host, EffectClass::Spectrum, slot);
}

SpectrumEffect::SpectrumEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag)
{
    m_host.InitializeSpinLock(&m_ownLock);
}

SpectrumEffect::~SpectrumEffect()
{
    if (m_stateBlock != nullptr) {
        m_host.FreePool(m_stateBlock, m_poolTag);
    }
}

NTSTATUS SpectrumEffect::Init(const EffectFormat* format, AdapterServices* adapter, void* extra)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    InitCommon(*format, adapter);
    if (m_stateBlock == nullptr) {
        m_stateBlock = m_host.AllocateNonPaged(Spectrum::GetStateSize(), m_poolTag);
        if (m_stateBlock == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    {
        EffectLockGuard own(m_host, &m_ownLock);
        std::memset(m_stateBlock, 0, Spectrum::GetStateSize());
        m_spectrum = AttachDspState<Spectrum>(m_stateBlock, Spectrum::GetStateSize());
        m_spectrum->Init();
        m_spectrum->Reset();
        m_settings = {};
        if (extra != nullptr) {
            std::memcpy(&m_settings, extra, sizeof(m_settings));
        }
        m_lastAnalysis = 0;
    }
    return SetFormat(format);
}

NTSTATUS SpectrumEffect::SetFormat(const EffectFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    m_format = *format;
    if (format->OutputContainerBits != format->InputContainerBits) {
        return STATUS_INVALID_PARAMETER;
    }
    m_resync = true;
    m_inputStep = format->InputChannels;
    m_outputStep = format->OutputChannels;
    m_settings.Reserved = format->OutputRate;
    return STATUS_SUCCESS;
}

NTSTATUS SpectrumEffect::SetEnabled(ULONG flag)
{
    EffectLockGuard own(m_host, &m_ownLock);
    m_settings.State = flag;
    return EffectCommon::SetEnabled(flag);
}

NTSTATUS SpectrumEffect::OnBufferState(BufferRole role, ULONG state)
{
    if (role == BufferRole::Capture) {
        m_captureState = state;
    } else if (role == BufferRole::RenderMix) {
        m_renderState = state;
        SetEnabled(state);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SpectrumEffect::SyncInputPosition(ULONGLONG)
{
    return STATUS_SUCCESS;
}

NTSTATUS SpectrumEffect::SyncOutputPosition(ULONGLONG)
{
    m_resync = true;
    return STATUS_SUCCESS;
}

qhda::SpectrumSettings SpectrumEffect::Settings()
{
    EffectLockGuard own(m_host, &m_ownLock);
    return m_settings;
}

LONGLONG SpectrumEffect::LastAnalysis()
{
    EffectLockGuard own(m_host, &m_ownLock);
    return m_lastAnalysis;
}

NTSTATUS SpectrumEffect::Request(ULONG id, ULONG /*value*/, ULONG /*value2*/, void* pointer)
{
    ULONG* buffer = static_cast<ULONG*>(pointer);
    const bool known = id >= ULONG(SpectrumRequest::GetSessionSec) && id <= ULONG(SpectrumRequest::GetLevels);
    if (!known) {
        return STATUS_INVALID_PARAMETER;
    }
    if (buffer == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (id == ULONG(SpectrumRequest::GetLevels)) {
        return ReadLevels(static_cast<qhda::SpectrumLevels*>(pointer));
    }
    EffectLockGuard own(m_host, &m_ownLock);
    ULONG& word = id <= ULONG(SpectrumRequest::SetSessionSec) ? m_settings.SessionSec : m_settings.Reserved;
    if (id == ULONG(SpectrumRequest::GetSessionSec) || id == ULONG(SpectrumRequest::GetRate)) {
        *buffer = word;
    } else {
        word = *buffer;
        m_resync = true;
    }
    return STATUS_SUCCESS;
}

NTSTATUS SpectrumEffect::ReadLevels(qhda::SpectrumLevels* levels)
{
    EffectLockGuard own(m_host, &m_ownLock);
    const LONGLONG now = m_host.QuerySystemTime();
    if (m_spectrum == nullptr || m_lastAnalysis == 0 || now - m_lastAnalysis > kStaleAfter) {
        std::memset(levels, 0, sizeof(*levels));
        return STATUS_UNSUCCESSFUL;
    }
    return m_spectrum->GetParam(ULONG(SpectrumParam::Levels), levels, sizeof(*levels), nullptr) != 0
               ? STATUS_SUCCESS
               : STATUS_UNSUCCESSFUL;
}

void SpectrumEffect::ApplySettings()
{
    m_spectrum->SetParam(ULONG(SpectrumParam::SampleRate), &m_settings.Reserved, sizeof(ULONG));
    m_enabled = m_settings.State;
}

NTSTATUS SpectrumEffect::Process()
{
    if (m_enabled != 1 || m_engine == nullptr || m_inputStep == 0 || m_outputStep == 0) {
        return STATUS_SUCCESS;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    ULONGLONG counter = 0;
    NTSTATUS status = STATUS_SUCCESS;
    bool resynced = false;
    if (!EnterRenderWindow(GetInputRole(), &counter, &status, &resynced)) {
        return status;
    }
    if (resynced && m_spectrum != nullptr) {
        m_spectrum->Reset();
        ApplySettings();
    }
    const ULONGLONG bound = counter - counter % m_inputStep;
    if (bound <= m_inputPosition) {
        return status;
    }
    NTSTATUS result = status;
    ULONGLONG words = bound - m_inputPosition;
    if (words > kMaxWordsPerCall) {
        words = kMaxWordsPerCall;
        result = STATUS_MORE_PROCESSING_REQUIRED;
    }
    words -= words % m_inputStep;
    if (m_inputBuffer != nullptr && m_spectrum != nullptr) {
        const ULONG index = ULONG(m_inputPosition % m_inputLength);
        const ULONG first = ULONG(std::min<ULONGLONG>(words, m_inputLength - index));
        Analyse(m_inputBuffer + index, first);
        Analyse(m_inputBuffer, ULONG(words - first));
    }
    m_inputPosition += words;
    m_outputPosition += words;
    return result;
}

void SpectrumEffect::Analyse(const float* samples, ULONG count)
{
    if (m_format.OutputValidBits == 0 || count == 0 || count > kMaxPieceWords) {
        return;
    }
    m_lastAnalysis = m_host.QuerySystemTime();
    const ULONG step = m_inputStep;
    if (step == 2) {
        m_spectrum->Process(samples, count);
        return;
    }
    if (step < 2) {
        return;
    }
    // The front pair only, gathered 64 frames at a time.
    const ULONG frames = count / step;
    for (ULONG first = 0; first < frames; first += kGatherFrames) {
        const ULONG n = std::min(frames - first, kGatherFrames);
        for (ULONG f = 0; f < n; ++f) {
            m_scratch[2 * f] = samples[size_t(first + f) * step];
            m_scratch[2 * f + 1] = samples[size_t(first + f) * step + 1];
        }
        m_spectrum->Process(m_scratch, 2 * n);
    }
}
