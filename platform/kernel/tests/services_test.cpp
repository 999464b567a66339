#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel/kernel_machine.h"
#include "kernel_fixture.h"

using namespace ktest;

namespace {

struct Unicode {  // laid out as UNICODE_STRING
    USHORT Length;
    USHORT MaximumLength;
    const WCHAR* Buffer;
};
template <size_t N>
Unicode Name(const char16_t (&text)[N])
{
    return { USHORT((N - 1) * 2), USHORT(N * 2), text };
}
PUNICODE_STRING AsUnicode(Unicode& u) { return reinterpret_cast<PUNICODE_STRING>(&u); }

TEST(WorkItem, RunsAtPassiveAfterTheQueuerBlocks)
{
    Machine m;
    struct Work {
        sim::Context* ctx;
        std::atomic<sim::Ticks> ranAt { -1 };
        std::atomic<KIRQL> irql { 0xFF };
        PIO_WORKITEM item;
        KEVENT done;
    } work { &m.ctx };
    KeInitializeEvent(&work.done, NotificationEvent, FALSE);
    work.item = IoAllocateWorkItem(nullptr);
    ASSERT_NE(work.item, nullptr);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // queued from DISPATCH_LEVEL, as a DPC would
    IoQueueWorkItem(work.item, [](PDEVICE_OBJECT, PVOID c) {
        auto* w = static_cast<Work*>(c);
        w->irql = KeGetCurrentIrql();
        w->ranAt = w->ctx->Scheduler().Now();
        IoFreeWorkItem(w->item);  // a routine may free its own item
        KeSetEvent(&w->done, 0, FALSE);
    }, DelayedWorkQueue, &work);
    KeLowerIrql(old);
    LARGE_INTEGER delay = Relative(sim::Milliseconds(5));
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    EXPECT_EQ(KeWaitForSingleObject(&work.done, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(work.ranAt.load(), 0);  // ran while the queuer slept, before the clock moved
    EXPECT_EQ(work.irql.load(), PASSIVE_LEVEL);
    EXPECT_EQ(m.ctx.Service<sim::WorkQueues>().LiveItems(), 0u);
}

TEST(WorkItem, QueuedTwiceIsAViolation)
{
    KEVENT gate;  // outlives the machine: the worker may still look at it while the machine stops
    Machine m;
    PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
    KeInitializeEvent(&gate, NotificationEvent, FALSE);
    auto routine = [](PDEVICE_OBJECT, PVOID c) {
        KeWaitForSingleObject(c, Executive, KernelMode, FALSE, nullptr);
    };
    // The critical worker is busy in the first item, so the second stays queued.
    IoQueueWorkItem(IoAllocateWorkItem(nullptr), routine, CriticalWorkQueue, &gate);
    IoQueueWorkItem(item, routine, CriticalWorkQueue, &gate);
    EXPECT_VIOLATION(m.ctx, sim::Rule::WorkItemMisuse, IoQueueWorkItem(item, routine, CriticalWorkQueue, &gate));
}

// The callback sleeps 1 s; unregistering meanwhile must wait for it to return.
TEST(Callback, UnregisterWaitsForARunningCallback)
{
    Machine m;
    Unicode name = Name(u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, AsUnicode(name), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(ExCreateCallback(&object, &attributes, FALSE, TRUE), STATUS_SUCCESS);
    struct State {
        sim::Context* ctx;
        std::atomic<sim::Ticks> returnedAt { -1 };
        std::atomic<ULONG_PTR> argument { 99 };
    } state { &m.ctx };
    PVOID registration = ExRegisterCallback(object, [](PVOID c, PVOID a1, PVOID) {
        auto* s = static_cast<State*>(c);
        s->argument = reinterpret_cast<ULONG_PTR>(a1);
        LARGE_INTEGER second = Relative(sim::Seconds(1));
        KeDelayExecutionThread(KernelMode, FALSE, &second);
        s->returnedAt = s->ctx->Scheduler().Now();
    }, &state);
    ASSERT_NE(registration, nullptr);
    HANDLE notifier = StartThread([&] {
        sim::NotifyPowerState(m.ctx, reinterpret_cast<PVOID>(PO_CB_AC_STATUS), reinterpret_cast<PVOID>(0));
    });
    LARGE_INTEGER shortly = Relative(sim::Milliseconds(100));
    KeDelayExecutionThread(KernelMode, FALSE, &shortly);
    ExUnregisterCallback(registration);
    EXPECT_EQ(m.ctx.Scheduler().Now(), sim::Seconds(1).ticks);
    EXPECT_EQ(state.returnedAt.load(), sim::Seconds(1).ticks);
    EXPECT_EQ(state.argument.load(), PO_CB_AC_STATUS);
    JoinThread(notifier);
    ObDereferenceObject(object);
}

TEST(Callback, OpenFailsUnlessCreateIsAsked)
{
    Machine m;
    Unicode name = Name(u"\\Callback\\Vendor");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, AsUnicode(name), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT object = nullptr;
    EXPECT_EQ(ExCreateCallback(&object, &attributes, FALSE, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(ExCreateCallback(&object, &attributes, TRUE, FALSE), STATUS_SUCCESS);
    std::atomic<int> calls { 0 };
    auto count = [](PVOID c, PVOID, PVOID) { (*static_cast<std::atomic<int>*>(c))++; };
    PVOID first = ExRegisterCallback(object, count, &calls);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(ExRegisterCallback(object, count, &calls), nullptr);  // not multiple
    ExNotifyCallback(object, nullptr, nullptr);
    EXPECT_EQ(calls.load(), 1);
    ExUnregisterCallback(first);
    ExNotifyCallback(object, nullptr, nullptr);
    EXPECT_EQ(calls.load(), 1);
    ObDereferenceObject(object);
}

TEST(Power, BatteryStateIsScriptedAndCanFail)
{
    Machine m;
    SYSTEM_BATTERY_STATE scripted {};
    scripted.BatteryPresent = TRUE;
    scripted.Discharging = TRUE;
    scripted.RemainingCapacity = 1234;
    m.ctx.Service<sim::PowerSupply>().SetBatteryState(scripted);
    SYSTEM_BATTERY_STATE state;
    EXPECT_EQ(ZwPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state), STATUS_SUCCESS);
    EXPECT_TRUE(state.Discharging);
    EXPECT_FALSE(state.AcOnLine);
    EXPECT_EQ(state.RemainingCapacity, 1234u);
    EXPECT_EQ(ZwPowerInformation(SystemBatteryState, nullptr, 0, &state, 31), STATUS_BUFFER_TOO_SMALL);
    m.ctx.Faults().FailNext("power.info", 1);
    EXPECT_EQ(ZwPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ZwPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state), STATUS_SUCCESS);
}

TEST(Threads, CreationAndReferenceFailuresAreInjected)
{
    Machine m;
    m.ctx.Faults().FailNext("thread.create", 1);
    HANDLE handle = StartThread([] {});
    EXPECT_EQ(handle, nullptr);
    handle = StartThread([] {});
    ASSERT_NE(handle, nullptr);
    m.ctx.Faults().FailNext("object.reference", 1, "Thread", STATUS_ACCESS_DENIED);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(JoinThread(handle), STATUS_WAIT_0);
}

TEST(Ports, ScriptedReadsAndWriteLog)
{
    Machine m;
    auto& ports = m.ctx.Service<sim::PortSpace>();
    ports.ScriptReads(0x66, { { 0x02, 3 }, { 0x00, 1 } });
    std::vector<UCHAR> reads;
    for (int i = 0; i < 5; ++i) {
        reads.push_back(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x66)));
    }
    EXPECT_EQ(reads, (std::vector<UCHAR> { 0x02, 0x02, 0x02, 0x00, 0x00 }));
    EXPECT_EQ(READ_PORT_USHORT(reinterpret_cast<PUSHORT>(0x70)), 0xFFFF);  // nothing there
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x62), 0x80);
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(0xCF8), 0x8000'0000);
    auto writes = ports.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (sim::PortSpace::Access { 0x62, 1, 0x80, 0 }));
    EXPECT_EQ(ports.ReadCount(0x66), 5u);
}

