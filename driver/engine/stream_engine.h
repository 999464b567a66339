#pragma once
// The adapter's software data path: 50 stream slots, three DMA devices with their float rings, the effect
// chains, the DPCs, the periodic timer and the engine's threads. One per adapter, created at the end of
// the adapter's start-up and destroyed by its teardown.
//
// IRQL: Init, Destroy, FreeSlot, SetPowerState and the thread routines run at PASSIVE_LEVEL; the position
// queries, HandleEvent, ApplyOutputRouting and the slot-service protocol may run at DISPATCH_LEVEL.
// Lock order, outermost first: mode, monitor, pass, slot, chain, the device buffer locks (analog render
// ring, capture ring, digital render buffer), routing, gain, position, counter; a stream or effect takes
// the device buffer lock it was handed, innermost.
#include "base/ntstatus.h"
#include "base/types.h"
#include "kernel/wdm.h"
#include "effects/engine_services.h"
#include "effects/kernel_effect_host.h"
#include "engine/engine_types.h"
#include "engine/stream_engine_pass_shared.h"

class EffectModule;
class SrcModule;
class VolumeAdjust;

namespace qhda {

class AudioAdapter;
class DmaChannel;
class ExternalAudioBridge;
class IMiniportWavePciStreamPrivate;
struct SettingsSnapshot;

// The operation table of the engine, in its slot order; Destroy(flags) is slot 0.
class StreamEngineOperations {
public:
    // Bit 0 of flags also frees the object.
    virtual void Destroy(ULONG flags) = 0;
    virtual NTSTATUS Init(ULONG reserved, AudioAdapter* adapter) = 0;
    virtual NTSTATUS AllocateSlot(StreamSlotType type, PULONG id) = 0;
    virtual NTSTATUS AttachStream(IMiniportWavePciStreamPrivate* stream, ULONG id) = 0;
    virtual NTSTATUS FreeSlot(ULONG id) = 0;
    virtual NTSTATUS RunPass() = 0;
    virtual NTSTATUS SetSlotState(ULONG id, LONG state) = 0;
    virtual NTSTATUS GetPositionBytes(ULONG kind, ULONGLONG* out) = 0;
    virtual NTSTATUS GetPositionFrames(ULONG kind, ULONGLONG* out) = 0;
    virtual NTSTATUS GetDeviceBytes(ULONG kind, ULONGLONG* out) = 0;
    virtual NTSTATUS GetDeviceFrames(ULONG kind, ULONGLONG* out) = 0;
    virtual NTSTATUS GetCounter(ULONG kind, ULONGLONG* out) = 0;
    virtual NTSTATUS GetBufferBytes(ULONG kind, ULONGLONG* out) = 0;
    virtual NTSTATUS ApplyOutputRouting() = 0;
    virtual NTSTATUS SetStreamModeFlags(const StreamRights* rights) = 0;
    virtual NTSTATUS RescanStreamModeFlags() = 0;
    virtual ULONG GetPassPhase() = 0;
    // The control entry: the meaning of value, value2 and buffer depends on the code; 0 and null where a
    // code does not use them.
    virtual NTSTATUS HandleRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer) = 0;
    virtual NTSTATUS HandleEvent(ULONG event, ULONG a, ULONG b, PVOID data) = 0;
    virtual NTSTATUS MarkReconfigure() = 0;
    virtual NTSTATUS SetPowerState(ULONG state) = 0;
    virtual void UpdateDevicePositions() = 0;
    virtual bool IsDuplexActive() = 0;
    virtual ULONG GetStatusWord() = 0;
    virtual ULONG GetDirectionWord(ULONG flag) = 0;
    // The input monitor path's slots (not the external audio bridge's): WakeBridge asks the monitor's
    // thread to apply the adapter's monitor switches; the gains are those of stages A, B and C.
    virtual NTSTATUS WakeBridge() = 0;
    virtual NTSTATUS SetBridgeGainB(ULONG channel, LONG gain) = 0;
    virtual NTSTATUS SetBridgeGainA(ULONG channel, LONG gain) = 0;
    virtual NTSTATUS SetBridgeGainC(ULONG channel, LONG gain) = 0;
    virtual NTSTATUS GetStatusRecord(EngineStatus* out) = 0;
    virtual NTSTATUS GetOption(PULONG out) = 0;
    virtual NTSTATUS SetOption(ULONG value) = 0;
    virtual NTSTATUS SetOption2(ULONG value) = 0;
    virtual LONG IsCaptureActive() = 0;
    virtual LONG IsRenderActive() = 0;
    virtual LONG IsSecondRenderActive() = 0;

protected:
    ~StreamEngineOperations() = default;
};

