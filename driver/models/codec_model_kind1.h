#pragma once
// The codec model of a small notebook codec (model kind 1): one render endpoint (RearLineOut, slot 0)
// over converters 25 and 24 and the pins 16, 17, 18; one capture endpoint (RearLineIn, slot 5) over
// converter 26 and its five-way selector; mixer 23 carries the analogue playback of the inputs. Ports A
// (17) and B (18) may be retasked to whatever is plugged in, and the routing follows them.
//
// IRQL: UpdateOutputRouting may run at DISPATCH_LEVEL (from the debounce DPC); everything else runs at
// PASSIVE_LEVEL. RoutingLock guards PendingRouting and InputSourceLock guards CurrentInputSource; neither
// is held across a verb or an amplifier write.
#include "models/codec_model_basic.h"
#include "models/codec_model_kind1_tables.h"

namespace qhda {

class CodecWidget;
struct SettingsSnapshot;

class CodecModelKind1 : public CodecModelBasic {
public:
    // Allocation (non-paged, the model tag) and construction; null when out of memory.
    static CodecModel* Create(AudioAdapter* adapter);

    NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) override;
    NTSTATUS PrepareCaptureWidgets() override;
    NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) override;
    NTSTATUS PrepareRenderWidgets() override;
    NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) override;
    NTSTATUS SetProcessingOption(ULONG option, ULONG on) override;
    NTSTATUS GetNodeChannelPair(ULONG node, ULONG* pair) override;
    ULONG GetDigitalConverterNode() override { return kind1::kDigitalConverter; }
    void SetSpeakerMute(ULONG mute) override;
    void SetRenderStreamMute(ULONG) override {}
    void UpdateOutputRouting(ULONG side, ULONG input, ULONG mute, ULONG role) override;
    // role: the render role of the node the request comes from (2 microphone, 4 line-in playback volume).
    NTSTATUS ApplyAmpRequest(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain, ULONG mute,
                             ULONG role) override;
    NTSTATUS OnInputJackChange(ULONG pin, ULONG deviceKind) override;
    NTSTATUS HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location) override;
    ULONG GetRouteState(ULONG map, ULONG row) override;
    void SelectOutput(ULONG input, ULONG restore) override;
    BOOLEAN IsPinJackEnabled(ULONG pin) override;
    BOOLEAN GetJackBitPosition(ULONG pin, ULONG* position) override;
    PCWSTR GetPortLabels() override { return u"SPK  A  B  MIC  CD"; }
    BOOLEAN IsFixedPin(ULONG pin) override;
    void ApplyInitialVerbs() override;
    ULONG MapInputSource(ULONG input, ULONG remember) override;
    BOOLEAN IsLineInUnplugged() override;
    NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG* hardware, KSPROPERTY_STEPPING_LONG* range) override;
    BOOLEAN UsesInputSourceMap() override { return FALSE; }
    BOOLEAN IsSpeakerPin(ULONG node) override { return node == kind1::kSpeakerPin; }

private:
    // What ports A and B and the microphone pin now hold; a jack that cannot be read holds nothing.
    struct JackView {
        NTSTATUS status;          // the last failed jack read, else STATUS_SUCCESS
        bool portAMic;
        bool portBMic;
        bool portALineIn;
        bool portBLineIn;
        bool portAOutput;         // a present speaker or headphone
        bool portBOutput;
        bool micPresent;          // node 20 holds a present plug
        bool micPinMic;           // node 20 holds a present microphone
    };

    JackView ReadJacks() const;
    bool Retasking(const SettingsSnapshot& settings) const;

    // Routing and jack helpers (codec_model_kind1_jacks.cpp).
    void FollowMixerMute(ULONG side, ULONG input, ULONG mute);
    NTSTATUS BroadcastPlayback(ULONG input, ULONG role, bool forceMute);
    NTSTATUS BroadcastSelection();
    NTSTATUS SelectCapture(ULONG connection);
    NTSTATUS SwitchCapture(ULONG from, ULONG to);
    NTSTATUS Reselect(ULONG source);
    NTSTATUS MuteMixerInput(ULONG input);

    // Ranges.
    NTSTATUS ChooseMicRange(const SettingsSnapshot& settings, const kind1::MicRangeSlots** source) const;

    // Endpoint building (codec_model_kind1_endpoints.cpp).
    kind1::Layout CurrentLayout(ULONG enable3D) const;
};

}  // namespace qhda
