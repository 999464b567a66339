#pragma once
// Stand-in codec model until the kinds are built: records every call with its arguments and the virtual
// time, answers as kind 1 does where that is a constant, success otherwise, and places stand-in
// endpoints only when the test's plan asks.
#include <array>

#include "adapter/codec_model.h"

namespace qhda {

enum class ModelOp : ULONG {
    Init, PrepareCaptureWidgets, CreateCaptureEndpoint, PrepareRenderWidgets, CreateRenderEndpoint,
    SetProcessingOption, GetRouteState, SelectOutput, ApplyInitialVerbs, SetExternalAmpEnable,
    OnPowerSourceChange, OmitsCaptureEndpoint, OnAdapterTeardown, OnStartComplete, PollGpioSense,
    ApplyAutoMute, ApplyExternalAmpPolicy, MapPin, StartAutoMuteThread, StopAutoMuteThread,
};

struct ModelCall {
    ModelOp op;
    ULONG a;
    ULONG b;
    ULONGLONG time;         // interrupt time, 100 ns units
};

class TestCodecModel final : public CodecModel {
public:
    static CodecModel* Create(AudioAdapter* adapter);
    static constexpr size_t kMaxCalls = 96;

    NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) override;
    NTSTATUS PrepareCaptureWidgets() override;
    NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) override;
    NTSTATUS PrepareRenderWidgets() override;
    NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) override;
    NTSTATUS SetProcessingOption(ULONG option, ULONG on) override;
    ULONG GetRouteState(ULONG map, ULONG node) override;
    void SelectOutput(ULONG input, ULONG restore) override;
    void ApplyInitialVerbs() override;
    NTSTATUS SetExternalAmpEnable(ULONG on) override;
    void OnPowerSourceChange(ULONG onAc) override;
    BOOLEAN OmitsCaptureEndpoint() override;
    NTSTATUS OnAdapterTeardown() override;
    NTSTATUS OnStartComplete() override;
    NTSTATUS PollGpioSense(ULONG a, ULONG b) override;
    NTSTATUS ApplyAutoMute(AudioAdapter* adapter, ULONG streaming) override;
    NTSTATUS ApplyExternalAmpPolicy(AudioAdapter* adapter, ULONG mode) override;
    ULONG MapPin(ULONG map, ULONG value) override;
    NTSTATUS StartAutoMuteThread() override;
    void StopAutoMuteThread() override;

    size_t CallCount() const { return m_callCount; }
    const ModelCall& Call(size_t i) const { return m_calls[i]; }

private:
    void Record(ModelOp op, ULONG a = 0, ULONG b = 0);

    AudioAdapter* m_adapter = nullptr;
    std::array<ModelCall, kMaxCalls> m_calls {};
    size_t m_callCount = 0;
};

}  // namespace qhda