// The analog render device: pin row 0 of the render endpoint, fed by the mix of slots 0 to 47.
struct AnalogRenderDevice {
    DmaChannel* channel;
    volatile LONG state;            // 0 stopped, 1 running, 2 paused (starved)
    ULONG starved;
    float* ring;                    // 16-byte aligned inside ringAllocation
    PVOID ringAllocation;
    ULONG ringBytes;                // (32 / container bits) x DMA buffer bytes
    ULONGLONG lowWater;             // samples
    ULONGLONG devicePosition;       // bytes, counted from one buffer size
    ULONG hardwareOffset;           // bytes: where the hardware's position 0 lies in the buffer
    ULONGLONG clearLimit;           // bytes
    ULONGLONG writePosition;        // samples
    ULONG mixClaimed;               // 1 while the mix goes to the bridge or is held silent for it
    DmaBufferInfo buffer;
    DmaChannelFormat format;
    ULONG startDelayMs;
    ULONG maxReadAheadMs;
    ULONG maxKmixerReadAheadMs;
    ULONG maxLatencyMs;
    ULONG latencyBytes;
    ULONG latencySamples;
};

struct CaptureDevice {
    DmaChannel* channel;
    volatile LONG state;            // 0 stopped, 1 running
    ULONG hold;
    float* ring;
    PVOID ringAllocation;
    ULONG ringBytes;
    ULONGLONG lowWater;             // samples
    ULONGLONG devicePosition;       // bytes
    ULONG hardwareOffset;           // bytes: where the hardware's position 0 lies in the buffer
    ULONG previousOffset;           // the offset for the data before offsetFrom
    ULONGLONG offsetFrom;           // bytes: the device position the offset holds from
    LONGLONG restartStop;           // system time the channel stopped for a restart under a stream
    ULONGLONG availablePosition;    // bytes the conversion may read up to
    ULONGLONG convertedPosition;    // samples
    ULONGLONG noisePosition;
    ULONG noiseResync;
    DmaBufferInfo buffer;
    DmaChannelFormat format;
};

// The digital (S/PDIF) render device: pin row 2 of the render endpoint.
struct DigitalRenderDevice {
    DmaChannel* channel;
    volatile LONG state;
    DmaBufferInfo buffer;
    float* ring;
    PVOID ringAllocation;
    ULONG ringBytes;
    ULONGLONG lowWater;             // samples
    ULONGLONG devicePosition;       // bytes
    ULONGLONG clearLimit;           // bytes
    ULONGLONG convertedPosition;    // samples
    DmaChannelFormat format;
};

// One tap buffer (only with the Enable3D setting).
struct TapRecord {
    ULONGLONG lowWater;             // samples
    HDAUDIO_STREAM_FORMAT format;
    DmaChannelFormat bindFormat;    // the stream side of AttachStream: the tap format with no buffer
    float* buffer;
    PVOID allocation;
    ULONG bufferBytes;
    ULONGLONG consumerPosition;     // samples: where the tap's module reads
};

// A system thread driven by a requested state that the thread applies.
struct EngineThread {
    KEVENT wake;
    KEVENT exited;
    PKTHREAD thread;
    volatile LONG exit;
    volatile LONG requested;
    volatile LONG applied;
};

