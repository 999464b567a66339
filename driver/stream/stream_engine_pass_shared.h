#pragma once
// Words that more than one processor changes without a common lock are read and written whole, with
// the interlocked operations' barriers.
#include "kernel/wdm.h"

namespace qhda {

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
