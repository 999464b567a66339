// The input monitor path's sample work. With no render stream the timer DPC converts the inputs'
// whole DMA buffers, scaled and mixed, straight into the analog DMA buffer (the devices share rate,
// layout and buffer size). With streams playing the analog mix-down pulls what the inputs recorded
// since the last pass into the monitor's sample ring and adds it, through the output converter, to each
// piece of the render mix before that piece becomes PCM.
#include <algorithm>
#include <cstring>

#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "codec/jack_record.h"
#include "effects/dsp/src_module.h"
#include "effects/dsp/volume_adjust.h"
#include "engine/dma_channel.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_pass.h"
#include "engine/stream_engine_pass_shared.h"
#include "wave/wave_stream_private.h"

namespace qhda {
namespace {

constexpr ULONG kMonitorRate = 48'000;
constexpr ULONG kMonitorBufferBytes = 61'440;
constexpr ULONG kInputA = 0;
constexpr ULONG kInputB = 1;
constexpr ULONG kInputNode[2] = { 21, 20 };
constexpr ULONG kPortBPin = 23;
constexpr ULONG kPortCPin = 24;
constexpr BridgeSwitch kEnableWord[2] = { BridgeSwitch::LineInMonitor, BridgeSwitch::MicMonitor };
// Frames a re-sync takes beyond a pass's need, so that the inputs' position moving in steps of their own
// does not leave a later pass a few frames short.
constexpr ULONG kResyncSlackFrames = 64;

ULONG Bytes(const DmaChannelFormat& format) { return format.Stream.ContainerSize / 8u; }

LONGLONG Now()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

bool PresentJack(const AudioAdapter* adapter, ULONG kind, ULONG pin)
{
    const CodecFunctionGroup* group = adapter->FunctionGroup();
    return group != nullptr && group->CountJacks(kind, pin) != 0;
}

// count samples of a cyclic PCM buffer from byte `from` on, as floats.
void ConvertCyclic(const BYTE* pcm, ULONG size, ULONG from, float* out, ULONG count, ULONG bits)
{
    const ULONG bytes = bits / 8;
    const ULONG first = std::min(count, (size - from) / bytes);
    (void)SrcModule::PcmToFloat(pcm + from, out, first, bits);
    if (first < count) {
        (void)SrcModule::PcmToFloat(pcm, out + first, count - first, bits);
    }
}

ULONG RingSize(const SampleRing& ring) { return ULONG(ring.End - ring.Start); }
ULONG RingUsed(const SampleRing& ring)
{
    const ULONG size = RingSize(ring);
    return size != 0 ? ULONG((ring.Write - ring.Read + size) % size) : 0;
}

void RingPush(SampleRing& ring, const float* samples, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        std::memcpy(ring.Write, samples + i, sizeof(float));
        if (++ring.Write == ring.End) {
            ring.Write = ring.Start;
        }
    }
}

void RingPop(SampleRing& ring, float* samples, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        std::memcpy(samples + i, ring.Read, sizeof(float));
        if (++ring.Read == ring.End) {
            ring.Read = ring.Start;
        }
    }
}

}  // namespace

