#pragma once
// The codec model of model kinds 4 and 5: one family with a fixed node layout (playback converters 16,
// 17 and 38, input converters 20 and 21 behind selectors 23 and 24, ports A to G on 25 to 31, internal
// microphones 35 and 39) and private 12-bit registers on vendor node 37. It builds one render endpoint
// (RearLineOut, slot 0) and, unless the BIOS leaves nothing to record, one capture endpoint (RearLineIn,
// slot 5), programs the vendor registers at start and after every power-up, and keeps their image in the
// GlobalSettings verb lists so that a power loss in sleep gives back the state of before.
//
// The kind only changes the widgets behind the render master volume and mute.
//
// IRQL: everything runs at PASSIVE_LEVEL (every operation sends synchronous verbs).
#include "models/codec_model.h"
#include "models/codec_model_kind45_tables.h"
#include "models/output_jack_rules.h"

namespace qhda {

class CodecWidget;
struct SettingsSnapshot;

class CodecModelKind45 : public CodecModel {
public:
    // Allocation (non-paged, the kind's tag) and construction; null when out of memory.
    static CodecModel* CreateKind4(AudioAdapter* adapter);
    static CodecModel* CreateKind5(AudioAdapter* adapter);

    explicit CodecModelKind45(ULONG modelKind) : m_modelKind(modelKind) {}

    NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) override;
    NTSTATUS PrepareCaptureWidgets() override;
    NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) override;
    NTSTATUS PrepareRenderWidgets() override;
    NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) override;
    NTSTATUS SetProcessingOption(ULONG option, ULONG on) override;
    NTSTATUS GetNodeChannelPair(ULONG node, ULONG* pair) override;
    ULONG GetDigitalConverterNode() override { return 0; }
    void SetSpeakerMute(ULONG) override {}
    void SetRenderStreamMute(ULONG) override {}
    void UpdateOutputRouting(ULONG, ULONG, ULONG, ULONG) override {}
    NTSTATUS ApplyAmpRequest(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS OnInputJackChange(ULONG, ULONG) override { return STATUS_SUCCESS; }
    // The jack policy and the input ranges.
    NTSTATUS HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location) override;
    ULONG GetRouteState(ULONG map, ULONG row) override;
    void SelectOutput(ULONG input, ULONG restore) override;
    BOOLEAN IsPinJackEnabled(ULONG pin) override;
    BOOLEAN GetJackBitPosition(ULONG pin, ULONG* position) override;
    PCWSTR GetPortLabels() override { return u"A   B   C   D   E   F   G   "; }
    BOOLEAN IsFixedPin(ULONG) override { return FALSE; }
    void ApplyInitialVerbs() override;
    void OnPowerUp() override;
    void OnPowerDown() override;
    ULONG MapInputSource(ULONG, ULONG) override { return 0; }
    BOOLEAN IsLineInUnplugged() override { return FALSE; }
    NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetCdInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG*, KSPROPERTY_STEPPING_LONG*) override
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    BOOLEAN UsesInputSourceMap() override { return FALSE; }
    BOOLEAN IsSpeakerPin(ULONG) override { return FALSE; }
    BOOLEAN OmitsCaptureEndpoint() override;
    BOOLEAN IsExtraJackPin(ULONG pin) override { return pin == kind45::kPortG; }
    NTSTATUS OnAdapterTeardown() override;
    NTSTATUS OnStartComplete() override;
    NTSTATUS LookupBoostStep(LONG level, ULONG table, ULONG* step) override;
    BOOLEAN IsMonoNode(ULONG node, ULONG) override { return IsBeepAmplifier(node); }
    BOOLEAN QueryCodecStatusBit() override;
    NTSTATUS SetGroupUnsolicitedTag(ULONG tag) override;
    void EnableGpioSense(ULONG on) override;
    NTSTATUS RestoreGroupUnsolicitedTag() override;
    void PollGpioSense(ULONG tag, ULONG fromEvent) override;
    BOOLEAN AllowsD3Cold(ULONG) override { return TRUE; }
    // The capture source (codec_model_kind45_capture.cpp).
    NTSTATUS SelectInputSource(ULONG input, ULONG) override;
    ULONG GetActiveAdcNode() override;                  // fields only, up to DISPATCH_LEVEL
    NTSTATUS RefreshInputSource() override;
    ULONG MapSourceIndex(ULONG index, ULONG) override;
    BOOLEAN AllowsCaptureProcessing() override;         // fields only, up to DISPATCH_LEVEL
    NTSTATUS SetMicBoostLevel(ULONG level, ULONG index) override;
    NTSTATUS SetAutoBoostMode(ULONG mode) override { return FollowAutoBoostMode(mode); }
    NTSTATUS UpdateMicGain(ULONG node, CodecEvent* record, LONG level, LONG* applied) override;
    LONG AdjustNodeGain(ULONG node, LONG gain, ULONG flag) override;
    // The jack policy (codec_model_kind45_jacks.cpp).
    NTSTATUS ConfigureJackPin(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location, ULONG rule) override;
    ULONG QueryPinState(ULONG node, ULONG mute, ULONG channel, ULONG value) override;
    NTSTATUS SetExternalAmpEnable(ULONG on) override;
    NTSTATUS GetExternalAmpState(ULONG* record) override;
    void PowerDownAuxWidget() override;
    void PowerUpAuxWidget() override;
    ULONG GetDefaultJackSetting() override;
    NTSTATUS GetJackReport(ULONG selector, JackReport* report) override;
    // The widget power policy.
    NTSTATUS ProcessDeferredRequest(DeferredWidgetWrite* request) override;
    void OnPowerSourceChange(ULONG) override { ApplyWidgetPower(0); }
    void ReapplyPowerSourceSetup() override { ApplyWidgetPower(0); }

    // What Init read; tests look at them.
    ULONG ModelKind() const { return m_modelKind; }
    bool InternalMicChain() const { return m_internalMicChain; }
    bool LineInPresent() const { return m_lineInPresent; }
    bool SecondMicPresent() const { return m_secondMicPresent; }
    ULONG MuxInputCount() const { return m_muxInputCount; }
    LONG VendorRegisterStatus() const { return m_vendorRegisterStatus; }
    bool ConverterIdle(ULONG i) const { return i < 8 && m_converterIdle[i] != 0; }
    bool DacPathLowPower(ULONG i) const { return i < 3 && m_dacPathLowPower[i] != 0; }
    ULONG GpioTag() const { return m_gpioTag; }
    ULONG CaptureSource() const { return m_captureSource; }
    // Ports A to G switched off by the jack policy or the master mute.
    bool PortDisabled(ULONG port) const { return port >= kind45::kPortA && port <= kind45::kPortG && m_portDisabled[port - kind45::kPortA] != 0; }

