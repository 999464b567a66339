#pragma once
// The one object the driver builds for each started device. It owns the bus interface record, the codec's
// function group and model, the endpoint table, the stream engine, the settings and the two private
// records, the queues, the event chain, the threads and the client notification events.
//
// IRQL: Init, Teardown, RebuildEndpoints and the registry services run at PASSIVE_LEVEL. The readers
// (GetSettings, GetPrivateInfo, FindEndpoint) take no lock: what they read changes only during start-up, a
// rebuild or a settings request. The matched jack rules are written and read under one mutex.
#include "adapter/adapter_effect_services.h"
#include "adapter/adapter_unknown.h"
#include "adapter/amp_gain_request.h"
#include "adapter/codec_event.h"
#include "adapter/relaxed_word.h"
#include "adapter/settings_snapshot.h"
#include "hdaudio/hdaudio.h"
#include "kernel/wdm.h"
#include "equalizer_protocol.h"
#include "private_records.h"

namespace qhda {

class CodecFunctionGroup;
class CodecModel;
class CodecWidget;
class StreamEngine;
class SlotQueue;
struct SlotEntry;
class CodecEventChain;
struct AudioEndpoint;
struct EndpointPin;
struct DriverState;

constexpr ULONG kEndpointSlots = 11;
constexpr ULONG kCaptureEndpointSlot = 5;
constexpr ULONG kNoJackRule = 16;
constexpr ULONG kMaxShutdownDelayMs = 10'000;

// A list of 64-bit jack rules read from the registry.
struct JackRuleList {
    ULONG Count;
    ULONGLONG* Rules;
};

enum class ClientOwner : ULONG { None = 0, Pelorin = 1, Orvenza = 2 };

// The input monitor path's switches, in the order the adapter keeps them: the two monitor switches
// (each input's enable word) and the two mute switches they are derived from.
enum class BridgeSwitch : ULONG { LineInMonitor, MicMonitor, LineInMute, MicMute, Count };
// The monitor path's gain stages: A the line-in playback gain, B the microphone playback gain, C the
// microphone capture gain.
enum class BridgeStage : ULONG { A, B, C, Count };

class AudioAdapter {
public:
    AudioAdapter();
    ~AudioAdapter() = default;
    AudioAdapter(const AudioAdapter&) = delete;
    AudioAdapter& operator=(const AudioAdapter&) = delete;

    // Allocation (non-paged) and construction; null when out of memory.
    static AudioAdapter* Create();
    static void Free(AudioAdapter* adapter);

    [[nodiscard]] NTSTATUS Init(PDEVICE_OBJECT device, PIRP startRequest);
    // Stops and frees everything the adapter owns; safe after a partial Init.
    void Teardown();

    NTSTATUS CreateCodecModel();
    NTSTATUS InstallEndpoints();
    // The first jack evaluation, then the jack thread; the endpoint installer calls it last.
    NTSTATUS StartJackSense(CodecFunctionGroup* group, PDEVICE_OBJECT deviceContext);
    NTSTATUS RebuildEndpoints();