TEST(Debug, PrintIsCapturedPerMachine)
{
    Machine m;
    DbgPrint("Null Hardware\n");
    KdPrint(("widget %02x at %d\n", 0x1b, 7));
#if defined(NDEBUG)
    EXPECT_EQ(m.ctx.Service<sim::DebugLog>().Text(), "Null Hardware\n");   // KdPrint is a checked-build call
#else
    EXPECT_EQ(m.ctx.Service<sim::DebugLog>().Text(), "Null Hardware\nwidget 1b at 7\n");
#endif
}

TEST(SystemRoutines, FlushQueuedDpcsCanBeHidden)
{
    Machine m;
    Unicode name = Name(u"KeFlushQueuedDpcs");
    PVOID routine = MmGetSystemRoutineAddress(AsUnicode(name));
    ASSERT_NE(routine, nullptr);
    reinterpret_cast<void (*)()>(routine)();
    m.ctx.Service<sim::SystemRoutines>().Hide(u"KeFlushQueuedDpcs");
    EXPECT_EQ(MmGetSystemRoutineAddress(AsUnicode(name)), nullptr);
    Unicode unknown = Name(u"KeNoSuchRoutine");
    EXPECT_EQ(MmGetSystemRoutineAddress(AsUnicode(unknown)), nullptr);
}

TEST(TimerResolution, RequestsAreRecorded)
{
    Machine m;
    EXPECT_EQ(ExSetTimerResolution(10'000, TRUE), 10'000u);
    EXPECT_EQ(ExSetTimerResolution(1'000, TRUE), sim::TimerResolution::kMinimum);
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), sim::TimerResolution::kMaximum);
    EXPECT_EQ(m.ctx.Service<sim::TimerResolution>().Requests().size(), 3u);
}

}  // namespace
