#pragma once
// Codec model for the adapter's tests: records every call the adapter and the base make into the kind's
// slots, with its arguments and the virtual time; answers as kind 1 does where that is a constant,
// success otherwise; places stand-in endpoints only when the test's plan asks. A test may bind jack and
// node tables and let the common operations run the base behaviour after recording them.
#include <array>
#include <atomic>
#include <mutex>

#include "models/codec_model.h"

namespace qhda {

enum class ModelOp : ULONG {
    Init, PrepareCaptureWidgets, CreateCaptureEndpoint, PrepareRenderWidgets, CreateRenderEndpoint,
    SetProcessingOption, GetRouteState, SelectOutput, ApplyInitialVerbs, SetExternalAmpEnable,
    OnPowerSourceChange, OmitsCaptureEndpoint, OnAdapterTeardown, OnStartComplete, PollGpioSense,
    ApplyAutoMute, ApplyExternalAmpPolicy, MapPin, StartAutoMuteThread, StopAutoMuteThread,
    UpdateOutputRouting, HandleJackEvent, OnInputJackChange, ApplyAmpRequest,
    OnPowerStateChange, OnPowerUp, OnPowerDown, GetExternalAmpState, ReapplyPowerSourceSetup,
};

struct ModelCall {
    ModelOp op;
    ULONG a;
    ULONG b;
    ULONGLONG time;         // interrupt time, 100 ns units
    ULONG c = 0;
    ULONG d = 0;
    ULONG e = 0;            // ApplyAmpRequest: gain, mute and device kind
    ULONG f = 0;
    ULONG g = 0;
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
    NTSTATUS GetNodeChannelPair(ULONG node, ULONG* pair) override;
    ULONG GetDigitalConverterNode() override { return 24; }
    void SetSpeakerMute(ULONG) override {}
    void SetRenderStreamMute(ULONG) override {}
    void UpdateOutputRouting(ULONG side, ULONG input, ULONG mute, ULONG role) override;
    NTSTATUS ApplyAmpRequest(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain, ULONG mute,
                             ULONG deviceKind) override;
    NTSTATUS OnInputJackChange(ULONG pin, ULONG deviceKind) override;
    NTSTATUS HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location) override;
    ULONG GetRouteState(ULONG map, ULONG node) override;
    void SelectOutput(ULONG input, ULONG restore) override;
    BOOLEAN IsPinJackEnabled(ULONG pin) override { return pin == disabledPin ? FALSE : TRUE; }
    BOOLEAN GetJackBitPosition(ULONG, ULONG*) override { return FALSE; }
    BOOLEAN IsFixedPin(ULONG pin) override { return pin == fixedPin ? TRUE : FALSE; }
    BOOLEAN IsExtraJackPin(ULONG pin) override { return pin == extraPin ? TRUE : FALSE; }
    void ApplyInitialVerbs() override;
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
    NTSTATUS SetExternalAmpEnable(ULONG on) override;
    void OnPowerSourceChange(ULONG onAc) override;
    BOOLEAN OmitsCaptureEndpoint() override;
    NTSTATUS OnAdapterTeardown() override;
    NTSTATUS OnStartComplete() override;
    void PollGpioSense(ULONG a, ULONG b) override;
    NTSTATUS ApplyAutoMute(AudioAdapter* adapter, ULONG streaming) override;
    NTSTATUS ApplyExternalAmpPolicy(AudioAdapter* adapter, ULONG mode) override;
    NTSTATUS StartAutoMuteThread() override;
    void StopAutoMuteThread() override;
    void OnPowerStateChange(ULONG state) override { Record(ModelOp::OnPowerStateChange, state); }
    void OnPowerUp() override { Record(ModelOp::OnPowerUp); }
    void OnPowerDown() override { Record(ModelOp::OnPowerDown); }
    NTSTATUS GetExternalAmpState(ULONG* state) override
    {
        Record(ModelOp::GetExternalAmpState);
        *state = externalAmpState;
        return STATUS_SUCCESS;
    }
    void ReapplyPowerSourceSetup() override { Record(ModelOp::ReapplyPowerSourceSetup); }
    BOOLEAN IsMonoNode(ULONG node, ULONG) override { return node == monoNode ? TRUE : FALSE; }
    // What GetExternalAmpState answers; the node IsMonoNode names.
    ULONG externalAmpState = 0;
    ULONG monoNode = kNoPin;
    // Records the deferred writes the worker hands over (node and flag word), as kind 1 does nothing.
    NTSTATUS ProcessDeferredRequest(DeferredWidgetWrite* request) override;
    ULONG DeferredCount() const { return m_deferredCount.load(); }
    ULONG DeferredNode(ULONG i) const { return m_deferred[i][0]; }
    ULONG DeferredFlags(ULONG i) const { return m_deferred[i][1]; }
    // While set, the first deferred write holds the worker inside the model.
    std::atomic<bool> holdFirstDeferred { false };

    // Binds the jack and node tables a base test needs.
    void SetTables(const JackPortEntry* ports, UCHAR firstNode, UCHAR portCount, const ModelNodeEntry* renderMap,
                   ULONG renderCount, const ModelNodeEntry* captureMap, ULONG captureCount)
    {
        BindTables(m_adapter, m_functionGroup, ports, firstNode, portCount, renderMap, renderCount, captureMap,
                   captureCount);
    }
    void SetRenderEndpointCode(ULONG code) { m_renderEndpointCode = code; }
    void SetAutoMuteState(ULONG state) { m_autoMuteState = state; }
    // Counters that outlive the model: routing updates and policy runs, counted wherever they come from.
    std::atomic<ULONG>* routingCounter = nullptr;
    std::atomic<ULONG>* policyCounter = nullptr;
    // How long OnAdapterTeardown keeps the teardown waiting, in virtual milliseconds.
    LONGLONG teardownSleepMs = 0;
    // While set, the common operations run the base behaviour after they are recorded.
    bool runBase = false;
    // The pins IsFixedPin and IsExtraJackPin name and the one IsPinJackEnabled refuses; the stereo pair
    // GetNodeChannelPair answers for every widget.
    ULONG fixedPin = kNoPin;
    ULONG extraPin = kNoPin;
    ULONG disabledPin = kNoPin;
    ULONG channelPair = 0;

    size_t CallCount() const
    {
        std::lock_guard lock(m_callMutex);
        return m_callCount;
    }
    const ModelCall& Call(size_t i) const { return m_calls[i]; }
    void ClearCalls()
    {
        std::lock_guard lock(m_callMutex);
        m_callCount = 0;
    }
    size_t CountOf(ModelOp op) const;

private:
    void Record(ModelOp op, ULONG a = 0, ULONG b = 0, ULONG c = 0, ULONG d = 0, ULONG e = 0, ULONG f = 0, ULONG g = 0);

    std::array<ModelCall, kMaxCalls> m_calls {};
    size_t m_callCount = 0;
    mutable std::mutex m_callMutex;         // the DPC and the auto-mute thread record too
    static constexpr ULONG kMaxDeferred = 64;
    ULONG m_deferred[kMaxDeferred][2] {};
    std::atomic<ULONG> m_deferredCount { 0 };
};

}  // namespace qhda
