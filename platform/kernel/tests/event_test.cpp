#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel_fixture.h"

using namespace ktest;

namespace {

struct ReleaseCase {
    EVENT_TYPE type;
    int waiters;
    int sets;          // KeSetEvent calls, each after the released waiters have run
    int released;      // waiters that return STATUS_WAIT_0
};
constexpr ReleaseCase kReleaseCases[] = {
    { SynchronizationEvent, 3, 1, 1 },  // one signal releases exactly one waiter
    { SynchronizationEvent, 3, 2, 2 },
    { SynchronizationEvent, 3, 3, 3 },
    { NotificationEvent, 3, 1, 3 },     // a notification event releases every waiter
};

TEST(Event, SignalReleasesWaitersByType)
{
    for (const ReleaseCase& c : kReleaseCases) {
        Machine m;
        KEVENT event;
        KeInitializeEvent(&event, c.type, FALSE);
        std::atomic<int> released { 0 };
        std::vector<HANDLE> threads;
        for (int i = 0; i < c.waiters; ++i) {
            threads.push_back(StartThread([&] {
                LARGE_INTEGER timeout = Relative(sim::Seconds(10));
                if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_WAIT_0) {
                    released++;
                }
            }));
        }
        LARGE_INTEGER settle = Relative(sim::Milliseconds(1));
        KeDelayExecutionThread(KernelMode, FALSE, &settle);  // every waiter is blocked now
        for (int s = 0; s < c.sets; ++s) {
            KeSetEvent(&event, 0, FALSE);
            KeDelayExecutionThread(KernelMode, FALSE, &settle);
        }
        EXPECT_EQ(released.load(), c.released) << "type " << c.type << " sets " << c.sets;
        for (HANDLE t : threads) {
            EXPECT_EQ(JoinThread(t), STATUS_WAIT_0);
        }
        EXPECT_EQ(sim::EventSignalCount(&event), ULONG(c.sets));
    }
}

TEST(Event, TwoSetsBeforeAWaitCollapseIntoOne)
{
    Machine m;
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1);  // the previous state
    LARGE_INTEGER poll {};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&event), 0);  // the satisfied wait reset it
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    EXPECT_EQ(sim::EventSignalCount(&event), 2u);
}

TEST(Event, NotificationStaysSignalledUntilCleared)
{
    Machine m;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    LARGE_INTEGER poll {};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeResetEvent(&event), 1);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    KeSetEvent(&event, 0, FALSE);
    KeClearEvent(&event);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST(Mutex, RecursiveOwnershipAndRelease)
{
    Machine m;
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    std::atomic<sim::Ticks> acquiredAt { -1 };
    HANDLE other = StartThread([&] {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        acquiredAt = m.ctx.Scheduler().Now();
        KeReleaseMutex(&mutex, FALSE);
    });
    LARGE_INTEGER step = Relative(sim::Milliseconds(10));
    KeDelayExecutionThread(KernelMode, FALSE, &step);
    KeReleaseMutex(&mutex, FALSE);  // still owned once
    KeDelayExecutionThread(KernelMode, FALSE, &step);
    EXPECT_EQ(acquiredAt.load(), -1);
    sim::Ticks releasedAt = m.ctx.Scheduler().Now();
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(JoinThread(other), STATUS_WAIT_0);
    EXPECT_EQ(acquiredAt.load(), releasedAt);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

}  // namespace
