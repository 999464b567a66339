#pragma once
// Stands in for the headphone virtualizer while that one is off: in place on the render mix, every word
// is lowered by 6 dB and each odd word, lowered by 6 dB as well, is added into the even word before it.
// A stereo frame L, R becomes (L + R) / 2, R / 2, both through a DC blocker. The pairing is by word, so
// in wider frames each odd channel folds into the even one before it.
//
// The scratch block takes the odd words at even indices; one VolumeAdjust at -6 dB runs over the scratch
// block and then over the ring, its DC-blocker history running on from one pass into the other; the
// SrcModule, at equal rates with the add flag, adds the scratch block into the ring.
//
// Every start, stop or pause of the render device stores its state as the Enabled word: a pause leaves
// 2, so the effect still processes while the engine no longer counts it as running.
//
// Locking: the own spin lock guards the format, the steps and the two modules; Process holds it
// throughout and takes no ring lock.
#include "effects/dsp/src_module.h"
#include "effects/dsp/volume_adjust.h"
#include "effects/effect_common.h"

class VirtualizerBypassEffect final : public EffectCommon {
public:
    static constexpr ULONG kScratchWords = 57600;
    static constexpr ULONG kMaxWordsPerCall = 256;
    static constexpr ULONG kResyncLeadFrames = 100;       // processing restarts this far past the device
    static constexpr ULONG kResyncMinimumWords = 100;     // and only once the counter is this far ahead
    static constexpr LONG kLevel = -6 * 65536;            // dB Q16

    VirtualizerBypassEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag) {}
    ~VirtualizerBypassEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;     // refuses every id
    NTSTATUS SyncInputPosition(ULONGLONG position) override;        // nothing: Process restarts itself
    NTSTATUS SyncOutputPosition(ULONGLONG position) override;       // sets Resync
    // Refuses input and output container sizes that differ.
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;
    // The roles are read under the lock that SetFormat stores the record under.
    BufferRole GetOutputRole() override;
    BufferRole GetInputRole() override;
    NTSTATUS Process() override;                                    // DISPATCH_LEVEL

    // Read-back for tests and diagnostics.
    ULONG RenderState() const { return m_renderState; }
    ULONG CaptureState() const { return m_captureState; }
    const VolumeAdjust* Volume() const { return m_volume; }
    const SrcModule* Converter() const { return m_converter; }

private:
    void ProcessPiece(float* words, ULONG count);

    std::atomic<ULONG> m_renderState { 0 };
    std::atomic<ULONG> m_captureState { 0 };
    SrcModule* m_converter = nullptr;
    void* m_converterBlock = nullptr;
    float* m_scratch = nullptr;
    VolumeAdjust* m_volume = nullptr;
    void* m_volumeBlock = nullptr;
    SrcFormat m_converterFormat {};
};

NTSTATUS CreateVirtualizerBypassEffect(EffectHost& host, EffectModule** slot);
