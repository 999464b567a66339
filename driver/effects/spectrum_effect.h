#pragma once
// The render chain's level analyser: reads the render mix ring (the front pair of a ring of more than
// two channels) without changing it, and answers the level request with the last measurement while
// the stream has been analysed within the last 40 ms.
//
// Locking: the own spin lock guards the module, the settings copy and the analysis time; Process holds
// it throughout, and the level request copies the levels and re-arms the module under it, so a reply
// never mixes two measurements.
#include <atomic>

#include "effects/dsp/spectrum.h"
#include "effects/effect_common.h"
#include "protocol_records.h"

class SpectrumEffect final : public EffectCommon {
public:
    static constexpr ULONG kMaxWordsPerCall = 256;
    static constexpr ULONG kMaxPieceWords = 57600;
    static constexpr LONGLONG kStaleAfter = 400000;       // 100-ns units: 40 ms
    static constexpr ULONG kGatherFrames = 64;            // front pairs gathered per module call

    SpectrumEffect(EffectHost& host, ULONG poolTag);
    ~SpectrumEffect() override;

    // extra: the adapter's qhda::SpectrumSettings (null leaves the copy zero).
    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    NTSTATUS SyncInputPosition(ULONGLONG position) override;        // nothing: Process restarts itself
    NTSTATUS SyncOutputPosition(ULONGLONG position) override;       // sets Resync
    NTSTATUS Process() override;                                    // DISPATCH_LEVEL
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS SetEnabled(ULONG flag) override;
    // Role 0 also switches the analyser: stopped disables, running enables.
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;

    // Read-back for tests and diagnostics.
    const Spectrum* Module() const { return m_spectrum; }
    qhda::SpectrumSettings Settings();
    LONGLONG LastAnalysis();

private:
    void ApplySettings();                                  // own lock held
    void Analyse(const float* samples, ULONG count);       // own lock held
    NTSTATUS ReadLevels(qhda::SpectrumLevels* levels);

    std::atomic<ULONG> m_renderState { 0 };
    std::atomic<ULONG> m_captureState { 0 };
    Spectrum* m_spectrum = nullptr;
    void* m_stateBlock = nullptr;
    qhda::SpectrumSettings m_settings {};
    LONGLONG m_lastAnalysis = 0;
    alignas(16) float m_scratch[2 * kGatherFrames] {};
};

NTSTATUS CreateSpectrumEffect(EffectHost& host, EffectModule** slot);
