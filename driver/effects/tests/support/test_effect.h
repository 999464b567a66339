#pragma once
// A small effect for the framework tests: in place on its output ring or copying from its input ring to
// its output ring, scaling by a gain. Init takes one state block from the pool (tag "TeFx"), SetFormat
// refuses different container sizes, a per-call frame limit makes it ask to be called again and a
// per-pass limit makes it lag.
#include <atomic>

#include "effects/effect_common.h"

constexpr ULONG kTestEffectTag = EffectPoolTag("TeFx");

class TestEffect final : public EffectCommon {
public:
    TestEffect(EffectHost& host, ULONG tag) : EffectCommon(host, tag) {}
    ~TestEffect() override;

    static NTSTATUS Create(EffectHost& host, EffectModule** slot);

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    // 100: the lock of the input ring, 101: the lock of the output ring, 150: the gain (value / 1000),
    // 151: frames per call, then asks to be called again (0 = no limit); 152: frames per pass, the
    // rest waits for the next pass (0 = no limit).
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS GetInputPosition(ULONGLONG* position) override;
    NTSTATUS SyncInputPosition(ULONGLONG position) override;
    NTSTATUS Process() override;

    bool InPlace() const { return RingOf(m_format.InputRole) == RingOf(m_format.OutputRole); }
    int Resets() const { return m_resets; }
    bool Resync() const { return m_resync; }

private:
    void CopyFrames(ULONGLONG frames);

    EffectSpinLock* m_inputLock = nullptr;
    EffectSpinLock* m_outputLock = nullptr;
    EffectSpinLock m_ownLock = 0;
    void* m_state = nullptr;
    float m_gain = 1.0f;
    ULONG m_framesPerCall = 0;
    ULONG m_framesPerPass = 0;
    int m_resets = 0;
};