// The engine serves its effects (EngineServices) over its own position queries; a BufferRole is the
// DeviceKind of the same number.
class StreamEngine : public StreamEngineOperations, public EngineServices {
public:
    StreamEngine();
    virtual ~StreamEngine() = default;
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    void Destroy(ULONG flags) override;
    NTSTATUS Init(ULONG reserved, AudioAdapter* adapter) override;
    NTSTATUS AllocateSlot(StreamSlotType type, PULONG id) override;
    NTSTATUS AttachStream(IMiniportWavePciStreamPrivate* stream, ULONG id) override;
    NTSTATUS FreeSlot(ULONG id) override;
    NTSTATUS RunPass() override;
    NTSTATUS SetSlotState(ULONG id, LONG state) override;
    NTSTATUS GetPositionBytes(ULONG kind, ULONGLONG* out) override;
    NTSTATUS GetPositionFrames(ULONG kind, ULONGLONG* out) override;
    NTSTATUS GetDeviceBytes(ULONG kind, ULONGLONG* out) override;
    NTSTATUS GetDeviceFrames(ULONG kind, ULONGLONG* out) override;
    NTSTATUS GetCounter(ULONG kind, ULONGLONG* out) override;
    NTSTATUS GetBufferBytes(ULONG kind, ULONGLONG* out) override;
    NTSTATUS ApplyOutputRouting() override;
    NTSTATUS SetStreamModeFlags(const StreamRights* rights) override;
    NTSTATUS RescanStreamModeFlags() override;
    ULONG GetPassPhase() override;
    NTSTATUS HandleRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer) override;
    NTSTATUS HandleEvent(ULONG event, ULONG a, ULONG b, PVOID data) override;
    NTSTATUS MarkReconfigure() override;
    NTSTATUS SetPowerState(ULONG state) override;
    void UpdateDevicePositions() override;
    bool IsDuplexActive() override;
    ULONG GetStatusWord() override;
    ULONG GetDirectionWord(ULONG flag) override;
    NTSTATUS WakeBridge() override;
    NTSTATUS SetBridgeGainB(ULONG channel, LONG gain) override;
    NTSTATUS SetBridgeGainA(ULONG channel, LONG gain) override;
    NTSTATUS SetBridgeGainC(ULONG channel, LONG gain) override;
    NTSTATUS GetStatusRecord(EngineStatus* out) override;
    NTSTATUS GetOption(PULONG out) override;
    NTSTATUS SetOption(ULONG value) override;
    NTSTATUS SetOption2(ULONG value) override;
    LONG IsCaptureActive() override;
    LONG IsRenderActive() override;
    LONG IsSecondRenderActive() override;

    // EngineServices, for the effects (UpdateDevicePositions and IsDuplexActive serve both tables).
    NTSTATUS GetDeviceFrames(BufferRole kind, ULONGLONG* position) override;
    NTSTATUS GetCounter(BufferRole kind, ULONGLONG* counter) override;
    NTSTATUS GetPositionFrames(BufferRole kind, ULONGLONG* position) override;

    // The slot-service protocol that the pass and the per-stream DPCs follow (DISPATCH_LEVEL).
    // BeginService marks the slot's service pending; FALSE when the slot is stopping and must not be
    // served. EndService ends it and, when a stop was requested meanwhile, signals the stop event.
    // RequestStop is FreeSlot's side: after it no service begins, and the stop event is signalled once
    // none runs.
    BOOLEAN BeginService(ULONG id);
    void EndService(ULONG id);
    void RequestStop(ULONG id);

    // Device conversion and control, run by the pass, Init, FreeSlot and SetSlotState.
    void ClearAnalogBehind();
    void ClearDigitalBehind();
    void ConvertCapture();
    void CaptureFromBridge(float* out, ULONG count, ULONG rate);   // DISPATCH_LEVEL, bridge active
    void StartDevices();
    void UpdateDeviceStates();
    void EnableRateConverter();
    void DisableRateConverter();
    void UpdateLowWaterMarks();
    static void AnalogBufferChanged(PVOID context, NTSTATUS status, ULONG reserved);
    static void CaptureBufferChanged(PVOID context, NTSTATUS status, ULONG reserved);
    static void DigitalBufferChanged(PVOID context, NTSTATUS status, ULONG reserved);

    // The DPC routines; each context is the engine.
    static void PassDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
    static void TimerDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
    static void ChainDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
    static void StreamDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);

    // The input monitor path (stream_engine_monitor*.cpp). Inputs are numbered 0 (A, the line-in, on
    // converter 21) and 1 (B, the microphone, on converter 20).
    NTSTATUS InitGainStages();
    NTSTATUS ProgramMonitorConverters();
    void ReleaseMonitorPath();
    BOOLEAN IsMonitorActive() const;
    // The real-time thread's work: the enable words applied, the inputs moved off the capture's
    // converter (flag 0) or restarted around it (flag 1), the render device restarted under the inputs.
    NTSTATUS ApplyMonitorState();
    NTSTATUS SelectMonitorConverters(ULONG flag);
    NTSTATUS RestartRenderForMonitor();
    // The timer DPC's step: with no render stream the inputs go straight into the analog DMA buffer.
    NTSTATUS MonitorTick();
    // The analog mix-down's step for one piece of `samples` render samples from ring index `index`, with
    // `left` render samples still to mix in this pass (the piece's own included): TRUE when the monitor's
    // samples were added (or the monitor has none to add), FALSE when the piece must wait for them.
    BOOLEAN MixMonitorInto(ULONG index, ULONG samples, ULONG left);
    // What the inputs recorded since the last pull, scaled and mixed, into the monitor's sample ring;
    // after a re-sync it starts `wanted` capture samples back.
    NTSTATUS PullMonitorInput(ULONG wanted);
    // Power: playback through the analog channel while the monitor is active (the playback-mute window
    // opened on resume), and the monitor channels of the active inputs.
    void ResumeMonitorPlayback();
    void SuspendMonitorPlayback();
    void StartMonitorChannels();
    void StopMonitorChannels();
    // The buffer-change and capture-stop notices for the real-time thread.
    void NoteMonitorReallocation();
    void NoteMonitorRestart();
    static VOID MonitorThread(PVOID context);

    // Threads (PASSIVE_LEVEL), each with the engine as context.
    static VOID TimerResolutionThread(PVOID context);
    static VOID BridgeThread(PVOID context);
    void RequestBridgeOpen();
    void ReleaseBridgeHold();

    // Read-only views for the rest of the driver and its tests.
    AudioAdapter* Adapter() const { return m_adapter; }
    const AnalogRenderDevice& Analog() const { return m_analog; }
    const CaptureDevice& CaptureDev() const { return m_capture; }
    const DigitalRenderDevice& Digital() const { return m_digital; }
    const TapRecord& Tap(ULONG index) const { return m_taps[index]; }
    ExternalAudioBridge* Bridge() const { return m_bridge; }
    ULONG BridgeEnabled() const { return m_bridgeEnabled; }
    ULONG MonitorEnabled() const { return m_monitorEnabled; }
    ULONG MonitorNode(ULONG index) const { return m_monitorNodes[index]; }
    // Gain stage 0 (A), 1 (B) or 2 (C); null before InitGainStages made it.
    const VolumeAdjust* GainStage(ULONG stage) const { return stage < kGainStageCount ? m_gainStages[stage] : nullptr; }
    ULONG MonitorStateRequested() const
    {
        return ULONG(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_monitorStateRequest), 0, 0));
    }
    ULONG MonitorInputActive(ULONG input) const { return input < 2 ? ULONG(ReadShared(m_monitorInputActive[input])) : 0; }
    DmaChannel* MonitorChannel(ULONG input) const { return input < 2 ? m_monitorChannel[input] : nullptr; }
    ULONG MonitorInitialised() const { return m_monitorInitialised; }
    const SrcModule* MonitorConverter() const { return m_monitorConverter; }
    const EngineThread& MonitorThreadState() const { return m_monitorThread; }
    ULONG PathMode() const { return m_pathMode; }
    ULONG Enable3D() const { return m_enable3D; }
    LONG BankCount(ULONG bank) const { return bank == 0 ? m_bank0Count : m_bank1Count; }
    BOOLEAN SlotInUse(ULONG id) const { return id < kStreamSlotCount && m_slotInUse[id] != 0; }
    ULONG SlotState(ULONG id) const { return id < kStreamSlotCount ? m_slotState[id] : 0; }
    const EngineThread& ResolutionThread() const { return m_resolution; }
    const EngineThread& BridgeThreadState() const { return m_bridgeThread; }

    // Module pointers by their role, for the chain builder and its test seam.
    enum class ModuleSlot : ULONG {
        RateConverter, ProfileEq, JackEq, MicEnhance, SpeakerEnhance, Tap6, Tap8, Tap7, Tap9, Volume,
        Spatializer, VirtualizerBypass, Spectrum, HeadphoneVirtualizer, Count,
    };
    EffectModule*& Module(ModuleSlot slot) { return m_modules[ULONG(slot)]; }
    EffectModule*& ChainHead(ULONG chain) { return m_chainHeads[chain]; }
    // The kernel services the engine's effects are created with; it outlives them.
    EffectHost& EffectHostServices() { return m_effectHost; }

