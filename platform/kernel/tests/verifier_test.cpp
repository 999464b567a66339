#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <string>

#include "kernel_fixture.h"

using namespace ktest;

namespace {

void WaitOneMillisecond()
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = Relative(sim::Milliseconds(1));
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
}

void PageableRoutine() { PAGED_CODE(); }

void RunInDpc(void (*body)())
{
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID c, PVOID, PVOID) { reinterpret_cast<void (*)()>(c)(); },
                    reinterpret_cast<PVOID>(body));
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
}

struct ViolationCase {
    const char* name;
    sim::Rule rule;
    const char* thread;
    std::function<void()> body;
};

const ViolationCase kCases[] = {
    { "wait with a time-out at DISPATCH_LEVEL", sim::Rule::WaitAtRaisedIrql, "test",
      [] {
          KIRQL old;
          KeRaiseIrql(DISPATCH_LEVEL, &old);
          WaitOneMillisecond();
      } },
    { "wait with a time-out in a DPC", sim::Rule::WaitAtRaisedIrql, "dpc0", [] { RunInDpc(WaitOneMillisecond); } },
    { "delay under a spin lock", sim::Rule::WaitAtRaisedIrql, "test",
      [] {
          KSPIN_LOCK lock;
          KeInitializeSpinLock(&lock);
          KIRQL old;
          KeAcquireSpinLock(&lock, &old);
          LARGE_INTEGER delay = Relative(sim::Milliseconds(1));
          KeDelayExecutionThread(KernelMode, FALSE, &delay);
      } },
    { "PAGED_CODE in a DPC", sim::Rule::PagedCodeAtRaisedIrql, "dpc0", [] { RunInDpc(PageableRoutine); } },
    { "spin lock released at HIGH_LEVEL", sim::Rule::SpinLockWrongIrql, "test",
      [] {
          KSPIN_LOCK lock;
          KeInitializeSpinLock(&lock);
          KIRQL old, ignored;
          KeAcquireSpinLock(&lock, &old);
          KeRaiseIrql(HIGH_LEVEL, &ignored);
          KeReleaseSpinLock(&lock, old);
      } },
    { "spin lock released twice", sim::Rule::SpinLockNotHeld, "test",
      [] {
          KSPIN_LOCK lock;
          KeInitializeSpinLock(&lock);
          KIRQL old;
          KeAcquireSpinLock(&lock, &old);
          KeReleaseSpinLock(&lock, old);
          KeReleaseSpinLock(&lock, old);
      } },
    { "AtDpcLevel acquire at PASSIVE_LEVEL", sim::Rule::SpinLockBelowDispatch, "test",
      [] {
          KSPIN_LOCK lock;
          KeInitializeSpinLock(&lock);
          KeAcquireSpinLockAtDpcLevel(&lock);
      } },
    { "lowered below the raised-from level", sim::Rule::IrqlLoweredBelowRaise, "test",
      [] {
          KIRQL toDispatch, toHigh;
          KeRaiseIrql(DISPATCH_LEVEL, &toDispatch);
          KeRaiseIrql(HIGH_LEVEL, &toHigh);
          KeLowerIrql(PASSIVE_LEVEL);
      } },
    { "DPC lowers to PASSIVE_LEVEL", sim::Rule::IrqlLoweredBelowRaise, "dpc0",
      [] { RunInDpc([] { KeLowerIrql(PASSIVE_LEVEL); }); } },
    { "raise to a lower level", sim::Rule::IrqlRaiseToLower, "test",
      [] {
          KIRQL old;
          KeRaiseIrql(DISPATCH_LEVEL, &old);
          KeRaiseIrql(APC_LEVEL, &old);
      } },
    { "ZwClose at DISPATCH_LEVEL", sim::Rule::IrqlTooHigh, "test",
      [] {
          KIRQL old;
          KeRaiseIrql(DISPATCH_LEVEL, &old);
          ZwClose(nullptr);
      } },
    { "mutex released by a thread that does not own it", sim::Rule::MutexNotOwned, "test",
      [] {
          KMUTEX mutex;
          KeInitializeMutex(&mutex, 0);
          KeReleaseMutex(&mutex, FALSE);
      } },
    { "wait on an uninitialised event", sim::Rule::InvalidObject, "test",
      [] {
          KEVENT event;
          std::memset(&event, 0xA5, sizeof event);
          KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      } },
    { "the test waits for an event nobody will set", sim::Rule::Deadlock, "test",
      [] {
          KEVENT event;
          KeInitializeEvent(&event, NotificationEvent, FALSE);
          KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      } },
};

TEST(Verifier, EachCheckFiresWithRuleAndThread)
{
    for (const ViolationCase& c : kCases) {
        Machine m;
        EXPECT_VIOLATION(m.ctx, c.rule, c.body());
        sim::Violation v = sim::LastViolation(m.ctx, c.rule);
        EXPECT_EQ(v.thread, c.thread) << c.name;
        EXPECT_FALSE(v.message.empty()) << c.name;
        EXPECT_TRUE(m.ctx.Scheduler().Stopped()) << c.name;
    }
}

TEST(Verifier, KernelCallFromAHostThreadOfNoMachineFailsHard)
{
    EXPECT_THROW(KeGetCurrentIrql(), sim::VerifierStop);
    KEVENT event;
    EXPECT_THROW(KeInitializeEvent(&event, NotificationEvent, FALSE), sim::VerifierStop);
}

// Threads still blocked when a machine is torn down are ended, not leaked or hung.
TEST(Verifier, TeardownEndsBlockedThreads)
{
    Machine m;
    static KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    HANDLE waiter = StartThread([] { KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr); });
    ASSERT_NE(waiter, nullptr);
    ZwClose(waiter);
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
}

// A violation in one machine stops that machine only.
TEST(Verifier, MachinesAreIndependent)
{
    sim::Context quiet;
    Machine m;
    EXPECT_VIOLATION(m.ctx, sim::Rule::PagedCodeAtRaisedIrql, RunInDpc(PageableRoutine));
    EXPECT_TRUE(m.ctx.Scheduler().Stopped());
    EXPECT_FALSE(quiet.Scheduler().Stopped());
    EXPECT_TRUE(quiet.Verifier().Violations().empty());
}

}  // namespace
