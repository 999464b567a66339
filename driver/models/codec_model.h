#pragma once
// The codec-model interface: one object per adapter treats one family of codecs; the rest of the driver
// calls it only through these operations and never looks at the codec kind. The factory stores the model
// in the adapter before Init, so endpoint building reaches it through the adapter.
//
// The virtual operations are declared in their slot order (0 to 71). Slots 0 to 17, 19, 20 and 23 to 31
// are the kind's own; every other slot has the base form that most kinds share (a constant, nothing, or
// the common behaviour below).
//
// IRQL: operations the engine and JackDebounceDpc call run at up to DISPATCH_LEVEL and never block
// (GetActiveAdcNode, AllowsCaptureProcessing, SetAutoBoostMode, GetNodeChannelPair, UpdateOutputRouting);
// the rest run at PASSIVE_LEVEL.
#include "adapter/codec_event.h"
#include "base/guid.h"
#include "base/ntstatus.h"
#include "base/types.h"
#include "kernel/io_types.h"
#include "kernel/ke_types.h"
#include "portcls/ks_records.h"

struct PCPROPERTY_REQUEST;

namespace qhda {

class AudioAdapter;
class CodecFunctionGroup;
class CodecWidget;
struct AudioEndpoint;
struct DeferredWidgetWrite;
struct JackReport;

constexpr ULONG kNoPin = 255;
constexpr ULONG kNoRole = 255;

// Pin-map codes of MapPin.
enum : ULONG {
    kMapRenderRole = 0,      // role of a render node row
    kMapCaptureRole = 1,     // role of a capture node row
    kMapRenderRow = 2,       // last render row holding a role
    kMapCaptureRow = 3,      // last capture row holding a role
};

// Render roles every kind shares.
enum : ULONG { kRoleMasterVolume = 0, kRoleMasterMute = 1 };

// Client notification codes of the jack ports.
enum : ULONG { kJackEventPortA = 1, kJackEventPortB = 4, kJackEventPortC = 16 };

// One port of a kind's jack table; entry i describes node JackPortFirstNode + i.
struct JackPortEntry {
    ULONG Node;             // pin node id
    ULONG EventCode;        // kJackEventPort*, 0 = the port raises no client event
    ULONG SelectionMask;    // the byte of the jack-selection word that addresses the port; 0 = none
};

// One topology node of an endpoint as the kind lays it out; the endpoint builder consumes these.
struct ModelNodeEntry {
    ULONG Index;                    // node row in the endpoint's topology
    ULONG Role;                     // the kind's role code; kRoleMasterVolume and kRoleMasterMute are common
    const GUID* Type;               // KSNODETYPE_*
    const GUID* Name;               // may be null
    ULONG InputAmp;                 // 1: the node acts on its widgets' input amplifiers, 0: on their outputs
    ULONG WidgetCount;              // 0 to 8
    ULONG Widgets[8];               // node ids, the rest 0
};

class CodecModel {
public:
    CodecModel();
    virtual ~CodecModel();
    CodecModel(const CodecModel&) = delete;
    CodecModel& operator=(const CodecModel&) = delete;

