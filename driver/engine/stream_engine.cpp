// The engine object: creation, start-up of its threads, DPCs and devices, and its teardown.
#include "engine/stream_engine.h"

#include <cstring>
#include <new>

#include "adapter/audio_adapter.h"
#include "adapter/driver_state.h"
#include "codec/codec_function_group.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "effects/effect_module.h"
#include "engine/chain_builder.h"
#include "engine/dma_channel.h"
#include "engine/external_audio_bridge.h"

namespace qhda {
namespace {

constexpr ULONG kFlags2FixedResolution = 0x4;       // the resolution follows the running streams
constexpr ULONG kFlags2Bridge = 0x8000;
constexpr ULONG kFlags2MonitorOffA = 0x800000;
constexpr ULONG kFlags2MonitorOffB = 0x1000000;
constexpr ULONG kFlags3LargeRenderBuffer = 0x10000;
constexpr ULONG kWideSamplesSupported = 0x80000;    // function group parameter 1
constexpr ULONG kRenderBufferBytes = 61'440;
constexpr ULONG kLargeRenderBufferBytes = 737'280;
constexpr ULONG kCaptureBufferBytes = 61'440;
constexpr ULONG kDigitalBufferBytes = 30'720;
constexpr ULONG kDeviceRate = 48'000;
constexpr LONGLONG kTimerDue = -50'000;             // 5 ms, relative
constexpr LONG kTimerPeriodMs = 5;
constexpr ULONG kCaptureLeadSamples = 64;
constexpr ULONG kClearMargin = 256;                 // bytes short of a whole buffer the clear stops at

struct TapShape {
    ULONG rate;
    ULONG bytes;
};
constexpr TapShape kTapShapes[kTapCount] = {
    { .rate = 22'050, .bytes = 21'120 },
    { .rate = 44'100, .bytes = 42'240 },
    { .rate = 22'050, .bytes = 21'120 },
    { .rate = 44'100, .bytes = 42'240 },
};

PVOID AlignUp16(PVOID block) { return reinterpret_cast<PVOID>((ULONG_PTR(block) + 15) & ~ULONG_PTR(15)); }

}  // namespace

PVOID AllocateEngineMemory(SIZE_T bytes)
{
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, bytes, kTagEngine);
    if (block != nullptr) {
        std::memset(block, 0, bytes);
    }
    return block;
}

void FreeEngineMemory(PVOID block)
{
    if (block != nullptr) {
        ExFreePoolWithTag(block, kTagEngine);
    }
}

NTSTATUS CreateStreamEngine(StreamEngine** engine)
{
    PVOID block = AllocateEngineMemory(sizeof(StreamEngine));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *engine = ::new (block) StreamEngine();
    return STATUS_SUCCESS;
}

StreamEngine::StreamEngine()
{
    m_monitorRing = {};
    KeInitializeMutex(&m_requestMutex, 0);
}

NTSTATUS StreamEngine::ReadSettings(SettingsSnapshot* settings) const
{
    *settings = {};
    return m_adapter != nullptr ? m_adapter->GetSettings(settings) : STATUS_UNSUCCESSFUL;
}

void StreamEngine::StartThread(EngineThread* thread, PKSTART_ROUTINE routine)
{
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, this))) {
        return;
    }
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr))) {
        // Nothing could wait for the thread later, so it is told to end and waited for here: it must not
        // outlive the engine it reads.
        InterlockedExchange(&thread->exit, 1);
        (void)KeSetEvent(&thread->wake, IO_NO_INCREMENT, FALSE);
        (void)KeWaitForSingleObject(&thread->exited, Executive, KernelMode, FALSE, nullptr);
        ZwClose(handle);
        return;
    }
    thread->thread = static_cast<PKTHREAD>(object);
    ZwClose(handle);
}

void StreamEngine::StopThread(EngineThread* thread)
{
    if (thread->thread == nullptr) {
        return;
    }
    InterlockedExchange(&thread->exit, 1);
    (void)KeSetEvent(&thread->wake, IO_NO_INCREMENT, FALSE);
    (void)KeWaitForSingleObject(&thread->exited, Executive, KernelMode, FALSE, nullptr);
    (void)KeWaitForSingleObject(thread->thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread->thread);
    thread->thread = nullptr;
}

