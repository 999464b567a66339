// Where the hardware, the rings and the slowest partners stand, for the streams and the pass. Every
// position is a 64-bit count that only grows; S below is a device's sample size in bytes.
#include <algorithm>
#include <cstring>

#include "effects/effect_module.h"
#include "engine/dma_channel.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_pass_shared.h"

namespace qhda {
namespace {

constexpr ULONG kTapPositionRequest = 102;      // the tap's consumer sample position
constexpr ULONG kTapFramesRequest = 103;        // the tap's frame position

constexpr ULONG SampleBytes(const DmaChannelFormat& format) { return std::max<ULONG>(format.Stream.ContainerSize / 8u, 1); }

// Advances a device position by what the hardware moved since the last call, at most one buffer. The
// hardware's position 0 lies `offset` bytes into the buffer.
void Advance(DmaChannel* channel, ULONG bufferBytes, ULONGLONG* position, ULONG offset = 0)
{
    ULONG p = 0;
    if (channel == nullptr || bufferBytes == 0 || !NT_SUCCESS(channel->GetPosition(&p))) {
        return;
    }
    const ULONG r = ULONG((*position + bufferBytes - offset % bufferBytes) % bufferBytes);
    *position += p >= r ? p - r : p + bufferBytes - r;
}

NTSTATUS Invalid(ULONGLONG* out, BOOLEAN writeZero)
{
    if (writeZero) {
        *out = 0;
    }
    return STATUS_INVALID_PARAMETER;
}

constexpr BOOLEAN IsTap(ULONG kind) { return kind >= ULONG(DeviceKind::Tap1) && kind <= ULONG(DeviceKind::Tap4); }
constexpr ULONG TapIndex(ULONG kind) { return kind - ULONG(DeviceKind::Tap1); }

}  // namespace

EffectModule* StreamEngine::TapModule(ULONG kind) const
{
    switch (DeviceKind(kind)) {
    case DeviceKind::Tap1: return m_modules[ULONG(ModuleSlot::Tap6)];
    case DeviceKind::Tap2: return m_modules[ULONG(ModuleSlot::Tap7)];
    case DeviceKind::Tap3: return m_modules[ULONG(ModuleSlot::Tap8)];
    case DeviceKind::Tap4: return m_modules[ULONG(ModuleSlot::Tap9)];
    default: return nullptr;
    }
}

void StreamEngine::UpdateDevicePositions()
{
    ULONGLONG tapPositions[kTapCount] {};
    if (m_enable3D != 0) {
        for (ULONG index = 0; index < kTapCount; ++index) {
            if (EffectModule* tap = TapModule(ULONG(DeviceKind::Tap1) + index)) {
                (void)tap->Request(kTapPositionRequest, 0, 0, &tapPositions[index]);
            }
        }
    }
    SpinLockGuard guard(&m_positionLock);
    Advance(m_analog.channel, m_analog.buffer.Bytes, &m_analog.devicePosition, m_analog.hardwareOffset);
    Advance(m_capture.channel, m_capture.buffer.Bytes, &m_capture.devicePosition, m_capture.hardwareOffset);
    Advance(m_digital.channel, m_digital.buffer.Bytes, &m_digital.devicePosition);
    if (m_enable3D != 0) {
        for (ULONG index = 0; index < kTapCount; ++index) {
            m_taps[index].consumerPosition = tapPositions[index];
        }
    }
}

// The capture channel stopped and started again under a running stream. Before the stop, the device
// position takes what the hardware wrote. Before the start, the restarted hardware, which counts from
// 0 and writes from the start of the buffer, is placed as far past that as the channel stood still,
// and the stretch in between is silenced: the streams go on in step with the clock, with neither the
// buffer's stale rest nor a jump in the position.
void StreamEngine::HoldCaptureForRestart()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    SpinLockGuard guard(&m_positionLock);
    Advance(m_capture.channel, m_capture.buffer.Bytes, &m_capture.devicePosition, m_capture.hardwareOffset);
    // The data not yet converted lies where the hardware wrote it; the stopped channel reads 0, so the
    // position stands still until the start.
    m_capture.previousOffset = m_capture.hardwareOffset;
    m_capture.offsetFrom = m_capture.devicePosition;
    m_capture.hardwareOffset = m_capture.buffer.Bytes != 0 ? ULONG(m_capture.devicePosition % m_capture.buffer.Bytes) : 0;
    m_capture.restartStop = now.QuadPart;
}