private:
    // A read of one vendor register: the transfer's status, and whether the codec answered.
    struct RegisterRead {
        NTSTATUS status;
        bool valid;
        ULONG value;            // 12 bits; 0 unless valid
    };

    NTSTATUS Settings(SettingsSnapshot* settings) const;
    NTSTATUS Widget(ULONG node, CodecWidget** widget) const;
    bool HasWidget(ULONG node) const;
    NTSTATUS PortCJackKind(PULONG kind) const;
    NTSTATUS SendGroupVerb(ULONG verbAndPayload, PULONG response);

    // Node 37: the only code that builds its commands.
    RegisterRead ReadRegister(kind45::VendorRegister reg);
    NTSTATUS WriteRegister(kind45::VendorRegister reg, ULONG value);
    // Read, change under mask, write; nothing written when the read fails or is not valid.
    NTSTATUS UpdateRegister(kind45::VendorRegister reg, ULONG clear, ULONG set);
    NTSTATUS SetVendorRegisterBit(kind45::VendorRegister reg, ULONG bit, bool set)
    {
        return UpdateRegister(reg, bit, set ? bit : 0);
    }

    void ReadCaptureConfiguration();
    NTSTATUS ReadDefaultJack(ULONG node, bool* isMic);
    void SaveStartRegisters();
    void ApplyVendorDefaults();
    void SaveVerbList(bool initial);
    NTSTATUS ApplyVerbList();
    NTSTATUS ApplySubwooferAndClassD();
    NTSTATUS RestoreSavedRegisters();
    NTSTATUS LoadBeepGainSteps();
    NTSTATUS RestoreInputSelection();
    // The widget power policy (codec_model_kind45_power.cpp); ModelLock for the whole pass.
    struct PowerView;
    void ApplyWidgetPower(ULONG ramp = 0);
    void PowerPassDefault(const PowerView& v);
    void PowerPassVendor(const PowerView& v, ULONG ramp);
    void PortAPower(const PowerView& v);
    void PortDPower(const PowerView& v);
    void DigitalPinsPower(const PowerView& v, bool vendor);
    void InputPortsPower(const PowerView& v);
    void OtherPortsPower(const PowerView& v);
    void InputConvertersPower(const PowerView& v);
    bool OutputPortsActive(const PowerView& v) const;
    ULONG PortKind(ULONG pin, ULONG fallback) const;      // the jack record's device kind, or the fallback
    ULONG SelectedConverter(ULONG pin) const;             // 16, 17 or 38 by the pin's connection; 0 for others
    const ULONG* FindRecordingConverterIdle(ULONG pin) const;
    bool RecordingIdle(ULONG pin) const;
    void SetDacPowerDownBit(ULONG pin, bool on);
    NTSTATUS RunDacPathSequence(ULONG pin, bool on);      // takes PowerSequenceLock

    // The boost steps of the internal microphones and of ports B, C and F.
    struct BoostSteps {
        ULONG internal = 0;
        ULONG portB = 0;
        ULONG portC = 0;
        ULONG portF = 0;
        ULONG ForPort(ULONG port) const;     // port E and unknown ports take port B's
    };
    static BoostSteps AllBoostSteps(const SettingsSnapshot& settings);
    BoostSteps CurrentBoostSteps() const;    // 0 while MicBoostState is 0
    static ULONG SelectorInputOf(ULONG pin); // connection of selector 23 or 24 for a port; kNoPin for others
    NTSTATUS SelectConnection(ULONG node, ULONG index);
    NTSTATUS ApplyPortBoost(ULONG node, ULONG port);
    NTSTATUS QueueAmp(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain);
    ULONG MapKind(ULONG input) const;        // the source kind of capture input 1 to 3; kNoPin for none
    bool CaptureActive() const;

    // Endpoint building (codec_model_kind45_endpoints.cpp).
    kind45::RenderLayout CurrentRenderLayout();
    NTSTATUS BuildCaptureRows();
    NTSTATUS BuildCapture(AudioEndpoint* endpoint);

    // The capture topology, built anew each time the capture endpoint is built; it lives in the model so
    // that two adapters never share it.
    static constexpr ULONG kCapturePinRows = 4;
    static constexpr ULONG kCaptureNodeRows = 6;     // selector, three volumes, boost and mute
    static constexpr ULONG kCaptureConnectionRows = 12;
    static constexpr ULONG kCaptureMapRows = 3;
    struct CaptureRows {
        TopologyPinRow pins[kCapturePinRows];
        ModelNodeEntry nodes[kCaptureNodeRows];
        PCCONNECTION_DESCRIPTOR connections[kCaptureConnectionRows];
        LONG mapInputs[kCaptureMapRows];        // mux input numbers
        ULONG mapSources[kCaptureMapRows];      // 0 microphone, 1 line in, 3 second microphone
        ULONG pinCount;
        ULONG nodeCount;
        ULONG connectionCount;
    };

    ULONG m_modelKind;
    ULONG m_captureSource = 0;
    ULONG m_converterIdle[8] {};
    ULONG m_dacPathLowPower[3] {};
    ULONG m_vendorPowerActive = 0;
    ULONG m_portDisabled[7] {};             // ports A to G
    ULONG m_internalMicDisabled = 0;
    ULONG m_portAEnabled = 0;
    bool m_alwaysProcessCapture = true;     // the settings could not be read, or Flags5 bit 0x100000
    ULONG m_groupConfigDefault = 0;
    KMUTEX m_modelLock {};
    KMUTEX m_powerSequenceLock {};
    ChannelMuteRequests m_muteRequests;
    bool m_portCMicAllowed = false;
    bool m_portBMicAllowed = false;
    bool m_portFMicAllowed = false;
    bool m_internalMicAllowed = false;
    bool m_groupConfigBit27 = false;
    bool m_internalMicChain = false;
    bool m_lineInPresent = false;
    bool m_secondMicPresent = false;
    bool m_portBDefaultsToMic = false;
    bool m_portFDefaultsToMic = false;
    bool m_portCDefaultsToMic = false;
    ULONG m_gpioTag = 0;
    ULONG m_gpioLevel = 255;
    ULONG m_savedRegister29 = 0;
    ULONG m_savedRegister210 = 0;
    ULONG m_savedRegister34 = 0;
    // Which of the three were read with a valid answer: only those are written back.
    bool m_saved29Valid = false;
    bool m_saved210Valid = false;
    bool m_saved34Valid = false;
    ULONG m_muxInputCount = 0;
    LONG m_vendorRegisterStatus = 0;
    kind45::BeepSteps m_beepGainSteps {};
    kind45::BeepSteps m_beepSliderGainSteps {};
    CaptureRows m_capture {};
};

}  // namespace qhda
