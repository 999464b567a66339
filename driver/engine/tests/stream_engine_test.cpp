// The stream engine's start-up on the kind-1 notebook, its failures, its slot table and its teardown.
#include <gtest/gtest.h>

#include <new>

#include "engine/chain_builder.h"
#include "testing/recording_audio_bridge.h"
#include "kernel/timer_resolution.h"
#include "engine/dma_channel.h"
#include "testing/engine_machine.h"
#include "testing/engine_test_util.h"

namespace {

using qhda::StreamEngine;
using qhda::StreamEngineProbe;
using qhda::StreamSlotType;

constexpr ULONG kFlags2FixedResolution = 0x4;
constexpr ULONG kFlags2Bridge = 0x8000;

TEST(StreamEngineStart, DevicesTakeTheirFormatsAndSizesFromTheSettings)
{
    struct Case {
        ULONG flags3;
        ULONG analogBytes;
    };
    const Case cases[] = {
        { 0, 61'440 },
        { 0x10000, 737'280 },       // the large render buffer
    };
    for (const Case& c : cases) {
        atest::EngineMachine em({ .flags3 = c.flags3 });
        ASSERT_TRUE(em.m.booted);
        em.m.Codec().Log().Clear();
        StreamEngine* engine = em.Start();
        ASSERT_NE(engine, nullptr);
        const qhda::AnalogRenderDevice& analog = engine->Analog();
        const qhda::CaptureDevice& capture = engine->CaptureDev();
        const qhda::DigitalRenderDevice& digital = engine->Digital();

        // The kind-1 group takes 24-bit samples; its monitor path is off, so the render mix has 6 channels.
        EXPECT_EQ(analog.format.Stream.SampleRate, 48'000u);
        EXPECT_EQ(analog.format.Stream.ValidBitsPerSample, 24u);
        EXPECT_EQ(analog.format.Stream.ContainerSize, 32u);
        EXPECT_EQ(analog.format.Stream.NumberOfChannels, 6u);
        EXPECT_EQ(analog.format.BufferBytes, c.analogBytes);
        EXPECT_EQ(analog.buffer.Bytes, c.analogBytes);
        EXPECT_EQ(analog.ringBytes, c.analogBytes);
        EXPECT_EQ(analog.devicePosition, c.analogBytes);
        EXPECT_EQ(analog.clearLimit, 2ull * c.analogBytes - 256);
        EXPECT_EQ(analog.writePosition, c.analogBytes / 4);
        EXPECT_EQ(analog.latencyBytes, 48u * 4 * 6 * 100);
        EXPECT_EQ(analog.latencySamples, 48u * 6 * 100);
        EXPECT_EQ(ULONG_PTR(analog.ring) % 16, 0u);

        EXPECT_EQ(capture.format.Direction, 1u);
        EXPECT_EQ(capture.format.Stream.NumberOfChannels, 2u);
        EXPECT_EQ(capture.format.Stream.ContainerSize, 32u);
        EXPECT_EQ(capture.buffer.Bytes, 61'440u);
        EXPECT_EQ(capture.availablePosition, 61'440u + 4 * 64);
        EXPECT_EQ(capture.convertedPosition, 61'440u / 4 + 64);

        EXPECT_EQ(digital.format.PinRow, 2u);
        EXPECT_EQ(digital.format.Stream.ValidBitsPerSample, 16u);
        EXPECT_EQ(digital.format.Stream.ContainerSize, 16u);
        EXPECT_EQ(digital.buffer.Bytes, 30'720u);
        EXPECT_EQ(digital.ringBytes, 2u * 30'720);
        EXPECT_EQ(digital.convertedPosition, 30'720u / 2);
        EXPECT_EQ(digital.clearLimit, 2ull * 30'720 - 256);
        EXPECT_EQ(em.DmaEngines(), 3u);

        // Each channel programmed its pin's converter format.
        const std::vector<ULONG> sent = em.m.Codec().Log().Commands();
        for (ULONG node : { 25u, 24u, 26u }) {
            EXPECT_FALSE(atest::NodeVerbs(sent, node, 0x2).empty()) << "converter " << node;
        }

        engine->Destroy(1);
        EXPECT_EQ(em.Blocks("AzAe"), 1u) << "only the adapter's engine double";
        EXPECT_EQ(em.Blocks("HzAe"), 0u);
        EXPECT_EQ(em.DmaEngines(), 0u);
        EXPECT_TRUE(em.RemovesCleanly());
    }
}

// Each allocation, thread and DMA step of Init failing in turn: Init answers the failure, and the
// destruction of the partial engine leaves no pool block, DMA engine or thread.
TEST(StreamEngineStart, EveryFailingStepIsReportedAndLeavesNothing)
{
    struct Case {
        const char* point;
        uint64_t nth;
        const char* subject;
        ULONG enable3D;
        NTSTATUS status;
    };
    const Case cases[] = {
        { "pool", 1, "AzAe", 0, STATUS_INSUFFICIENT_RESOURCES },       // the engine itself
        { "pool", 2, "AzAe", 0, STATUS_INSUFFICIENT_RESOURCES },       // analogue ring
        { "pool", 3, "AzAe", 0, STATUS_INSUFFICIENT_RESOURCES },       // capture ring
        { "pool", 4, "AzAe", 0, STATUS_INSUFFICIENT_RESOURCES },       // digital ring
        { "pool", 5, "AzAe", 1, STATUS_INSUFFICIENT_RESOURCES },       // first tap buffer
        { "pool", 8, "AzAe", 1, STATUS_INSUFFICIENT_RESOURCES },       // last tap buffer
        { "pool", 1, "HzAe", 0, STATUS_INSUFFICIENT_RESOURCES },
        { "pool", 3, "HzAe", 0, STATUS_INSUFFICIENT_RESOURCES },
        { "hdaudio.dma.engine", 1, "", 0, STATUS_INVALID_PARAMETER },
        { "hdaudio.dma.engine", 2, "", 0, STATUS_INVALID_PARAMETER },
        { "hdaudio.dma.engine", 3, "", 0, STATUS_INVALID_PARAMETER },
        { "hdaudio.dma.buffer", 1, "", 0, STATUS_INSUFFICIENT_RESOURCES },
        { "hdaudio.dma.buffer", 3, "", 0, STATUS_INSUFFICIENT_RESOURCES },
        { "hdaudio.dma.position", 2, "", 0, STATUS_UNSUCCESSFUL },
        { "thread.create", 1, "", 0, STATUS_SUCCESS },                 // the resolution thread is simply absent
        { "thread.create", 2, "", 0, STATUS_INSUFFICIENT_RESOURCES },  // a channel cannot run without its own
        { "object.reference", 1, "Thread", 0, STATUS_SUCCESS },
        { "object.reference", 3, "Thread", 0, STATUS_INVALID_HANDLE },
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.point) + " " + c.subject + " #" + std::to_string(c.nth);
        atest::EngineMachine em({ .enable3D = c.enable3D });
        ASSERT_TRUE(em.m.booted) << what;
        const uint64_t engineBlocks = em.Blocks("AzAe");
        em.m.Ctx().Faults().FailNth(c.point, c.nth, c.subject);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        StreamEngine* engine = em.Start(&status);
        em.m.Ctx().Faults().Disarm(c.point);
        EXPECT_EQ(status, c.status) << what;
        EXPECT_EQ(em.m.Ctx().Faults().Failures(c.point), 1u) << what;
        if (engine != nullptr && !(c.nth == 1 && std::string(c.subject) == "AzAe")) {
            engine->Destroy(1);
        }
        EXPECT_EQ(em.Blocks("AzAe"), engineBlocks) << what;
        EXPECT_EQ(em.Blocks("HzAe"), 0u) << what;
        EXPECT_EQ(em.DmaEngines(), 0u) << what;
        EXPECT_TRUE(em.RemovesCleanly()) << what;
    }
}

// With the real engine in the adapter, a failing DMA step fails the device's start and the teardown
// frees everything.
TEST(StreamEngineStart, AnEngineFailureFailsTheAdapterStart)
{
    struct Case {
        const char* point;
        uint64_t nth;
        NTSTATUS status;
    };
    const Case cases[] = {
        { "hdaudio.dma.engine", 2, STATUS_INVALID_PARAMETER },
        { "hdaudio.dma.buffer", 3, STATUS_INSUFFICIENT_RESOURCES },
    };
    for (const Case& c : cases) {
        atest::AdapterMachine m({ .beforeBoot = [&](sim::Machine& machine) { machine.Ctx().Faults().FailNth(c.point, c.nth); } });
        EXPECT_EQ(m.State(), sim::DeviceNodeState::Failed) << c.point;
        EXPECT_EQ(m.Hda().Engines().size(), 0u) << c.point;
        EXPECT_TRUE(atest::RemovesCleanly(m)) << c.point;
    }
}

TEST(StreamEngineSlots, AllocationFollowsTheSlotTable)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    enum Op { Allocate, Free };
    struct Step {
        Op op;
        ULONG arg;              // slot type, or the id to free
        NTSTATUS status;
        ULONG id;               // the id written (Allocate)
    };
    std::vector<Step> steps;
    for (ULONG id = 0; id < 24; ++id) {
        steps.push_back({ Allocate, 0, STATUS_SUCCESS, id });
    }
    const Step rest[] = {
        { Allocate, 0, STATUS_INSUFFICIENT_RESOURCES, 0 },         // the 25th render stream; id written 0
        { Free, 5, STATUS_SUCCESS, 0 },
        { Free, 5, STATUS_INVALID_PARAMETER, 0 },                  // a second free touches nothing
        { Allocate, 0, STATUS_SUCCESS, 5 },                        // lowest free first
        { Allocate, 1, STATUS_SUCCESS, 24 },
        { Allocate, 1, STATUS_SUCCESS, 25 },
        { Allocate, 2, STATUS_SUCCESS, 48 },
        { Allocate, 2, STATUS_INSUFFICIENT_RESOURCES, 0 },
        { Allocate, 3, STATUS_SUCCESS, 49 },
        { Allocate, 3, STATUS_INSUFFICIENT_RESOURCES, 777 },       // the exclusive slot leaves the output alone
        { Allocate, 4, STATUS_INVALID_PARAMETER, 777 },
        { Free, 30, STATUS_INVALID_PARAMETER, 0 },                 // never allocated
        { Free, 50, STATUS_INVALID_PARAMETER, 0 },
        { Free, 48, STATUS_SUCCESS, 0 },
        { Allocate, 2, STATUS_SUCCESS, 48 },
    };
    steps.insert(steps.end(), std::begin(rest), std::end(rest));
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.op == Allocate) {
            ULONG id = 777;
            EXPECT_EQ(engine->AllocateSlot(StreamSlotType(s.arg), &id), s.status) << "step " << i;
            EXPECT_EQ(id, s.id) << "step " << i;
        } else {
            EXPECT_EQ(engine->FreeSlot(s.arg), s.status) << "step " << i;
        }
    }
    EXPECT_EQ(engine->BankCount(0), 24);
    EXPECT_EQ(engine->BankCount(1), 2);
    EXPECT_EQ(engine->AttachStream(nullptr, 50), STATUS_SUCCESS);      // beyond the table: nothing bound
    engine->Destroy(1);                                                // frees what is still in use
    EXPECT_TRUE(em.RemovesCleanly());
}

// The first tap stream enables the tap modules that exist, in the order of their kinds 6, 7, 8, 9; the
// last one disables them.
TEST(StreamEngineSlots, TapModulesFollowTheTapStreams)
{
    atest::EngineMachine em({ .enable3D = 1 });
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    atest::RecordingModule tap6, tap8, tap9;
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Tap6, &tap6, -1);
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Tap8, &tap8, -1);
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Tap9, &tap9, -1);
    const atest::RecordingModule::Call on { "SetEnabled", 0, 1, 0 };
    const atest::RecordingModule::Call off { "SetEnabled", 0, 0, 0 };
    ULONG first = 0, second = 0, render = 0;
    ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Tap, &first), STATUS_SUCCESS);
    ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Tap, &second), STATUS_SUCCESS);
    ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &render), STATUS_SUCCESS);
    for (atest::RecordingModule* tap : { &tap6, &tap8, &tap9 }) {
        EXPECT_EQ(tap->calls, std::vector { on });
    }
    ASSERT_EQ(engine->FreeSlot(first), STATUS_SUCCESS);
    ASSERT_EQ(engine->FreeSlot(render), STATUS_SUCCESS);
    EXPECT_EQ(tap6.calls.size(), 1u);
    ASSERT_EQ(engine->FreeSlot(second), STATUS_SUCCESS);
    for (atest::RecordingModule* tap : { &tap6, &tap8, &tap9 }) {
        EXPECT_EQ(tap->calls, (std::vector { on, off }));
    }
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// Freeing the last render stream sets the path mode back to 1 and writes the digital status again.
TEST(StreamEngineSlots, LastRenderStreamReappliesTheDigitalStatus)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    ULONG a = 0, b = 0;
    ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &a), STATUS_SUCCESS);
    ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &b), STATUS_SUCCESS);
    StreamEngineProbe::PathMode(*engine) = 2;
    em.m.Codec().Log().Clear();
    ASSERT_EQ(engine->FreeSlot(a), STATUS_SUCCESS);
    EXPECT_EQ(engine->PathMode(), 2u);
    EXPECT_TRUE(atest::NodeVerbs(em.m.Codec().Log().Commands(), 24, 0x70D).empty());
    ASSERT_EQ(engine->FreeSlot(b), STATUS_SUCCESS);
    EXPECT_EQ(engine->PathMode(), 1u);
    atest::PauseMs(5);                          // sent at DISPATCH_LEVEL, so asynchronously
    EXPECT_EQ(atest::NodeVerbs(em.m.Codec().Log().Commands(), 24, 0x70D).size(), 2u) << em.m.Codec().Log().Text();
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

