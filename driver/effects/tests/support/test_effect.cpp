#include "test_effect.h"

#include <algorithm>

NTSTATUS TestEffect::Create(EffectHost& host, EffectModule** slot)
{
    if (slot == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    void* block = host.AllocateNonPaged(sizeof(TestEffect), kTestEffectTag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(block, 0, sizeof(TestEffect));
    *slot = new (block) TestEffect(host, kTestEffectTag);
    return STATUS_SUCCESS;
}

TestEffect::~TestEffect()
{
    if (m_state != nullptr) {
        m_host.FreePool(m_state, m_poolTag);
    }
}

NTSTATUS TestEffect::Init(const EffectFormat* format, AdapterServices* adapter, void*)
{
    InitCommon(*format, adapter);
    m_host.InitializeSpinLock(&m_ownLock);
    m_state = m_host.AllocateNonPaged(256, m_poolTag);
    return m_state != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS TestEffect::Request(ULONG id, ULONG value, ULONG, void* pointer)
{
    switch (id) {
    case 100:
        m_inputLock = static_cast<EffectSpinLock*>(pointer);
        return STATUS_SUCCESS;
    case 101:
        m_outputLock = static_cast<EffectSpinLock*>(pointer);
        return STATUS_SUCCESS;
    case 150:
        m_gain = float(value) / 1000.0f;
        return STATUS_SUCCESS;
    case 151:
        m_framesPerCall = value;
        return STATUS_SUCCESS;
    case 152:
        m_framesPerPass = value;
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS TestEffect::SetFormat(const EffectFormat* format)
{
    if (format == nullptr || format->OutputContainerBits != format->InputContainerBits) {
        return STATUS_INVALID_PARAMETER;
    }
    return EffectCommon::SetFormat(format);
}

NTSTATUS TestEffect::GetInputPosition(ULONGLONG* position)
{
    return InPlace() ? GetOutputPosition(position) : EffectCommon::GetInputPosition(position);
}

NTSTATUS TestEffect::SyncInputPosition(ULONGLONG position)
{
    return InPlace() ? STATUS_SUCCESS : EffectCommon::SyncInputPosition(position);
}

NTSTATUS TestEffect::Process()
{
    if (m_enabled == 0) {
        return STATUS_SUCCESS;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    const ULONG cap = m_framesPerCall != 0 ? m_framesPerCall : m_framesPerPass;
    if (InPlace()) {
        const bool limited = ProcessInPlace(
            m_outputLock, [this] { ++m_resets; },
            [&](float* samples, ULONG count) {
                for (ULONG i = 0; i < count; ++i) {
                    samples[i] *= m_gain;
                }
            },
            cap != 0 ? cap : ~0ull);
        return limited && m_framesPerCall != 0 ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
    }
    if (m_engine == nullptr || m_inputLength == 0 || m_outputLength == 0 || m_inputStep == 0 || m_outputStep == 0) {
        return STATUS_SUCCESS;
    }
    if (m_resync) {
        m_engine->UpdateDevicePositions();
        ULONGLONG device = 0;
        m_engine->GetDeviceFrames(m_format.InputRole, &device);
        EffectCommon::SyncInputPosition(device);
        m_engine->GetDeviceFrames(m_format.OutputRole, &device);
        SyncOutputPosition(device);
        ++m_resets;
        m_resync = false;
    }
    ULONGLONG limit = 0;
    if (!NT_SUCCESS(m_engine->GetCounter(m_format.InputRole, &limit)) || limit <= m_inputPosition) {
        return STATUS_SUCCESS;
    }
    if (limit - m_inputPosition > m_inputLength) {
        m_resync = true;
        return STATUS_SUCCESS;
    }
    ULONGLONG frames = (limit - m_inputPosition) / m_inputStep;
    const bool limited = cap != 0 && frames > cap;
    if (limited) {
        frames = cap;
    }
    CopyFrames(frames);
    return limited && m_framesPerCall != 0 ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

void TestEffect::CopyFrames(ULONGLONG frames)
{
    EffectLockGuard in(m_host, m_inputLock);
    EffectLockGuard out(m_host, m_outputLock);
    const ULONG shared = std::min(m_inputStep, m_outputStep);
    for (ULONGLONG f = 0; f < frames; ++f) {
        for (ULONG c = 0; c < m_outputStep; ++c) {
            const float x = c < shared ? m_inputBuffer[(m_inputPosition + c) % m_inputLength] : 0.0f;
            m_outputBuffer[(m_outputPosition + c) % m_outputLength] = x * m_gain;
        }
        m_inputPosition += m_inputStep;
        m_outputPosition += m_outputStep;
    }
}
