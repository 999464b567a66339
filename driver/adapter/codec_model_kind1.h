#pragma once
// The codec model of a small notebook codec (model kind 1): one render endpoint (RearLineOut, slot 0)
// over converters 25 and 24 and the pins 16, 17, 18; one capture endpoint (RearLineIn, slot 5) over
// converter 26 and its five-way selector; mixer 23 carries the analogue playback of the inputs. Ports A
// (17) and B (18) may be retasked to whatever is plugged in, and the routing follows them.
//
// IRQL: UpdateOutputRouting may run at DISPATCH_LEVEL (from the debounce DPC); everything else runs at
// PASSIVE_LEVEL. RoutingLock guards PendingRouting and InputSourceLock guards CurrentInputSource; neither
// is held across a verb or an amplifier write.
#include "adapter/codec_model.h"
#include "adapter/codec_model_kind1_tables.h"

namespace qhda {

struct SettingsSnapshot;

class CodecModelKind1 : public CodecModel {
public:
    // Allocation (non-paged, zero-filled, the model tag) and construction; null when out of memory.
    static CodecModel* Create(AudioAdapter* adapter);

    NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) override;
    NTSTATUS PrepareCaptureWidgets() override;
    NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) override;
    NTSTATUS PrepareRenderWidgets() override;
    NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) override;
    NTSTATUS SetProcessingOption(ULONG option, ULONG on) override;
    NTSTATUS GetNodeChannelPair(ULONG node, PULONG pair) override;
    ULONG GetDigitalConverterNode() override { return kind1::kDigitalConverter; }
    void SetSpeakerMute(ULONG mute) override;
    void SetRenderStreamMute(ULONG) override {}
    void UpdateOutputRouting(ULONG side, ULONG input, ULONG mute, ULONG role) override;
    NTSTATUS ApplyAmpRequest(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain, ULONG mute,
                             ULONG role) override;
    NTSTATUS OnInputJackChange(ULONG pin, ULONG deviceKind) override;
    NTSTATUS HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location) override;
    ULONG GetRouteState(ULONG map, ULONG row) override;
    void SelectOutput(ULONG input, ULONG restore) override;
    BOOLEAN IsPinJackEnabled(ULONG pin) override;
    BOOLEAN GetJackBitPosition(ULONG pin, PULONG position) override;
    PCWSTR GetPortLabels() override { return u"SPK  A  B  MIC  CD"; }
    BOOLEAN IsFixedPin(ULONG pin) override;
    void ApplyInitialVerbs() override;
    ULONG MapInputSource(ULONG input, ULONG remember) override;
    BOOLEAN IsLineInUnplugged() override;
    NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetCdInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG* hardware, KSPROPERTY_STEPPING_LONG* range) override;
    BOOLEAN UsesInputSourceMap() override { return FALSE; }
    BOOLEAN IsSpeakerPin(ULONG node) override { return node == kind1::kSpeakerPin; }

    ULONG CurrentInputSource();
    ULONG PendingRouting() const { return m_pendingRouting; }

private:
    // What the jacks of ports A, B and the microphone pin now hold.
    struct JackView {
        NTSTATUS status;          // the last jack read
        bool portAMic;
        bool portBMic;
        bool portALineIn;
        bool portBLineIn;
        bool micPresent;          // node 20 holds a present plug
        bool portAMicSet;         // node 20's record says microphone
        bool micPinMic;           // node 20 holds a present microphone
    };
    JackView ReadJacks() const;
    bool Retasking(const SettingsSnapshot& settings) const;
    ULONG ReadFlags(NTSTATUS* status = nullptr) const;

    NTSTATUS SendVendorVerb(ULONG verb, ULONG payload, PULONG response);
    NTSTATUS Widget(ULONG node, CodecWidget** widget) const;
    NTSTATUS WriteAmp(ULONG node, ULONG direction, ULONG sides, ULONG index, ULONG gain, ULONG mute);
    NTSTATUS CacheAndWriteAmp(CodecWidget* widget, ULONG direction, ULONG sides, ULONG index, ULONG gain, ULONG mute);
    // Mixer input amplifier of one side with its requested gain, written when its requested mute differs.
    void FollowMixerMute(ULONG side, ULONG input, ULONG mute);
    NTSTATUS BroadcastPlayback(ULONG input, ULONG role, ULONG forceMute, bool muteFromArgument, ULONG mute);
    NTSTATUS MutePlayback(ULONG input, ULONG role);
    NTSTATUS Reselect(ULONG source);
    NTSTATUS SelectCapture(ULONG connection);
    NTSTATUS SwitchCapture(ULONG from, ULONG to);
    NTSTATUS BroadcastSelection();
    NTSTATUS MuteMixerInput(ULONG input);
    NTSTATUS RangeByRules(const LONG* values, KSPROPERTY_STEPPING_LONG* range, bool playback);

    NTSTATUS BuildCaptureEndpoint(AudioEndpoint* endpoint);
    NTSTATUS BuildRenderEndpoint(AudioEndpoint* endpoint, const kind1::Layout& layout);

    ULONG m_currentInputSource = 0;
    KSPIN_LOCK m_inputSourceLock = 0;
};

}  // namespace qhda
