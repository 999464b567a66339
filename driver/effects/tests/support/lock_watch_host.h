#pragma once
// An EffectHost that passes every call to a TestHost and keeps count of the spin locks each thread holds,
// so that a test double can tell when a kernel service is reached with a spin lock held.
#include <map>
#include <mutex>
#include <thread>

#include "test_host.h"

class LockWatchHost final : public EffectHost {
public:
    explicit LockWatchHost(TestHost& pool) : m_pool(pool) {}

    void* AllocateNonPaged(SIZE_T bytes, ULONG tag) override { return m_pool.AllocateNonPaged(bytes, tag); }
    void FreePool(void* block, ULONG tag) override { m_pool.FreePool(block, tag); }
    void InitializeSpinLock(EffectSpinLock* lock) override { m_pool.InitializeSpinLock(lock); }
    KIRQL AcquireSpinLock(EffectSpinLock* lock) override;
    void ReleaseSpinLock(EffectSpinLock* lock, KIRQL oldIrql) override;
    LONGLONG QuerySystemTime() override { return m_pool.QuerySystemTime(); }

    // Spin locks the calling thread holds now.
    int HeldByCaller() const;
    TestHost& Pool() { return m_pool; }

private:
    TestHost& m_pool;
    mutable std::mutex m_mutex;
    std::map<std::thread::id, int> m_held;
};
