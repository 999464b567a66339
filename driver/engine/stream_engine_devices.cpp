/*
 * Starts, stops, pauses and drains the DMA devices for analog render, digital render and capture.
 * The start and stop routines test run counts, reallocation flags and the power state, then swap
 * each device's state word atomically, so a transition is carried out once. Analog output normally
 * does not stop at once: the drain state goes to Pending, a fade is written after the last frame,
 * and the stop or pause follows when the state reads Drained. An enabled rate converter counts as
 * one running digital stream, which keeps the digital device going. Starts and stops expect the
 * slot lock; buffer, position and chain locks nest inside it.
 */
#include "engine/stream_engine_devices.h"

#include <algorithm>
#include <cstring>

#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "effects/effect_module.h"
#include "models/codec_model.h"
#include "wave/wave_stream_private.h"
#include "engine/dma_channel.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_pass.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine_pass_shared.h"

namespace qhda {

namespace {

constexpr LONG kDeviceStopped = 0;
constexpr LONG kDeviceRunning = 1;
// Used for the analog device when its streams still run but have fallen behind. The starved flag
// stays set with it and blocks StartDevices until CheckUnderrun clears it.
constexpr LONG kDevicePaused = 2;
constexpr ULONG kFineTimerResolutionFlag = 0x4;   // Flags2: the fine resolution follows the running streams

// Container size is in bits, so 16 gives 2 and 32 gives 4. A format with no container size gives
// 0, which is why callers test the result before dividing by it.
ULONG SampleBytes(const DmaChannelFormat& format) { return format.Stream.ContainerSize / 8u; }

// Both under the device's buffer lock: a stream or the pass may be copying at the same time.
template <typename Device>
void ZeroDmaBuffer(Device& device, KSPIN_LOCK& bufferLock)
{
    SpinLockGuard lock(&bufferLock);
    if (device.buffer.Address != nullptr) {
        std::memset(device.buffer.Address, 0, device.buffer.Bytes);
    }
}

template <typename Device>
void ZeroRing(Device& device, KSPIN_LOCK& bufferLock)
{
    SpinLockGuard lock(&bufferLock);
    if (device.ring != nullptr) {
        std::memset(device.ring, 0, device.ringBytes);
    }
}

// The product is formed in 64 bits because a 32-bit sample times a frame count overflows a LONG.
// With reference 1000 and 480 of 960 frames remaining the result is 500.
LONGLONG Fade(LONGLONG reference, ULONG remaining, ULONG frames) { return reference * LONGLONG(remaining) / frames; }

}  // namespace

// Ramps the frame at index down to silence in a circular buffer, wrapping at its end. The samples
// and index arguments count single channel samples, not frames or bytes. The first frame written
// repeats the reference at full level, so the ramp joins what was already there without a step.
void WriteFadeTail(std::span<BYTE> buffer, ULONG samples, ULONG index, ULONG channels, ULONG bits, ULONG frames)
{
    // Rejected input leaves the buffer untouched. The channel limit protects the reference array,
    // the size test keeps writes inside the span, and the whole reference frame must lie before
    // the end, because it is read without wrapping.
    if (channels == 0 || channels > kMaxFadeChannels || (bits != 16 && bits != 32) || frames < kFadeZeroFrames ||
        samples < channels || size_t(samples) * (bits / 8) > buffer.size() || index + channels > samples) {
        return;
    }
    auto load = [&](ULONG sample) {
        if (bits == 16) {
            SHORT s;
            // Copying through memcpy avoids alignment and aliasing assumptions about the byte
            // buffer.
            std::memcpy(&s, buffer.data() + size_t(sample) * 2, 2);
            return LONGLONG(s);
        }
        LONG s;
        std::memcpy(&s, buffer.data() + size_t(sample) * 4, 4);
        return LONGLONG(s);
    };
    auto store = [&](ULONG sample, LONGLONG value) {
        if (bits == 16) {
            const SHORT s = SHORT(value);
            std::memcpy(buffer.data() + size_t(sample) * 2, &s, 2);
        } else {
            const LONG s = LONG(value);
            std::memcpy(buffer.data() + size_t(sample) * 4, &s, 4);
        }
    };
    LONGLONG reference[kMaxFadeChannels] = {};
    for (ULONG c = 0; c < channels; ++c) {
        // The levels are saved before any write, since the ramp overwrites the very frame it is
        // derived from.
        reference[c] = load(index + c);
    }
    // Here at is the sample to write to and first is the position within the ramp, so a ramp split
    // by the wrap carries on at the right level.
    auto writeFrames = [&](ULONG at, ULONG first, ULONG count) {
        for (ULONG j = first; j < first + count; ++j, at += channels) {
            for (ULONG c = 0; c < channels; ++c) {
                // The last kFadeZeroFrames frames are forced to exact zero instead of following
                // the ramp.
                store(at + c, j + kFadeZeroFrames >= frames ? 0 : Fade(reference[c], frames - j, frames));
            }
        }
    };
    // Whole frames left before the end. With 4096 samples, 2 channels and index 4000 this is 48,
    // so a 960-frame fade writes 48 frames here and 912 from the start of the buffer.
    const ULONG fit = (samples - index) / channels;
    if (fit >= frames) {
        writeFrames(index, 0, frames);
        return;
    }
    if (fit == 0) {
        writeFrames(0, 0, std::min(frames, samples / channels));
        return;
    }
    writeFrames(index, 0, fit);
    for (ULONG c = 0; c < channels; ++c) {
        store(c, reference[c]);
    }
    // The ramp resumes at frame number fit. The cap limits this part to one pass over the buffer
    // when the fade is longer than the buffer itself.
    writeFrames(0, fit, std::min(frames - fit, samples / channels));
}

// Reads the slot tables without locking, relying on the slot lock its callers here already hold.
// The chain lock is then taken inside it, so code that holds the chain lock must not wait for the
// slot lock.
void StreamEngineDevices::NotifyDeviceState(StreamEngine& engine, DeviceKind kind, LONG state)
{
    for (ULONG id = 0; id < kStreamSlotCount; ++id) {
        if (engine.m_slotInUse[id] == 1 && engine.m_slotStream[id] != nullptr) {
            engine.m_slotStream[id]->ReservedHook();
        }
    }
    SpinLockGuard chain(&engine.m_chainLock);
    auto tell = [&](ULONG which) {
        for (EffectModule* m = engine.m_chainHeads[which]; m != nullptr; m = m->Next) {
            // The device kind is cast straight to a buffer role, so the two enumerations must keep
            // matching values.
            m->OnBufferState(BufferRole(kind), ULONG(state));
        }
    };
    tell(ULONG(EngineChain::AnalogRender));
    tell(ULONG(EngineChain::Capture));
    if (kind == DeviceKind::Capture && engine.m_adapter != nullptr && engine.m_adapter->Model() != nullptr) {
        engine.m_adapter->Model()->SetAutoBoostMode(ULONG(state));
    }
    tell(ULONG(EngineChain::DigitalRender));
}

// Winds down the timer, the bridge thread and the running flag. An active monitor still needs the
// timer, so in that case both the timer and its resolution are left alone.
void StreamEngineDevices::EndEngineRun(StreamEngine& engine)
{
    SettingsSnapshot settings {};
    const bool haveSettings = NT_SUCCESS(engine.ReadSettings(&settings));
    const bool monitor = engine.IsMonitorActive() != FALSE;
    if (haveSettings && (settings.Flags2 & kFineTimerResolutionFlag) != 0 && !monitor) {
        engine.RequestTimerResolution(0);
    }
    if (engine.m_bridgeEnabled != 0) {
        // The request is cleared before the event is set, so the woken thread finds the new value.
        InterlockedExchange(&engine.m_bridgeThread.requested, 0);
        KeSetEvent(&engine.m_bridgeThread.wake, IO_NO_INCREMENT, FALSE);
    }
    if (!monitor) {
        KeCancelTimer(&engine.m_timer);
    }
    InterlockedExchange(&engine.m_running, 0);
}

// Has no test for a converter that is already enabled. StartDevices calls it only with a digital
// run count of zero, and an enabled converter holds one count itself.
void StreamEngine::EnableRateConverter()
{
    EffectModule* converter = m_modules[ULONG(ModuleSlot::RateConverter)];
    if (converter == nullptr) {
        return;
    }
    ULONGLONG analog = 0;
    ULONGLONG digital = 0;
    {
        // Both positions are read under one hold of the lock, so they belong to the same moment.
        SpinLockGuard position(&m_positionLock);
        analog = m_analog.devicePosition;
        digital = m_digital.devicePosition;
    }
    const ULONG analogFrame = SampleBytes(m_analog.format) * m_analog.format.Stream.NumberOfChannels;
    const ULONG digitalFrame = SampleBytes(m_digital.format) * m_digital.format.Stream.NumberOfChannels;
    // Device positions are in bytes, so the lead is converted from frames: 16-bit stereo has 4
    // bytes per frame, and the input starts 4 * kRateConverterLeadFrames bytes ahead of the
    // device.
    converter->SyncInputPosition(analog + ULONGLONG(analogFrame) * kRateConverterLeadFrames);
    converter->SyncOutputPosition(digital + ULONGLONG(digitalFrame) * kRateConverterLeadFrames);
    if (NT_SUCCESS(converter->SetEnabled(1))) {
        WriteShared(m_chainRestart, 1u);
        // The converter's own count, given back when it is disabled. Counting it only after
        // SetEnabled succeeds keeps the two in balance.
        InterlockedIncrement(&m_digitalRunning);
        InterlockedExchange(&m_reconfigure, 1);
        // Queued after the flags are written, because the DPC may run at once on another
        // processor. Queuing one that is already pending does nothing.
        KeInsertQueueDpc(&m_passDpc, nullptr, nullptr);
        ApplyOutputRouting();
    }
}

void StreamEngine::DisableRateConverter()
{
    EffectModule* converter = m_modules[ULONG(ModuleSlot::RateConverter)];
    // A second call returns here, so the run count is not lowered twice for one enable.
    if (converter == nullptr || converter->IsEnabled() != 1) {
        return;
    }
    converter->SetEnabled(0);
    InterlockedDecrement(&m_digitalRunning);
    InterlockedExchange(&m_reconfigure, 1);
    ApplyOutputRouting();
}

// Caller holds the slot lock. A device starts only with its streams running, its buffer in place and
// no re-allocation in flight.
void StreamEngine::StartDevices()
{
    // The exchange stands last so that short-circuiting leaves the state untouched unless all
    // other conditions hold. Its old value shows whether the device was already running, in which
    // case nothing is started again. The capture and analog tests follow the same pattern.
    if (ReadShared(m_digitalRunning) > 0 && ReadShared(m_digitalReallocating) == 0 && m_digital.buffer.Address != nullptr &&
        m_digital.channel != nullptr && InterlockedExchange(&m_digital.state, kDeviceRunning) != kDeviceRunning) {
        m_digital.channel->Start(0);
        StreamEngineDevices::NotifyDeviceState(*this, DeviceKind::DigitalRender, kDeviceRunning);
    }
    if (ReadShared(m_captureRunning) > 0 && ReadShared(m_captureReallocating) == 0 && m_capture.buffer.Address != nullptr &&
        m_capture.channel != nullptr && InterlockedExchange(&m_capture.state, kDeviceRunning) != kDeviceRunning) {
        if (m_adapter != nullptr) {
            LARGE_INTEGER now;
            KeQuerySystemTime(&now);
            m_adapter->OpenCaptureMuteWindow(now.QuadPart);
        }
        m_noiseIndex = 0;
        SelectMonitorConverters(0);
        // Cleared before the channel starts, so that samples from an earlier run are not read as
        // new input.
        ZeroDmaBuffer(m_capture, m_captureLock);
        m_capture.channel->Start(0);
        StreamEngineDevices::NotifyDeviceState(*this, DeviceKind::Capture, kDeviceRunning);
        NoteMonitorRestart();
        if (ReadShared(m_bridgeOn) != 0) {
            RequestBridgeOpen();
        }
    }
    if (ReadShared(m_analogRunning) > 0 && ReadShared(m_analogReallocating) == 0 && m_analog.starved == 0 &&
        m_analog.buffer.Address != nullptr && m_analog.channel != nullptr &&
        InterlockedExchange(&m_analog.state, kDeviceRunning) != kDeviceRunning) {
        if (IsMonitorActive()) {
            // The monitor kept the channel running: it starts over for the stream's mix.
            HoldAnalogForRestart();
            m_analog.channel->Stop(0);
        }
        m_analog.channel->Start(0);
        // Re-arms the drain logic: a Drained state left by the last stop or pause would otherwise
        // keep the next drain from becoming Pending.
        m_drainState = ULONG(DrainState::Idle);
        StreamEngineDevices::NotifyDeviceState(*this, DeviceKind::AnalogRender, kDeviceRunning);
        if (ReadShared(m_bridgeOn) != 0) {
            RequestBridgeOpen();
        } else {
            ReleaseBridgeHold();
        }
        // With no digital stream running, the converter may take the digital side. This comes
        // after the digital test above, so the count it adds is seen there on a later call.
        if (ReadShared(m_digitalRunning) == 0) {
            EnableRateConverter();
        }
    }
}

// Caller holds the slot lock. Stops what has no running stream, is being re-allocated or is powered
// down; the analog device drains first unless it is re-allocated or powered down.
void StreamEngine::UpdateDeviceStates()
{
    const bool suspended = ReadShared(m_suspend) == kSuspended;
    auto stopAnalog = [&](bool positionsToo) {
        if (m_analog.channel != nullptr) {
            HoldAnalogForRestart();
            m_analog.channel->Stop(0);
        }
        m_analog.starved = 0;
        if (positionsToo) {
            UpdateDevicePositions();
            SpinLockGuard position(&m_positionLock);
            const ULONG bytes = SampleBytes(m_analog.format);
            // This limit is in bytes while the write position below is in samples. With 2-byte
            // samples, a device position of 8192 gives write position 4096, so new data begins
            // where the hardware stopped.
            m_analog.clearLimit = m_analog.devicePosition + m_analog.buffer.Bytes - kClearBehindBytes;
            m_analog.writePosition = bytes != 0 ? m_analog.devicePosition / bytes : 0;
        }
        ZeroDmaBuffer(m_analog, m_analogLock);
        ZeroRing(m_analog, m_analogLock);
        ReleaseBridgeHold();
        StreamEngineDevices::NotifyDeviceState(*this, DeviceKind::AnalogRender, kDeviceStopped);
        // The monitor goes on playing through the channel, but never while the device is powered down.
        if (IsMonitorActive() && !suspended && m_analog.channel != nullptr) {
            m_analog.channel->Start(0);
        }
    };
    // Re-allocation takes the buffer away, so there is no time for a drain. The converter is
    // switched off first and its digital run count returned, as in DisableRateConverter.
    if (ReadShared(m_analogReallocating) != 0) {
        if (InterlockedExchange(&m_analog.state, kDeviceStopped) != kDeviceStopped) {
            EffectModule* converter = m_modules[ULONG(ModuleSlot::RateConverter)];
            if (converter != nullptr && converter->IsEnabled() == 1) {
                converter->SetEnabled(0);
                InterlockedDecrement(&m_digitalRunning);
                InterlockedExchange(&m_reconfigure, 1);
                ApplyOutputRouting();
            }
            stopAnalog(true);
        }
    } else if (ReadShared(m_analogRunning) == 0 || suspended) {
        // A powered-down device stops at once: no pass runs while suspended, so a drain would never end.
        if (suspended) {
            m_drainState = ULONG(DrainState::Drained);
        } else if (m_drainState == ULONG(DrainState::Idle) && ReadShared(m_analog.state) != kDeviceStopped) {
            // Only an idle drain on a device that is not stopped begins here. Later calls find
            // Pending and leave the device running until the state becomes Drained.
            m_drainState = ULONG(DrainState::Pending);
        }
        if (m_drainState == ULONG(DrainState::Drained)) {
            if (InterlockedExchange(&m_analog.state, kDeviceStopped) != kDeviceStopped) {
                DisableRateConverter();
                stopAnalog(true);
            }
            if (suspended) {
                // Drained was forced above just to pass the stop test. It is reset even if the
                // device was already stopped, so no leftover drain survives the power-down.
                m_drainState = ULONG(DrainState::Idle);
                m_drainArmed = 0;
            }
        }
    } else if (m_analog.starved != 0) {
        // Starvation drains the same way but ends in a pause. Unlike a stop, this leaves the write
        // position, the clear limit and the starved flag as they are.
        if (m_drainState == ULONG(DrainState::Idle) && ReadShared(m_analog.state) == kDeviceRunning) {
            m_drainState = ULONG(DrainState::Pending);
        } else if (m_drainState == ULONG(DrainState::Drained) &&
                   InterlockedExchange(&m_analog.state, kDevicePaused) != kDevicePaused) {
            if (m_analog.channel != nullptr) {
                m_analog.channel->Stop(0);
            }
            DisableRateConverter();
            ZeroDmaBuffer(m_analog, m_analogLock);
            ZeroRing(m_analog, m_analogLock);
            StreamEngineDevices::NotifyDeviceState(*this, DeviceKind::AnalogRender, kDevicePaused);
        }
    }

    // Capture has nothing to play out, so it stops without a drain. The exchange again comes last,
    // and repeated calls on a stopped device do nothing.
    if ((ReadShared(m_captureRunning) == 0 || ReadShared(m_captureReallocating) != 0 || suspended) &&
        InterlockedExchange(&m_capture.state, kDeviceStopped) != kDeviceStopped) {
        if (m_capture.channel != nullptr) {
            m_capture.channel->Stop(0);
        }
        UpdateDevicePositions();
        {
            SpinLockGuard position(&m_positionLock);   // the device position it starts from
            SpinLockGuard counter(&m_counterLock);     // the pass reads the capture positions under it
            ResetCapturePositions();
        }
        ZeroDmaBuffer(m_capture, m_captureLock);
        StreamEngineDevices::NotifyDeviceState(*this, DeviceKind::Capture, kDeviceStopped);
        if (IsMonitorActive()) {
            NoteMonitorRestart();
        }
        if (m_bridgeEnabled != 0) {
            InterlockedExchange(&m_bridgeThread.requested, 0);
            KeSetEvent(&m_bridgeThread.wake, IO_NO_INCREMENT, FALSE);
        }
    }

    if ((ReadShared(m_digitalRunning) == 0 || ReadShared(m_digitalReallocating) != 0 || suspended) &&
        InterlockedExchange(&m_digital.state, kDeviceStopped) != kDeviceStopped) {
        UpdateDevicePositions();
        {
            SpinLockGuard position(&m_positionLock);
            // The limit and the converted position are rebased on the device position, in bytes
            // and in samples respectively, as for the analog device.
            m_digital.clearLimit = m_digital.devicePosition + m_digital.buffer.Bytes - kClearBehindBytes;
            const ULONG bytes = SampleBytes(m_digital.format);
            m_digital.convertedPosition = bytes != 0 ? m_digital.devicePosition / bytes : 0;
        }
        if (m_digital.channel != nullptr) {
            m_digital.channel->Stop(0);
        }
        ZeroDmaBuffer(m_digital, m_digitalLock);
        StreamEngineDevices::NotifyDeviceState(*this, DeviceKind::DigitalRender, kDeviceStopped);
    }
}

// Phase 8, slot lock taken here: a running device that no producer is ahead of starts its drain; a
// paused one restarts once a stream is ahead again.
void StreamEngineDevices::CheckUnderrun(StreamEngine& engine)
{
    ULONGLONG device = 0;
    {
        SpinLockGuard position(&engine.m_positionLock);
        const ULONG bytes = SampleBytes(engine.m_analog.format);
        // Converted to samples, the unit in which stream positions are compared below.
        device = bytes != 0 ? engine.m_analog.devicePosition / bytes : 0;
    }
    auto anyStreamAhead = [&](bool renderModeOnly) {
        for (ULONG id = 0; id < kCaptureSlot; ++id) {
            IMiniportWavePciStreamPrivate* stream = engine.m_slotStream[id];
            if (engine.m_slotInUse[id] == 0 || stream == nullptr || engine.m_slotState[id] != kSlotRunState) {
                continue;
            }
            if (renderModeOnly && stream->GetMode() != StreamMode::AnalogRender) {
                continue;
            }
            // Being level is not enough: with the device at sample 4096, a stream at 4096 has
            // nothing left to play and only 4097 or more counts as ahead.
            if (stream->GetEnginePosition() > device) {
                return true;
            }
        }
        return false;
    };
    KIRQL irql;
    KeAcquireSpinLock(&engine.m_slotLock, &irql);
    if (ReadShared(engine.m_analog.state) == kDeviceRunning) {
        bool ahead = anyStreamAhead(true);
        if (!ahead && engine.m_enable3D != 0) {
            // The slot lock is dropped while the chain is walked, so slots and drain state may
            // change meanwhile. The drain state is therefore tested only after the lock is taken
            // again.
            KeReleaseSpinLock(&engine.m_slotLock, irql);
            {
                SpinLockGuard chain(&engine.m_chainLock);
                for (EffectModule* m = engine.m_chainHeads[ULONG(EngineChain::AnalogRender)]; m != nullptr && !ahead;
                     m = m->Next) {
                    ULONGLONG o = 0;
                    // An enabled module writing to the render mix can also keep the device fed,
                    // even when no stream is ahead.
                    ahead = m->IsEnabled() == 1 && m->GetOutputRole() == BufferRole::RenderMix &&
                            NT_SUCCESS(m->GetOutputPosition(&o)) && o > device;
                }
            }
            KeAcquireSpinLock(&engine.m_slotLock, &irql);
        }
        // Once a drain has begun, a stream that gets ahead does not cancel it. The device drains
        // and pauses, and the branch below then restarts it.
        if (!ahead && engine.m_drainState == ULONG(DrainState::Idle)) {
            engine.m_analog.starved = 1;
            engine.UpdateDeviceStates();
        }
    } else if (ReadShared(engine.m_analog.state) == kDevicePaused && anyStreamAhead(false)) {
        engine.m_analog.starved = 0;
        engine.StartDevices();
    }
    KeReleaseSpinLock(&engine.m_slotLock, irql);
}

// Phase 11: a 20 ms fade from the last frame written; the drain ends once the hardware has played it.
void StreamEngineDevices::ArmDrain(StreamEngine& engine)
{
    if (engine.m_drainState != ULONG(DrainState::Pending)) {
        return;
    }
    AnalogRenderDevice& analog = engine.m_analog;
    const ULONG frames = FadeFrames(analog.format.Stream.SampleRate);
    const ULONG channels = analog.format.Stream.NumberOfChannels;
    const ULONG bytes = SampleBytes(analog.format);
    // The ring holds 4 bytes per sample whatever the container size, so this division gives the
    // length in samples for both buffers.
    const ULONG samples = analog.ringBytes / 4;
    if (analog.buffer.Address != nullptr && samples != 0 && bytes != 0) {
        SpinLockGuard ring(&engine.m_analogLock);
        const ULONG offset = bytes != 0 && analog.buffer.Bytes != 0 ? analog.hardwareOffset % analog.buffer.Bytes / bytes : 0;
        // Steps back one frame from the write position and removes the hardware offset. Adding
        // twice the length keeps the unsigned subtraction from wrapping below zero. With 4096
        // samples, write position 10, 2 channels and offset 100, this is 8100 % 4096 = 4004.
        const ULONG index = ULONG((analog.writePosition + 2 * ULONGLONG(samples) - channels % samples - offset) % samples);
        WriteFadeTail({ static_cast<BYTE*>(analog.buffer.Address), analog.buffer.Bytes }, samples, index, channels,
                      analog.format.Stream.ContainerSize, frames);
    }
    // Byte position at which the fade has been played. With 2-byte samples, write position 10000,
    // 960 frames and 2 channels it is 2 * (10000 + 1920) = 23840. It is set even when there was no
    // buffer to fade.
    engine.m_drainStop = ULONGLONG(bytes) * (analog.writePosition + ULONGLONG(frames) * channels);
}

}  // namespace qhda
