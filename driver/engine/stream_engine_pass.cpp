#include "engine/stream_engine_pass.h"

#include "effects/effect_module.h"
#include "wave/wave_stream_private.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_devices.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine_pass_shared.h"

namespace qhda {

namespace {

// The producer nearest ahead of the device position, within a bound: the mix-down may go no further.
struct NearestAhead {
    ULONGLONG device;
    ULONGLONG bound;
    ULONGLONG best = device;

    void Offer(ULONGLONG position)
    {
        if (position > device && position - device <= bound) {
            bound = position - device;
            best = position;
        }
    }
};

// Calls visit with every position on a ring of the given role that an enabled module reports, among the
// modules of each chain that this pass has already run (those before the chain's cursor).
template <typename Visit>
void ForEachRanModulePosition(PKSPIN_LOCK chainLock, EffectModule* const (&heads)[3],
                              EffectModule* const (&cursors)[3], BufferRole role, Visit visit)
{
    SpinLockGuard chain(chainLock);
    for (ULONG c = 0; c < 3; ++c) {
        for (EffectModule* m = heads[c]; m != nullptr && m != cursors[c]; m = m->Next) {
            if (m->IsEnabled() != 1) {
                continue;
            }
            ULONGLONG p = 0;
            if (m->GetOutputRole() == role && NT_SUCCESS(m->GetOutputPosition(&p))) {
                visit(p);
            }
            if (m->GetInputRole() == role && NT_SUCCESS(m->GetInputPosition(&p))) {
                visit(p);
            }
        }
    }
}

constexpr ULONG kChainCount = ULONG(EngineChain::Count);

ULONG SampleBytes(const DmaChannelFormat& format) { return format.Stream.ContainerSize / 8u; }

bool IsRunning(ULONG state) { return state == kSlotRunState; }

}  // namespace

// The timer's DPC and the pass DPC reach the pass through the operation table.
void StreamEngine::PassDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<StreamEngineOperations*>(static_cast<StreamEngine*>(context))->RunPass();
}

void StreamEngine::TimerDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* engine = static_cast<StreamEngine*>(context);
    if (ReadShared(engine->m_running) != 0) {
        StreamEnginePass::RestartPass(*engine);
        static_cast<StreamEngineOperations*>(engine)->RunPass();
    }
    (void)engine->MonitorTick();
}

void StreamEngine::StreamDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2)
{
    auto* engine = static_cast<StreamEngine*>(context);
    auto* stream = static_cast<IMiniportWavePciStreamPrivate*>(arg1);
    auto* busy = static_cast<volatile LONG*>(arg2);
    if (stream == nullptr) {
        InterlockedExchange(busy, 0);
        return;
    }
    const NTSTATUS status = stream->EngineService(engine->GetPassPhase());
    if (status == STATUS_MORE_PROCESSING_REQUIRED) {
        KeInsertQueueDpc(dpc, arg1, arg2);
        return;
    }
    // The service ends before the DPC counts as free: a pass that sees it free may take the same stream
    // for its next phase at once, and would find it still in service and skip it.
    engine->EndService(stream->GetSlotId());
    InterlockedExchange(busy, 0);
    StreamEnginePass::QueuePassWhileRunning(*engine);
}

void StreamEngine::ChainDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2)
{
    auto* engine = static_cast<StreamEngine*>(context);
    auto* module = static_cast<EffectModule*>(arg1);
    if (CallProcessAgain(module->Process())) {
        KeInsertQueueDpc(dpc, arg1, arg2);
        return;
    }
    InterlockedExchange(static_cast<volatile LONG*>(arg2), 0);
    StreamEnginePass::QueuePassWhileRunning(*engine);
}

