#pragma once
// The codec model of model kind 3: playback converters 16 and 17, digital output converter 18 with its
// pin 28, the beep amplifier 19, input converters 20 and 21, jack ports A to D on 22 to 25, the speaker
// pin 26 with its external amplifier, the fixed output pin 27, the internal microphone 29 and private
// registers on vendor node 30. It builds one render endpoint (RearLineOut, slot 0) and one capture
// endpoint (RearLineIn, slot 5), switches converter 20 by the microphone and line-in jacks, lets the beep
// amplifier follow the render volume, and powers pins, converters and the function group by use.
//
// Locks: CaptureSourceLock (spin lock) guards CaptureSource alone; ModelLock (mutex) serialises the power
// pass with the flag updates, each of which releases it before the pass. The two are never held together.
//
// IRQL: PASSIVE_LEVEL, except GetActiveAdcNode, AllowsCaptureProcessing and SetAutoBoostMode (mode 1).
#include "models/codec_model.h"
#include "models/codec_model_kind3_tables.h"
#include "models/output_jack_rules.h"

namespace qhda {

class CodecWidget;
struct SettingsSnapshot;

class CodecModelKind3 : public CodecModel {
public:
    // Allocation (non-paged, the kind's tag) and construction; null when out of memory.
    static CodecModel* Create(AudioAdapter* adapter);

    NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) override;
    NTSTATUS PrepareCaptureWidgets() override;
    NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) override;
    NTSTATUS PrepareRenderWidgets() override;
    NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) override;
    NTSTATUS SetProcessingOption(ULONG option, ULONG on) override;
    NTSTATUS GetNodeChannelPair(ULONG node, ULONG* pair) override;
    ULONG GetDigitalConverterNode() override { return kind3::kDigitalConverter; }
    void SetSpeakerMute(ULONG) override {}
    void SetRenderStreamMute(ULONG) override {}
    void UpdateOutputRouting(ULONG, ULONG, ULONG, ULONG) override {}
    NTSTATUS ApplyAmpRequest(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnInputJackChange(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location) override;
    ULONG GetRouteState(ULONG map, ULONG row) override;
    void SelectOutput(ULONG input, ULONG restore) override;
    BOOLEAN IsPinJackEnabled(ULONG pin) override;
    BOOLEAN GetJackBitPosition(ULONG pin, ULONG* position) override;
    PCWSTR GetPortLabels() override { return u"A   B   C   D   E  SPK  Mono"; }
    BOOLEAN IsFixedPin(ULONG pin) override;
    void ApplyInitialVerbs() override {}
    ULONG MapInputSource(ULONG, ULONG) override { return 0; }
    BOOLEAN IsLineInUnplugged() override { return FALSE; }
    NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetCdInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG*, KSPROPERTY_STEPPING_LONG*) override
    {
        return STATUS_UNSUCCESSFUL;
    }
    BOOLEAN UsesInputSourceMap() override { return FALSE; }
    BOOLEAN IsSpeakerPin(ULONG node) override { return node == kind3::kSpeakerPin ? TRUE : FALSE; }
    // The capture source (codec_model_kind3_capture.cpp).
    NTSTATUS SelectInputSource(ULONG input, ULONG) override;
    ULONG GetActiveAdcNode() override;                  // CaptureSourceLock only, up to DISPATCH_LEVEL
    NTSTATUS RefreshInputSource() override;
    // The jack policy (codec_model_kind3_jacks.cpp).
    NTSTATUS ConfigureJackPin(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location, ULONG rule) override;
    ULONG QueryPinState(ULONG node, ULONG mute, ULONG channel, ULONG value) override;
    NTSTATUS SetExternalAmpEnable(ULONG on) override;
    NTSTATUS GetExternalAmpState(ULONG* record) override;
    // The widget power policy (codec_model_kind3_power.cpp).
    void OnPowerSourceChange(ULONG) override { ApplyWidgetPower(); }
    NTSTATUS ProcessDeferredRequest(DeferredWidgetWrite* request) override;
    void ReapplyPowerSourceSetup() override { ApplyWidgetPower(); }
    NTSTATUS OnJackConfigured(ULONG, ULONG) override { return STATUS_SUCCESS; }
    // The beep level following, the digital converter and the event hooks.
    NTSTATUS OnNodeVolumeSet(ULONG node, PCPROPERTY_REQUEST* request, PVOID miniport) override;
    NTSTATUS OnNodeMuteSet(ULONG node, PCPROPERTY_REQUEST* request, PVOID miniport) override;
    NTSTATUS GetDigitalConverterFormat(ULONG* rate, ULONG* channels, ULONG* bits) override;
    NTSTATUS OnCodecEvent(CodecEvent* event) override;
    NTSTATUS OnRangeQuery(CodecEvent* event, ULONG a, ULONG b) override;
    BOOLEAN OmitsCaptureEndpoint() override { return FALSE; }
    ULONG GetMicMuteNode() override { return kind3::kMicConverter; }
    NTSTATUS SetMicBoostLevel(ULONG level, ULONG index) override;
    ULONG GetDefaultJackSetting() override;
    NTSTATUS GetJackReport(ULONG selector, JackReport* report) override;
    void OnPowerStateChange(ULONG state) override;
    NTSTATUS UpdateMicGain(ULONG node, CodecEvent* record, LONG level, LONG* applied) override;
    NTSTATUS SetAutoBoostMode(ULONG mode) override { return FollowAutoBoostMode(mode); }
    NTSTATUS LookupBoostStep(LONG level, ULONG table, ULONG* step) override;
    BOOLEAN IsMonoNode(ULONG node, ULONG) override { return IsBeepAmplifier(node); }
    BOOLEAN AllowsCaptureProcessing() override { return TRUE; }
    LONG AdjustNodeGain(ULONG node, LONG gain, ULONG flag) override;

    // Slots 72 to 74: no caller in the driver.
    virtual NTSTATUS CreateDigitalOutputEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device);
    virtual NTSTATUS CreateAuxInputEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device);
    virtual NTSTATUS PrepareAuxInputWidgets();

    // State the tests look at.
    ULONG CaptureSource() const { return m_captureSource; }
    bool ConverterIdle(ULONG i) const { return i < kIdleCount && m_converterIdle[i] != 0; }
    bool VolumeAtMinimum(ULONG i) const { return i < 4 && m_volumeAtMinimum[i] != 0; }
    bool PortADisabled() const { return m_portADisabled != 0; }
    bool PortAEnabled() const { return m_portAEnabled != 0; }
    bool PortDDisabled() const { return m_portDDisabled != 0; }
    bool Pin26Disabled() const { return m_pin26Disabled != 0; }
    bool Pin27Disabled() const { return m_pin27Disabled != 0; }
    bool InputDisabled(ULONG pin) const;        // pins 23, 24 and 29
    const kind3::BeepSteps& BeepGainSteps() const { return m_beepGainSteps; }
    const kind3::BeepSteps& BeepSliderGainSteps() const { return m_beepSliderGainSteps; }

    // The idle flags in the order of their converters: 16, 17, 20, 21, 18.
    static constexpr ULONG kIdleCount = 5;
    static constexpr ULONG kIdleNodes[kIdleCount] = { kind3::kRenderConverter, kind3::kSecondConverter,
                                                      kind3::kMicConverter, kind3::kAuxConverter,
                                                      kind3::kDigitalConverter };
    enum : ULONG { kIdle16, kIdle17, kIdle20, kIdle21, kIdle18 };