struct FreeJob {
    StreamEngine* engine;
    ULONG id;
    NTSTATUS status;
    KEVENT done;
};

VOID FreeOnThread(PVOID context)
{
    auto* job = static_cast<FreeJob*>(context);
    job->status = job->engine->FreeSlot(job->id);
    (void)KeSetEvent(&job->done, IO_NO_INCREMENT, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void StartFree(FreeJob* job)
{
    KeInitializeEvent(&job->done, NotificationEvent, FALSE);
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, FreeOnThread, job), STATUS_SUCCESS);
    ZwClose(handle);
}

NTSTATUS WaitMs(KEVENT* event, LONGLONG ms)
{
    LARGE_INTEGER timeout { .QuadPart = -ms * 10'000 };
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
}

TEST(StreamEngineSlots, FreeWaitsForTheRunningService)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    ULONG id = 0;
    ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &id), STATUS_SUCCESS);
    ASSERT_TRUE(engine->BeginService(id));
    FreeJob job { .engine = engine, .id = id, .status = STATUS_PENDING };
    StartFree(&job);
    EXPECT_EQ(WaitMs(&job.done, 50), STATUS_TIMEOUT) << "the free must wait for the service";
    EXPECT_FALSE(engine->BeginService(id)) << "a stopping slot is not served again";
    engine->EndService(id);
    EXPECT_EQ(WaitMs(&job.done, 50), STATUS_SUCCESS);
    EXPECT_EQ(job.status, STATUS_SUCCESS);
    EXPECT_FALSE(engine->SlotInUse(id));
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// A DPC on the second processor keeps serving every render slot while the test frees and takes them
// again; a lost wake-up would leave a free waiting for ever, which the virtual time-out turns into a
// failure.
constexpr LONG kServiceRounds = 2'000'000;

