#pragma once
// Interlocked operations on the driver's own variables (full barriers, as on x64). The forms that return a
// value return the new value for Increment and Decrement and the original value for the others.
#include <atomic>

#include "base/types.h"

namespace sim {
template <class T>
std::atomic_ref<T> AtomicOn(volatile T* target)
{
    return std::atomic_ref<T>(*const_cast<T*>(target));
}
}  // namespace sim

inline LONG InterlockedIncrement(LONG volatile* Addend) { return sim::AtomicOn(Addend).fetch_add(1) + 1; }
inline LONG InterlockedDecrement(LONG volatile* Addend) { return sim::AtomicOn(Addend).fetch_sub(1) - 1; }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) { return sim::AtomicOn(Target).exchange(Value); }
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) { return sim::AtomicOn(Addend).fetch_add(Value); }
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value) { return sim::AtomicOn(Destination).fetch_and(Value); }
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value) { return sim::AtomicOn(Destination).fetch_or(Value); }
inline LONG InterlockedXor(LONG volatile* Destination, LONG Value) { return sim::AtomicOn(Destination).fetch_xor(Value); }
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand)
{
    sim::AtomicOn(Destination).compare_exchange_strong(Comparand, Exchange);
    return Comparand;
}

inline LONG64 InterlockedIncrement64(LONG64 volatile* Addend) { return sim::AtomicOn(Addend).fetch_add(1) + 1; }
inline LONG64 InterlockedDecrement64(LONG64 volatile* Addend) { return sim::AtomicOn(Addend).fetch_sub(1) - 1; }
inline LONG64 InterlockedExchange64(LONG64 volatile* Target, LONG64 Value) { return sim::AtomicOn(Target).exchange(Value); }
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* Addend, LONG64 Value) { return sim::AtomicOn(Addend).fetch_add(Value); }
inline LONG64 InterlockedAnd64(LONG64 volatile* Destination, LONG64 Value) { return sim::AtomicOn(Destination).fetch_and(Value); }
inline LONG64 InterlockedOr64(LONG64 volatile* Destination, LONG64 Value) { return sim::AtomicOn(Destination).fetch_or(Value); }
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* Destination, LONG64 Exchange, LONG64 Comparand)
{
    sim::AtomicOn(Destination).compare_exchange_strong(Comparand, Exchange);
    return Comparand;
}

inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) { return sim::AtomicOn(Target).exchange(Value); }
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand)
{
    sim::AtomicOn(Destination).compare_exchange_strong(Comparand, Exchange);
    return Comparand;
}
