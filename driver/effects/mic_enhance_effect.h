#pragma once
// The capture chain's first effect: echo cancellation (the render mix is the reference), beam forming and
// noise reduction in place on the capture ring, through the AudioMicEnh module or, where the settings
// enable it, the microphone-array library (mic_enhance_effect_kit.cpp). Beside the processing it caps
// the microphone gain the codec may apply while processing runs, lowers the cap on clipping, and has the
// last gain events sent again (from a work item) when processing switches on or off.
//
// Locking: the own spin lock (EffectLock) serialises the resync, the capture loops and every module call
// of the requests and switches; the loops take the render mix lock, then the capture lock, inside it.
// The stored gain events live in a small pool block shared with the work item (MicGainEvents), under its
// own lock; the switch words are single words that a pass may see one change late.
#include <atomic>

#include "adapter/codec_event.h"
#include "effects/dsp/audio_mic_enh.h"
#include "effects/effect_common.h"
#include "effects/mic_array_kit.h"

// The stored gain events and the work item that sends them again. The effect and a queued work item
// each hold a reference; the last one frees the item and the block. Once the effect is closing nothing
// is queued and a routine still queued sends nothing.
struct MicGainEvents {
    EffectHost* host;
    ULONG tag;
    AdapterServices* adapter;
    void* item;
    std::atomic<ULONG> references;
    EffectSpinLock lock;
    ULONG closing;
    ULONG queued;
    ULONG valid[2];
    CodecEvent events[2];

    static MicGainEvents* Create(EffectHost& host, ULONG tag, AdapterServices* adapter);
    void Queue();
    void Store(const CodecEvent& event, ULONG direction);
    void Close();                  // the owner's release
    static void Routine(void* context);

private:
    void Release();
};

class MicEnhanceEffect final : public EffectCommon {
public:
    static constexpr LONG kDefaultMicGainLevel = 0x180000;    // 24 dB
    static constexpr LONG kClipStep = 0x30000;                // 3 dB
    static constexpr ULONG kLeadMs = 12;

    MicEnhanceEffect(EffectHost& host, ULONG poolTag);
    ~MicEnhanceEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    NTSTATUS SyncInputPosition(ULONGLONG position) override;
    NTSTATUS Process() override;                                    // DISPATCH_LEVEL
    NTSTATUS SetFormat(const EffectFormat* format) override;        // always 0
    NTSTATUS SetEnabled(ULONG flag) override;
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;

    // The codec event listener (PASSIVE_LEVEL).
    static void OnCodecEvent(void* context, CodecEvent* event);

    // Read-back for tests and diagnostics.
    const AudioMicEnh* Module() const { return m_micEnh; }
    ULONG Lead() const { return m_lead; }
    ULONG InputStep() const { return m_inputStep; }
    ULONG OutputStep() const { return m_outputStep; }
    ULONG EchoCancel() const { return m_echoCancel; }
    LONG MicGainLevel() const { return m_micGainLevel; }
    ULONG ActiveFlags() const { return m_activeFlags; }
    bool EchoPathActive() const { return m_echoPathActive != 0; }
    bool Resyncing() const { return m_resync; }
    ULONG StartTest() const { return m_startTest; }
    bool KitActive() const { return m_kitEnabled != 0 && m_kitAllowed != 0 && m_kitBypass == 0; }
    const MicArrayKit& Kit() const { return m_kit; }
    ULONG MicOnly() const { return m_micOnly; }

private:
    // The module's side (mic_enhance_effect.cpp).
    NTSTATUS ModuleRequest(ULONG id, ULONG value, void* pointer);
    void SetFormatLocked(const EffectFormat& format);
    void SyncInputPositionLocked(ULONGLONG position);
    void SendDelay();
    void SetModule(MicEnhParam id, ULONG value);
    void EchoPathOff();
    void NoiseReductionOn();
    void NoiseReductionOff();
    void PushStartTest();
    void ClearActiveBit(ULONG bit);
    LONG DefaultMicGainLevel();
    // The capture side (mic_enhance_effect_capture.cpp).
    void RunResync(bool kitOrder);
    NTSTATUS CaptureLoop();
    NTSTATUS CaptureLoopWithReference();
    void EchoPathCheck();
    void TakeClipReport();
    // The library path (mic_enhance_effect_kit.cpp).
    NTSTATUS OpenArrayKit();
    void CloseArrayKit();
    void ConfigureConverters();
    void KitApplySwitches();
    void KitRestart();
    void KitDebugStep();
    void KitSet(KitParam id, USHORT value);
    void FreeKitBuffers();
    NTSTATUS KitCapture(float* piece, ULONG steps);
    NTSTATUS KitCaptureWithReference(float* piece, const float* reference, ULONG steps, ULONG referenceWords);
    NTSTATUS KitPiece(float* piece, const float* reference, ULONG steps, ULONG referenceWords);

    MicEnhFormat m_micFormat {};
    ULONG m_lead = 0;
    std::atomic<ULONG> m_suspended { 1 };
    ULONG m_startTest = 2;
    ULONG m_startTestKind = 2;
    bool m_privateRead = false;
    EffectPrivateSettings m_private {};

    MicArrayKit m_kit {};
    std::atomic<ULONG> m_kitEnabled { 0 };
    std::atomic<ULONG> m_kitAllowed { 0 };
    std::atomic<ULONG> m_kitBypass { 0 };
    ULONG m_micOnly = 0;
    ULONG m_dbgMode = 0;

    EffectSpinLock* m_renderLock = nullptr;
    EffectSpinLock* m_captureLock = nullptr;
    AudioMicEnh* m_micEnh = nullptr;
    void* m_stateBlock = nullptr;
    ULONG m_echoPathActive = 0;
    std::atomic<ULONG> m_echoCancel { 0 };
    std::atomic<ULONG> m_noiseReduction { 0 };
    std::atomic<ULONG> m_beamForming { 0 };
    std::atomic<ULONG> m_renderState { 0 };
    std::atomic<ULONG> m_captureState { 0 };
    std::atomic<ULONG> m_activeFlags { 0 };
    std::atomic<LONG> m_micGainLevel { kDefaultMicGainLevel };
    MicGainEvents* m_events = nullptr;
};

NTSTATUS CreateMicEnhanceEffect(EffectHost& host, EffectModule** slot);
