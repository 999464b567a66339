#pragma once
// Stand-in codec model until the kinds are built: records every call with its arguments and the virtual
// time, answers as kind 1 does where that is a constant, success otherwise, and places stand-in
// endpoints only when the test's plan asks.
#include <array>
#include <atomic>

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
    // Records the deferred writes the worker hands over (node and flag word), as kind 1 does nothing.
    NTSTATUS ProcessDeferredRequest(PVOID request) override;
    ULONG DeferredCount() const { return m_deferredCount.load(); }
    ULONG DeferredNode(ULONG i) const { return m_deferred[i][0]; }
    ULONG DeferredFlags(ULONG i) const { return m_deferred[i][1]; }
    // While set, the first deferred write holds the worker inside the model.
    std::atomic<bool> holdFirstDeferred { false };

    size_t CallCount() const { return m_callCount; }
    const ModelCall& Call(size_t i) const { return m_calls[i]; }

private:
    void Record(ModelOp op, ULONG a = 0, ULONG b = 0);

    AudioAdapter* m_adapter = nullptr;
    std::array<ModelCall, kMaxCalls> m_calls {};
    size_t m_callCount = 0;
    static constexpr ULONG kMaxDeferred = 64;
    ULONG m_deferred[kMaxDeferred][2] {};
    std::atomic<ULONG> m_deferredCount { 0 };
};

}  // namespace qhda
