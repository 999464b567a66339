#pragma once
// Drains a tap ring into the render mix: the streams of the engine's second stream bank write into the
// tap ring instead of a device, and the tap converts their rate and channels and adds the result to what
// is mixed there. Towards those streams it plays the device: it reports a play position (request 102)
// and how far they may write (request 103). Short of stream data it converts silence from the already
// cleared ring, so the mix always holds 15 ms of the tap's output ahead of the render device.
//
// Input: the tap ring (role 6 for tap A, 8 for tap B); output: the render mix (role 0). Tap A restarts
// from the render device on its Sync operations, tap B takes their positions as they are.
//
// Locking: render mix lock, tap ring lock, converter lock, in that order. The converter lock also guards
// the format and the steps, which Process copies at its start. The own lock, a leaf, guards the play
// accounting (device position seen, pending, reported) and the positions that request 102 reads.
#include <atomic>

#include "effects/dsp/src_module.h"
#include "effects/effect_common.h"

// What a tap's Sync operations do with the engine's position.
enum class TapSync : ULONG {
    Restart,        // set Resync; the position is ignored
    Exact,          // take the position as it is
};

class StreamTapEffect final : public EffectCommon {
public:
    static constexpr ULONG kLeadMilliseconds = 15;        // of tap output kept ahead of the render device
    static constexpr ULONG kResyncLeadFrames = 10;        // restart this far past the render device
    static constexpr ULONG kMaxWordsPerCall = 65000;      // per converter call and side
    static constexpr ULONG kClearMargin = 2;              // words before the read position left uncleared

    StreamTapEffect(EffectHost& host, ULONG poolTag, TapSync sync) : EffectCommon(host, poolTag), m_sync(sync) {}
    ~StreamTapEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    // Zeroes the whole ring; the stream may write one ring ahead of position 0.
    NTSTATUS SetInputBuffer(float* buffer, ULONG length) override;
    NTSTATUS SyncInputPosition(ULONGLONG position) override;
    NTSTATUS SyncOutputPosition(ULONGLONG position) override;
    NTSTATUS QueryExtension(ULONG_PTR key, ULONG_PTR* out) override;      // succeeds, writes nothing
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS SetEnabled(ULONG flag) override;                              // no Resync
    // The roles are read under the lock that SetFormat stores the record under.
    BufferRole GetOutputRole() override;
    BufferRole GetInputRole() override;
    NTSTATUS Process() override;                                           // DISPATCH_LEVEL

    // Read-back for tests and diagnostics.
    ULONG Pending() const { return m_pending; }
    ULONGLONG ClearedUpTo() const { return m_clearedUpTo; }
    bool ResyncPending() const { return m_resync; }

private:
    // The format's fields that the transfer's arithmetic uses, channel counts taken as the steps.
    struct Layout {
        ULONGLONG inputRate;
        ULONGLONG inputStep;
        ULONGLONG outputRate;
        ULONGLONG outputStep;
        BufferRole inputRole;
        BufferRole outputRole;
    };
    Layout CopyLayout();
    // With the converter lock held.
    void ConfigureConverter();
    // With the own lock held: takes off pending what the device played since the last accounting.
    void Account(ULONGLONG device);
    ULONGLONG PlayPosition(const Layout& layout);
    void ClearConsumed();
    void Transfer(const Layout& layout);

    const TapSync m_sync;
    EffectSpinLock* m_renderLock = nullptr;
    EffectSpinLock* m_tapLock = nullptr;
    EffectSpinLock m_converterLock = 0;
    SrcModule* m_converter = nullptr;
    void* m_converterBlock = nullptr;
    ULONGLONG m_lastDevice = 0;         // render device position at the last accounting
    ULONG m_pending = 0;                // render mix words added and not yet played
    std::atomic<ULONGLONG> m_clearedUpTo { 0 };   // tap positions below it are zero or the stream's
    ULONGLONG m_reported = 0;           // the largest play position reported
};

NTSTATUS CreateStreamTapEffectA(EffectHost& host, EffectModule** slot);
NTSTATUS CreateStreamTapEffectB(EffectHost& host, EffectModule** slot);
