#pragma once
// The render chain's stereo widener, in place on the render mix ring, with the user's algorithm and
// spread. A stereo ring is processed as it lies; a ring of more channels has only its front pair widened
// (gathered 64 frames at a time into a scratch and written back), the other channels stay as they are.
// While a headphone is in (Suspended) the ring passes untouched.
//
// Locking: the own spin lock guards the settings copy, the flags that hand settings over and every call
// into the module; Process takes it, then the engine lock handed over by request 112. Requests and
// SetEnabled only write settings words and flags under the own lock.
#include <atomic>

#include "effects/dsp/spatial.h"
#include "effects/effect_common.h"
#include "protocol_records.h"

class SpatializerEffect final : public EffectCommon {
public:
    SpatializerEffect(EffectHost& host, ULONG poolTag);
    ~SpatializerEffect() override;

    // extra: the adapter's qhda::SpatializerSettings (null leaves the copy zero).
    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    NTSTATUS GetInputPosition(ULONGLONG* position) override;        // the output position: in place
    NTSTATUS Process() override;                                    // DISPATCH_LEVEL
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS SetEnabled(ULONG flag) override;
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;

    // Read-back for tests and diagnostics.
    const Spatial* Module() const { return m_spatial; }
    qhda::SpatializerSettings Settings();
    bool Suspended() const { return m_suspended.load() != 0; }
    ULONG BufferStateOf(BufferRole role) const;

private:
    void ApplySettings();                                  // own lock held
    void ProcessFrames(float* samples, ULONG count);       // own and extra locks held

    bool m_settingsChanged = false;
    std::atomic<ULONG> m_suspended { 0 };
    EffectSpinLock* m_extraLock = nullptr;
    Spatial* m_spatial = nullptr;
    void* m_stateBlock = nullptr;
    ULONG m_renderState = 0;
    ULONG m_captureState = 0;
    qhda::SpatializerSettings m_settings {};
    alignas(16) float m_scratch[2 * Spatial::kChunkFrames] {};
};

NTSTATUS CreateSpatializerEffect(EffectHost& host, EffectModule** slot);
