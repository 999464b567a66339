#pragma once
// The codec model of a multichannel codec (model kind 0) with three retaskable ports (A 19, B 20, C 21).
// With exactly 15 widgets the render endpoint (slot 1) carries converters 16 and 28; otherwise (slot 2)
// also converter 31. The capture endpoint (slot 5) is converter 18 with its five-way selector; mixer 25
// carries the analogue playback of the line in and the microphones, whose selectors 27 and 26 follow
// what the ports hold. Node 30 is a vendor widget whose register bits are the processing options.
//
// IRQL: UpdateOutputRouting may run at DISPATCH_LEVEL (from the debounce DPC) and then only queues
// amplifier writes; everything else runs at PASSIVE_LEVEL.
#include "models/codec_model_basic.h"
#include "models/codec_model_kind0_tables.h"

namespace qhda {

class CodecModelKind0 : public CodecModelBasic {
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
    ULONG GetDigitalConverterNode() override { return kind0::kDigitalConverter; }
    void SetSpeakerMute(ULONG mute) override;
    void SetRenderStreamMute(ULONG mute) override;
    void UpdateOutputRouting(ULONG side, ULONG input, ULONG mute, ULONG role) override;
    // role: the render role of the node the request comes from (2 microphone, 4 line-in playback volume).
    NTSTATUS ApplyAmpRequest(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain, ULONG mute,
                             ULONG role) override;
    NTSTATUS OnInputJackChange(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location) override;
    ULONG GetRouteState(ULONG map, ULONG row) override;
    void SelectOutput(ULONG input, ULONG restore) override;
    BOOLEAN IsPinJackEnabled(ULONG pin) override;
    BOOLEAN GetJackBitPosition(ULONG pin, ULONG* position) override;
    BOOLEAN IsFixedPin(ULONG pin) override { return pin == kind0::kMicJackPin || pin == kind0::kSpeakerPin; }
    void ApplyInitialVerbs() override;
    ULONG MapInputSource(ULONG input, ULONG remember) override;
    BOOLEAN IsLineInUnplugged() override { return FALSE; }
    NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG* hardware, KSPROPERTY_STEPPING_LONG* range) override;
    BOOLEAN UsesInputSourceMap() override { return TRUE; }
    BOOLEAN IsSpeakerPin(ULONG node) override { return node == kind0::kSpeakerPin; }

    // The six-channel variant: a function group of other than 15 widgets.
    bool SixChannel() const;

private:
    // What ports B and C and the microphone jack hold; a jack that cannot be read holds nothing.
    struct JackView {
        NTSTATUS status;          // the last failed jack read, else STATUS_SUCCESS
        bool portBMic;
        bool portCMic;
        bool portBLineIn;
        bool portCLineIn;
        bool portCPresent;
        bool micJackPresent;
    };

    JackView ReadJacks() const;
    bool Retasking(const SettingsSnapshot& settings) const;
    UCHAR GainByte(ULONG index) const;
    std::span<const ULONG> Converters() const;
    // Selects `source` in the connection list of `node`; the lookup's status when it is not there.
    NTSTATUS SelectSource(ULONG node, ULONG source);
    // Mutes (mute 1) or releases (mute 0) mixer inputs 1 and 2 for a jack change; under RoutingLock.
    void HoldMixerInputs(ULONG mute);
    NTSTATUS RouteOutput(ULONG pin, ULONG deviceKind, ULONG location);
    NTSTATUS RetaskMicrophone(ULONG pin, const SettingsSnapshot& settings, ULONG enabled, const JackView& jacks);
    NTSTATUS FollowActiveJacks(ULONG deviceKind);
    NTSTATUS BroadcastSelection(ULONG type, ULONG node);
    // Line input 3 maps to input 2 unless port C holds the only present line in.
    bool LineInOnPortC(const JackView& jacks) const;
    const kind0::MicRangeSlots& ChooseMicRange(const SettingsSnapshot& settings, const JackView& jacks) const;

    // Endpoint building (codec_model_kind0_endpoints.cpp).
    kind0::Layout CurrentLayout(NTSTATUS* settingsStatus = nullptr) const;
};

}  // namespace qhda