private:
    friend class StreamEngineProbe;
    friend struct ChainBuilderAccess;     // the chain builder: chains, rings, request mutex
    friend class StreamEnginePass;        // the processing pass (stream_engine_pass.cpp)
    friend class StreamEngineDevices;     // device conversion and control (stream_engine_devices*.cpp)

    NTSTATUS InitAnalogRender(BOOLEAN wide);
    NTSTATUS InitCapture(BOOLEAN wide);
    NTSTATUS InitDigitalRender();
    NTSTATUS InitTaps();
    NTSTATUS CreateChannel(DmaChannel** channel, DmaChannelFormat* format, DmaBufferInfo* buffer);
    NTSTATUS AllocateRing(ULONG ringBytes, float** ring, PVOID* allocation);
    void StartThread(EngineThread* thread, PKSTART_ROUTINE routine);
    void StopThread(EngineThread* thread);
    void RequestTimerResolution(LONG fine);
    void SetTapsEnabled(ULONG flag);
    EffectModule* TapModule(ULONG kind) const;
    void ResetCapturePositions();
    void HoldCaptureForRestart();
    void HoldAnalogForRestart();
    void ResumeCaptureAfterRestart();
    void PowerAuxWidget(BOOLEAN copyProtect);
    void ComputeRouting(ULONG* digEn, ULONG* copyAsserted, ULONG* nonAudio, ULONG* generation) const;
    NTSTATUS ReadSettings(SettingsSnapshot* settings) const;
    // Request dispatch (engine_request_dispatch.cpp): DispatchRequest runs under the request mutex.
    NTSTATUS DispatchRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer);
    NTSTATUS SwitchRedirection(ULONG value, ULONG choice);
    NTSTATUS SetSpatializerState(ULONG value, ULONG value2, PVOID buffer);
    NTSTATUS DispatchEvent(ULONG event, ULONG a, ULONG b, PVOID data);
    BOOLEAN HeadphonePresent() const;
    // The monitor path (stream_engine_monitor.cpp): one stage's gain in the adapter's words and in the
    // stage; the state request the monitor's thread applies.
    NTSTATUS SetStageGain(ULONG stage, ULONG channel, LONG gain);
    void RequestMonitorState();
    // Channel moves of the monitor (gain lock held). Nothing starts while powered down; an input's
    // channel is left alone while the capture records on its converter.
    bool MonitorMayStart() const;
    bool InputChannelFree(ULONG input) const;
    ULONG CaptureConverter() const;
    void StartMonitorInput(ULONG input);
    void StopMonitorInput(ULONG input);
    void ZeroMonitorInput(ULONG input);
    void ZeroAnalogForMonitor();
    // 10 ms with the gain lock released.
    void MonitorDelay(KIRQL* irql);
    void ArmMonitorTimer();

    ULONG m_objectsReady = 0;        // Init has initialised the events, timer and DPCs

    // Comfort noise.
    ULONG m_noiseIndex = 0;

    // The slot table, parallel arrays by slot id.
    IMiniportWavePciStreamPrivate* m_slotStream[kStreamSlotCount] {};
    ULONG m_slotState[kStreamSlotCount] {};
    ULONG m_slotInUse[kStreamSlotCount] {};
    volatile LONG m_slotServicePending[kStreamSlotCount] {};
    volatile LONG m_slotStopRequest[kStreamSlotCount] {};
    KEVENT m_slotStopEvent[kStreamSlotCount] {};

    LONG m_bank1Count = 0;
    LONG m_bank0Count = 0;

    // Running counters.
    volatile LONG m_captureRunning = 0;
    volatile LONG m_analogRunning = 0;
    volatile LONG m_digitalRunning = 0;
    volatile LONG m_totalRunning = 0;
    volatile LONG m_captureReallocating = 0;
    volatile LONG m_analogReallocating = 0;
    volatile LONG m_digitalReallocating = 0;

    // Pass state.
    ULONG m_slotCursor = 0;
    ULONG m_phase = 0;
    ULONG m_phaseDone = 0;
    ULONG m_chainRestart = 0;
    volatile LONG m_reconfigure = 0;
    volatile LONG m_bufferChanges = 0;
    ULONG m_suspend = 0;
    volatile LONG m_running = 0;
    ULONG m_passRunning = 0;
    ULONG m_shutdown = 0;
    ULONG m_kick = 0;
    ULONG m_pathMode = 1;
    ULONG m_echoCancel = 0;

    KTIMER m_timer {};
    LARGE_INTEGER m_timerDue {};     // relative, 100 ns
    LONG m_timerPeriod = 0;          // ms

    EngineThread m_resolution {};

    // External audio bridge.
    ExternalAudioBridge* m_bridge = nullptr;
    ULONG m_bridgeEnabled = 0;
    volatile LONG m_bridgeActive = 0;
    volatile LONG m_bridgeOpenPending = 0;
    // The mix belongs to the bridge: set with each open request while redirection is on, cleared when an
    // open finds no device, or once redirection is off (at once under a playing stream, else
    // when the analog device next stops or starts). While set and the bridge is not active (the open not
    // yet begun, or the close at a stream's stop) the mix-down plays silence.
    volatile LONG m_bridgeHeld = 0;
    ULONG m_bridgeOn = 0;
    EngineThread m_bridgeThread {};
    PVOID m_bridgeCapture = nullptr;     // 12,288 bytes

    // Input monitor path.
    ULONG m_monitorNodes[2] {};
    ULONG m_monitorEnabled = 0;
    ULONG m_monitorInitialised = 0;
    // Written by the real-time thread under the gain lock, read by the DPCs and the power code.
    volatile LONG m_monitorInputActive[2] {};
    volatile LONG m_monitorActive = 0;
    EngineThread m_monitorThread {};
    volatile LONG m_monitorStateRequest = 0;    // 1 while the thread has a state request to apply
    ULONG m_loopbackOptions = 0;
    volatile LONG m_monitorRestarts = 0;       // capture starts and stops the thread has to follow
    volatile LONG m_monitorReallocation = 0;   // 1 after an analog buffer change
    ULONG m_monitorResync = 0;
    // Per input (0 A, 1 B): its DMA channel over a copy of the capture format, its float buffer and the
    // read position of the mix-down's pull in its DMA buffer.
    DmaChannel* m_monitorChannel[2] {};
    DmaChannelFormat m_monitorFormat[2] {};
    DmaBufferInfo m_monitorBuffer[2] {};
    float* m_monitorInput[2] {};
    PVOID m_monitorInputBlock[2] {};
    ULONG m_monitorRead[2] {};
    float* m_monitorMix = nullptr;
    PVOID m_monitorMixBlock = nullptr;
    ULONG m_monitorBufferFloats = 0;           // floats each input buffer holds
    ULONG m_monitorMixFloats = 0;
    // The input mixer (B into A or A into B) and the output converter (capture format to the analog's).
    SrcModule* m_monitorMixer = nullptr;
    PVOID m_monitorMixerBlock = nullptr;
    SrcModule* m_monitorConverter = nullptr;
    PVOID m_monitorConverterBlock = nullptr;
    // Gain stages A, B and C, each in its own block: A scales input A, B input B; C is kept up to date
    // but scales nothing. Their gains change only under the gain lock.
    static constexpr ULONG kGainStageCount = 3;
    VolumeAdjust* m_gainStages[kGainStageCount] {};
    PVOID m_gainStageBlocks[kGainStageCount] {};

    // DPCs.
    KDPC m_streamDpc[2] {};
    KDPC m_chainDpc {};
    KDPC m_passDpc {};
    KDPC m_timerDpc {};
    volatile LONG m_streamDpcBusy[2] {};
    volatile LONG m_chainDpcBusy = 0;

    UCHAR m_copyProtect = 0;
    UCHAR m_digitalOutputDisable = 0;

    // Serialises the module calls of requests, events sent at PASSIVE_LEVEL and the chain build; the
    // innermost mutex of the driver.
    KMUTEX m_requestMutex {};

    KSPIN_LOCK m_modeLock = 0;
    KSPIN_LOCK m_passLock = 0;
    KSPIN_LOCK m_slotLock = 0;
    KSPIN_LOCK m_chainLock = 0;
    KSPIN_LOCK m_analogLock = 0;
    KSPIN_LOCK m_captureLock = 0;
    KSPIN_LOCK m_digitalLock = 0;
    KSPIN_LOCK m_positionLock = 0;
    KSPIN_LOCK m_counterLock = 0;
    KSPIN_LOCK m_tapLocks[kTapCount] {};
    KSPIN_LOCK m_routingLock = 0;
    KSPIN_LOCK m_monitorLock = 0;
    KSPIN_LOCK m_gainLock = 0;

    AudioAdapter* m_adapter = nullptr;
    KernelEffectHost m_effectHost;

    // Effect modules: the three chain heads, then the modules by role, then the pass's chain cursors.
    EffectModule* m_chainHeads[3] {};
    EffectModule* m_modules[ULONG(ModuleSlot::Count)] {};
    EffectModule* m_chainCursors[3] {};

    AnalogRenderDevice m_analog {};
    CaptureDevice m_capture {};
    DigitalRenderDevice m_digital {};

    // Digital output words.
    ULONG m_enableA = 1;
    ULONG m_enableB = 1;
    ULONG m_exclusive = 0;
    ULONG m_renderFormatTag = 0;
    ULONG m_drainState = 0;          // 0 idle, 1 drain pending, 2 drained
    ULONG m_drainArmed = 0;
    ULONGLONG m_drainStop = 0;       // bytes
    ULONG m_maxAc3LatencyMs = 0;
    ULONG m_ac3LatencyBytes = 0;
    ULONG m_ac3LatencyHalf = 0;

    ULONG m_enable3D = 0;
    TapRecord m_taps[kTapCount] {};

    ULONG m_passThrough = 0;

    SampleRing m_monitorRing {};
};

// Allocates and constructs an engine (tag AzAe); STATUS_INSUFFICIENT_RESOURCES without pool.
NTSTATUS CreateStreamEngine(StreamEngine** engine);
// A zero-filled non-paged block with the engine's tag, or null.
PVOID AllocateEngineMemory(SIZE_T bytes);
void FreeEngineMemory(PVOID block);

}  // namespace qhda
