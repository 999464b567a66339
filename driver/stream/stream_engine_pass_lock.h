#pragma once
// A spin lock held for a scope, the way the pass and the device control take the engine's locks.
#include "kernel/wdm.h"

namespace qhda {

class SpinLockHold {
public:
    explicit SpinLockHold(KSPIN_LOCK& lock) : m_lock(lock) { KeAcquireSpinLock(&m_lock, &m_irql); }
    ~SpinLockHold() { KeReleaseSpinLock(&m_lock, m_irql); }
    SpinLockHold(const SpinLockHold&) = delete;
    SpinLockHold& operator=(const SpinLockHold&) = delete;

private:
    KSPIN_LOCK& m_lock;
    KIRQL m_irql = PASSIVE_LEVEL;
};

}  // namespace qhda

namespace qhda {

// Words that more than one processor changes without a common lock are read and written whole, with
// the interlocked operations' barriers.
template <class T>
T ReadShared(const volatile T& word)
{
    static_assert(sizeof(T) == sizeof(LONG));
    return T(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(const_cast<volatile T*>(&word)), 0, 0));
}

template <class T>
void WriteShared(volatile T& word, T value)
{
    static_assert(sizeof(T) == sizeof(LONG));
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&word), LONG(value));
}

}  // namespace qhda