    // Settings (driver_settings.cpp) and registry access (registry_access.cpp).
    void ReadGlobalSettings();
    NTSTATUS ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, PULONG length, PVOID buffer);
    NTSTATUS WriteRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG type, ULONG length, const void* data);
    NTSTATUS SetPrivateSettings(const PrivateSettingsRecord& record);
    NTSTATUS WritePrivateSettings();

    // The bus interface (bus_interface.cpp).
    NTSTATUS QueryBusInterface();
    NTSTATUS TransferCodecVerbs(ULONG count, PHDAUDIO_CODEC_TRANSFER transfers,
                                PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID context);
    // One command: at PASSIVE_LEVEL sent synchronously, the response (0 when the transfer fails);
    // above PASSIVE_LEVEL queued asynchronously, 0 at once.
    ULONG SendVerb(ULONG command);
    NTSTATUS RegisterEventCallback(PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine, PVOID context, PUCHAR tag);
    // The DMA routines of the bus interface, passed through unchanged (PASSIVE_LEVEL).
    NTSTATUS AllocateCaptureDmaEngine(UCHAR codecAddress, PHDAUDIO_STREAM_FORMAT format, PHANDLE handle,
                                      PHDAUDIO_CONVERTER_FORMAT converter);
    NTSTATUS AllocateRenderDmaEngine(PHDAUDIO_STREAM_FORMAT format, BOOLEAN stripe, PHANDLE handle,
                                     PHDAUDIO_CONVERTER_FORMAT converter);
    NTSTATUS ChangeBandwidthAllocation(HANDLE handle, PHDAUDIO_STREAM_FORMAT format, PHDAUDIO_CONVERTER_FORMAT converter);
    NTSTATUS AllocateDmaBuffer(HANDLE handle, SIZE_T requested, _MDL** mdl, PSIZE_T allocated, PUCHAR streamId,
                               PULONG fifoSize);
    NTSTATUS FreeDmaBuffer(HANDLE handle);
    NTSTATUS FreeDmaEngine(HANDLE handle);
    NTSTATUS SetDmaEngineState(HDAUDIO_STREAM_STATE state, ULONG count, PHANDLE handles);
    NTSTATUS GetLinkPositionRegister(HANDLE handle, PULONG* position);
    // The bus interface's fourteen routines, in their order, for the content-protection port.
    NTSTATUS GetBusFunctionTable(PVOID* table, PULONG count) const;
    // Registers an unsolicited-response callback; the teardown unregisters every registration.
    NTSTATUS RegisterUnsolicitedCallback(PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK callback, PDEVICE_OBJECT device,
                                         PULONG tag);
    ULONG UnsolicitedCallbackCount();
    void UnregisterUnsolicitedCallbacks();

    // Threads and the event chain.
    NTSTATUS StartAmpRampThread();
    NTSTATUS StartWorkerThread();
    // Called at DISPATCH_LEVEL; a write for a node replaces one still queued, a write without a free
    // slot (or without a worker queue) is dropped. Always STATUS_SUCCESS.
    NTSTATUS QueueDeferredWidgetWrite(ULONG node, ULONG flag0, ULONG flag1, UCHAR value, PVOID data);
    // STATUS_UNSUCCESSFUL without a chain or callback, when the pool refuses, or for an id the chain has.
    NTSTATUS RegisterCodecEventListener(ULONG id, ULONG priority, CodecEventCallback callback, PVOID context);
    // The event chain (codec_event_chain.cpp, codec_event_handlers.cpp). Each broadcast passes a copy of
    // the record along the chain and copies the listeners' changes back; a sender learns only whether the
    // chain exists. Dispatch runs the handler the record's type chooses and always succeeds; the range
    // query answers a range listener's record.
    NTSTATUS BroadcastCodecEvent(CodecEvent* event);
    NTSTATUS BroadcastWidgetEvent(CodecEvent* event);
    NTSTATUS DispatchCodecEvent(CodecEvent* event);
    NTSTATUS AnswerRangeQuery(CodecEvent* event);
    // Starts the thread that reports jack changes (PASSIVE_LEVEL).
    NTSTATUS StartJackThread(PDEVICE_OBJECT device);
    // The jack event queue (jack_thread.cpp). Queue: 1 queued (wake the thread), 2 replaced an entry of
    // the same tag, 3 not queued (no queue or no entry; the entry stays the caller's). Up to DISPATCH_LEVEL.
    ULONG QueueJackEvent(SlotEntry* entry);
    NTSTATUS PopJackEvent(SlotEntry** entry);
    // One jack mutex serialises the jack thread, the first evaluation and the jack requests
    // (PASSIVE_LEVEL); the rule mutex and the engine's request mutex nest inside it.
    void LockJacks();
    void UnlockJacks();
    // Runs a store under Lock, so that a presence query (which runs under it) sees each record whole.
    template <class Store>
    void UnderLock(Store&& store)
    {
        KIRQL irql;
        KeAcquireSpinLock(&m_lock, &irql);
        store();
        KeReleaseSpinLock(&m_lock, irql);
    }

    // Every amplifier change of the driver goes through here: the request is recorded in the widget's
    // cache and written. force asks for the write at once even where requests are ramped. The result is
    // the widget lookup's status (a node without a widget changes nothing); the write's own result is
    // not returned. Up to DISPATCH_LEVEL.
    NTSTATUS SetAmpGain(const AmpGainRequest& request, ULONG force);
    // Moves one queued request's amplifiers a step at a time to their requested values (the ramp
    // thread's; input first, then output, for each direction the request names).
    NTSTATUS RampAmpGain(const AmpGainRequest& request);
    // 1 while the ramp thread runs and takes requests.
    ULONG AmpRampRunning() const { return ULONG(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_ampRampRunning), 0, 0)); }
    // The stored master volume (as an amplifier step of the widget) and master mute of a render channel.
    NTSTATUS GetRenderNodeLevel(CodecWidget* widget, ULONG channel, PULONG step, PULONG mute);
    // Completes a gain event from the render endpoint's node of the event's role (word 1) and channel
    // (word 5): node row, stored value and its step for the widget, amplifier direction, side, the
    // mixer input of the role; the mute from the node of `muteRole` when the render map has one. The
    // record is written back whatever happens. PASSIVE_LEVEL.
    NTSTATUS FillGainEvent(CodecEvent* event, CodecWidget* widget, ULONG muteRole);

    // Services.
    NTSTATUS GetSettings(SettingsSnapshot* out) const;
    NTSTATUS GetPrivateInfo(PrivateInfoRecord* out) const;
    NTSTATUS GetPrivateSettings(PrivateSettingsRecord* out) const;
    AudioEndpoint* FindEndpoint(ULONG kind) const;
    ULONG GetModelOutputChannels() const;
    // Row 0, 2 or 3 of the capture endpoint's or the render endpoint's pin records; null for row 1 and
    // beyond the endpoint's pins.
    const EndpointPin* GetEndpointPin(ULONG captureFlag, ULONG row) const;
    NTSTATUS QueryAvailability(PULONG out) const;
    // Read without the adapter lock (the jack thread, jack lookups under other locks); the registration
    // writes it whole under the lock.
    BOOLEAN HasClientEvent() const { return LoadRelaxed(m_notificationEvent) != nullptr; }
    BOOLEAN UsesSysAudioTopoWorkaround() const { return m_sysAudioTopoWorkaround != 0; }
    NTSTATUS NotifyEngine(ULONG a, ULONG b, ULONG c, ULONG d);
    NTSTATUS NotifySpeakerOff(ULONG flag);
    // Serialised by one adapter mutex: Init, the jack thread and the jack-configuration requests call it.
    NTSTATUS EvaluateJackRules(ULONGLONG bitmap, PULONG code, ULONGLONG* rule, ULONGLONG* micInRule,
                               ULONGLONG* lineInRule);
    ULONG EvaluateSpeakerOff();                 // PASSIVE_LEVEL: reads the matched rule under the mutex
    NTSTATUS SetStreamOverrides(const ULONG* record);
    // 1 while copy-protected content asks for the capture controls' records to be muted.
    ULONG OverrideValue() const { return m_overrideValue; }
    void SetOnBattery(ULONG onBattery);
    ULONG OnBattery() const { return m_onBattery; }
    NTSTATUS OnPowerStateChange(ULONG deviceState);
    NTSTATUS SwitchAmplifier(ULONG mode);
    NTSTATUS SetDirectionRecord(const CodecEvent& event);
    NTSTATUS GetDirectionRecord(CodecEvent (*records)[2], ULONG direction) const;
    ULONG ReadClassDGain();
    NTSTATUS SendInitVerbs();

    // Client events and the query-remove handshake (client_events.cpp).
    NTSTATUS OnQueryRemove();
    NTSTATUS SignalNotificationEvent();
    NTSTATUS SignalPanelEvent();
    NTSTATUS WakeJackThread();
    NTSTATUS SignalJackQueueEvent();
    void ReleaseClient(ClientOwner owner);
    // Stores a referenced client event and its owner under Lock (the registration requests' job).
    void RegisterClientEvent(PKEVENT event, ClientOwner owner);
    // The same for the mode event; the notification owner stays.
    void RegisterModeEvent(PKEVENT event);
    // Drops both client events that are still registered (the teardown's).
    void ReleaseClientEvents();
    // The audio event code under Lock: the removal code while the device is being removed, else with
    // Flags bit 2 the low byte of the function group's presence word (which marks those jacks reported),
    // else 0. With signalQueue the jack queue event is set before Lock is released, whatever the result.
    NTSTATUS QueryAudioEvent(PULONG code, BOOLEAN signalQueue);
    ClientOwner NotificationOwner() const { return m_notificationOwner; }
    PKEVENT NotificationEventObject() const { return LoadRelaxed(m_notificationEvent); }
    PKEVENT ModeChangeEventObject() const { return m_modeChangeEvent; }
    PKEVENT ClientClosedEvent() { return &m_clientClosedEvent; }

    // What the private requests keep (request_state.cpp). Every change of the settings and the copy
    // GetSettings takes run under the settings lock, at DISPATCH_LEVEL: the change may not wait.
    template <class Change>
    void ChangeSettings(Change&& change)
    {
        KIRQL irql;
        KeAcquireSpinLock(&m_settingsLock, &irql);
        change(m_settings);
        KeReleaseSpinLock(&m_settingsLock, irql);
    }
    // The engine once its Init succeeded; null before that and from the start of the teardown.
    StreamEngine* ReadyEngine() const;
    // StreamEngine::HandleRequest on the ready engine; STATUS_UNSUCCESSFUL without one. The locked form
    // runs it under Lock (at DISPATCH_LEVEL).
    NTSTATUS EngineRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer);
    NTSTATUS EngineRequestLocked(ULONG code, ULONG value, ULONG value2, PVOID buffer);
    void SetVirtualizerWords(ULONG mode, ULONG flagA, ULONG flagB);
    const LimiterParameters& LimiterRecord() const { return m_limiterRecord; }
    void SetLimiterRecord(const LimiterParameters& record) { m_limiterRecord = record; }
    // The previous microphone mute; the new one is 0 or 1.
    ULONG ExchangeMicMute(ULONG mute);

    // Read-only views for the rest of the driver and its tests.
    PDEVICE_OBJECT DeviceObject() const { return m_deviceObject; }
    DriverState* Driver() const;
    CodecFunctionGroup* FunctionGroup() const { return m_functionGroup; }
    CodecModel* Model() const { return m_model; }
    StreamEngine* Engine() const { return m_engine; }
    CodecEventChain* EventChain() const { return m_eventChain; }
    AudioEndpoint* Endpoint(ULONG index) const;
    ULONG VendorId() const { return m_vendorId; }
    ULONG DeviceId() const { return m_deviceId; }
    ULONG RevisionId() const { return m_revisionId; }
    UCHAR CodecAddress() const { return m_codecAddress; }
    ULONG DeviceRemoving() const { return m_deviceRemoving; }
    ULONG RebuildPending() const { return m_rebuildPending; }
    ULONG MicMuteState() const
    {
        return ULONG(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(const_cast<ULONG*>(&m_micMuteState)), 0, 0));
    }
    const AmpControlValues& AmpValues() const { return m_amp; }
    // The input monitor path's words: the four switches (MicInBridgeState) and the gains of its three
    // stages for the left and the right side (BridgeGains, 1/65536 dB). The topology handlers and the
    // jack thread write them, the monitor path's thread and timer DPC read them; each is stored and
    // loaded whole, without a lock. Channel 0 is the left side, any other channel the right.
    ULONG BridgeSwitchState(BridgeSwitch word) const { return LoadRelaxed(m_micInBridgeState[ULONG(word)]); }
    void SetBridgeSwitch(BridgeSwitch word, ULONG value) { StoreRelaxed(m_micInBridgeState[ULONG(word)], value); }
    LONG BridgeGain(BridgeStage stage, ULONG channel) const { return LoadRelaxed(m_bridgeGains[BridgeGainIndex(stage, channel)]); }
    void SetBridgeGain(BridgeStage stage, ULONG channel, LONG gain)
    {
        StoreRelaxed(m_bridgeGains[BridgeGainIndex(stage, channel)], gain);
    }
    const JackRuleList& PortRules() const { return m_portRules; }
    const JackRuleList& MicInPortRules() const { return m_micInPortRules; }
    const JackRuleList& LineInPortRules() const { return m_lineInPortRules; }
    ULONGLONG MatchedPortRule() const { return m_matchedPortRule; }
    LONGLONG MicMuteStartInterval() const { return m_micMuteStartInterval; }
    LONGLONG MicMuteEndInterval() const { return m_micMuteEndInterval; }
    ULONG InitMicMuteOptions() const { return m_initMicMuteOptions; }
    ULONG MicEnableHpf() const { return m_micEnableHpf; }
    // The capture-mute window: SilenceCapture and the window's start (a system time). The engine opens it
    // when the capture device starts and closes it once the microphone-mute intervals have passed; the
    // pass and a stream's start may touch it on two processors.
    ULONG SilenceCapture() const
    {
        return ULONG(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_silenceCapture), 0, 0));
    }
    LONGLONG CaptureMuteWindowStart() const
    {
        return InterlockedCompareExchange64(const_cast<volatile LONG64*>(&m_captureMuteStart), 0, 0);
    }
    void OpenCaptureMuteWindow(LONGLONG start)
    {
        InterlockedExchange64(&m_captureMuteStart, start);
        InterlockedExchange(&m_silenceCapture, 1);
    }
    void CloseCaptureMuteWindow() { InterlockedExchange(&m_silenceCapture, 0); }
    // Entering D3 silences capture until the next capture start opens a fresh window.
    void SilenceCaptureForSleep() { InterlockedExchange(&m_silenceCapture, 1); }
    ULONG DolbyMode() const { return m_dolbyMode; }
    ULONG DolbyFlagA() const { return m_dolbyFlagA; }
    ULONG DolbyFlagB() const { return m_dolbyFlagB; }
    ULONG ResetFunctionGroupOnStart() const { return m_resetFunctionGroupOnStart; }
    HDAUDIO_BUS_INTERFACE* BusInterface() const { return m_busInterface; }
    // The adapter object a port hands to the miniports' Init.
    PUNKNOWN Unknown() { return &m_unknown; }
    // What the adapter offers the engine's effects.
    AdapterServices* EffectServices() { return &m_effectServices; }
    // Test access to the record a rebuild consults.
    void SetEndpointForTest(ULONG index, AudioEndpoint* endpoint);

