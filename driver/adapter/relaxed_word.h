#pragma once
// A word one thread writes and others read without a common lock, where no order with other words is
// needed: the topology handlers' switches and node values, the input monitor path's words. Each store
// and load is whole (relaxed atomic), so a reader sees either the old value or the new one.
#include <atomic>

namespace qhda {

template <class T>
T LoadRelaxed(const T& word)
{
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <class T>
void StoreRelaxed(T& word, T value)
{
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

}  // namespace qhda
