#pragma once
// Ring FIFO of six-channel float frames, used as a fixed delay line: Delay pushes each block of frames in
// and takes the same number back out in place, preroll frames later, the first preroll frames being
// silence.
//
// The ring keeps one slot empty. Its 2 preroll + 2 slots hold the preroll frames it carries between
// calls and leave preroll + 1 free, so every step of Delay moves at least one frame past the pre-roll.
#include "base/types.h"
#include "effects/effect_classes.h"
#include "effects/effect_host.h"

struct RingFrame {
    float channel[6];
};
static_assert(sizeof(RingFrame) == 24);

constexpr ULONG kTagFrameRing = EffectPoolTag("QTRA");

class FrameRing {
public:
    // preroll = rate x milliseconds / 1000 frames; restarts the pre-roll and empties the ring. Keeps the
    // storage when it already has the slots (then allocates nothing and may run at DISPATCH_LEVEL), else
    // frees it and allocates anew at PASSIVE_LEVEL. 0 when the pool is exhausted: the ring then has no
    // storage, Write refuses and Delay passes frames unchanged.
    int Init(EffectHost& services, ULONG rate, ULONG milliseconds);
    // Gives the storage back; safe to call again and before Init.
    void Free();

    // Appends count frames (a null source advances the write position only). 0, writing nothing, when
    // there is no storage or fewer than count slots are free. takeLock holds the ring's spin lock for it.
    int Write(const RingFrame* source, ULONG count, bool takeLock);
    // Delays count frames in place by the pre-roll. Nothing happens when frames is null or the ring is full.
    void Delay(RingFrame* frames, ULONG count);

    ULONG Used() const;
    ULONG Slots() const { return ULONG(m_end - m_begin); }
    ULONG Preroll() const { return m_preroll; }

private:
    ULONG FreeSlots() const { return m_begin == nullptr ? 0 : Slots() - 1 - Used(); }
    void Put(const RingFrame* source, ULONG count);
    void Take(RingFrame* destination, ULONG count);

    RingFrame* m_end = nullptr;
    RingFrame* m_read = nullptr;
    RingFrame* m_write = nullptr;
    RingFrame* m_begin = nullptr;
    void* m_storage = nullptr;
    EffectSpinLock m_lock = 0;
    ULONG m_preroll = 0;
    ULONG m_prerollDone = 0;
    EffectHost* m_services = nullptr;
};