NTSTATUS StreamEngine::MonitorTick()
{
    if (m_monitorEnabled == 0 || m_monitorInitialised == 0 || m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_monitorLock, &irql);
    KeAcquireSpinLockAtDpcLevel(&m_slotLock);
    auto unlock = [&] {
        KeReleaseSpinLockFromDpcLevel(&m_slotLock);
        KeReleaseSpinLock(&m_monitorLock, irql);
    };
    const bool analogRuns = ReadShared(m_analogRunning) > 0;
    const USHORT captureChannels = m_capture.format.Stream.NumberOfChannels;

    // The monitor alone on a device a stream left at another rate or layout: back to the capture's.
    if (ReadShared(m_monitorActive) != 0 && !analogRuns && ReadShared(m_analog.state) == 0 && m_analog.channel != nullptr &&
        (m_analog.format.Stream.SampleRate != kMonitorRate || m_analog.format.Stream.NumberOfChannels != captureChannels)) {
        {
            SpinLockGuard position(&m_positionLock);
            m_analog.format.Stream.SampleRate = kMonitorRate;
            m_analog.format.Stream.NumberOfChannels = captureChannels;
            m_analog.format.BufferBytes = kMonitorBufferBytes;
        }
        InterlockedIncrement(&m_bufferChanges);
        unlock();
        const NTSTATUS status = m_analog.channel->SetBufferInfo(&m_analog.format);
        if (!NT_SUCCESS(status)) {
            InterlockedDecrement(&m_bufferChanges);   // no callback will come to end the change
        }
        return status;
    }

    if (ReadShared(m_totalRunning) == 0 && m_drainState == ULONG(DrainState::Drained) && ReadShared(m_monitorActive) != 0) {
        InterlockedExchange(&m_running, 0);
        m_drainState = ULONG(DrainState::Idle);
    }

    const ULONG enable[2] = { m_adapter->BridgeSwitchState(kEnableWord[kInputA]),
                              m_adapter->BridgeSwitchState(kEnableWord[kInputB]) };
    DmaBufferInfo analog {};
    bool layout = false;
    {
        // The pass's re-configuration changes the device's format under the position lock.
        SpinLockGuard position(&m_positionLock);
        layout = m_analog.format.Stream.SampleRate == kMonitorRate && m_analog.format.Stream.NumberOfChannels == captureChannels;
    }
    bool ready = ReadShared(m_bufferChanges) == 0 && ReadShared(m_analogReallocating) == 0 && m_analog.channel != nullptr &&
                 m_analog.channel->IsRunning() && m_analog.buffer.Address != nullptr &&
                 m_analog.buffer.Bytes == m_capture.buffer.Bytes && layout &&
                 (enable[kInputA] != 0 || enable[kInputB] != 0) && NT_SUCCESS(m_analog.channel->GetBufferInfo(&analog)) &&
                 analog.Address != nullptr;
    for (ULONG id = 0; ready && id < kCaptureSlot; ++id) {
        IMiniportWavePciStreamPrivate* stream = m_slotStream[id];
        ready = !(m_slotInUse[id] != 0 && stream != nullptr && stream->GetMode() == StreamMode::AnalogRender);
    }
    if (!ready) {
        unlock();
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG inBits = m_capture.format.Stream.ContainerSize;
    const ULONG inBytes = Bytes(m_capture.format);
    ULONG len = inBytes != 0 ? m_capture.buffer.Bytes / inBytes : 0;
    len = std::min({ len, m_monitorBufferFloats, analog.Bytes / std::max(1u, Bytes(m_analog.format)) });
    if (analogRuns || len == 0) {
        unlock();
        return STATUS_SUCCESS;
    }
    if (m_adapter->PlaybackMuteWindowOpen() != 0 &&
        Now() - m_adapter->PlaybackMuteWindowStart() >= m_adapter->MicMutePlaybackInterval()) {
        m_adapter->ClosePlaybackMuteWindow();
    }

    const bool captureRuns = ReadShared(m_running) != 0 && ReadShared(m_captureRunning) > 0;
    const ULONG adc = CaptureConverter();
    const bool kind3 = m_adapter->FunctionGroup() != nullptr && m_adapter->FunctionGroup()->ModelKind() == 3;
    bool used[2] = { false, false };
    // The real-time thread starts, stops and zeroes the inputs under the gain lock.
    KeAcquireSpinLockAtDpcLevel(&m_gainLock);
    for (ULONG input : { kInputA, kInputB }) {
        if (ReadShared(m_monitorInputActive[input]) == 0 || m_monitorInput[input] == nullptr) {
            continue;
        }
        const bool fromCapture = captureRuns && kInputNode[input] == adc;
        const DmaBufferInfo& source = fromCapture ? m_capture.buffer : m_monitorBuffer[input];
        if (source.Address == nullptr || source.Bytes / inBytes < len) {
            continue;
        }
        float* buffer = m_monitorInput[input];
        (void)SrcModule::PcmToFloat(static_cast<const BYTE*>(source.Address), buffer, len, inBits);
        if (VolumeAdjust* stage = m_gainStages[input]) {
            stage->Process(buffer, buffer, len);
        }
        bool silent = false;
        if (input == kInputA) {
            silent = kind3 && PresentJack(m_adapter, kJackMicIn, kPortBPin) && adc == kInputNode[kInputB];
        } else {
            silent = m_adapter->PlaybackMuteWindowOpen() != 0 ||
                     (kind3 && PresentJack(m_adapter, kJackMicIn, kPortCPin) && adc == kInputNode[kInputA]);
        }
        if (silent) {
            std::memset(buffer, 0, size_t(len) * sizeof(float));
        }
        used[input] = true;
    }
    KeReleaseSpinLockFromDpcLevel(&m_gainLock);
    const float* result = nullptr;
    if (used[kInputA] && used[kInputB]) {
        if (m_monitorMixer != nullptr) {
            ULONG in = len;
            ULONG out = len;
            (void)m_monitorMixer->Process(m_monitorInput[kInputB], &in, m_monitorInput[kInputA], &out);
        }
        result = m_monitorInput[kInputA];
    } else if (used[kInputA] || used[kInputB]) {
        result = m_monitorInput[used[kInputA] ? kInputA : kInputB];
    }
    if (result != nullptr) {
        SpinLockGuard ring(&m_analogLock);
        (void)SrcModule::FloatToPcm(result, static_cast<BYTE*>(analog.Address), len, m_analog.format.Stream.ContainerSize);
    }
    unlock();
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::PullMonitorInput(ULONG wanted)
{
    // The real-time thread starts, stops and zeroes the inputs under the gain lock.
    SpinLockGuard gain(&m_gainLock);
    const ULONG enable[2] = { m_adapter->BridgeSwitchState(kEnableWord[kInputA]),
                              m_adapter->BridgeSwitchState(kEnableWord[kInputB]) };
    if (enable[kInputA] == 0 && enable[kInputB] == 0) {
        return STATUS_SUCCESS;
    }
    const ULONG bits = m_capture.format.Stream.ContainerSize;
    const ULONG bytes = Bytes(m_capture.format);
    const ULONG frame = bytes * m_capture.format.Stream.NumberOfChannels;
    if (frame == 0) {
        return STATUS_SUCCESS;
    }
    const bool captureRuns = ReadShared(m_running) != 0 && ReadShared(m_captureRunning) > 0;
    const ULONG fromCapture = captureRuns ? (CaptureConverter() == kInputNode[kInputB] ? kInputB : kInputA) : 2;
    DmaChannel* channel[2] {};
    DmaBufferInfo buffer[2] {};
    ULONG position[2] {};
    for (ULONG input : { kInputA, kInputB }) {
        channel[input] = input == fromCapture ? m_capture.channel : m_monitorChannel[input];
        buffer[input] = input == fromCapture ? m_capture.buffer : m_monitorBuffer[input];
        if (channel[input] != nullptr && NT_SUCCESS(channel[input]->GetPosition(&position[input]))) {
            position[input] -= position[input] % frame;
        }
    }
    if (m_monitorResync != 0) {
        // The mix starts over: the read positions go back far enough into what the inputs have just
        // recorded for the first piece, so the monitor goes on without a gap.
        for (ULONG input : { kInputA, kInputB }) {
            const ULONG size = buffer[input].Bytes - buffer[input].Bytes % frame;
            const ULONG back = size != 0 ? std::min(wanted / m_capture.format.Stream.NumberOfChannels * frame, size - frame) : 0;
            m_monitorRead[input] = size != 0 ? (position[input] % size + size - back) % size : 0;
        }
        m_monitorResync = 0;
        m_monitorRing.Read = m_monitorRing.Write = m_monitorRing.Start;
    }
    bool active[2] {};
    ULONG n = m_monitorBufferFloats;
    for (ULONG input : { kInputA, kInputB }) {
        active[input] = ReadShared(m_monitorInputActive[input]) != 0 && buffer[input].Address != nullptr && buffer[input].Bytes != 0 &&
                        m_monitorInput[input] != nullptr;
        if (active[input]) {
            const ULONG size = buffer[input].Bytes;
            const ULONG read = m_monitorRead[input] % size;
            n = std::min(n, ((position[input] % size) + size - read) % size / bytes);
        }
    }
    if (!active[kInputA] && !active[kInputB]) {
        return STATUS_SUCCESS;
    }
    for (ULONG input : { kInputA, kInputB }) {
        if (!active[input]) {
            continue;
        }
        const ULONG size = buffer[input].Bytes;
        const ULONG read = m_monitorRead[input] % size;
        ConvertCyclic(static_cast<const BYTE*>(buffer[input].Address), size, read, m_monitorInput[input], n, bits);
        m_monitorRead[input] = (read + n * bytes) % size;
        if (VolumeAdjust* stage = m_gainStages[input]) {
            stage->Process(m_monitorInput[input], m_monitorInput[input], n);
        }
    }
    float* result = m_monitorInput[active[kInputB] ? kInputB : kInputA];
    if (active[kInputA] && active[kInputB] && m_monitorMixer != nullptr) {
        ULONG in = n;
        ULONG out = n;
        (void)m_monitorMixer->Process(m_monitorInput[kInputA], &in, result, &out);
    }
    if (ReadShared(m_captureRunning) > 0) {
        std::memset(result, 0, size_t(n) * sizeof(float));
    }
    if (RingSize(m_monitorRing) != 0 && RingSize(m_monitorRing) - 1 - RingUsed(m_monitorRing) >= n) {
        RingPush(m_monitorRing, result, n);
    }
    return STATUS_SUCCESS;
}

// A piece of the render mix in frames of the analog device takes (frames x capture rate / analog rate)
// frames of capture channels from the ring. The analog ring holds whole frames, so a frame begun in a
// piece ends inside the ring. A re-sync goes back far enough for the whole rest of the pass, not just
// this piece; a ring still short after one (the inputs hold fewer samples than asked) makes the piece
// wait for the next pass.
BOOLEAN StreamEngine::MixMonitorInto(ULONG index, ULONG samples, ULONG left)
{
    if (m_monitorEnabled == 0 || m_monitorInitialised == 0 || m_bridgeEnabled != 0 || m_adapter == nullptr ||
        m_monitorConverter == nullptr || m_monitorMix == nullptr) {
        return TRUE;
    }
    const bool inputA = m_adapter->BridgeSwitchState(kEnableWord[kInputA]) != 0;
    const bool inputB = m_adapter->BridgeSwitchState(kEnableWord[kInputB]) != 0 && m_loopbackOptions == 0;
    const ULONG analogChannels = m_analog.format.Stream.NumberOfChannels;
    // Only a running input brings samples: without one the piece would wait for ever.
    const bool running = ReadShared(m_monitorInputActive[kInputA]) != 0 || ReadShared(m_monitorInputActive[kInputB]) != 0;
    if ((!inputA && !inputB) || !running || analogChannels == 0 ||
        (m_analog.format.Stream.ContainerSize == 32 && analogChannels != 2)) {
        return TRUE;
    }
    // The frames that start inside the piece: a piece need not start on a frame, and a frame that it
    // begins is added whole (its tail is converted with the next piece).
    const ULONG first = (index + analogChannels - 1) / analogChannels * analogChannels;
    if (first >= index + samples) {
        return TRUE;
    }
    const ULONG frames = (index + samples - first + analogChannels - 1) / analogChannels;
    const ULONG captureChannels = m_capture.format.Stream.NumberOfChannels;
    const ULONG need = m_monitorConverter->InputFramesFor(frames) * captureChannels;
    if (need > m_monitorMixFloats) {
        return TRUE;
    }
    const ULONG pass = (index + std::max(samples, left) - first + analogChannels - 1) / analogChannels;
    const ULONG wanted = std::max(need, (m_monitorConverter->InputFramesFor(pass) + kResyncSlackFrames) * captureChannels);
    (void)PullMonitorInput(wanted);
    if (RingUsed(m_monitorRing) < need) {
        // The inputs are behind the mix: not yet running after a start, or restarted under it. Waiting
        // would not bring them ahead (they record in step with the device) and would hold the render
        // back pass after pass; the pull starts over from what they hold instead.
        m_monitorResync = 1;
        (void)PullMonitorInput(wanted);
    }
    if (RingUsed(m_monitorRing) < need) {
        return FALSE;
    }
    RingPop(m_monitorRing, m_monitorMix, need);
    ULONG in = need;
    ULONG out = frames * analogChannels;
    (void)m_monitorConverter->Process(m_monitorMix, &in, m_analog.ring + first, &out);
    return TRUE;
}

}  // namespace qhda
