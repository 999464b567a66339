#include <gtest/gtest.h>

#include <atomic>

#include "kernel_fixture.h"

using namespace ktest;

namespace {

// Two threads (a system thread and a DPC on the other processor) increment a plain counter under the
// lock; run under tsan this also proves the lock orders their accesses.
TEST(SpinLock, ContendedLockExcludes)
{
    constexpr int kRounds = 20'000;
    Machine m;
    struct Shared {
        KSPIN_LOCK lock;
        long counter = 0;
        std::atomic<int> wrongIrql { 0 };
    } shared;
    KeInitializeSpinLock(&shared.lock);
    auto body = [&shared] {
        for (int i = 0; i < kRounds; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&shared.lock, &old);
            if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
                shared.wrongIrql++;
            }
            shared.counter++;
            KeReleaseSpinLock(&shared.lock, old);
        }
    };
    HANDLE a = StartThread(body);
    HANDLE b = StartThread(body);
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID c, PVOID, PVOID) {
        auto* s = static_cast<Shared*>(c);
        for (int i = 0; i < kRounds; ++i) {
            KeAcquireSpinLockAtDpcLevel(&s->lock);
            s->counter++;
            KeReleaseSpinLockFromDpcLevel(&s->lock);
        }
    }, &shared);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    body();
    JoinThread(a);
    JoinThread(b);
    KeFlushQueuedDpcs();
    EXPECT_EQ(shared.counter, 4L * kRounds);
    EXPECT_EQ(shared.wrongIrql.load(), 0);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// A holder that stalls lets the clock move even while another thread waits for the lock.
TEST(SpinLock, StallingHolderDoesNotHangWaiters)
{
    Machine m;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    std::atomic<sim::Ticks> gotAt { -1 };
    HANDLE waiter = StartThread([&] {
        KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
        KIRQL o;
        KeAcquireSpinLock(&lock, &o);
        gotAt = m.ctx.Scheduler().Now();
        KeReleaseSpinLock(&lock, o);
    });
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    KeSetEvent(&go, 0, FALSE);
    KeStallExecutionProcessor(500);
    KeReleaseSpinLock(&lock, old);
    JoinThread(waiter);
    EXPECT_EQ(gotAt.load(), sim::Microseconds(500).ticks);
}

TEST(Interlocked, ReturnValues)
{
    volatile LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 9);  // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 4), 1);
    EXPECT_EQ(InterlockedOr(&value, 0x10), 5);
    EXPECT_EQ(InterlockedAnd(&value, 0x11), 0x15);
    EXPECT_EQ(value, 0x11);
    volatile LONG64 wide = 1;
    EXPECT_EQ(InterlockedIncrement64(&wide), 2);
    EXPECT_EQ(InterlockedCompareExchange64(&wide, 10, 2), 2);
    EXPECT_EQ(InterlockedExchangeAdd64(&wide, 5), 10);
    PVOID volatile pointer = nullptr;
    int x = 0;
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &x, nullptr), nullptr);
    EXPECT_EQ(InterlockedExchangePointer(&pointer, nullptr), &x);
}

}  // namespace
