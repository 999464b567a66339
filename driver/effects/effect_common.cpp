#include "effects/effect_common.h"

void EffectCommon::InitCommon(const EffectFormat& format, AdapterServices* adapter)
{
    m_format = format;
    m_inputStep = format.InputChannels;
    m_outputStep = format.OutputChannels;
    m_adapter = adapter;
    m_engine = adapter != nullptr ? adapter->GetEngine() : nullptr;
    m_enabled = 0;
    m_resync = true;
}

NTSTATUS EffectCommon::SetInputBuffer(float* buffer, ULONG length)
{
    EffectLockGuard own(m_host, &m_ownLock);
    m_inputBuffer = buffer;
    m_inputLength = length;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::SyncInputPosition(ULONGLONG position)
{
    EffectLockGuard own(m_host, &m_ownLock);
    m_inputPosition = m_inputStep == 0 ? position : position - position % m_inputStep;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::GetInputPosition(ULONGLONG* position)
{
    if (position == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *position = m_inputPosition;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::GetOutputBuffer(float** buffer, ULONG* length)
{
    if (buffer == nullptr || length == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *buffer = m_outputBuffer;
    *length = m_outputLength;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::SetOutputBuffer(float* buffer, ULONG length)
{
    EffectLockGuard own(m_host, &m_ownLock);
    m_outputBuffer = buffer;
    m_outputLength = length;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::GetOutputPosition(ULONGLONG* position)
{
    if (position == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *position = m_outputPosition;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::SyncOutputPosition(ULONGLONG position)
{
    EffectLockGuard own(m_host, &m_ownLock);
    SetOutputPositionLocked(position);
    return STATUS_SUCCESS;
}

void EffectCommon::SetOutputPositionLocked(ULONGLONG position)
{
    m_outputPosition = m_outputStep == 0 ? position : position + m_outputStep - position % m_outputStep;
}

NTSTATUS EffectCommon::QueryExtension(ULONG_PTR key, ULONG_PTR* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = key;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::SetFormat(const EffectFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    m_format = *format;
    m_inputStep = format->InputChannels;
    m_outputStep = format->OutputChannels;
    m_resync = true;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::GetFormat(EffectFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *format = m_format;
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::OnChainRestart()
{
    return STATUS_SUCCESS;
}

NTSTATUS EffectCommon::SetEnabled(ULONG flag)
{
    m_enabled = flag;
    if (flag == 1) {
        m_resync = true;
    }
    return STATUS_SUCCESS;
}

ULONG EffectCommon::IsEnabled()
{
    return m_enabled;
}

BufferRole EffectCommon::GetOutputRole()
{
    return m_format.OutputRole;
}

BufferRole EffectCommon::GetInputRole()
{
    return m_format.InputRole;
}

NTSTATUS EffectCommon::OnBufferState(BufferRole, ULONG)
{
    return STATUS_SUCCESS;
}

bool EffectCommon::EnterRenderWindow(BufferRole counterRole, ULONGLONG* counter, NTSTATUS* status, bool* resynced)
{
    ULONGLONG device = 0;
    *counter = 0;
    m_engine->GetDeviceFrames(BufferRole::RenderMix, &device);
    *status = m_engine->GetCounter(counterRole, counter);
    if (device > *counter || *counter - device >= m_inputLength || m_inputStep == 0 || m_outputStep == 0) {
        return false;
    }
    if (device > m_inputPosition) {
        m_resync = true;
    }
    if (m_resync) {
        if (*counter - device < kResyncMinimumWords) {
            return false;
        }
        m_resync = false;
        const ULONGLONG inputStart = device + kResyncLeadFrames * m_inputStep;
        const ULONGLONG outputStart = device + kResyncLeadFrames * m_outputStep;
        m_inputPosition = inputStart - inputStart % m_inputStep;
        m_outputPosition = outputStart - outputStart % m_outputStep;
        if (resynced != nullptr) {
            *resynced = true;
        }
    }
    return true;
}
