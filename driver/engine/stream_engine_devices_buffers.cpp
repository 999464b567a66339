// Format reconfiguration of the engine's devices and the DMA channels' buffer-changed callbacks that
// complete it: new rings, positions restarted at a buffer boundary, streams and modules re-bound.
#include <algorithm>
#include <cstring>

#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "adapter/pool_tags.h"
#include "effects/effect_module.h"
#include "wave/wave_stream_private.h"
#include "kernel/wdm.h"
#include "engine/dma_channel.h"
#include "effects/dsp/src_module.h"
#include "engine/external_audio_bridge.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_devices.h"
#include "engine/stream_engine_pass.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine_pass_shared.h"

namespace qhda {

namespace {

// GetParameter's answer to this index is a bit mask, tested with the two kSupports masks that
// follow.
constexpr ULONG kSupportedPcmParameter = 1;       // function group parameter: PCM sizes and rates
constexpr ULONG kSupports20Bit = 0x40000;
constexpr ULONG kSupports24Bit = 0x80000;
constexpr ULONG kMinChannels = 2;
constexpr size_t kWaveFormatBytes = 40;
// 1'000 units make 100 microseconds. WaitForChainDpc negates the value, because
// KeDelayExecutionThread takes a negative interval as relative time.
constexpr LONGLONG kChainDpcPollInterval = 1'000;    // 100 ns units

// Bytes one sample takes in the DMA buffer, from the container and not the valid bits: 24 valid
// bits in a 32-bit container take 4 bytes.
ULONG SampleBytes(const DmaChannelFormat& format) { return format.Stream.ContainerSize / 8u; }

// Without an adapter or function group the mask is 0, which SetWidth turns into 16 bits and
// ReconfigureDigital reads as no 20-bit support. Its callers query it before they take the
// position lock, so the codec is not asked under that spin lock.
ULONG PcmSupport(const StreamEngine& engine)
{
    const AudioAdapter* adapter = engine.Adapter();
    const CodecFunctionGroup* group = adapter != nullptr ? adapter->FunctionGroup() : nullptr;
    return group != nullptr ? group->GetParameter(kSupportedPcmParameter) : 0;
}

// Picks 24 valid bits in a 32-bit container when the codec supports it, otherwise 16 in 16. The
// caller holds the position lock, under which other processors read the container width.
void SetWidth(HDAUDIO_STREAM_FORMAT& format, ULONG pcmSupport)
{
    const bool wide = (pcmSupport & kSupports24Bit) != 0;
    format.ContainerSize = wide ? 32 : 16;
    format.ValidBitsPerSample = wide ? 24 : 16;
}

struct StreamFormat {
    ULONG channels;
    ULONG rate;
};

// Channels at offset 2, rate at offset 4 of the stream's WAVEFORMATEX.
bool ReadStreamFormat(IMiniportWavePciStreamPrivate* stream, StreamFormat* out)
{
    BYTE format[kWaveFormatBytes] = {};
    // On failure *out stays untouched and the callers pass over the stream.
    if (!NT_SUCCESS(stream->GetWaveFormat(format))) {
        return false;
    }
    USHORT channels;
    ULONG rate;
    // The fields are copied out because a byte array guarantees no alignment for a ULONG read in
    // place.
    std::memcpy(&channels, format + 2, sizeof channels);
    std::memcpy(&rate, format + 4, sizeof rate);
    *out = { channels, rate };
    return true;
}

}  // namespace

// The three callbacks differ only in the device kind they pass on; context must be the
// StreamEngine itself, since it is cast back unchecked.
void StreamEngine::AnalogBufferChanged(PVOID context, NTSTATUS status, ULONG)
{
    StreamEngineDevices::OnBufferChanged(*static_cast<StreamEngine*>(context), DeviceKind::AnalogRender, status);
}

void StreamEngine::CaptureBufferChanged(PVOID context, NTSTATUS status, ULONG)
{
    StreamEngineDevices::OnBufferChanged(*static_cast<StreamEngine*>(context), DeviceKind::Capture, status);
}

void StreamEngine::DigitalBufferChanged(PVOID context, NTSTATUS status, ULONG)
{
    StreamEngineDevices::OnBufferChanged(*static_cast<StreamEngine*>(context), DeviceKind::DigitalRender, status);
}

// Raises two things that OnBufferChanged takes down again, on success and on failure: the device's
// own flag and the shared count. Each call must therefore be followed by a SetBufferInfo request
// whose callback ends the change. The flag goes up before UpdateDeviceStates, so that the device
// states are worked out with the change already visible.
void StreamEngineDevices::BeginBufferChange(StreamEngine& engine, volatile LONG* reallocating)
{
    InterlockedExchange(reallocating, 1);
    {
        SpinLockGuard slot(&engine.m_slotLock);
        engine.UpdateDeviceStates();
    }
    // A count and not a flag, because several devices can be in re-allocation at once and the pass
    // may go on only after the last of them.
    InterlockedIncrement(&engine.m_bufferChanges);
}

// One analog device serves all its streams, so it takes the largest channel count and the highest
// rate among the occupied slots below kCaptureSlot. With a stereo 44.1 kHz stream and a 6-channel
// 88.2 kHz stream, the device gets 6 channels at 96 kHz.
void StreamEngineDevices::ReconfigureAnalog(StreamEngine& engine)
{
    AnalogRenderDevice& analog = engine.m_analog;
    // These starting values are also the lower bounds: a lone mono stream at 22.05 kHz still gives
    // 2 channels at 48 kHz.
    StreamFormat wanted { kMinChannels, kBaseRate };
    bool any = false;
    {
        SpinLockGuard slot(&engine.m_slotLock);
        for (ULONG id = 0; id < kCaptureSlot; ++id) {
            StreamFormat f {};
            if (engine.m_slotInUse[id] != 0 && engine.m_slotStream[id] != nullptr &&
                ReadStreamFormat(engine.m_slotStream[id], &f)) {
                wanted.channels = std::max(wanted.channels, f.channels);
                wanted.rate = std::max(wanted.rate, f.rate);
                any = true;
            }
        }
    }
    // Nothing changes without a readable stream or a DMA channel, nor while the monitor is enabled
    // and the analog device is not running.
    if (!any || (ReadShared(engine.m_analogRunning) == 0 && engine.m_monitorEnabled != 0) || analog.channel == nullptr) {
        return;
    }
    const ULONG rate = AnalogRateClass(wanted.rate);
    // The monitor's output converter must write at the device's rate too.
    const bool monitorRate = engine.m_monitorEnabled != 0 && engine.m_monitorConverter != nullptr &&
                             engine.m_monitorConverter->Format().outputRate != rate;
    // The container width is not compared: it is chosen anew only along with a rate or channel
    // change, or when the monitor converter's output rate is off. That last case re-allocates even
    // though the device's own format stays the same.
    if (wanted.channels == analog.format.Stream.NumberOfChannels && rate == analog.format.Stream.SampleRate &&
        !monitorRate) {
        return;
    }
    const ULONG pcmSupport = PcmSupport(engine);
    {
        // A stream that starts on another processor reads the container width under the position lock.
        SpinLockGuard position(&engine.m_positionLock);
        analog.format.Stream.SampleRate = rate;
        analog.format.Stream.NumberOfChannels = USHORT(wanted.channels);
        SetWidth(analog.format.Stream, pcmSupport);
    }
    BeginBufferChange(engine, &engine.m_analogReallocating);
    ULONGLONG position = 0;
    engine.GetDeviceBytes(ULONG(DeviceKind::AnalogRender), &position);
    {
        SpinLockGuard slot(&engine.m_slotLock);
        for (ULONG id = 0; id < kCaptureSlot; ++id) {
            if (engine.m_slotInUse[id] != 0 && engine.m_slotStream[id] != nullptr) {
                engine.m_slotStream[id]->RewindEnginePosition(position);
            }
        }
    }
    // Comes after the new rate is stored in the device format, and before the re-allocation is
    // requested.
    if (engine.m_monitorEnabled != 0) {
        (void)engine.ProgramMonitorConverters();
    }
    // Must stay the last step: the request ends in AnalogBufferChanged on the channel's thread,
    // which lowers the flag and the count raised above and reads the format set above.
    analog.channel->SetBufferInfo(&analog.format);
}

// Follows the single stream in the capture slot, so there is no maximum to form. The slot lock
// covers only the reading of its format and is released before the device is touched.
void StreamEngineDevices::ReconfigureCapture(StreamEngine& engine)
{
    CaptureDevice& capture = engine.m_capture;
    StreamFormat f {};
    {
        SpinLockGuard slot(&engine.m_slotLock);
        IMiniportWavePciStreamPrivate* stream = engine.m_slotStream[kCaptureSlot];
        if (engine.m_slotInUse[kCaptureSlot] == 0 || stream == nullptr || !ReadStreamFormat(stream, &f)) {
            return;
        }
    }
    // A mono stream at 16 kHz gives a 2-channel device at 48 kHz; a stereo stream at 96 kHz keeps
    // its own format.
    const ULONG channels = std::max(f.channels, kMinChannels);
    const ULONG rate = CaptureDeviceRate(f.rate);
    if (capture.channel == nullptr ||
        (channels == capture.format.Stream.NumberOfChannels && rate == capture.format.Stream.SampleRate)) {
        return;
    }
    const ULONG pcmSupport = PcmSupport(engine);
    {
        SpinLockGuard position(&engine.m_positionLock);
        capture.format.Stream.SampleRate = rate;
        capture.format.Stream.NumberOfChannels = USHORT(channels);
        SetWidth(capture.format.Stream, pcmSupport);
    }
    BeginBufferChange(engine, &engine.m_captureReallocating);
    capture.channel->SetBufferInfo(&capture.format);
}

// Changes only the sample width, never the rate or channel count. An occupied exclusive slot wins
// with 16 bits; otherwise an enabled rate converter gets 20 valid bits in a 32-bit container if
// the codec supports them.
void StreamEngineDevices::ReconfigureDigital(StreamEngine& engine)
{
    DigitalRenderDevice& digital = engine.m_digital;
    EffectModule* converter = engine.m_modules[ULONG(StreamEngine::ModuleSlot::RateConverter)];
    const bool exclusive = engine.m_slotInUse[kExclusiveSlot] != 0;
    USHORT valid = 0;
    USHORT container = 0;
    if (exclusive) {
        valid = 16;
        container = 16;
    } else if (converter != nullptr && converter->IsEnabled() == 1 && (PcmSupport(engine) & kSupports20Bit) != 0) {
        valid = 20;
        container = 32;
    }
    // A valid width of 0 means that neither case applied, and the device then keeps whatever
    // format it has.
    if (valid == 0 || digital.channel == nullptr ||
        (digital.format.Stream.ValidBitsPerSample == valid && digital.format.Stream.ContainerSize == container)) {
        return;
    }
    {
        SpinLockGuard position(&engine.m_positionLock);
        digital.format.Stream.ValidBitsPerSample = valid;
        digital.format.Stream.ContainerSize = container;
    }
    BeginBufferChange(engine, &engine.m_digitalReallocating);
    ULONGLONG position = 0;
    engine.GetDeviceBytes(ULONG(DeviceKind::AnalogRender), &position);
    {
        SpinLockGuard slot(&engine.m_slotLock);
        // The slot was first read without the slot lock and may have changed since, so it is
        // tested again under it.
        if (engine.m_slotInUse[kExclusiveSlot] != 0 && engine.m_slotStream[kExclusiveSlot] != nullptr) {
            engine.m_slotStream[kExclusiveSlot]->RewindEnginePosition(position);
        }
    }
    digital.channel->SetBufferInfo(&digital.format);
}

void StreamEngineDevices::WaitForChainDpc(StreamEngine& engine)
{
    PAGED_CODE();
    {
        // A pass that began before the count went up finishes its phase (and any DPC it queues) under it.
        SpinLockGuard pass(&engine.m_passLock);
    }
    // Polling works only because the raised count keeps new chain DPCs from being queued. The
    // delay puts the thread to sleep, so no spin lock may be held here.
    while (ReadShared(engine.m_chainDpcBusy) != 0) {
        LARGE_INTEGER interval;
        interval.QuadPart = -kChainDpcPollInterval;
        (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

// A re-allocation that failed leaves the device without a buffer: its ring and record are cleared, its
// streams are bound to nothing, and it stays stopped until the next format change. The buffer-change
// count and the re-allocating flag go down either way, so the pass and the other devices carry on.
// Runs on the DMA channel's thread at PASSIVE_LEVEL.
void StreamEngineDevices::OnBufferChanged(StreamEngine& engine, DeviceKind kind, NTSTATUS status)
{
    // The chain DPC runs its module's Process without the chain lock: no module may be on a ring while
    // it is freed or re-bound below.
    WaitForChainDpc(engine);

    // These pointers aim into the chosen device's fields, so that one body serves all three kinds;
    // select fills them together.
    DmaChannel* channel = nullptr;
    DmaChannelFormat* format = nullptr;
    DmaBufferInfo* record = nullptr;
    float** ring = nullptr;
    PVOID* allocation = nullptr;
    ULONG* ringBytes = nullptr;
    KSPIN_LOCK* bufferLock = nullptr;
    volatile LONG* reallocating = nullptr;
    // The three devices keep their buffer fields under the same names.
    auto select = [&](auto& device, KSPIN_LOCK* lock, volatile LONG* flag) {
        channel = device.channel;
        format = &device.format;
        record = &device.buffer;
        ring = &device.ring;
        allocation = &device.ringAllocation;
        ringBytes = &device.ringBytes;
        bufferLock = lock;
        reallocating = flag;
    };
    switch (kind) {
    case DeviceKind::AnalogRender:
        select(engine.m_analog, &engine.m_analogLock, &engine.m_analogReallocating);
        break;
    case DeviceKind::Capture:
        select(engine.m_capture, &engine.m_captureLock, &engine.m_captureReallocating);
        break;
    default:
        select(engine.m_digital, &engine.m_digitalLock, &engine.m_digitalReallocating);
        break;
    }
    const ULONG bytes = SampleBytes(*format);

    DmaBufferInfo info {};
    // The tests run left to right, and a zero sample size clears ok before the division below can
    // use it.
    bool ok = NT_SUCCESS(status) && channel != nullptr && bytes != 0 && NT_SUCCESS(channel->GetBufferInfo(&info)) &&
              info.Address != nullptr && info.Bytes != 0;
    // The ring holds one 4-byte float per DMA sample, so a 16-bit buffer of 38,400 bytes needs
    // 76,800 ring bytes, while a 32-bit one needs the same size as the buffer.
    const ULONG newRingBytes = ok ? (4 / bytes) * format->BufferBytes : 0;
    float* newRing = nullptr;
    PVOID newAllocation = nullptr;
    if (ok) {
        // Without a ring the new DMA buffer is of no use, so a failed allocation is handled from
        // here on like a failed re-allocation.
        ok = NT_SUCCESS(engine.AllocateRing(newRingBytes, &newRing, &newAllocation));
    }

    // The old ring goes only after every stream holds the new one; the bank lock waits out a stream
    // that is still copying.
    PVOID oldAllocation = *allocation;
    {
        SpinLockGuard lock(bufferLock);
        {
            // The position updates read the record's size under the position lock alone.
            SpinLockGuard position(&engine.m_positionLock);
            *record = ok ? info : DmaBufferInfo {};
        }
        *ring = newRing;
        *allocation = newAllocation;
        *ringBytes = ok ? newRingBytes : 0;
    }

    ULONG hardware = 0;
    if (ok) {
        channel->GetPosition(&hardware);
    }
    ULONGLONG position = 0;
    ULONGLONG restart = 0;     // where streams and modules start, in the unit each is given
    {
        SpinLockGuard lock(&engine.m_positionLock);
        switch (kind) {
        case DeviceKind::AnalogRender: {
            AnalogRenderDevice& d = engine.m_analog;
            if (ok) {
                // Rounds the running position up to a buffer boundary and adds the hardware's
                // offset, so it never goes back and its remainder by the buffer size is the
                // hardware's place. With 1,000 bytes, a position of 2,500 and hardware at 40, it
                // becomes 3,040.
                d.devicePosition = (d.devicePosition + info.Bytes - 1) / info.Bytes * info.Bytes + hardware;
                d.hardwareOffset = 0;
                // The same formula as the target in ClearBehind, which therefore finds nothing to
                // clear until the hardware moves on.
                d.clearLimit = d.devicePosition + info.Bytes - kClearBehindBytes;
                // The write position counts samples, whereas the device position counts bytes.
                d.writePosition = d.devicePosition / bytes;
            }
            position = d.devicePosition;
            restart = d.devicePosition;
            break;
        }
        case DeviceKind::Capture: {
            CaptureDevice& d = engine.m_capture;
            if (ok) {
                d.devicePosition = (d.devicePosition + info.Bytes - 1) / info.Bytes * info.Bytes + hardware;
                // With offsetFrom at 0, no sample lies before it, so ConvertCapture uses the new
                // offset throughout.
                d.hardwareOffset = d.previousOffset = 0;
                d.offsetFrom = 0;
                // The counter lock nests inside the position lock here; code that needs both must
                // keep that order to avoid a deadlock.
                SpinLockGuard counter(&engine.m_counterLock);
                // Both name the same point, one in bytes and one in samples. ConvertCapture stays
                // idle until the hardware is more than 64 + 16 = 80 samples past the restart.
                d.availablePosition = d.devicePosition + ULONGLONG(bytes) * kCaptureStartSamples;
                d.convertedPosition = d.devicePosition / bytes + kCaptureStartSamples;
            }
            position = d.availablePosition;
            restart = d.availablePosition;
            break;
        }
        default: {
            DigitalRenderDevice& d = engine.m_digital;
            if (ok) {
                d.devicePosition = (d.devicePosition + info.Bytes - 1) / info.Bytes * info.Bytes + hardware;
                d.clearLimit = d.devicePosition + info.Bytes - kClearBehindBytes;
                d.convertedPosition = d.devicePosition / bytes;
            }
            position = d.devicePosition;
            restart = d.devicePosition;
            break;
        }
        }
    }
    if (ok) {
        // The hardware plays whatever the buffer holds until the first mix-down, so it has to
        // start as silence. The render rings are cleared for the same reason, since parts without
        // a producer are converted too.
        std::memset(info.Address, 0, info.Bytes);
        if (kind != DeviceKind::Capture) {
            std::memset(newRing, 0, newRingBytes);
        }
    }
    if (kind == DeviceKind::AnalogRender) {
        AnalogRenderDevice& d = engine.m_analog;
        // Samples here count every channel separately: 48 kHz stereo at 16 bits gives 96 samples
        // or 192 bytes per millisecond of latency. ReconfigureAnalog picks only rates that divide
        // by 1,000 without remainder.
        const ULONG perMs = d.format.Stream.SampleRate / 1000;
        SpinLockGuard counter(&engine.m_counterLock);
        d.latencyBytes = perMs * bytes * d.format.Stream.NumberOfChannels * d.maxLatencyMs;
        d.latencySamples = perMs * d.format.Stream.NumberOfChannels * d.maxLatencyMs;
    }

    {
        SpinLockGuard slot(&engine.m_slotLock);
        auto rebind = [&](ULONG id, StreamMode mode) {
            IMiniportWavePciStreamPrivate* stream = engine.m_slotStream[id];
            if (engine.m_slotInUse[id] == 0 || stream == nullptr) {
                return;
            }
            // The exclusive digital stream is given the DMA buffer itself, sized in bytes; the
            // other modes get the float ring, sized in samples.
            if (mode == StreamMode::DigitalRender) {
                stream->SetDmaChannel(channel);
                stream->SetEngineFormat(format);
                stream->SetEngineBuffer(ok ? info.Address : nullptr, ok ? info.Bytes : 0, mode);
            } else {
                stream->SetEngineBuffer(newRing, newRingBytes / 4, mode);
                stream->SetEngineFormat(format);
            }
            // Comes after the buffer and format, so the start position refers to the new buffer.
            stream->SyncStartPosition(restart);
        };
        if (kind == DeviceKind::AnalogRender) {
            for (ULONG id = 0; id < kCaptureSlot; ++id) {
                if (engine.m_slotStream[id] != nullptr && engine.m_slotStream[id]->GetMode() == StreamMode::AnalogRender) {
                    rebind(id, StreamMode::AnalogRender);
                }
            }
        } else if (kind == DeviceKind::Capture) {
            rebind(kCaptureSlot, StreamMode::Capture);
        } else {
            rebind(kExclusiveSlot, StreamMode::DigitalRender);
        }
    }
    if (oldAllocation != nullptr) {
        SpinLockGuard lock(bufferLock);
        FreeEngineMemory(oldAllocation);
    }

    {
        SpinLockGuard chain(&engine.m_chainLock);
        // Dropping the lowest bit groups values in twos, so a kind of value 2 matches module roles
        // 2 and 3. Roles from 6 up match no device.
        const ULONG pair = ULONG(kind) & ~1u;
        // Modules count in samples, unlike the byte position the streams were given.
        const ULONGLONG samples = position / bytes;
        for (EffectModule* head : engine.m_chainHeads) {
            for (EffectModule* m = head; m != nullptr; m = m->Next) {
                EffectFormat f {};
                // Starting from the module's present format keeps the values of a side that is not
                // on this device, because SetFormat receives both sides at once.
                m->GetFormat(&f);
                const bool input = (ULONG(m->GetInputRole()) & ~1u) == pair && ULONG(m->GetInputRole()) < 6;
                const bool output = (ULONG(m->GetOutputRole()) & ~1u) == pair && ULONG(m->GetOutputRole()) < 6;
                if (input) {
                    f.InputRate = format->Stream.SampleRate;
                    f.InputChannels = format->Stream.NumberOfChannels;
                    f.InputValidBits = format->Stream.ValidBitsPerSample;
                    f.InputContainerBits = format->Stream.ContainerSize;
                    m->SetInputBuffer(newRing, newRingBytes / 4);
                    m->SyncInputPosition(samples);
                }
                // Not an else: a module that works in place on this ring needs both sides
                // re-bound.
                if (output) {
                    f.OutputRate = format->Stream.SampleRate;
                    f.OutputChannels = format->Stream.NumberOfChannels;
                    f.OutputValidBits = format->Stream.ValidBitsPerSample;
                    f.OutputContainerBits = format->Stream.ContainerSize;
                    m->SetOutputBuffer(newRing, newRingBytes / 4);
                    m->SyncOutputPosition(samples);
                }
                // A module that refuses the new format is switched off, so it does not run on a
                // ring whose layout it was not set up for.
                if ((input || output) && !NT_SUCCESS(m->SetFormat(&f))) {
                    m->SetEnabled(0);
                }
            }
        }
    }

    if (kind == DeviceKind::AnalogRender && engine.m_bridgeEnabled != 0 && engine.m_bridge != nullptr) {
        // MixDownAnalog hands the bridge samples straight from the analog ring, so the bridge must
        // know that ring's rate and channel count.
        engine.m_bridge->SetRenderRate(format->Stream.SampleRate, format->Stream.NumberOfChannels);
    }

    WriteShared(engine.m_chainRestart, 1u);   // a stream starting on another processor sets it too
    InterlockedExchange(reallocating, 0);
    // Lowering the count releases the pass, so it has to follow all the re-binding and the restart
    // request above.
    InterlockedDecrement(&engine.m_bufferChanges);
    if (kind == DeviceKind::AnalogRender) {
        engine.NoteMonitorReallocation();
    }
    // Queued only after the count is down, or the pass could run and find itself still held. If
    // the DPC is already queued, the call does nothing and that pending pass does the work.
    KeInsertQueueDpc(&engine.m_passDpc, nullptr, nullptr);
}

}  // namespace qhda