NTSTATUS StreamEngine::RunPass()
{
    SpinLockGuard pass(&m_passLock);
    // Once the engine goes down (the flag is set under this lock) no pass touches its buffers again: a
    // stream stopped or a buffer change finished on another processor may still queue one.
    if (m_shutdown != 0) {
        return STATUS_SUCCESS;
    }
    for (;;) {
        if (ReadShared(m_bufferChanges) != 0 || ReadShared(m_suspend) != 0) {
            return STATUS_SUCCESS;
        }
        if (InterlockedExchange(&m_reconfigure, 0) != 0) {
            StreamEngineDevices::ReconfigureAnalog(*this);
            StreamEngineDevices::ReconfigureCapture(*this);
            StreamEngineDevices::ReconfigureDigital(*this);
            if (ReadShared(m_bufferChanges) != 0) {
                return STATUS_SUCCESS;
            }
        }
        if (ReadShared(m_chainRestart) == 1) {
            WriteShared(m_phase, 0u);
            m_phaseDone = 0;
            SpinLockGuard chain(&m_chainLock);
            for (ULONG c = 0; c < kChainCount; ++c) {
                m_chainCursors[c] = m_chainHeads[c];
            }
            WriteShared(m_chainRestart, 2u);
        }
        m_passRunning = 1;
        if (m_phaseDone != 0) {
            if (StreamEnginePass::AnyDpcBusy(*this)) {
                return STATUS_SUCCESS;
            }
            if (m_phase >= kPassPhaseCount) {
                StreamEnginePass::EndPass(*this);
                return STATUS_SUCCESS;
            }
            WriteShared(m_phase, m_phase + 1);
            m_phaseDone = 0;
            m_slotCursor = 0;
        }
        StreamEnginePass::RunPhase(*this);
        if (StreamEnginePass::AnyDpcBusy(*this)) {
            return STATUS_SUCCESS;   // the DPC that finishes queues the pass again
        }
    }
}

void StreamEngine::UpdateLowWaterMarks()
{
    ULONGLONG analog = 0;
    ULONGLONG digital = 0;
    ULONGLONG consumers[kTapCount] = {};
    {
        SpinLockGuard position(&m_positionLock);
        analog = m_analog.devicePosition;
        digital = m_digital.devicePosition;
        for (ULONG t = 0; t < kTapCount; ++t) {
            consumers[t] = m_taps[t].consumerPosition;
        }
    }
    ULONGLONG available = 0;
    {
        SpinLockGuard counter(&m_counterLock);
        available = m_capture.availablePosition;
    }
    StreamEnginePass::LowWaterAnalog(*this, analog);
    StreamEnginePass::LowWaterCapture(*this, available);
    StreamEnginePass::LowWaterDigital(*this, digital);
    if (m_enable3D != 0) {
        StreamEnginePass::LowWaterTaps(*this, consumers);
    }
}

void StreamEnginePass::RestartPass(StreamEngine& engine)
{
    SpinLockGuard pass(&engine.m_passLock);
    SpinLockGuard chain(&engine.m_chainLock);
    if (engine.m_phase >= kPassPhaseCount) {
        WriteShared(engine.m_phase, 0u);
    }
    for (ULONG c = 0; c < kChainCount; ++c) {
        if (engine.m_chainCursors[c] == nullptr) {
            engine.m_chainCursors[c] = engine.m_chainHeads[c];
        }
    }
    engine.m_kick = 1;
}

bool StreamEnginePass::AnyDpcBusy(const StreamEngine& engine)
{
    return ReadShared(engine.m_streamDpcBusy[0]) != 0 || ReadShared(engine.m_streamDpcBusy[1]) != 0 ||
           ReadShared(engine.m_chainDpcBusy) != 0;
}

void StreamEnginePass::QueuePassWhileRunning(StreamEngine& engine)
{
    SpinLockGuard pass(&engine.m_passLock);
    if (engine.m_passRunning != 0 && engine.m_shutdown == 0) {
        KeInsertQueueDpc(&engine.m_passDpc, nullptr, nullptr);
    }
}

void StreamEnginePass::EndPass(StreamEngine& engine)
{
    engine.m_passRunning = 0;
    if (ReadShared(engine.m_chainRestart) == 2) {
        WriteShared(engine.m_chainRestart, 0u);
        SpinLockGuard slot(&engine.m_slotLock);
        engine.StartDevices();
    }
    engine.m_phaseDone = 0;
}

