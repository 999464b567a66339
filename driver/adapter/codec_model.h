#pragma once
// The codec-model interface: one object per adapter treats one family of codecs; the rest of the driver
// calls it only through these operations. The factory stores the model in the adapter before Init, so
// endpoint building reaches it through the adapter. Operations the engine calls run at DISPATCH_LEVEL;
// the rest at PASSIVE_LEVEL.
#include "base/ntstatus.h"
#include "base/types.h"
#include "kernel/io_types.h"

namespace qhda {

class AudioAdapter;
class CodecFunctionGroup;
struct AudioEndpoint;

constexpr ULONG kNoPin = 255;

class CodecModel {
public:
    virtual ~CodecModel() = default;

    virtual NTSTATUS Init(AudioAdapter* adapter, CodecFunctionGroup* group) = 0;
    virtual NTSTATUS PrepareCaptureWidgets() = 0;
    virtual NTSTATUS CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) = 0;
    virtual NTSTATUS PrepareRenderWidgets() = 0;
    virtual NTSTATUS CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index) = 0;
    virtual NTSTATUS SetProcessingOption(ULONG option, ULONG on) = 0;
    virtual ULONG GetRouteState(ULONG map, ULONG node) = 0;
    virtual void SelectOutput(ULONG input, ULONG restore) = 0;
    virtual void ApplyInitialVerbs() = 0;
    virtual NTSTATUS SetExternalAmpEnable(ULONG on) = 0;
    virtual void OnPowerSourceChange(ULONG onAc) = 0;
    virtual BOOLEAN OmitsCaptureEndpoint() = 0;
    virtual NTSTATUS OnAdapterTeardown() = 0;
    virtual NTSTATUS OnStartComplete() = 0;
    virtual NTSTATUS PollGpioSense(ULONG a, ULONG b) = 0;

    // Common behaviour of every kind.
    virtual NTSTATUS ApplyAutoMute(AudioAdapter* adapter, ULONG streaming) = 0;
    virtual NTSTATUS ApplyExternalAmpPolicy(AudioAdapter* adapter, ULONG mode) = 0;
    virtual ULONG MapPin(ULONG map, ULONG value) = 0;
    virtual NTSTATUS StartAutoMuteThread() = 0;
    // Sets the auto-mute thread's stop word and waits for it to end; nothing when none runs.
    virtual void StopAutoMuteThread() = 0;

    // Whether a widget may enter D3cold (asked with 0); most kinds never allow it.
    virtual ULONG AllowsD3Cold(ULONG) { return 0; }
    // A request the worker thread runs for the model.
    virtual NTSTATUS ProcessDeferredRequest(PVOID) { return STATUS_NOT_IMPLEMENTED; }

    // 2, 4 or 6 once the main render endpoint exists: endpoint slot 0, 1 or 2.
    ULONG RenderEndpointCode() const { return m_renderEndpointCode; }

protected:
    ULONG m_renderEndpointCode = 0;
};

}  // namespace qhda