struct ServiceStress {
    StreamEngine* engine;
    KDPC dpc;
    volatile LONG stop;
    volatile LONG rounds;
};

void ServeSlots(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* stress = static_cast<ServiceStress*>(context);
    for (ULONG id = 0; id < 24; ++id) {
        if (stress->engine->BeginService(id)) {
            stress->engine->EndService(id);
        }
    }
    // The DPC ends after a bounded number of rounds: a free that then still waits has lost its wake-up,
    // and once every thread is idle the virtual clock reaches its time-out.
    if (InterlockedIncrement(&stress->rounds) < kServiceRounds && InterlockedCompareExchange(&stress->stop, 0, 0) == 0) {
        (void)KeInsertQueueDpc(&stress->dpc, nullptr, nullptr);
    }
}

TEST(StreamEngineSlots, FreeNeverHangsWhileServicesEndOnAnotherProcessor)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    ULONG ids[24] {};
    for (ULONG& id : ids) {
        ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &id), STATUS_SUCCESS);
    }
    ServiceStress stress { .engine = engine };
    KeInitializeDpc(&stress.dpc, ServeSlots, &stress);
    KeSetTargetProcessorDpc(&stress.dpc, 1);
    ASSERT_TRUE(KeInsertQueueDpc(&stress.dpc, nullptr, nullptr));
    for (int round = 0; round < 3000; ++round) {
        const ULONG id = ids[round % 24];
        FreeJob job { .engine = engine, .id = id, .status = STATUS_PENDING };
        StartFree(&job);
        ASSERT_EQ(WaitMs(&job.done, 1000), STATUS_SUCCESS) << "free of slot " << id << " hung in round " << round;
        ASSERT_EQ(job.status, STATUS_SUCCESS);
        ULONG again = 99;
        ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &again), STATUS_SUCCESS);
        ASSERT_EQ(again, id);
    }
    InterlockedExchange(&stress.stop, 1);
    KeFlushQueuedDpcs();
    (void)KeRemoveQueueDpc(&stress.dpc);
    EXPECT_GT(stress.rounds, 0);
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// With Flags2 bit 15 the bridge exists, is reset once and has its thread; its open follows the
// requested state only while a stream runs. Destroying the engine with the bridge open requested and a
// pass DPC queued reaches no freed bridge.
TEST(StreamEngineBridge, BridgeFollowsItsSettingBit)
{
    for (ULONG flags2 : { 0u, kFlags2Bridge }) {
        atest::EngineMachine em({ .flags2 = flags2 });
        ASSERT_TRUE(em.m.booted);
        StreamEngine* engine = em.Start();
        if (flags2 == 0) {
            EXPECT_EQ(engine->Bridge(), nullptr);
            EXPECT_EQ(engine->BridgeEnabled(), 0u);
            EXPECT_EQ(engine->BridgeThreadState().thread, nullptr);
            EXPECT_EQ(em.Blocks("PcNw"), 0u);
            engine->Destroy(1);
            EXPECT_TRUE(em.RemovesCleanly());
            continue;
        }
        auto* bridge = static_cast<qhda::RecordingAudioBridge*>(engine->Bridge());
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(engine->BridgeEnabled(), 1u);
        EXPECT_NE(engine->BridgeThreadState().thread, nullptr);
        EXPECT_EQ(bridge->Calls(qhda::RecordingAudioBridge::kReset), 1u);

        StreamEngineProbe::RequestBridge(*engine, 1);          // no stream runs: not opened
        atest::PauseMs(5);
        EXPECT_EQ(bridge->Calls(qhda::RecordingAudioBridge::kOpen), 0u);
        StreamEngineProbe::RequestBridge(*engine, 0);
        atest::PauseMs(5);
        ULONG id = 0;
        ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &id), STATUS_SUCCESS);
        ASSERT_EQ(engine->SetSlotState(id, 3), STATUS_SUCCESS);
        StreamEngineProbe::RequestBridge(*engine, 1);
        atest::PauseMs(5);
        EXPECT_EQ(bridge->Calls(qhda::RecordingAudioBridge::kOpen), 1u);
        EXPECT_EQ(bridge->LastLatency(), 12u);                  // a Bluetooth device by default

        ASSERT_TRUE(KeInsertQueueDpc(&StreamEngineProbe::PassDpc(*engine), nullptr, nullptr));
        StreamEngineProbe::RequestBridge(*engine, 0);
        engine->Destroy(1);
        EXPECT_EQ(em.Blocks("PcNw"), 0u);
        EXPECT_TRUE(em.RemovesCleanly());
    }
}