// The analog channel stops and starts again under what it plays. Before the stop, the device position
// takes what the hardware played; the buffer is turned so that the sample at that position comes first,
// where the restarted hardware begins: what was mixed ahead plays in order, the position goes on from
// where it stood.
void StreamEngine::HoldAnalogForRestart()
{
    const ULONG size = m_analog.buffer.Bytes;
    SpinLockGuard ring(&m_analogLock);
    SpinLockGuard guard(&m_positionLock);
    Advance(m_analog.channel, size, &m_analog.devicePosition, m_analog.hardwareOffset);
    const ULONG frame = SampleBytes(m_analog.format) * std::max<ULONG>(m_analog.format.Stream.NumberOfChannels, 1);
    if (size == 0 || size % frame != 0) {
        return;
    }
    // The hardware starts on a frame: the position goes on from the next frame's start.
    const ULONGLONG start = (m_analog.devicePosition + frame - 1) / frame * frame;
    const ULONG next = ULONG((start + size - m_analog.hardwareOffset % size) % size);
    if (m_analog.buffer.Address != nullptr && next != 0) {
        auto* buffer = static_cast<BYTE*>(m_analog.buffer.Address);
        std::rotate(buffer, buffer + next, buffer + size);
    }
    m_analog.hardwareOffset = ULONG(start % size);
}