    // 0-4: creation and endpoint building.
    virtual NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) = 0;
    virtual NTSTATUS PrepareCaptureWidgets() = 0;
    // An index above 10 fails the start.
    virtual NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) = 0;
    virtual NTSTATUS PrepareRenderWidgets() = 0;
    virtual NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) = 0;
    // 5-13: processing, routing and jacks.
    virtual NTSTATUS SetProcessingOption(ULONG option, ULONG on) = 0;
    // Fails when the widget is not the active output. Constant time, no verbs.
    virtual NTSTATUS GetNodeChannelPair(ULONG node, ULONG* pair) = 0;
    virtual ULONG GetDigitalConverterNode() = 0;
    virtual void SetSpeakerMute(ULONG mute) = 0;
    // stopped: 1 when a render DMA engine stops, 0 when one starts.
    virtual void SetRenderStreamMute(ULONG stopped) = 0;
    // side 1 left, 2 right; input 255 with role 255 re-evaluates everything. Up to DISPATCH_LEVEL.
    virtual void UpdateOutputRouting(ULONG side, ULONG input, ULONG mute, ULONG role) = 0;
    virtual NTSTATUS ApplyAmpRequest(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain, ULONG mute,
                                     ULONG deviceKind) = 0;
    virtual NTSTATUS OnInputJackChange(ULONG pin, ULONG deviceKind) = 0;
    virtual NTSTATUS HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location) = 0;
    // 14-20: routing state and jack queries.
    virtual ULONG GetRouteState(ULONG map, ULONG node) = 0;
    // Records the capture mux input and tells the engine (event 1) whether the microphone is selected.
    virtual void SelectOutput(ULONG input, ULONG restore) = 0;
    virtual BOOLEAN IsPinJackEnabled(ULONG pin) = 0;
    // FALSE: the pin has no byte in the jack bitmap.
    virtual BOOLEAN GetJackBitPosition(ULONG pin, ULONG* position) = 0;
    virtual PCWSTR GetPortLabels();
    // TRUE: the pin has no presence detection.
    virtual BOOLEAN IsFixedPin(ULONG pin) = 0;
    virtual void ApplyInitialVerbs() = 0;
    // 21-22: power.
    virtual void OnPowerUp() {}
    virtual void OnPowerDown() {}
    // 23-31: inputs and ranges.
    virtual ULONG MapInputSource(ULONG input, ULONG remember) = 0;
    virtual BOOLEAN IsLineInUnplugged() = 0;
    // A range whose minimum and maximum both stay unset (0x80000000) is STATUS_UNSUCCESSFUL.
    virtual NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG* range) = 0;
    virtual NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG* range) = 0;
    virtual NTSTATUS GetCdInputRange(KSPROPERTY_STEPPING_LONG* range) = 0;
    virtual NTSTATUS GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range) = 0;
    virtual NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG* hardware, KSPROPERTY_STEPPING_LONG* range) = 0;
    virtual BOOLEAN UsesInputSourceMap() = 0;
    virtual BOOLEAN IsSpeakerPin(ULONG node) = 0;
    // 32-45. STATUS_NOT_IMPLEMENTED lets the endpoint node select the source itself.
    virtual NTSTATUS SelectInputSource(ULONG, ULONG) { return ReturnNotImplemented(); }
    // The converter now used for capture, 0 when fixed. Constant time, no verbs.
    virtual ULONG GetActiveAdcNode() { return 0; }
    virtual NTSTATUS ConfigureJackPin(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location, ULONG ruleFlags);
    // The caller ignores the value; the common form answers the jack's rule flag 0x20 and changes nothing.
    virtual ULONG QueryPinState(ULONG node, ULONG mute, ULONG channel, ULONG value);
    virtual NTSTATUS SetExternalAmpEnable(ULONG) { return STATUS_NOT_IMPLEMENTED; }
    // The record's first word is the amplifier state.
    virtual NTSTATUS GetExternalAmpState(ULONG*) { return STATUS_NOT_IMPLEMENTED; }
    virtual void OnPowerSourceChange(ULONG) {}
    virtual NTSTATUS ProcessDeferredRequest(DeferredWidgetWrite*) { return STATUS_NOT_IMPLEMENTED; }
    virtual NTSTATUS RefreshInputSource() { return STATUS_SUCCESS; }
    virtual void ReapplyPowerSourceSetup() {}
    virtual NTSTATUS OnJackConfigured(ULONG, ULONG) { return STATUS_SUCCESS; }
    virtual NTSTATUS OnNodeVolumeSet(ULONG, PCPROPERTY_REQUEST*, PVOID) { return STATUS_SUCCESS; }
    virtual NTSTATUS OnNodeMuteSet(ULONG, PCPROPERTY_REQUEST*, PVOID) { return STATUS_SUCCESS; }
    virtual NTSTATUS GetDigitalConverterFormat(ULONG*, ULONG*, ULONG*) { return STATUS_NOT_IMPLEMENTED; }
    // 46-47: the event chain's model listener and range listener.
    virtual NTSTATUS OnCodecEvent(CodecEvent* event);
    virtual NTSTATUS OnRangeQuery(CodecEvent* event, ULONG a, ULONG b);
    // 48-59.
    virtual void PowerDownAuxWidget() {}
    virtual void PowerUpAuxWidget() {}
    virtual BOOLEAN OmitsCaptureEndpoint() { return FALSE; }
    // TRUE: take the pin as a jack although it cannot sense presence.
    virtual BOOLEAN IsExtraJackPin(ULONG) { return FALSE; }
    virtual ULONG GetMicMuteNode() { return kMicMuteNode; }
    virtual ULONG MapSourceIndex(ULONG index, ULONG) { return index; }
    virtual NTSTATUS SetMicBoostLevel(ULONG, ULONG) { return STATUS_SUCCESS; }
    virtual ULONG GetDefaultJackSetting() { return 0; }
    virtual NTSTATUS GetJackReport(ULONG, JackReport*) { return STATUS_UNSUCCESSFUL; }
    virtual void OnPowerStateChange(ULONG) {}
    virtual NTSTATUS OnAdapterTeardown() { return STATUS_SUCCESS; }
    // node, per-direction gain record, level (1/65536 dB), out applied level.
    virtual NTSTATUS UpdateMicGain(ULONG, CodecEvent*, LONG, LONG*) { return STATUS_UNSUCCESSFUL; }
    // 60-71. SetAutoBoostMode runs under the engine's slot lock.
    virtual NTSTATUS SetAutoBoostMode(ULONG) { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS OnStartComplete() { return STATUS_SUCCESS; }
    virtual NTSTATUS LookupBoostStep(LONG, ULONG, ULONG*) { return STATUS_NOT_IMPLEMENTED; }
    // TRUE: the right channel of the node is neither read nor ramped.
    virtual BOOLEAN IsMonoNode(ULONG, ULONG) { return FALSE; }
    virtual BOOLEAN QueryCodecStatusBit() { return FALSE; }
    virtual BOOLEAN AllowsCaptureProcessing() { return TRUE; }
    virtual NTSTATUS SetGroupUnsolicitedTag(ULONG) { return STATUS_SUCCESS; }
    virtual void EnableGpioSense(ULONG) {}
    virtual NTSTATUS RestoreGroupUnsolicitedTag() { return STATUS_SUCCESS; }
    virtual void PollGpioSense(ULONG, ULONG) {}
    virtual LONG AdjustNodeGain(ULONG, LONG, ULONG) { return 0; }
    // Whether a widget may enter the requested power state (0-3); most kinds never allow D3cold.
    virtual BOOLEAN AllowsD3Cold(ULONG) { return FALSE; }

    // Common behaviour of every kind (virtual so that a test model can observe the adapter's calls).
    // ApplyAutoMute: streaming 1 while a render stream runs.
    virtual NTSTATUS ApplyAutoMute(AudioAdapter* adapter, ULONG streaming);
    // mode 1 after power transitions and from the delayed auto-mute thread, 4 around them.
    virtual NTSTATUS ApplyExternalAmpPolicy(AudioAdapter* adapter, ULONG mode);
    // Starts the thread that runs ApplyExternalAmpPolicy (mode 1) once, about one second later. PASSIVE_LEVEL.
    virtual NTSTATUS StartAutoMuteThread();
    // Sets the thread's stop word and waits for it to end; nothing when none runs. PASSIVE_LEVEL.
    virtual void StopAutoMuteThread();

    // kMapRenderRole and kMapCaptureRole give a row's role; kMapRenderRow and kMapCaptureRow the last row
    // holding a role; kNoRole / kNoPin when nothing matches or for another map code.
    ULONG MapPin(ULONG map, ULONG value) const;
    // 2, 4 or 6 output channels, from the PortsCap setting.
    ULONG GetOutputChannelCount() const;
    // The audio function group's configuration default; 0 without function group.
    ULONG ReadGroupConfigDefault() const;
    // The client notification code of a jack port node; STATUS_UNSUCCESSFUL when the node has none.
    NTSTATUS GetJackEventCode(ULONG node, ULONG* code) const;
    // Turns a jack-selection word into a port and a device; the node (and, where no device bit is set,
    // the device kind and location) keep what the caller preset when nothing matches them.
    NTSTATUS DecodeJackSelection(ULONG word, ULONG* node, ULONG* deviceKind, ULONG* location, ULONG* isDefault) const;
    // Amplifier steps of a widget for the gain helpers of the larger kinds. direction 1 is the input
    // amplifier, 2 the output amplifier; levels are 1/65536 dB.
    NTSTATUS SplitGainSteps(ULONG node, ULONG direction, ULONG steps, LONG limit, ULONG* hardwareSteps,
                            LONG* remainder) const;
    NTSTATUS GainStepsToLevel(ULONG node, ULONG direction, ULONG steps, ULONG, LONG* remainder, LONG* level) const;

    // The 700 ms one-shot jack debounce: every arm replaces the earlier due time; when it fires the model
    // re-evaluates its output routing. Any IRQL up to DISPATCH_LEVEL.
    void ArmJackDebounce();
    // Cancels the debounce for good and waits until no debounce DPC runs; later arms do nothing.
    // PASSIVE_LEVEL; the adapter calls it before it frees the endpoints.
    void StopJackDebounce();

    // Shared constant operations (0 and NI of the slot table); the topology miniport uses the second.
    static NTSTATUS ReturnSuccess() { return STATUS_SUCCESS; }
    static NTSTATUS ReturnNotImplemented() { return STATUS_NOT_IMPLEMENTED; }

    AudioAdapter* Adapter() const { return m_adapter; }
    CodecFunctionGroup* FunctionGroup() const { return m_functionGroup; }
    // 2, 4 or 6 once the main render endpoint exists: endpoint slot 0, 1 or 2; anything else: none.
    ULONG RenderEndpointCode() const { return m_renderEndpointCode; }
    ULONG SelectedOutput() const { return m_selectedOutput; }
    ULONG AutoMuteState() const { return m_autoMuteState; }
    ULONG PendingRouting() const { return m_pendingRouting; }

    static constexpr ULONG kMicMuteNode = 20;
    static constexpr LONGLONG kJackDebounceDue = -7'000'000;     // 700 ms, relative, 100 ns units
    static constexpr ULONG kAutoMuteWaits = 10;
    static constexpr LONGLONG kAutoMuteWait = -1'000'000;        // 100 ms, relative, 100 ns units

protected:
    // Sets the adapter, the function group and the kind's constant tables.
    void BindTables(AudioAdapter* adapter, CodecFunctionGroup* group, const JackPortEntry* jackPorts,
                    UCHAR jackPortFirstNode, UCHAR jackPortCount, const ModelNodeEntry* renderMap, ULONG renderCount,
                    const ModelNodeEntry* captureMap, ULONG captureCount);
    // The render endpoint RenderEndpointCode names, or null.
    AudioEndpoint* RenderEndpoint() const;
    // SetAutoBoostMode of the kinds that drive the boost themselves: mode 1 only sets the automatic flag
    // and saves the level (the engine calls it under its slot lock); any other mode clears the flag and
    // applies the unchanged level through SetMicBoostLevel, so no registry value is written.
    NTSTATUS FollowAutoBoostMode(ULONG mode);
    // The boost state of the same kinds (the adapter must be bound). StoreBoostLevel keeps a changed level
    // and writes it to GlobalSettings\MicBoostState, which happens only at PASSIVE_LEVEL: the engine's
    // path passes the level unchanged. SaveGainEvent keeps the last gain event of each channel (channel 1,
    // else 0); ReplayGainEvents sends the kept ones again while the boost is automatic, and is false when
    // it is not (the level is then the amplifiers').
    void StoreBoostLevel(ULONG level);
    void SaveGainEvent(const CodecEvent& event);
    bool ReplayGainEvents();
    // IsMonoNode of the families with a beep amplifier: node 19 alone.
    static BOOLEAN IsBeepAmplifier(ULONG node);

    AudioAdapter* m_adapter = nullptr;
    CodecFunctionGroup* m_functionGroup = nullptr;
    ULONG m_renderEndpointCode = 0;
    const JackPortEntry* m_jackPorts = nullptr;
    UCHAR m_jackPortFirstNode = 0;
    UCHAR m_jackPortCount = 0;
    const ModelNodeEntry* m_renderNodeMap = nullptr;
    const ModelNodeEntry* m_captureNodeMap = nullptr;
    ULONG m_renderNodeCount = 0;
    ULONG m_captureNodeCount = 0;
    ULONG m_selectedOutput = 0;
    KSPIN_LOCK m_routingLock = 0;           // guards m_pendingRouting
    ULONG m_autoMuteState = 0;
    // Microphone boost state of the kinds that drive the boost themselves.
    ULONG m_autoBoost = 0;
    ULONG m_boostLevel = 0;
    ULONG m_savedBoostLevel = 0;
    ULONG m_savedEventValid[2] {};
    CodecEvent m_savedEvents[2] {};
    KTIMER m_debounceTimer {};
    LONGLONG m_debounceDueTime = kJackDebounceDue;
    KDPC m_debounceDpc {};
    ULONG m_pendingRouting = 0;
    PKTHREAD m_autoMuteThread = nullptr;
    volatile LONG m_autoMuteStop = 0;

private:
    // The widget of a node and its amplifier capabilities for a direction; the widget is null when the node
    // has none (the status says why).
    NTSTATUS ReadAmpCaps(ULONG node, ULONG direction, CodecWidget** widget, ULONG* caps) const;
    static VOID JackDebounceDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    static VOID AutoMuteThread(PVOID context);
    // Walks the channels of the render endpoint's master-mute nodes; see the two policy operations.
    template <typename Decide>
    NTSTATUS ForEachMasterMuteChannel(AudioAdapter* adapter, bool skipWithoutCaps, Decide decide);

    volatile LONG m_debounceStopped = 0;    // set by StopJackDebounce; the DPC and arms test it
    volatile LONG m_debounceRunning = 0;    // 1 while JackDebounceDpc runs
    KEVENT m_autoMuteExited {};             // set by the auto-mute thread as its last touch of the model
};

}  // namespace qhda
