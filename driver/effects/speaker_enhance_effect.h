#pragma once
// The render chain's receive-path voice enhancement: noise reduction of the far-end voice, in place on
// the render mix ring, while the feature is on (request 104) and the engine runs both directions (a call).
//
// Locking: the own spin lock guards the module against the requests, SetFormat and Process; Process takes
// it before the render mix lock. The switch words (feature, idle, Enabled, Resync) are single words that
// a pass may see one change late.
#include <atomic>

#include "effects/dsp/audio_spkr_enh.h"
#include "effects/effect_common.h"

class SpeakerEnhanceEffect final : public EffectCommon {
public:
    SpeakerEnhanceEffect(EffectHost& host, ULONG poolTag);
    ~SpeakerEnhanceEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    NTSTATUS GetInputPosition(ULONGLONG* position) override;        // the output position: in place
    NTSTATUS Process() override;                                    // DISPATCH_LEVEL
    NTSTATUS SetFormat(const EffectFormat* format) override;        // sets Resync; always succeeds
    NTSTATUS SetEnabled(ULONG flag) override;
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;

    // Read-back for tests and diagnostics.
    const AudioSpkrEnh* Module() const { return m_module; }
    ULONG FeatureOn() const { return m_feature; }

private:
    void Reevaluate();

    MicEnhFormat m_moduleFormat {};
    std::atomic<ULONG> m_idle { 1 };
    std::atomic<ULONG> m_feature { 0 };
    std::atomic<ULONG> m_renderState { 0 };
    std::atomic<ULONG> m_captureState { 0 };
    EffectSpinLock* m_renderLock = nullptr;
    AudioSpkrEnh* m_module = nullptr;
    void* m_stateBlock = nullptr;
};

NTSTATUS CreateSpeakerEnhanceEffect(EffectHost& host, EffectModule** slot);