void StreamEngine::ResumeCaptureAfterRestart()
{
    const ULONG size = m_capture.buffer.Bytes;
    const ULONG frame = SampleBytes(m_capture.format) * std::max<ULONG>(m_capture.format.Stream.NumberOfChannels, 1);
    if (size == 0 || size < frame) {
        return;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    SpinLockGuard ring(&m_captureLock);
    SpinLockGuard guard(&m_positionLock);
    const LONGLONG stood = std::max<LONGLONG>(now.QuadPart - m_capture.restartStop, 0);
    const ULONGLONG frames = ULONGLONG(stood) * m_capture.format.Stream.SampleRate / 10'000'000;
    const ULONG gap = ULONG(std::min<ULONGLONG>(frames * frame, size - frame));
    if (m_capture.buffer.Address != nullptr && gap != 0) {
        std::memset(static_cast<BYTE*>(m_capture.buffer.Address) + (size - gap), 0, gap);
    }
    m_capture.hardwareOffset = ULONG((m_capture.devicePosition + gap) % size);
}

NTSTATUS StreamEngine::GetPositionBytes(ULONG kind, ULONGLONG* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG position = 0;
    ULONGLONG limit = 0;
    switch (kind) {
    case 0:
    case 1: {
        {
            SpinLockGuard guard(&m_positionLock);
            position = m_analog.devicePosition;
            limit = m_analog.clearLimit;
        }
        SpinLockGuard guard(&m_counterLock);
        *out = std::min(position + m_analog.latencyBytes, limit);
        return STATUS_SUCCESS;
    }
    case 2:
    case 3: {
        SpinLockGuard guard(&m_positionLock);
        *out = m_capture.availablePosition;
        return STATUS_SUCCESS;
    }
    case 4:
    case 5: {
        {
            SpinLockGuard guard(&m_positionLock);
            position = m_digital.devicePosition;
            limit = m_digital.clearLimit;
        }
        SpinLockGuard guard(&m_counterLock);
        *out = std::min(position + m_ac3LatencyBytes, limit);
        return STATUS_SUCCESS;
    }
    default:
        return Invalid(out, TRUE);
    }
}

NTSTATUS StreamEngine::GetPositionFrames(ULONG kind, ULONGLONG* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (kind) {
    case 0: {
        ULONGLONG position = 0;
        ULONGLONG limit = 0;
        ULONG s = 1;
        {
            SpinLockGuard guard(&m_positionLock);
            position = m_analog.devicePosition;
            limit = m_analog.clearLimit;
            s = SampleBytes(m_analog.format);
        }
        SpinLockGuard guard(&m_counterLock);
        *out = std::min(limit / s, position / s + m_analog.latencySamples);
        return STATUS_SUCCESS;
    }
    case 2: {
        SpinLockGuard guard(&m_positionLock);
        *out = m_capture.availablePosition / SampleBytes(m_capture.format);
        return STATUS_SUCCESS;
    }
    case 4: {
        SpinLockGuard guard(&m_positionLock);
        *out = m_digital.clearLimit / SampleBytes(m_digital.format);
        return STATUS_SUCCESS;
    }
    default:
        if (IsTap(kind)) {
            SpinLockGuard guard(&m_counterLock);
            EffectModule* tap = TapModule(kind);
            if (tap == nullptr) {
                return Invalid(out, TRUE);
            }
            (void)tap->Request(kTapFramesRequest, 0, 0, out);
            return STATUS_SUCCESS;
        }
        return Invalid(out, FALSE);
    }
}

NTSTATUS StreamEngine::GetDeviceBytes(ULONG kind, ULONGLONG* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard guard(&m_positionLock);
    switch (kind) {
    case 0:
    case 1: *out = m_analog.devicePosition; return STATUS_SUCCESS;
    case 2:
    case 3: *out = m_capture.devicePosition; return STATUS_SUCCESS;
    case 4: *out = m_digital.devicePosition; return STATUS_SUCCESS;
    default: return Invalid(out, TRUE);
    }
}

NTSTATUS StreamEngine::GetDeviceFrames(ULONG kind, ULONGLONG* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard guard(&m_positionLock);
    switch (kind) {
    case 0:
    case 1: *out = m_analog.devicePosition / SampleBytes(m_analog.format); return STATUS_SUCCESS;
    case 2:
    case 3: *out = m_capture.devicePosition / SampleBytes(m_capture.format); return STATUS_SUCCESS;
    case 4: *out = m_digital.devicePosition / SampleBytes(m_digital.format); return STATUS_SUCCESS;
    default:
        if (IsTap(kind)) {
            *out = m_taps[TapIndex(kind)].consumerPosition;
            return STATUS_SUCCESS;
        }
        return Invalid(out, TRUE);
    }
}

NTSTATUS StreamEngine::GetCounter(ULONG kind, ULONGLONG* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard guard(&m_counterLock);
    switch (kind) {
    case 0:
    case 1: *out = m_analog.lowWater; return STATUS_SUCCESS;
    case 2:
    case 3: *out = m_capture.lowWater; return STATUS_SUCCESS;
    case 4:
    case 5: *out = m_digital.lowWater; return STATUS_SUCCESS;
    default:
        if (IsTap(kind)) {
            *out = m_taps[TapIndex(kind)].lowWater;
            return STATUS_SUCCESS;
        }
        return Invalid(out, TRUE);
    }
}

NTSTATUS StreamEngine::GetBufferBytes(ULONG kind, ULONGLONG* out)
{
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (kind) {
    case 0:
    case 1: *out = ULONGLONG(SampleBytes(m_analog.format)) * m_analog.writePosition; return STATUS_SUCCESS;
    case 2:
    case 3: return STATUS_SUCCESS;      // no stream asks; the output stays as it was
    case 4:
    case 5: {
        SpinLockGuard guard(&m_positionLock);
        *out = m_digital.devicePosition;
        return STATUS_SUCCESS;
    }
    default:
        if (IsTap(kind)) {
            SpinLockGuard guard(&m_positionLock);
            *out = 4 * m_taps[TapIndex(kind)].consumerPosition;
            return STATUS_SUCCESS;
        }
        return Invalid(out, FALSE);
    }
}

// The per-stream DPCs read the phase while the pass, on another processor, may restart it.
ULONG StreamEngine::GetPassPhase() { return ReadShared(m_phase); }

NTSTATUS StreamEngine::MarkReconfigure()
{
    SpinLockGuard guard(&m_passLock);
    InterlockedExchange(&m_reconfigure, 1);
    return STATUS_SUCCESS;
}

bool StreamEngine::IsDuplexActive()
{
    return InterlockedCompareExchange(&m_captureRunning, 0, 0) > 0 &&
           InterlockedCompareExchange(&m_analogRunning, 0, 0) > 0;
}

static_assert(ULONG(BufferRole::Capture) == ULONG(DeviceKind::Capture) &&
              ULONG(BufferRole::SecondRender) == ULONG(DeviceKind::DigitalRender) &&
              ULONG(BufferRole::TapA) == ULONG(DeviceKind::Tap1) && ULONG(BufferRole::TapB) == ULONG(DeviceKind::Tap3));

NTSTATUS StreamEngine::GetDeviceFrames(BufferRole kind, ULONGLONG* position)
{
    return GetDeviceFrames(ULONG(kind), position);
}

NTSTATUS StreamEngine::GetCounter(BufferRole kind, ULONGLONG* counter)
{
    return GetCounter(ULONG(kind), counter);
}

NTSTATUS StreamEngine::GetPositionFrames(BufferRole kind, ULONGLONG* position)
{
    return GetPositionFrames(ULONG(kind), position);
}

ULONG StreamEngine::GetStatusWord() { return m_analog.startDelayMs; }

ULONG StreamEngine::GetDirectionWord(ULONG flag) { return flag != 0 ? m_analog.maxReadAheadMs : m_analog.maxKmixerReadAheadMs; }

}  // namespace qhda
