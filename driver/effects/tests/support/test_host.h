#pragma once
// EffectHost for tests: a tagged pool with accounting and fault injection, real spin locks, a settable clock.
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "effects/effect_host.h"

std::string TagName(ULONG tag);

class TestHost final : public EffectHost {
public:
    static constexpr unsigned char kFreshFill = 0xCD;      // new blocks are not zeroed

    ~TestHost();

    void* AllocateNonPaged(SIZE_T bytes, ULONG tag) override;
    void FreePool(void* block, ULONG tag) override;
    void InitializeSpinLock(EffectSpinLock* lock) override;
    KIRQL AcquireSpinLock(EffectSpinLock* lock) override;
    void ReleaseSpinLock(EffectSpinLock* lock, KIRQL oldIrql) override;
    LONGLONG QuerySystemTime() override { return m_time.load(); }

    // Fault injection: the next `count` allocations with this tag fail; or the allocation numbered n
    // (1 = the next one) fails.
    void FailTag(ULONG tag, int count = 1);
    void FailNth(int n);

    // Accounting.
    SIZE_T OutstandingBytes(ULONG tag) const;
    SIZE_T OutstandingBlocks() const;
    std::string LeakReport() const;             // "AzPc: 2 blocks, 96 bytes; ..." or empty
    int Allocations() const { return m_allocations.load(); }
    int BadFrees() const { return m_badFrees.load(); }

    // Pool calls made while a Process call is running (the runner brackets each one).
    void EnterProcess() { m_inProcess.fetch_add(1); }
    void LeaveProcess() { m_inProcess.fetch_sub(1); }
    int PoolCallsInProcess() const { return m_poolCallsInProcess.load(); }

    void SetSystemTime(LONGLONG time) { m_time.store(time); }

    // Work items: queued routines wait until RunQueuedWork runs them, in order, on a worker thread of
    // its own. A queued item that is freed, or queued twice, counts as a bad free.
    void* AllocateWorkItem(void* deviceObject) override;
    void QueueWorkItem(void* item, EffectWorkRoutine routine, void* context) override;
    void FreeWorkItem(void* item) override;
    int RunQueuedWork();                         // the number of routines run
    size_t QueuedWork() const;
    size_t WorkItems() const;

private:
    struct Block {
        ULONG tag;
        SIZE_T bytes;
    };
    void NotePoolCall();

    mutable std::mutex m_mutex;
    std::map<void*, Block> m_blocks;
    std::map<ULONG, int> m_failTag;
    int m_failNth = 0;
    std::atomic<int> m_allocations { 0 };
    std::atomic<int> m_badFrees { 0 };
    std::atomic<int> m_inProcess { 0 };
    std::atomic<int> m_poolCallsInProcess { 0 };
    std::atomic<LONGLONG> m_time { 0 };
    struct Work {
        void* item;
        EffectWorkRoutine routine;
        void* context;
    };
    std::vector<Work> m_queued;
    std::map<void*, bool> m_workItems;          // item -> queued
};
