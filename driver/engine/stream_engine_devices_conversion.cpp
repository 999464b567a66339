// The sample moves of the engine's devices: capture into its ring, render rings into their DMA buffers,
// silence behind the render hardware, and comfort noise in the capture-mute window.
#include <algorithm>
#include <cstring>

#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "effects/dsp/src_module.h"
#include "models/codec_model.h"
#include "engine/external_audio_bridge.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_devices.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine_pass_shared.h"

namespace qhda {

namespace {

constexpr std::array<float, kComfortNoiseEntries> kComfortNoise = MakeComfortNoiseTable();
static_assert(kComfortNoise[256] > 0.00624f && kComfortNoise[768] < -0.00624f);

ULONG SampleBytes(const DmaChannelFormat& format) { return format.Stream.ContainerSize / 8u; }

constexpr ULONG kBridgeMixGrain = 48;   // the bridge takes whole groups of 48 samples
constexpr ULONG kBridgePieceSamples = kBridgeCaptureBufferBytes / sizeof(SHORT);

bool ConvertsWidth(ULONG bits) { return bits == 16 || bits == 32; }

LONGLONG Now()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

// Silences the bytes [from, to) of a cyclic buffer of `size` bytes, wrapping at its end.
void ZeroCyclic(BYTE* buffer, ULONG size, ULONG from, ULONG to)
{
    if (from <= to) {
        std::memset(buffer + from, 0, to - from);
    } else {
        std::memset(buffer + from, 0, size - from);
        std::memset(buffer, 0, to);
    }
}

// Where the hardware's position 0 lies in a render device's buffer, in bytes: moved by a restart under a
// playing stream on the devices that can have one.
template <typename Device>
ULONG HardwareOffset(const Device& device)
{
    if constexpr (requires { device.hardwareOffset; }) {
        return device.buffer.Bytes != 0 ? device.hardwareOffset % device.buffer.Bytes : 0;
    } else {
        return 0;
    }
}

// Everything the hardware has played, up to kClearBehindBytes behind its position, becomes silence in
// the DMA buffer and in the ring, so a producer that falls behind leaves silence and not old samples.
template <typename Device>
void ClearBehind(Device& device, KSPIN_LOCK& bufferLock, KSPIN_LOCK& positionLock)
{
    const ULONG size = device.buffer.Bytes;
    const ULONG bytes = SampleBytes(device.format);
    if (device.channel == nullptr || device.buffer.Address == nullptr || size == 0 || bytes == 0) {
        return;
    }
    ULONGLONG position = 0;
    {
        SpinLockGuard lock(&positionLock);
        position = device.devicePosition;
    }
    const ULONGLONG target = position + size - kClearBehindBytes;
    SpinLockGuard lock(&bufferLock);
    const ULONG b = ULONG(target % size);
    const ULONG c = ULONG(device.clearLimit % size);
    if (c != b) {
        const ULONG offset = HardwareOffset(device);
        ZeroCyclic(static_cast<BYTE*>(device.buffer.Address), size, (c + size - offset) % size, (b + size - offset) % size);
        const ULONG scale = 4 / bytes;   // ring bytes per DMA byte
        if (device.ring != nullptr && ULONGLONG(size) * scale <= device.ringBytes) {
            ZeroCyclic(reinterpret_cast<BYTE*>(device.ring), size * scale, c * scale, b * scale);
        }
    }
    SpinLockGuard position2(&positionLock);
    device.clearLimit = target;
}

// Where a render mix goes: into the DMA buffer, or to the external bridge (the DMA buffer then plays
// silence), or nowhere while the bridge is being opened.
enum class MixTarget { Dma, Bridge, Silence };

// Converts the ring from the write position up to the low-water mark into the DMA buffer, in pieces that
// stop at the ring's end. Returns the new write position.
// beforePiece(ring index, samples, samples left) may add to a piece before it is converted (the samples
// left count this piece and the ones after it); false ends the mix-down in front of that piece, which
// waits for the next pass.
template <typename Device, typename BeforePiece>
ULONGLONG MixDown(Device& device, ULONGLONG write, ULONGLONG lowWater, BeforePiece&& beforePiece,
                  MixTarget target = MixTarget::Dma, ExternalAudioBridge* bridge = nullptr)
{
    const ULONG bits = device.format.Stream.ContainerSize;
    const ULONG ringSamples = device.ringBytes / 4;
    if (write >= lowWater || ringSamples == 0) {
        return write;
    }
    ULONGLONG n = lowWater - write;
    if (n > ringSamples) {
        write += ULONGLONG(ringSamples) * (n / ringSamples);
        n %= ringSamples;
    }
    if (target == MixTarget::Bridge) {
        n -= n % kBridgeMixGrain;
    }
    if (!ConvertsWidth(bits) || device.ring == nullptr || device.buffer.Address == nullptr ||
        ULONGLONG(ringSamples) * (bits / 8) > device.buffer.Bytes) {
        return write;
    }
    auto* dma = static_cast<BYTE*>(device.buffer.Address);
    // The ring's sample k plays from the DMA buffer's sample d, the hardware's offset before it.
    const ULONG offset = HardwareOffset(device) / (bits / 8);
    while (n > 0) {
        const ULONG k = ULONG(write % ringSamples);
        const ULONG d = (k + ringSamples - offset % ringSamples) % ringSamples;
        const ULONG length = ULONG(std::min<ULONGLONG>(n, std::min(ringSamples - k, ringSamples - d)));
        if (!beforePiece(k, length, ULONG(n))) {
            break;
        }
        BYTE* piece = dma + size_t(d) * (bits / 8);
        if (target == MixTarget::Dma) {
            SrcModule::FloatToPcm(device.ring + k, piece, length, bits);
        } else {
            if (target == MixTarget::Bridge) {
                (void)bridge->Render(device.ring + k, length);
            }
            std::memset(piece, 0, size_t(length) * (bits / 8));
        }
        write += length;
        n -= length;
    }
    return write;
}

}  // namespace

void StreamEngine::ClearAnalogBehind() { ClearBehind(m_analog, m_analogLock, m_positionLock); }

void StreamEngine::ClearDigitalBehind() { ClearBehind(m_digital, m_digitalLock, m_positionLock); }

void StreamEngine::ConvertCapture()
{
    CaptureDevice& capture = m_capture;
    const ULONG bytes = SampleBytes(capture.format);
    if (capture.channel == nullptr || bytes == 0) {
        return;
    }
    ULONGLONG position = 0;
    // Where the hardware's position 0 lies in the buffer, for the data from `from` and before it.
    ULONG offset = 0;
    ULONG previousOffset = 0;
    ULONGLONG from = 0;
    {
        SpinLockGuard lock(&m_positionLock);
        position = capture.devicePosition;
        offset = capture.hardwareOffset / bytes;
        previousOffset = capture.previousOffset / bytes;
        from = capture.offsetFrom / bytes;
    }
    const ULONGLONG hardware = position / bytes;
    ULONGLONG converted = 0;
    {
        SpinLockGuard counter(&m_counterLock);   // a capture stop resets it under the same lock
        converted = capture.convertedPosition;
    }
    if (converted + kCaptureGuardSamples >= hardware) {
        return;
    }
    const ULONG ringSamples = capture.ringBytes / 4;
    const ULONG bits = capture.format.Stream.ContainerSize;
    const bool usable = ringSamples != 0 && capture.ring != nullptr && capture.buffer.Address != nullptr &&
                        ULONGLONG(ringSamples) * bytes <= capture.buffer.Bytes;
    if (usable) {
        if (hardware - converted > ringSamples) {
            converted += ULONGLONG(ringSamples) * ((hardware - converted) / ringSamples);
        }
        const ULONGLONG end = hardware - kCaptureGuardSamples;
        const bool window = m_adapter != nullptr && m_adapter->SilenceCapture() != 0 &&
                            m_adapter->Model() != nullptr && m_adapter->Model()->AllowsCaptureProcessing() != FALSE;
        const bool muteStart = window && Now() <= m_adapter->CaptureMuteWindowStart() + m_adapter->MicMuteStartInterval();
        const bool micMuted = m_adapter != nullptr && (m_adapter->MicMuteState() & 1) != 0;
        const auto* dma = static_cast<const BYTE*>(capture.buffer.Address);
        const bool bridge = m_bridgeEnabled != 0 && m_bridge != nullptr && ReadShared(m_bridgeActive) != 0;
        SpinLockGuard ring(&m_captureLock);
        const ULONG bufferSamples = capture.buffer.Bytes / bytes;
        while (converted < end) {
            const ULONG k = ULONG(converted % ringSamples);
            const bool before = converted < from;
            const ULONG o = (before ? previousOffset : offset) % bufferSamples;
            const ULONG d = ULONG((converted + bufferSamples - o) % bufferSamples);
            const ULONGLONG stop = before ? std::min(end, from) : end;
            const ULONG length = ULONG(std::min<ULONGLONG>(stop - converted, std::min(ringSamples - k, bufferSamples - d)));
            if (bridge) {
                CaptureFromBridge(capture.ring + k, length, capture.format.Stream.SampleRate);
            } else if (ConvertsWidth(bits)) {
                SrcModule::PcmToFloat(dma + size_t(d) * bytes, capture.ring + k, length, bits);
            }
            if (muteStart || micMuted) {
                std::memset(capture.ring + k, 0, size_t(length) * sizeof(float));
            }
            converted += length;
        }
    }
    SpinLockGuard counter(&m_counterLock);
    capture.convertedPosition = converted;
    capture.availablePosition = position - ULONGLONG(kCaptureGuardSamples) * bytes;
}

// The bridge delivers 16-bit samples in pieces of its capture buffer; without the buffer, silence.
void StreamEngine::CaptureFromBridge(float* out, ULONG count, ULONG rate)
{
    auto* buffer = static_cast<SHORT*>(m_bridgeCapture);
    if (buffer == nullptr) {
        std::memset(out, 0, size_t(count) * sizeof(float));
        return;
    }
    for (ULONG done = 0; done < count;) {
        const ULONG piece = std::min(count - done, kBridgePieceSamples);
        std::memset(buffer, 0, size_t(piece) * sizeof(SHORT));
        (void)m_bridge->Capture(buffer, piece, rate);
        SrcModule::PcmToFloat(reinterpret_cast<const BYTE*>(buffer), out + done, piece, 16);
        done += piece;
    }
}

// After the start-up silence, what the capture hardware delivered is replaced by comfort noise until the
// capture-mute window ends. The noise position follows the capture low-water mark through the whole
// window, so the noise begins where the silence ends.
void StreamEngineDevices::FillCaptureNoise(StreamEngine& engine)
{
    AudioAdapter* adapter = engine.m_adapter;
    CaptureDevice& capture = engine.m_capture;
    if (adapter == nullptr || adapter->SilenceCapture() == 0 || adapter->Model() == nullptr || adapter->Model()->AllowsCaptureProcessing() == FALSE ||
        capture.channel == nullptr) {
        return;
    }
    const ULONG ringSamples = capture.ringBytes / 4;
    if (ringSamples == 0 || capture.ring == nullptr) {
        return;
    }
    ULONGLONG target = 0;
    engine.GetCounter(ULONG(DeviceKind::Capture), &target);
    if (capture.noiseResync != 0) {
        capture.noisePosition = target;
        capture.noiseResync = 0;
    }
    const ULONGLONG start = capture.noisePosition;
    if (start >= target) {
        return;
    }
    if (target - start > ringSamples) {
        capture.noiseResync = 1;
        return;
    }
    // Both pieces of a stretch that wraps at the ring's end are filled now: the stream reads the whole
    // stretch in this pass.
    SpinLockGuard ring(&engine.m_captureLock);
    const LONGLONG now = Now();
    const LONGLONG silenceEnd = adapter->CaptureMuteWindowStart() + adapter->MicMuteStartInterval();
    const bool windowOver = now > silenceEnd + adapter->MicMuteEndInterval();
    const bool noise = !windowOver && now > silenceEnd && adapter->InitMicMuteOptions() == 0;
    const bool muted = (adapter->MicMuteState() & 1) != 0;
    SettingsSnapshot settings {};
    const float level = noise && NT_SUCCESS(engine.ReadSettings(&settings))
                            ? kComfortNoiseScale * float(settings.DefaultComfortNoiseLevel)
                            : 0.0f;
    while (capture.noisePosition < target) {
        const ULONG index = ULONG(capture.noisePosition % ringSamples);
        const ULONG count = ULONG(std::min<ULONGLONG>(target - capture.noisePosition, ringSamples - index));
        capture.noisePosition += count;
        // The first interval stays the silence the conversion wrote; the noise fills the second.
        float* out = capture.ring + index;
        for (ULONG i = 0; noise && i < count; i += 2) {
            engine.m_noiseIndex = (engine.m_noiseIndex + 1) % kComfortNoiseEntries;
            const float value = kComfortNoise[engine.m_noiseIndex] * level;
            out[i] = value;
            if (i + 1 < count) {
                out[i + 1] = value;
            }
        }
        if (muted) {
            std::memset(out, 0, size_t(count) * sizeof(float));
        }
    }
    if (windowOver) {
        adapter->CloseCaptureMuteWindow();
        capture.noiseResync = 1;
    }
}

void StreamEngineDevices::MixDownAnalog(StreamEngine& engine)
{
    AnalogRenderDevice& analog = engine.m_analog;
    MixTarget target = MixTarget::Dma;
    if (engine.m_bridgeEnabled != 0 && engine.m_bridge != nullptr) {
        if (ReadShared(engine.m_bridgeActive) != 0) {
            target = MixTarget::Bridge;
        } else if (ReadShared(engine.m_bridgeOpenPending) != 0 || ReadShared(engine.m_bridgeHeld) != 0) {
            target = MixTarget::Silence;
        }
    }
    if (target == MixTarget::Dma) {
        analog.mixClaimed = 0;
    } else {
        ClaimAnalogMix(engine);
    }
    ULONGLONG device = 0;
    ULONGLONG lowWater = 0;
    engine.GetDeviceFrames(ULONG(DeviceKind::AnalogRender), &device);
    engine.GetCounter(ULONG(DeviceKind::AnalogRender), &lowWater);
    ULONGLONG write = std::max(analog.writePosition, device);
    {
        SpinLockGuard ring(&engine.m_analogLock);
        write = MixDown(
            analog, write, lowWater,
            [&engine](ULONG index, ULONG samples, ULONG left) {
                return engine.MixMonitorInto(index, samples, left) != FALSE;
            },
            target,
            engine.m_bridge);
    }
    SpinLockGuard position(&engine.m_positionLock);
    analog.writePosition = write;
}

// The passes so far converted a stretch ahead of the codec's position into its DMA buffer. Taking the mix,
// that stretch is silenced and the write position goes back to the device's: the codec falls silent at
// once, and the bridge gets what the codec had not played yet. Once per claim: while the mix stays the
// bridge's, what lies ahead is silence already and went to the bridge.
void StreamEngineDevices::ClaimAnalogMix(StreamEngine& engine)
{
    AnalogRenderDevice& analog = engine.m_analog;
    if (analog.mixClaimed != 0 || ReadShared(engine.m_bufferChanges) != 0 || ReadShared(engine.m_analogReallocating) != 0 ||
        ReadShared(engine.m_suspend) != 0) {
        return;   // a buffer being replaced, or a device powered down, comes back silent
    }
    analog.mixClaimed = 1;
    ULONGLONG device = 0;
    engine.GetDeviceFrames(ULONG(DeviceKind::AnalogRender), &device);
    ULONGLONG write = 0;
    {
        SpinLockGuard position(&engine.m_positionLock);
        write = analog.writePosition;
    }
    if (write <= device) {
        return;
    }
    {
        SpinLockGuard ring(&engine.m_analogLock);
        (void)MixDown(analog, device, write, [](ULONG, ULONG, ULONG) { return true; }, MixTarget::Silence);
    }
    SpinLockGuard position(&engine.m_positionLock);
    analog.writePosition = device;
}

void StreamEngineDevices::MixDownDigital(StreamEngine& engine)
{
    DigitalRenderDevice& digital = engine.m_digital;
    ULONGLONG device = 0;
    ULONGLONG lowWater = 0;
    {
        SpinLockGuard position(&engine.m_positionLock);
        const ULONG bytes = SampleBytes(digital.format);
        device = bytes != 0 ? digital.devicePosition / bytes : 0;
    }
    engine.GetCounter(ULONG(DeviceKind::DigitalRender), &lowWater);
    ULONGLONG write = std::max(digital.convertedPosition, device);
    {
        SpinLockGuard ring(&engine.m_digitalLock);
        write = MixDown(digital, write, lowWater, [](ULONG, ULONG, ULONG) { return true; });
    }
    SpinLockGuard position(&engine.m_positionLock);
    digital.convertedPosition = write;
}

}  // namespace qhda