private:
    friend class SettingsReader;
    friend class CodecEventHandlers;

    void ReadJackRules(PCWSTR subPath, JackRuleList* list);
    static VOID JackThreadMain(PVOID context);
    static VOID AmpRampThreadMain(PVOID context);
    void RunAmpRampThread();
    NTSTATUS RampDirection(CodecWidget* widget, ULONG node, ULONG direction, ULONG index);
    void RunJackThread();
    void ReArmJacks();
    void DrainJackEvents();
    // Creates one of the adapter's system threads and keeps its object in *thread. A thread whose object
    // cannot be referenced could not be waited for later: it is told to stop (stop word, wake events) and
    // waited for through its exit event before the start returns; the handle is closed on every path.
    NTSTATUS StartThread(PKSTART_ROUTINE routine, PVOID context, PULONG stopWord, PKEVENT wake, PKEVENT second,
                         PKEVENT exited, PKTHREAD* thread);
    void StopThread(PULONG stopWord, PKEVENT wake, PKEVENT second, PKTHREAD* thread);
    void ClosingSteps();
    NTSTATUS ReconcileFeatureWord();
    NTSTATUS StartModel();

    AdapterUnknown m_unknown { this };
    AdapterEffectServices m_effectServices { this };
    AudioEndpoint** m_endpoints = nullptr;
    ULONG m_endpointCount = 0;
    PDEVICE_OBJECT m_deviceObject = nullptr;
    HDAUDIO_BUS_INTERFACE* m_busInterface = nullptr;
    ULONG m_vendorId = 0;
    ULONG m_deviceId = 0;
    ULONG m_revisionId = 0;
    UCHAR m_codecAddress = 0;
    UCHAR m_startNode = 0;
    ULONG m_resetFunctionGroupOnStart = 0;
    CodecFunctionGroup* m_functionGroup = nullptr;
    PrivateInfoRecord m_privateInfo {};
    PrivateSettingsRecord m_privateSettings {};
    ULONG m_rebuildPending = 0;
    ULONG m_readingSettings = 0;        // the settings reader applies the stored private record
    ULONG m_firstInstallDone = 0;       // jack table and jack sense exist: a rebuild leaves them
    ULONG m_sysAudioTopoWorkaround = 0;
    KSPIN_LOCK m_lock = 0;              // guards the two client events and their owner
    mutable KSPIN_LOCK m_settingsLock = 0;  // guards m_settings against the requests' changes
    volatile LONG m_engineReady = 0;    // 1 from a successful engine Init to the start of the teardown
    LimiterParameters m_limiterRecord {};
    PKEVENT m_notificationEvent = nullptr;
    PKEVENT m_modeChangeEvent = nullptr;
    ClientOwner m_notificationOwner = ClientOwner::None;
    KEVENT m_jackQueueEvent {};
    SlotQueue* m_jackEventQueue = nullptr;
    KEVENT m_jackWakeEvent {};
    PKTHREAD m_jackThread = nullptr;
    ULONG m_jackThreadStop = 0;
    KEVENT m_jackThreadExited {};    // set by the jack thread as its last touch of the adapter
    KMUTEX m_jackMutex {};
    ULONG m_deviceRemoving = 0;
    KEVENT m_clientClosedEvent {};
    ULONG m_jackReArmPending = 0;
    CodecModel* m_model = nullptr;
    ULONG m_modelTag = 0;                   // the pool tag m_model was allocated with
    JackRuleList m_portRules {};
    JackRuleList m_micInPortRules {};
    JackRuleList m_lineInPortRules {};
    KMUTEX m_jackRuleMutex {};
    ULONGLONG m_ruleInput = 0;
    ULONGLONG m_matchedPortRule = 0;
    ULONGLONG m_matchedMicInRule = 0;
    ULONGLONG m_matchedLineInRule = 0;
    KEVENT m_ampRampEvent {};
    PKTHREAD m_ampRampThread = nullptr;
    ULONG m_ampRampStop = 0;
    volatile LONG m_ampRampRunning = 0;
    KEVENT m_ampRampExited {};       // set by the ramp thread as its last touch of the adapter
    SlotQueue* m_ampRequestQueue = nullptr;
    volatile LONG m_startingUp = 0;     // read by the ramp thread
    ULONG m_overrideValue = 0;
    CodecEventChain* m_eventChain = nullptr;
    ULONG m_eventWord = 0;              // the endpoint mute last handed to the model's processing option
    static VOID WorkerThreadMain(PVOID context);
    LIST_ENTRY m_unsolicitedCallbacks {};   // empty while Flink is null or the head
    KSPIN_LOCK m_unsolicitedLock = 0;
    ULONG m_workerStop = 0;
    KEVENT m_workerEvent {};
    KEVENT m_workerExited {};        // set by the worker as its last touch of the adapter
    PKTHREAD m_workerThread = nullptr;
    SlotQueue* m_workerQueue = nullptr;
    ULONG m_micMuteState = 0;
    StreamEngine* m_engine = nullptr;
    SettingsSnapshot m_settings {};
    BOOLEAN m_appsUpdatesPresent = FALSE;
    AmpControlValues m_amp {};
    LONGLONG m_micMuteStartInterval = 0;    // 100 ns units
    LONGLONG m_micMuteEndInterval = 0;
    LONGLONG m_micMutePlaybackInterval = 0;
    ULONG m_initMicMuteOptions = 0;
    ULONG m_micEnableHpf = 0;
    ULONG m_dolbyMode = 0;
    ULONG m_dolbyFlagA = 0;
    ULONG m_dolbyFlagB = 0;
    ULONG m_onBattery = 0;
    static ULONG BridgeGainIndex(BridgeStage stage, ULONG channel)
    {
        return (channel == 0 ? 0 : ULONG(BridgeStage::Count)) + ULONG(stage);
    }
    ULONG m_micInBridgeState[ULONG(BridgeSwitch::Count)] {};
    LONG m_bridgeGains[2 * ULONG(BridgeStage::Count)] {};    // stages A, B, C of the left side, then of the right
    volatile LONG m_silenceCapture = 0;
    volatile LONG64 m_captureMuteStart = 0;   // 100 ns system time
    ULONG m_directionRecordValid[2] {};
    CodecEvent m_directionRecords[2] {};
};

}  // namespace qhda
