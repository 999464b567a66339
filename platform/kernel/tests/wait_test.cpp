#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "kernel/kernel_machine.h"
#include "kernel_fixture.h"

using namespace ktest;

namespace {

struct WaitResult {
    NTSTATUS status;
    sim::Ticks waitedTicks;
    sim::Ticks timerFiredAt;
    bool operator==(const WaitResult&) const = default;
};

// A 5 s wait on an event nobody sets, while another thread waits on a 2 s timer.
WaitResult FiveSecondTimeout()
{
    Machine m;
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    std::atomic<sim::Ticks> firedAt { -1 };
    HANDLE other = StartThread([&] {
        KTIMER timer;
        KeInitializeTimer(&timer);
        KeSetTimer(&timer, Relative(sim::Seconds(2)), nullptr);
        KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
        firedAt = m.ctx.Scheduler().Now();
    });
    sim::Ticks start = m.ctx.Scheduler().Now();
    LARGE_INTEGER timeout = Relative(sim::Seconds(5));
    NTSTATUS status = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
    WaitResult result { status, m.ctx.Scheduler().Now() - start, firedAt.load() - start };
    JoinThread(other);
    return result;
}

TEST(Wait, FiveSecondTimeoutIsExactVirtualTimeAndFast)
{
    auto wallStart = std::chrono::steady_clock::now();
    WaitResult first = FiveSecondTimeout();
    EXPECT_EQ(first.status, STATUS_TIMEOUT);
    EXPECT_TRUE(NT_SUCCESS(first.status));  // a success code: callers must compare
    EXPECT_EQ(first.waitedTicks, sim::Seconds(5).ticks);
    EXPECT_EQ(first.timerFiredAt, sim::Seconds(2).ticks);
    for (int run = 0; run < 5; ++run) {
        EXPECT_EQ(FiveSecondTimeout(), first) << "run " << run;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(1));
}

TEST(Wait, TimeoutForms)
{
    Machine m;
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    struct Case {
        const char* name;
        LONGLONG timeout;  // as passed to the wait
        sim::Ticks waited;
    };
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const Case cases[] = {
        { "zero polls", 0, 0 },
        { "relative 1.5 s", -15'000'000, 15'000'000 },
        { "absolute +250 ms", now.QuadPart + 15'000'000 + 2'500'000, 2'500'000 },
        { "absolute in the past", now.QuadPart - 1, 0 },
    };
    for (const Case& c : cases) {
        sim::Ticks start = m.ctx.Scheduler().Now();
        LARGE_INTEGER timeout;
        timeout.QuadPart = c.timeout;
        EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT) << c.name;
        EXPECT_EQ(m.ctx.Scheduler().Now() - start, c.waited) << c.name;
        sim::WaitLog::Record record = m.ctx.Service<sim::WaitLog>().Records().back();
        EXPECT_EQ(record.timeout, c.timeout) << c.name;  // what the caller asked for, as it asked
        EXPECT_EQ(record.end - record.start, c.waited) << c.name;
        EXPECT_EQ(record.status, STATUS_TIMEOUT) << c.name;
        EXPECT_EQ(record.thread, "test") << c.name;
    }
}

TEST(Wait, MultipleObjectsAnyAndAll)
{
    Machine m;
    KEVENT a, b;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, TRUE);
    PVOID objects[] = { &a, &b };
    LARGE_INTEGER poll {};
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&b), 1);  // an unsatisfied WaitAll consumes nothing
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_WAIT_1);
    EXPECT_EQ(KeReadStateEvent(&b), 0);
    HANDLE setter = StartThread([&] {
        LARGE_INTEGER delay = Relative(sim::Milliseconds(30));
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        KeSetEvent(&a, 0, FALSE);
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        KeSetEvent(&b, 0, FALSE);
    });
    sim::Ticks start = m.ctx.Scheduler().Now();
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(m.ctx.Scheduler().Now() - start, sim::Milliseconds(60).ticks);
    JoinThread(setter);
}

TEST(Wait, ThreadObjectSignalledAtExit)
{
    Machine m;
    HANDLE handle = StartThread([] {
        LARGE_INTEGER delay = Relative(sim::Milliseconds(700));
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        PsTerminateSystemThread(STATUS_SUCCESS);
    });
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    PVOID wrongType = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *ExEventObjectType, KernelMode, &wrongType, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
    EXPECT_EQ(KeSetPriorityThread(static_cast<PKTHREAD>(thread), LOW_REALTIME_PRIORITY), 8);
    EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), LOW_REALTIME_PRIORITY);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(m.ctx.Scheduler().Now(), sim::Milliseconds(700).ticks);
    ObDereferenceObject(thread);
}

TEST(Wait, StallAndDelayMoveTheClock)
{
    Machine m;
    KeStallExecutionProcessor(50);
    EXPECT_EQ(m.ctx.Scheduler().Now(), sim::Microseconds(50).ticks);
    LARGE_INTEGER delay = Relative(sim::Milliseconds(20));
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    EXPECT_EQ(KeQueryInterruptTime(), ULONGLONG((sim::Microseconds(50) + sim::Milliseconds(20)).ticks));
    LARGE_INTEGER frequency;
    EXPECT_EQ(KeQueryPerformanceCounter(&frequency).QuadPart, m.ctx.Scheduler().Now());
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
}

// While one simulated thread can run, the clock stands still, however long it runs.
TEST(Scheduler, ClockNeverMovesWhileAThreadCanRun)
{
    Machine m;
    std::atomic<bool> moved { false };
    HANDLE busy = StartThread([&] {
        ULONGLONG first = KeQueryInterruptTime();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < until) {
            if (KeQueryInterruptTime() != first) {
                moved = true;
            }
        }
    });
    LARGE_INTEGER timeout = Relative(sim::Milliseconds(1));
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    JoinThread(busy);
    EXPECT_FALSE(moved.load());
}

}  // namespace
