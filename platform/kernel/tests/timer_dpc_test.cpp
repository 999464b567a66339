#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel_fixture.h"

using namespace ktest;

namespace {

struct DpcProbe {
    sim::Context* ctx = nullptr;
    std::atomic<int> runs { 0 };
    std::atomic<int> finished { 0 };
    std::atomic<KIRQL> irql { 0xFF };
    std::vector<sim::Ticks> times;  // written by the DPC, read once the machine is quiet
    KEVENT started;
    ULONG stallMicroseconds = 0;
};

void ProbeRoutine(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* probe = static_cast<DpcProbe*>(context);
    probe->irql = KeGetCurrentIrql();
    probe->times.push_back(probe->ctx->Scheduler().Now());
    probe->runs++;
    KeSetEvent(&probe->started, 0, FALSE);
    if (probe->stallMicroseconds) {
        KeStallExecutionProcessor(probe->stallMicroseconds);
    }
    probe->finished++;
}

struct DpcFixture : Machine {
    explicit DpcFixture(sim::ContextOptions options = {}) : Machine(options)
    {
        probe.ctx = &ctx;
        KeInitializeEvent(&probe.started, SynchronizationEvent, FALSE);
        KeInitializeDpc(&dpc, ProbeRoutine, &probe);
        KeInitializeTimer(&timer);
    }
    DpcProbe probe;
    KDPC dpc;
    KTIMER timer;
};

TEST(Timer, PeriodicDpcFiresOncePerPeriod)
{
    constexpr int kPeriods = 7;
    DpcFixture f({ .timeMode = sim::TimeMode::Manual });
    KeSetTimerEx(&f.timer, Relative(sim::Milliseconds(10)), /*period ms*/ 10, &f.dpc);
    f.ctx.Scheduler().Advance(sim::Milliseconds(10) * kPeriods);
    EXPECT_EQ(f.probe.runs.load(), kPeriods);
    ASSERT_EQ(f.probe.times.size(), size_t(kPeriods));
    for (int i = 0; i < kPeriods; ++i) {
        EXPECT_EQ(f.probe.times[i], sim::Milliseconds(10 * (i + 1)).ticks);
    }
    EXPECT_EQ(f.probe.irql.load(), DISPATCH_LEVEL);
    EXPECT_TRUE(KeCancelTimer(&f.timer));
    f.ctx.Scheduler().Advance(sim::Milliseconds(50));
    EXPECT_EQ(f.probe.runs.load(), kPeriods);
}

TEST(Timer, RearmingReplacesTheDueTime)
{
    DpcFixture f({ .timeMode = sim::TimeMode::Manual });
    EXPECT_FALSE(KeSetTimer(&f.timer, Relative(sim::Milliseconds(100)), &f.dpc));
    EXPECT_TRUE(KeSetTimer(&f.timer, Relative(sim::Milliseconds(300)), &f.dpc));
    f.ctx.Scheduler().Advance(sim::Milliseconds(200));
    EXPECT_EQ(f.probe.runs.load(), 0);
    EXPECT_FALSE(KeReadStateTimer(&f.timer));
    f.ctx.Scheduler().Advance(sim::Milliseconds(100));
    EXPECT_EQ(f.probe.runs.load(), 1);
    EXPECT_TRUE(KeReadStateTimer(&f.timer));
    EXPECT_FALSE(KeCancelTimer(&f.timer));
}

TEST(Timer, CancelQueuedTimerStopsItsDpc)
{
    DpcFixture f({ .timeMode = sim::TimeMode::Manual });
    KeSetTimer(&f.timer, Relative(sim::Milliseconds(5)), &f.dpc);
    f.ctx.Scheduler().Advance(sim::Milliseconds(4));
    EXPECT_TRUE(KeCancelTimer(&f.timer));
    f.ctx.Scheduler().Advance(sim::Milliseconds(10));
    EXPECT_EQ(f.probe.runs.load(), 0);
}

// KeCancelTimer returns at once while the DPC runs, and reports that the timer was no longer set.
TEST(Timer, CancelDoesNotWaitForARunningDpc)
{
    DpcFixture f;
    f.probe.stallMicroseconds = 1000;
    KeSetTimer(&f.timer, Relative(sim::Milliseconds(10)), &f.dpc);
    KeWaitForSingleObject(&f.probe.started, Executive, KernelMode, FALSE, nullptr);
    EXPECT_FALSE(KeCancelTimer(&f.timer));
    EXPECT_EQ(f.probe.finished.load(), 0);  // still stalling: the clock stands while this thread runs
    KeFlushQueuedDpcs();
    EXPECT_EQ(f.probe.finished.load(), 1);
    EXPECT_EQ(f.ctx.Scheduler().Now(), (sim::Milliseconds(10) + sim::Microseconds(1000)).ticks);
}

// A DPC ahead in the same queue stalls; the clock stands while this thread runs, so the DPC under test
// stays queued while it is queued a second time.
TEST(Dpc, QueuedTwiceRunsOnce)
{
    DpcFixture f;
    KDPC blocker;
    KeInitializeDpc(&blocker, [](PKDPC, PVOID, PVOID, PVOID) { KeStallExecutionProcessor(10); }, nullptr);
    KeSetTargetProcessorDpc(&blocker, 0);
    KeSetTargetProcessorDpc(&f.dpc, 0);
    KeInsertQueueDpc(&blocker, nullptr, nullptr);
    EXPECT_TRUE(KeInsertQueueDpc(&f.dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&f.dpc, nullptr, nullptr));
    KeFlushQueuedDpcs();
    EXPECT_EQ(f.probe.runs.load(), 1);
    EXPECT_TRUE(KeInsertQueueDpc(&f.dpc, nullptr, nullptr));  // may be queued again once it ran
    KeFlushQueuedDpcs();
    EXPECT_EQ(f.probe.runs.load(), 2);
}

TEST(Dpc, RemovedBeforeItRunsNeverRuns)
{
    DpcFixture f;
    KDPC blocker;
    KeInitializeDpc(&blocker, [](PKDPC, PVOID, PVOID, PVOID) { KeStallExecutionProcessor(10); }, nullptr);
    KeSetTargetProcessorDpc(&blocker, 1);
    KeSetTargetProcessorDpc(&f.dpc, 1);
    KeInsertQueueDpc(&blocker, nullptr, nullptr);
    KeInsertQueueDpc(&f.dpc, nullptr, nullptr);
    EXPECT_TRUE(KeRemoveQueueDpc(&f.dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&f.dpc));
    KeFlushQueuedDpcs();
    EXPECT_EQ(f.probe.runs.load(), 0);
}

TEST(Dpc, RunsOnItsTargetProcessor)
{
    DpcFixture f;
    struct Where {
        std::atomic<ULONG> processor { 99 };
    } where;
    KDPC targeted;
    KeInitializeDpc(&targeted, [](PKDPC, PVOID c, PVOID, PVOID) {
        static_cast<Where*>(c)->processor = KeGetCurrentProcessorNumber();
    }, &where);
    KeSetTargetProcessorDpc(&targeted, 1);
    KeInsertQueueDpc(&targeted, nullptr, nullptr);
    KeFlushQueuedDpcs();
    EXPECT_EQ(where.processor.load(), 1u);
}

TEST(Timer, SynchronizationTimerIsWaitable)
{
    Machine m;
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    KeSetTimerEx(&timer, Relative(sim::Milliseconds(40)), 40, nullptr);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
        EXPECT_EQ(m.ctx.Scheduler().Now(), sim::Milliseconds(40 * i).ticks);
        EXPECT_FALSE(KeReadStateTimer(&timer));  // the wait reset it
    }
    KeCancelTimer(&timer);
}

}  // namespace