void StreamEnginePass::KickStreams(StreamEngine& engine)
{
    {
        SpinLockGuard slot(&engine.m_slotLock);
        for (ULONG id = 0; id < kStreamSlotCount; ++id) {
            if (engine.m_slotInUse[id] != 0 && engine.m_slotStream[id] != nullptr && IsRunning(engine.m_slotState[id])) {
                engine.m_slotStream[id]->OnPassTick();
            }
        }
    }
    SpinLockGuard chain(&engine.m_chainLock);
    for (EffectModule* head : engine.m_chainHeads) {
        for (EffectModule* module = head; module != nullptr; module = module->Next) {
            module->OnChainRestart();
        }
    }
}

void StreamEnginePass::RunPhase(StreamEngine& engine)
{
    switch (engine.m_phase) {
    case 0:
        engine.UpdateDevicePositions();
        if (engine.m_kick != 0) {
            KickStreams(engine);
            engine.m_kick = 0;
        }
        engine.m_phaseDone = 1;
        break;
    case 1:
        engine.ConvertCapture();
        engine.m_phaseDone = 1;
        break;
    case 2:
        RunCaptureChain(engine);
        break;
    case 3:
        engine.ClearAnalogBehind();
        engine.ClearDigitalBehind();
        engine.m_phaseDone = 1;
        break;
    case 4:
    case 5:
    case 6:
    case 7:
        ServiceStreams(engine);
        break;
    case 8:
        StreamEngineDevices::CheckUnderrun(engine);
        engine.m_phaseDone = 1;
        break;
    case 9:
        RunRenderChains(engine);
        break;
    case 10:
        StreamEngineDevices::MixDownAnalog(engine);
        StreamEngineDevices::MixDownDigital(engine);
        engine.m_phaseDone = 1;
        break;
    case 11: {
        SpinLockGuard slot(&engine.m_slotLock);   // the drain words change under the slot lock
        if (engine.m_drainState == ULONG(DrainState::Pending) && engine.m_drainArmed == 0) {
            StreamEngineDevices::ArmDrain(engine);
            engine.m_drainArmed = 1;
        }
        engine.m_phaseDone = 1;
        break;
    }
    case 12:
        CompleteDrain(engine);
        engine.m_phaseDone = 1;
        break;
    default:
        engine.m_phaseDone = 1;
        break;
    }
}

// Phases 4 to 7: each stream DPC that is free takes the next running stream from the slot cursor on.
void StreamEnginePass::ServiceStreams(StreamEngine& engine)
{
    for (ULONG d = 0; d < kStreamDpcCount; ++d) {
        if (InterlockedExchange(&engine.m_streamDpcBusy[d], 1) != 0) {
            continue;
        }
        bool queued = false;
        {
            SpinLockGuard slot(&engine.m_slotLock);
            ULONG id = engine.m_slotCursor;
            for (; id < kStreamSlotCount && !queued; ++id) {
                IMiniportWavePciStreamPrivate* stream = engine.m_slotStream[id];
                if (engine.m_slotInUse[id] == 0 || stream == nullptr || !IsRunning(engine.m_slotState[id])) {
                    continue;
                }
                if (engine.BeginService(id)) {
                    KeInsertQueueDpc(&engine.m_streamDpc[d], stream,
                                     const_cast<LONG*>(&engine.m_streamDpcBusy[d]));
                    queued = true;
                }
            }
            engine.m_slotCursor = id;
        }
        if (!queued) {
            InterlockedExchange(&engine.m_streamDpcBusy[d], 0);
        }
    }
    if (engine.m_slotCursor >= kStreamSlotCount) {
        engine.m_slotCursor = 0;
        engine.m_phaseDone = 1;
    }
}