// With Flags2 bit 2 clear the fine resolution is asked for once at start and given back at the end;
// with it set the engine leaves the resolution to the running streams.
TEST(StreamEngineThreads, TimerResolutionIsFineForTheEnginesLife)
{
    for (ULONG flags2 : { 0u, kFlags2FixedResolution }) {
        atest::EngineMachine em({ .flags2 = flags2 });
        ASSERT_TRUE(em.m.booted);
        sim::TimerResolution& resolution = em.m.Ctx().Service<sim::TimerResolution>();
        const size_t before = resolution.Requests().size();
        StreamEngine* engine = em.Start();
        atest::PauseMs(5);
        ULONG id = 0;
        ASSERT_EQ(engine->AllocateSlot(StreamSlotType::Render, &id), STATUS_SUCCESS);
        ASSERT_EQ(engine->FreeSlot(id), STATUS_SUCCESS);
        atest::PauseMs(5);
        std::vector<sim::TimerResolution::Request> during = resolution.Requests();
        during.erase(during.begin(), during.begin() + before);
        engine->Destroy(1);
        std::vector<sim::TimerResolution::Request> after = resolution.Requests();
        after.erase(after.begin(), after.begin() + before);
        if (flags2 == 0) {
            ASSERT_EQ(during.size(), 1u);
            EXPECT_EQ(during[0].desired, 25'000u);
            EXPECT_TRUE(during[0].set);
            ASSERT_EQ(after.size(), 2u);
            EXPECT_FALSE(after[1].set);
        } else {
            EXPECT_TRUE(during.empty());
            EXPECT_TRUE(after.empty());
        }
        EXPECT_TRUE(em.RemovesCleanly());
    }
}

// Destroy deletes the modules of the three chains and clears their pointers; an unchained module is the
// chain builder's and stays.
TEST(StreamEngineTeardown, ChainedModulesAreDeleted)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    alignas(atest::RecordingModule) unsigned char storage[3][sizeof(atest::RecordingModule)];
    int deaths = 0;
    atest::RecordingModule* chained[3];
    for (int i = 0; i < 3; ++i) {
        chained[i] = ::new (storage[i]) atest::RecordingModule();
        chained[i]->deaths = &deaths;
    }
    atest::RecordingModule loose;
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Volume, chained[0], 1);
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Spatializer, chained[1], 0);
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Spectrum, chained[2], 0);
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::MicEnhance, &loose, -1);
    engine->Destroy(1);
    EXPECT_EQ(deaths, 3);
    EXPECT_TRUE(loose.calls.empty());
    EXPECT_TRUE(em.RemovesCleanly());
}

// A ring for n entries holds n: one slot more than n, since read equal to write means empty.
TEST(SampleRing, AllocationHoldsTheCountAndComesOnce)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    qhda::SampleRing ring {};
    ASSERT_EQ(qhda::SampleRing::Allocate(&ring, 8), 1u);
    EXPECT_EQ(ring.End - ring.Start, 9);
    EXPECT_EQ(ring.Read, ring.Start);
    EXPECT_EQ(ring.Write, ring.Start);
    EXPECT_EQ(ULONG_PTR(ring.Start) % 16, 0u);
    EXPECT_EQ(qhda::SampleRing::Allocate(&ring, 8), 0u) << "a second allocation is refused";
    qhda::SampleRing::Free(&ring);
    EXPECT_EQ(em.Blocks("QTRA"), 0u);
    em.m.Ctx().Faults().FailNth("pool", 1, "QTRA");
    EXPECT_EQ(qhda::SampleRing::Allocate(&ring, 8), 0u);
    EXPECT_EQ(ring.Allocation, nullptr);
    em.m.Ctx().Faults().Disarm("pool");
    EXPECT_TRUE(em.RemovesCleanly());
}

}  // namespace