private:
    NTSTATUS Settings(SettingsSnapshot* settings) const;
    NTSTATUS Widget(ULONG node, CodecWidget** widget) const;
    bool HasWidget(ULONG node) const { CodecWidget* w = nullptr; return NT_SUCCESS(Widget(node, &w)); }
    // Node 30: the only code that builds its commands.
    NTSTATUS ReadRegister(kind3::VendorRegister reg, ULONG* value);
    NTSTATUS WriteRegister(kind3::VendorRegister reg, ULONG value);
    NTSTATUS LoadBeepGainSteps();
    void ApplyDcRegisters(const SettingsSnapshot& settings);
    void Notify(ULONG event, ULONG a, ULONG b, ULONG c);
    void OpenCaptureMuteWindow();
    ULONG ReadCaptureSource() const;
    // Converter 20 to the connection; true when it changed.
    bool SwitchMicConverter(ULONG connection);
    NTSTATUS FillRangeForPorts(KSPROPERTY_STEPPING_LONG* range, bool line);
    NTSTATUS BuildCapture(AudioEndpoint* endpoint, const SettingsSnapshot& settings, bool boost, bool line);
    // Beep level following: node 19's output amplifier at the step of the level.
    void SetBeepLevel(LONG level);
    bool FollowsBeep(PCPROPERTY_REQUEST* request, PVOID miniport, LONG* channel) const;
    // The widget power policy; ModelLock for the whole pass.
    void ApplyWidgetPower();
    bool PowerSaving(const SettingsSnapshot& settings) const;

    ULONG m_captureSource = kind3::kSourceNone;
    mutable KSPIN_LOCK m_captureSourceLock = 0;
    KMUTEX m_modelLock {};
    ChannelMuteRequests m_muteRequests;
    ULONG m_converterIdle[kIdleCount] {};
    ULONG m_portADisabled = 0;
    ULONG m_portAEnabled = 0;
    ULONG m_portDDisabled = 0;
    ULONG m_pin26Disabled = 0;
    ULONG m_pin27Disabled = 0;
    ULONG m_portBDisabled = 0;
    ULONG m_portCDisabled = 0;
    ULONG m_internalMicDisabled = 0;
    ULONG m_volumeAtMinimum[4] {};          // converter 16 channels 0 and 1, converter 17 channels 0 and 1
    kind3::BeepSteps m_beepGainSteps {};
    kind3::BeepSteps m_beepSliderGainSteps {};
};

}  // namespace qhda