void StreamEnginePass::RunCaptureChain(StreamEngine& engine)
{
    if (ReadShared(engine.m_captureRunning) == 0) {
        engine.m_phaseDone = 1;
        return;
    }
    if (InterlockedExchange(&engine.m_chainDpcBusy, 1) != 0) {
        return;
    }
    engine.UpdateLowWaterMarks();
    bool finished = false;
    {
        SpinLockGuard chain(&engine.m_chainLock);
        EffectModule*& cursor = engine.m_chainCursors[ULONG(EngineChain::Capture)];
        if (cursor != nullptr) {
            KeInsertQueueDpc(&engine.m_chainDpc, cursor, const_cast<LONG*>(&engine.m_chainDpcBusy));
            cursor = cursor->Next;
        } else {
            InterlockedExchange(&engine.m_chainDpcBusy, 0);
            StreamEngineDevices::FillCaptureNoise(engine);
            engine.m_phaseDone = 1;
            finished = true;
        }
    }
    if (finished) {
        engine.UpdateLowWaterMarks();
    }
}

void StreamEnginePass::RunRenderChains(StreamEngine& engine)
{
    if (ReadShared(engine.m_analogRunning) == 0) {
        engine.m_phaseDone = 1;
        return;
    }
    if (InterlockedExchange(&engine.m_chainDpcBusy, 1) != 0) {
        return;
    }
    engine.UpdateLowWaterMarks();
    SpinLockGuard chain(&engine.m_chainLock);
    for (EngineChain which : { EngineChain::AnalogRender, EngineChain::DigitalRender }) {
        EffectModule*& cursor = engine.m_chainCursors[ULONG(which)];
        if (cursor != nullptr) {
            KeInsertQueueDpc(&engine.m_chainDpc, cursor, const_cast<LONG*>(&engine.m_chainDpcBusy));
            cursor = cursor->Next;
            return;
        }
    }
    InterlockedExchange(&engine.m_chainDpcBusy, 0);
    engine.m_phaseDone = 1;
}

// Phase 12: once the hardware has played past the fade tail (or at once while suspended), the device
// stops; when that was the last stream, the engine's run ends.
void StreamEnginePass::CompleteDrain(StreamEngine& engine)
{
    SpinLockGuard slot(&engine.m_slotLock);
    const bool suspended = ReadShared(engine.m_suspend) == kSuspended;
    const bool armed = engine.m_drainState == ULONG(DrainState::Pending) && engine.m_drainArmed != 0;
    if (!(armed || suspended)) {
        return;
    }
    ULONGLONG position = 0;
    {
        SpinLockGuard lock(&engine.m_positionLock);
        position = engine.m_analog.devicePosition;
    }
    if (!(position > engine.m_drainStop || suspended)) {
        return;
    }
    engine.m_drainState = ULONG(DrainState::Drained);
    engine.m_drainArmed = 0;
    engine.UpdateDeviceStates();
    if (ReadShared(engine.m_totalRunning) == 0 && engine.m_drainState == ULONG(DrainState::Drained)) {
        StreamEngineDevices::EndEngineRun(engine);
        engine.m_drainState = ULONG(DrainState::Idle);
    }
}

// Analog render: the slowest producer still ahead of the hardware bounds the mix-down.
void StreamEnginePass::LowWaterAnalog(StreamEngine& engine, ULONGLONG position)
{
    const ULONG bytes = SampleBytes(engine.m_analog.format);
    if (bytes == 0) {
        return;
    }
    const ULONGLONG device = position / bytes;
    NearestAhead ahead { .device = device, .bound = engine.m_analog.ringBytes / bytes };
    {
        SpinLockGuard slot(&engine.m_slotLock);
        const bool several = ReadShared(engine.m_analogRunning) > 1;
        for (ULONG id = 0; id < kCaptureSlot; ++id) {
            IMiniportWavePciStreamPrivate* stream = engine.m_slotStream[id];
            if (engine.m_slotInUse[id] == 0 || stream == nullptr || !IsRunning(engine.m_slotState[id]) ||
                stream->GetMode() != StreamMode::AnalogRender) {
                continue;
            }
            const ULONGLONG h = stream->GetEnginePosition();
            const bool counts = several ? h >= device + kMixLeadSamples : h >= device;
            if (counts && h - device <= ahead.bound) {     // a stream at the hardware counts too
                ahead.bound = h - device;
                ahead.best = h;
            }
        }
    }
    ForEachRanModulePosition(&engine.m_chainLock, engine.m_chainHeads, engine.m_chainCursors, BufferRole::RenderMix,
                             [&](ULONGLONG o) { ahead.Offer(o); });
    SpinLockGuard counter(&engine.m_counterLock);
    engine.m_analog.lowWater = ahead.best;
}