void StreamEngine::RequestTimerResolution(LONG fine)
{
    InterlockedExchange(&m_resolution.requested, fine);
    (void)KeSetEvent(&m_resolution.wake, IO_NO_INCREMENT, FALSE);
}

NTSTATUS StreamEngine::AllocateRing(ULONG ringBytes, float** ring, PVOID* allocation)
{
    *allocation = AllocateEngineMemory(SIZE_T(ringBytes) + 16);
    if (*allocation == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *ring = static_cast<float*>(AlignUp16(*allocation));
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::CreateChannel(DmaChannel** channel, DmaChannelFormat* format, DmaBufferInfo* buffer)
{
    NTSTATUS status = CreateDmaChannel(channel);
    if (!NT_SUCCESS(status)) {
        *channel = nullptr;
        return status;
    }
    status = (*channel)->Init(format, m_adapter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return (*channel)->GetBufferInfo(buffer);
}

NTSTATUS StreamEngine::InitAnalogRender(BOOLEAN wide)
{
    SettingsSnapshot settings {};
    (void)ReadSettings(&settings);
    m_analog.format = {
        .Stream = { .SampleRate = kDeviceRate,
                    .ValidBitsPerSample = USHORT(wide ? 24 : 16),
                    .ContainerSize = USHORT(wide ? 32 : 16),
                    .NumberOfChannels = USHORT(m_monitorEnabled ? 2 : 6) },
        .Direction = 0,
        .PinRow = 0,
        .BufferBytes = (settings.Flags3 & kFlags3LargeRenderBuffer) ? kLargeRenderBufferBytes : kRenderBufferBytes,
        .Callback = &StreamEngine::AnalogBufferChanged,
        .CallbackContext = this,
    };
    NTSTATUS status = CreateChannel(&m_analog.channel, &m_analog.format, &m_analog.buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG container = m_analog.format.Stream.ContainerSize;
    m_analog.ringBytes = (32 / container) * m_analog.buffer.Bytes;
    status = AllocateRing(m_analog.ringBytes, &m_analog.ring, &m_analog.ringAllocation);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_analog.state = 0;
    m_analog.starved = 0;
    m_analog.devicePosition = m_analog.buffer.Bytes;
    m_analog.hardwareOffset = 0;
    m_analog.clearLimit = m_analog.devicePosition + m_analog.buffer.Bytes - kClearMargin;
    m_analog.writePosition = m_analog.devicePosition / (container / 8);
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::InitCapture(BOOLEAN wide)
{
    m_capture.format = {
        .Stream = { .SampleRate = kDeviceRate,
                    .ValidBitsPerSample = USHORT(wide ? 24 : 16),
                    .ContainerSize = USHORT(wide ? 32 : 16),
                    .NumberOfChannels = 2 },
        .Direction = 1,
        .PinRow = 0,
        .BufferBytes = kCaptureBufferBytes,
        .Callback = &StreamEngine::CaptureBufferChanged,
        .CallbackContext = this,
    };
    NTSTATUS status = CreateChannel(&m_capture.channel, &m_capture.format, &m_capture.buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_capture.ringBytes = (32 / ULONG(m_capture.format.Stream.ContainerSize)) * m_capture.buffer.Bytes;
    status = AllocateRing(m_capture.ringBytes, &m_capture.ring, &m_capture.ringAllocation);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_capture.state = 0;
    m_capture.hold = 0;
    m_capture.devicePosition = m_capture.buffer.Bytes;
    m_capture.hardwareOffset = 0;
    m_capture.previousOffset = 0;
    m_capture.offsetFrom = 0;
    m_capture.restartStop = 0;
    ResetCapturePositions();
    return STATUS_SUCCESS;
}

// Capture data is taken 64 samples behind the hardware, so a fresh start begins that far ahead.
void StreamEngine::ResetCapturePositions()
{
    const ULONG sampleBytes = m_capture.format.Stream.ContainerSize / 8;
    if (sampleBytes == 0) {
        return;
    }
    m_capture.availablePosition = m_capture.devicePosition + ULONGLONG(sampleBytes) * kCaptureLeadSamples;
    m_capture.convertedPosition = m_capture.devicePosition / sampleBytes + kCaptureLeadSamples;
}

NTSTATUS StreamEngine::InitDigitalRender()
{
    m_digital.format = {
        .Stream = { .SampleRate = kDeviceRate, .ValidBitsPerSample = 16, .ContainerSize = 16, .NumberOfChannels = 2 },
        .Direction = 0,
        .PinRow = 2,
        .BufferBytes = kDigitalBufferBytes,
        .Callback = &StreamEngine::DigitalBufferChanged,
        .CallbackContext = this,
    };
    NTSTATUS status = CreateChannel(&m_digital.channel, &m_digital.format, &m_digital.buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_digital.ringBytes = 2 * m_digital.buffer.Bytes;
    status = AllocateRing(m_digital.ringBytes, &m_digital.ring, &m_digital.ringAllocation);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_digital.state = 0;
    m_digital.devicePosition = m_digital.buffer.Bytes;
    m_digital.convertedPosition = m_digital.devicePosition / 2;
    m_digital.clearLimit = m_digital.devicePosition + m_digital.buffer.Bytes - kClearMargin;
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::InitTaps()
{
    for (ULONG index = 0; index < kTapCount; ++index) {
        TapRecord& tap = m_taps[index];
        tap.format = { .SampleRate = kTapShapes[index].rate, .ValidBitsPerSample = 32, .ContainerSize = 32,
                       .NumberOfChannels = 2 };
        tap.bindFormat = { .Stream = tap.format };
        tap.bufferBytes = kTapShapes[index].bytes;
        tap.lowWater = 0;
        tap.consumerPosition = 0;
        if (!NT_SUCCESS(AllocateRing(tap.bufferBytes, &tap.buffer, &tap.allocation))) {
            tap.buffer = nullptr;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::Init(ULONG, AudioAdapter* adapter)
{
    PAGED_CODE();
    m_adapter = adapter;
    PrivateSettingsRecord privateSettings {};
    const BOOLEAN privateRead = adapter != nullptr && NT_SUCCESS(adapter->GetPrivateSettings(&privateSettings));

    m_capture.noiseResync = 1;
    m_pathMode = 1;
    m_chainHeads[0] = m_chainHeads[1] = m_chainHeads[2] = nullptr;
    for (ULONG id = 0; id < kStreamSlotCount; ++id) {
        m_slotStream[id] = nullptr;
        m_slotState[id] = 0;
        m_slotInUse[id] = 0;
        m_slotServicePending[id] = 0;
        m_slotStopRequest[id] = 0;
        KeInitializeEvent(&m_slotStopEvent[id], NotificationEvent, FALSE);
    }
    KeInitializeTimerEx(&m_timer, NotificationTimer);
    for (EngineThread* thread : { &m_resolution, &m_bridgeThread, &m_monitorThread }) {
        KeInitializeEvent(&thread->wake, SynchronizationEvent, FALSE);
        KeInitializeEvent(&thread->exited, NotificationEvent, FALSE);
    }
    m_objectsReady = 1;

    StartThread(&m_resolution, &StreamEngine::TimerResolutionThread);

    SettingsSnapshot settings {};
    (void)ReadSettings(&settings);
    m_bridgeEnabled = 0;
    if (settings.Flags2 & kFlags2Bridge) {
        DriverState* driver = adapter != nullptr ? adapter->Driver() : nullptr;
        if (m_bridge == nullptr) {
            auto create = driver != nullptr && driver->createBridge != nullptr ? driver->createBridge : &CreateExternalAudioBridge;
            if (!NT_SUCCESS(create(&m_bridge))) {
                m_bridge = nullptr;
            }
        }
        if (m_bridge != nullptr && driver != nullptr) {
            m_bridge->SetCaptureRestartFlag(&driver->bridgeCaptureRestart);
        }
        m_bridgeEnabled = m_bridge != nullptr ? 1 : 0;
    }
    if (m_bridgeEnabled) {
        StartThread(&m_bridgeThread, &StreamEngine::BridgeThread);
        if (m_bridgeThread.thread != nullptr) {
            m_bridgeCapture = AllocateEngineMemory(kBridgeCaptureBufferBytes);
            (void)m_bridge->Reset();
        }
    }

    m_monitorEnabled = !((settings.Flags2 & kFlags2MonitorOffA) && (settings.Flags2 & kFlags2MonitorOffB)) ? 1 : 0;
    m_loopbackOptions = settings.LoopbackOptions;
    if (settings.LoopbackOptions == 1) {
        m_monitorEnabled = 0;
    }
    const CodecFunctionGroup* group = adapter != nullptr ? adapter->FunctionGroup() : nullptr;
    const LONG kind = group != nullptr ? group->ModelKind() : -1;
    if (kind == 3 || kind == 4 || kind == 5) {
        m_monitorNodes[0] = 20;
        m_monitorNodes[1] = 21;
    } else {
        m_monitorEnabled = 0;
        m_monitorNodes[0] = m_monitorNodes[1] = 0;
    }
    if (m_monitorEnabled != 0) {
        StartThread(&m_monitorThread, &StreamEngine::MonitorThread);
    }

    m_timerPeriod = kTimerPeriodMs;
    m_timerDue.QuadPart = kTimerDue;
    m_copyProtect = 0;
    m_digitalOutputDisable = 0;
    KeInitializeDpc(&m_passDpc, &StreamEngine::PassDpc, this);
    KeInitializeDpc(&m_timerDpc, &StreamEngine::TimerDpc, this);
    KeInitializeDpc(&m_chainDpc, &StreamEngine::ChainDpc, this);
    KeInitializeDpc(&m_streamDpc[0], &StreamEngine::StreamDpc, this);
    KeInitializeDpc(&m_streamDpc[1], &StreamEngine::StreamDpc, this);
    m_streamDpcBusy[0] = 0;
    m_streamDpcBusy[1] = 0;

    const BOOLEAN wide = group != nullptr && (group->GetParameter(1) & kWideSamplesSupported) != 0;
    NTSTATUS status = InitAnalogRender(wide);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (m_bridge != nullptr) {
        // The bridge converts the analog mix: its rate and channel count, counted in frames.
        m_bridge->SetRenderRate(m_analog.format.Stream.SampleRate, m_analog.format.Stream.NumberOfChannels);
    }

    m_analog.maxLatencyMs = 100;
    m_analog.startDelayMs = 0;
    m_analog.maxReadAheadMs = 10;
    m_analog.maxKmixerReadAheadMs = 50;
    m_maxAc3LatencyMs = 50;
    m_enable3D = 0;
    if (privateRead) {
        if (privateSettings.MaxLatencyInMS != 0) {
            m_analog.maxLatencyMs = privateSettings.MaxLatencyInMS;
        }
        m_analog.startDelayMs = privateSettings.StartDelayInMS;
        m_analog.maxReadAheadMs = privateSettings.MaxReadAheadInMS;
        m_analog.maxKmixerReadAheadMs = privateSettings.MaxKmixerReadAheadInMS;
        m_maxAc3LatencyMs = privateSettings.MaxAc3LatencyInMS;
        m_enable3D = privateSettings.Enable3D;
    }
    const ULONG perMs = m_analog.format.Stream.SampleRate / 1000;
    const ULONG channels = m_analog.format.Stream.NumberOfChannels;
    m_analog.latencyBytes = perMs * (m_analog.format.Stream.ContainerSize / 8u) * channels * m_analog.maxLatencyMs;
    m_analog.latencySamples = perMs * channels * m_analog.maxLatencyMs;
    m_ac3LatencyBytes = m_maxAc3LatencyMs * 192;
    m_ac3LatencyHalf = m_ac3LatencyBytes / 2;
    m_drainStop = m_analog.devicePosition;

    status = InitCapture(wide);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = InitDigitalRender();
    if (!NT_SUCCESS(status)) {
        return status;
    }

    m_enableA = 1;
    m_enableB = 1;
    m_exclusive = 0;
    m_renderFormatTag = 0;
    m_drainState = 0;
    m_drainArmed = 0;

    if (m_enable3D != 0) {
        status = InitTaps();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }

    ChainBuilder::Build(this);
    ClearAnalogBehind();
    ConvertCapture();
    ClearDigitalBehind();

    if (!(settings.Flags2 & kFlags2FixedResolution)) {
        RequestTimerResolution(1);
    }
    (void)InitGainStages();
    return STATUS_SUCCESS;
}

void StreamEngine::Destroy(ULONG flags)
{
    PAGED_CODE();
    if (m_objectsReady) {
        UNICODE_STRING name {};
        RtlInitUnicodeString(&name, u"KeFlushQueuedDpcs");
        auto flush = reinterpret_cast<void (*)()>(MmGetSystemRoutineAddress(&name));

        KIRQL old = 0;
        KeAcquireSpinLock(&m_passLock, &old);
        m_shutdown = 1;
        InterlockedExchange(&m_running, 0);
        KeReleaseSpinLock(&m_passLock, old);
        (void)KeCancelTimer(&m_timer);

        InterlockedExchange(&m_resolution.requested, 0);
        StopThread(&m_resolution);
        InterlockedExchange(&m_bridgeThread.requested, 0);
        StopThread(&m_bridgeThread);
        m_bridgeEnabled = 0;
        m_monitorStateRequest = 0;
        StopThread(&m_monitorThread);

        for (ULONG id = 0; id < kStreamSlotCount; ++id) {
            if (m_slotInUse[id]) {
                (void)SetSlotState(id, 0);
                (void)FreeSlot(id);
            }
        }

        // The monitor's thread may have armed the timer again on its way out (a monitor state it applied as
        // the engine went down): nothing is left to start it now.
        (void)KeCancelTimer(&m_timer);
        if (flush != nullptr) {
            flush();
        }
        for (KDPC* dpc : { &m_passDpc, &m_timerDpc, &m_chainDpc, &m_streamDpc[0], &m_streamDpc[1] }) {
            (void)KeRemoveQueueDpc(dpc);
        }
    }

    // The bridge goes only now: no timer, thread or DPC that could reach it is left.
    if (ExternalAudioBridge* bridge = m_bridge) {
        m_bridge = nullptr;
        bridge->Close();
        bridge->Destroy(1);
    }
    FreeEngineMemory(m_bridgeCapture);
    m_bridgeCapture = nullptr;

    ReleaseMonitorPath();

    {
        KIRQL old = 0;
        KeAcquireSpinLock(&m_chainLock, &old);
        EffectModule* doomed[3] = { m_chainHeads[0], m_chainHeads[1], m_chainHeads[2] };
        m_chainHeads[0] = m_chainHeads[1] = m_chainHeads[2] = nullptr;
        m_chainCursors[0] = m_chainCursors[1] = m_chainCursors[2] = nullptr;
        KeReleaseSpinLock(&m_chainLock, old);
        for (EffectModule* module : doomed) {
            while (module != nullptr) {
                EffectModule* next = module->Next;
                for (EffectModule*& slot : m_modules) {
                    if (slot == module) {
                        slot = nullptr;
                    }
                }
                module->Destroy(kDestroyFree);
                module = next;
            }
        }
    }

    for (DmaChannel** channel : { &m_analog.channel, &m_capture.channel, &m_digital.channel }) {
        if (*channel != nullptr) {
            (*channel)->Destroy(1);
            *channel = nullptr;
        }
    }
    for (PVOID* ring : { &m_analog.ringAllocation, &m_capture.ringAllocation, &m_digital.ringAllocation }) {
        FreeEngineMemory(*ring);
        *ring = nullptr;
    }
    m_analog.ring = m_capture.ring = m_digital.ring = nullptr;
    for (TapRecord& tap : m_taps) {
        FreeEngineMemory(tap.allocation);
        tap.allocation = nullptr;
        tap.buffer = nullptr;
    }
    SampleRing::Free(&m_monitorRing);

    if (flags & 1) {
        this->~StreamEngine();
        FreeEngineMemory(this);
    }
}

ULONG SampleRing::Allocate(SampleRing* ring, ULONG count)
{
    if (ring->Allocation != nullptr) {
        return 0;
    }
    const SIZE_T bytes = (SIZE_T(count) + 17) * sizeof(ULONG);
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, bytes, PoolTag("QTRA"));
    if (block == nullptr) {
        ring->Allocation = nullptr;
        return 0;
    }
    std::memset(block, 0, bytes);
    ring->Allocation = block;
    ring->Start = static_cast<ULONG*>(AlignUp16(block));
    ring->Read = ring->Start;
    ring->Write = ring->Start;
    ring->End = ring->Start + count + 1;
    ring->Word = 0;
    return 1;
}

void SampleRing::Free(SampleRing* ring)
{
    if (ring->Allocation != nullptr) {
        ExFreePoolWithTag(ring->Allocation, PoolTag("QTRA"));
    }
    *ring = {};
}

}  // namespace qhda
