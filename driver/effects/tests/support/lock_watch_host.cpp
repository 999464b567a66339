#include "lock_watch_host.h"

KIRQL LockWatchHost::AcquireSpinLock(EffectSpinLock* lock)
{
    const KIRQL old = m_pool.AcquireSpinLock(lock);
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_held[std::this_thread::get_id()];
    return old;
}

void LockWatchHost::ReleaseSpinLock(EffectSpinLock* lock, KIRQL oldIrql)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_held[std::this_thread::get_id()];
    }
    m_pool.ReleaseSpinLock(lock, oldIrql);
}

int LockWatchHost::HeldByCaller() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_held.find(std::this_thread::get_id());
    return it == m_held.end() ? 0 : it->second;
}
