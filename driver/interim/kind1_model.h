#pragma once
// Stand-in for the kind-1 codec model until it is built: the kind's constant answers, no endpoints.
#include "adapter/codec_model.h"

namespace qhda {

class Kind1ModelStandIn final : public CodecModel {
public:
    static CodecModel* Create(AudioAdapter* adapter);

    NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) override;
    NTSTATUS PrepareCaptureWidgets() override { return STATUS_SUCCESS; }
    NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT) override;
    NTSTATUS PrepareRenderWidgets() override { return STATUS_SUCCESS; }
    NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) override;
    NTSTATUS SetProcessingOption(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetNodeChannelPair(ULONG, ULONG*) override { return STATUS_UNSUCCESSFUL; }
    ULONG GetDigitalConverterNode() override { return 24; }
    void SetSpeakerMute(ULONG) override {}
    void SetRenderStreamMute(ULONG) override {}
    void UpdateOutputRouting(ULONG, ULONG, ULONG, ULONG) override {}
    NTSTATUS ApplyAmpRequest(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnInputJackChange(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS HandleJackEvent(ULONG, ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    ULONG GetRouteState(ULONG, ULONG) override { return 0; }
    void SelectOutput(ULONG input, ULONG) override { m_selectedOutput = input; }
    BOOLEAN IsPinJackEnabled(ULONG) override { return FALSE; }
    BOOLEAN GetJackBitPosition(ULONG, ULONG*) override { return FALSE; }
    BOOLEAN IsFixedPin(ULONG) override { return FALSE; }
    void ApplyInitialVerbs() override {}
    ULONG MapInputSource(ULONG, ULONG) override { return 0; }
    BOOLEAN IsLineInUnplugged() override { return FALSE; }
    NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetCdInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetWaveInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG*, KSPROPERTY_STEPPING_LONG*) override
    {
        return STATUS_UNSUCCESSFUL;
    }
    BOOLEAN UsesInputSourceMap() override { return FALSE; }
    BOOLEAN IsSpeakerPin(ULONG) override { return FALSE; }
};

}  // namespace qhda
