#pragma once
// The kernel services an effect-side object needs from its owner: non-paged pool by tag and spin locks.
// The driver passes the kernel's pool and spin locks; tests pass a fake that counts and fails on demand.
#include "base/types.h"

using EffectSpinLock = ULONG_PTR;      // storage of one spin lock, as the kernel's

constexpr ULONG MakePoolTag(char a, char b, char c, char d)
{
    return ULONG(BYTE(a)) | ULONG(BYTE(b)) << 8 | ULONG(BYTE(c)) << 16 | ULONG(BYTE(d)) << 24;
}

class EffectServices {
public:
    // Null when the pool is exhausted. Blocks are not zeroed.
    virtual void* AllocateNonPaged(SIZE_T bytes, ULONG tag) = 0;
    virtual void FreePool(void* block, ULONG tag) = 0;
    virtual KIRQL AcquireSpinLock(EffectSpinLock* lock) = 0;
    virtual void ReleaseSpinLock(EffectSpinLock* lock, KIRQL previous) = 0;

protected:
    ~EffectServices() = default;
};