// Capture: the slowest consumer behind the capture hardware.
void StreamEnginePass::LowWaterCapture(StreamEngine& engine, ULONGLONG available)
{
    const ULONG bytes = SampleBytes(engine.m_capture.format);
    if (bytes == 0) {
        return;
    }
    const ULONGLONG written = available / bytes;
    ULONGLONG best = written;
    ULONGLONG lag = 0;
    ForEachRanModulePosition(&engine.m_chainLock, engine.m_chainHeads, engine.m_chainCursors, BufferRole::Capture,
                             [&](ULONGLONG p) {
                                 if (p < written && written - p >= lag) {
                                     lag = written - p;
                                     best = p;
                                 }
                             });
    SpinLockGuard counter(&engine.m_counterLock);
    engine.m_capture.lowWater = best;
}

void StreamEnginePass::LowWaterDigital(StreamEngine& engine, ULONGLONG position)
{
    const ULONG bytes = SampleBytes(engine.m_digital.format);
    if (bytes == 0) {
        return;
    }
    const ULONGLONG device = position / bytes;
    NearestAhead ahead { .device = device, .bound = engine.m_digital.ringBytes / bytes };
    ForEachRanModulePosition(&engine.m_chainLock, engine.m_chainHeads, engine.m_chainCursors, BufferRole::SecondRender,
                             [&](ULONGLONG o) { ahead.Offer(o); });
    SpinLockGuard counter(&engine.m_counterLock);
    engine.m_digital.lowWater = ahead.best;
}

// The taps: the slowest tap stream ahead of the tap's reader.
void StreamEnginePass::LowWaterTaps(StreamEngine& engine, const ULONGLONG (&consumers)[kTapCount])
{
    ULONGLONG base[kTapCount] = {};
    ULONGLONG bound[kTapCount] = {};
    ULONGLONG best[kTapCount] = {};
    for (ULONG t = 0; t < kTapCount; ++t) {
        base[t] = engine.TapModule(ULONG(DeviceKind::Tap1) + t) != nullptr ? consumers[t] : 0;
        bound[t] = engine.m_taps[t].bufferBytes / 4;
        best[t] = base[t];
    }
    {
        SpinLockGuard slot(&engine.m_slotLock);
        const bool several = ReadShared(engine.m_analogRunning) > 1;
        for (ULONG id = 0; id < kCaptureSlot; ++id) {
            IMiniportWavePciStreamPrivate* stream = engine.m_slotStream[id];
            if (engine.m_slotInUse[id] == 0 || stream == nullptr || !IsRunning(engine.m_slotState[id])) {
                continue;
            }
            const ULONG mode = ULONG(stream->GetMode());
            if (mode < ULONG(DeviceKind::Tap1) || mode > ULONG(DeviceKind::Tap4)) {
                continue;
            }
            const ULONG t = mode - ULONG(DeviceKind::Tap1);
            const ULONGLONG u = stream->GetEnginePosition();
            const ULONGLONG counted = several ? (u >= kMixLeadSamples ? u - kMixLeadSamples : 0) : u;
            if (base[t] <= counted && u - base[t] <= bound[t]) {
                bound[t] = u - base[t];
                best[t] = u;
            }
        }
    }
    SpinLockGuard counter(&engine.m_counterLock);
    for (ULONG t = 0; t < kTapCount; ++t) {
        engine.m_taps[t].lowWater = best[t];
    }
}

}  // namespace qhda
