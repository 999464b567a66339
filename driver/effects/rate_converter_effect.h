#pragma once
// Mirrors the render mix into the second render ring, converting rate and channel layout, so the second
// render device plays what the render device plays while it has no stream of its own. Input: the render
// mix (role 0); output: the second render ring (role 4).
//
// A frame of this effect is `ratio` input frames and one output frame, ratio being the whole part of
// input rate / output rate for a down conversion and 1 otherwise; both rings advance frame for frame, so
// they stay in step exactly when the output rate divides the input rate (48, 96 and 192 kHz to 48 kHz).
//
// Locking: the own spin lock guards the format, the steps and the converter. Process copies the format
// and steps under it at its start, and holds it again around each converter call inside the two ring
// locks (order: render mix lock, second render lock, own lock).
#include "effects/dsp/src_module.h"
#include "effects/effect_common.h"

class RateConverterEffect final : public EffectCommon {
public:
    static constexpr ULONG kResyncInputFrames = 100;      // restart this far past the render device
    static constexpr ULONG kResyncOutputFrames = 200;     // and this far past the second render device
    static constexpr ULONG kResyncMinimumWords = 100;     // once the render mix is this far ahead

    RateConverterEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag) {}
    ~RateConverterEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    // Both only ask for a restart: the engine hands over byte positions here, which the effect ignores.
    NTSTATUS SyncInputPosition(ULONGLONG position) override;
    NTSTATUS SyncOutputPosition(ULONGLONG position) override;
    NTSTATUS SetFormat(const EffectFormat* format) override;
    // The roles are read under the lock that SetFormat stores the record under.
    BufferRole GetOutputRole() override;
    BufferRole GetInputRole() override;
    NTSTATUS Process() override;                                    // DISPATCH_LEVEL

    // Read-back for tests and diagnostics.
    ULONG Ratio() const { return m_ratio; }
    ULONG InputStep() const { return m_inputStep; }
    ULONG OutputStep() const { return m_outputStep; }
    bool ResyncPending() const { return m_resync; }
    const SrcModule* Converter() const { return m_converter; }

private:
    struct Steps {
        ULONG ratio;
        ULONG input;
        ULONG output;
    };
    static Steps DeriveSteps(const EffectFormat& format);
    // With the own lock held.
    void ApplyFormat(const EffectFormat& format);
    void Move(const EffectFormat& format, Steps steps, ULONGLONG frames);

    EffectSpinLock* m_renderLock = nullptr;
    EffectSpinLock* m_secondLock = nullptr;
    ULONG m_ratio = 1;
    SrcModule* m_converter = nullptr;
    void* m_converterBlock = nullptr;
};

NTSTATUS CreateRateConverterEffect(EffectHost& host, EffectModule** slot);
