#pragma once
// A bridge double for engine tests: it records the calls it gets and its Open always fails, so the
// engine keeps playing through the codec. Install it with SetBridgeFactoryOverride.
#include "engine/external_audio_bridge.h"

namespace qhda {

class RecordingAudioBridge final : public ExternalAudioBridge {
public:
    enum Call : ULONG { kReset, kClose, kOpen, kRender, kCapture, kNudge, kAttenuation, kAvailable, kControl, kRenderRate, kCallCount };

    void Destroy(ULONG flags) override;
    ULONG Reset() override;
    void Close() override;
    ULONG Open(ULONG captureWanted, ULONG latencyPeriods) override;
    ULONG Render(const float* samples, ULONG count) override;
    ULONG Capture(SHORT* samples, ULONG count, ULONG captureRate) override;
    ULONG NudgeCapture(ULONG mode) override;
    void SetRenderAttenuation(ULONG mode) override;
    ULONG IsAvailable() override;
    ULONG SetControl(ULONG code) override;
    void SetRenderRate(ULONG rate, ULONG channels) override;

    static NTSTATUS Create(ExternalAudioBridge** bridge);

    ULONG Calls(Call call) const { return m_calls[call]; }
    ULONG LastLatency() const { return m_lastLatency; }
    ULONG LastRenderRate() const { return m_lastRate; }
    ULONG LastRenderChannels() const { return m_lastChannels; }

private:
    volatile LONG m_calls[kCallCount] {};
    ULONG m_lastLatency = 0;
    ULONG m_lastRate = 0;
    ULONG m_lastChannels = 0;
};

}  // namespace qhda
