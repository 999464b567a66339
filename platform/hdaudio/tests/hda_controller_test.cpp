#include "hdaudio/hda_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#include "hdaudio/codec_file.h"
#include "kernel/wdm.h"
#include "sim/context.h"
#include "sim/testing.h"

namespace sim {
namespace {

using namespace hda;

LARGE_INTEGER Relative(Duration d)
{
    LARGE_INTEGER value;
    value.QuadPart = -d.ticks;
    return value;
}

void Sleep(Duration d)
{
    LARGE_INTEGER interval = Relative(d);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// A machine with the test's thread attached, the kind 1 codec on the link at address 0 and the
// bus interface its function driver would get.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CodecFileResult file = CodecFile::Load(std::string(QHDA_CODEC_DIR) + "/kind1.codec");
        ASSERT_TRUE(file.Ok()) << file.error.Text();
        m_codec = &m_hda.AttachCodec(std::move(*file.codec));
        ASSERT_EQ(m_hda.QueryBusInterface(0, &m_bus), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        m_bus.InterfaceDereference(m_bus.Context);
    }

    NTSTATUS Transfer(HDAUDIO_CODEC_TRANSFER* transfers, ULONG count,
                      PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback = nullptr, PVOID context = nullptr)
    {
        return m_bus.TransferCodecVerbs(m_bus.Context, count, transfers, callback, context);
    }

    Context m_ctx;
    AttachThread m_test { m_ctx };
    HdaController& m_hda = m_ctx.Service<HdaController>();
    Codec* m_codec = nullptr;
    HDAUDIO_BUS_INTERFACE m_bus {};
};

TEST_F(ControllerTest, InterfaceDescribesTheCodecAndCountsReferences)
{
    EXPECT_EQ(m_bus.Size, sizeof(HDAUDIO_BUS_INTERFACE));
    EXPECT_EQ(m_bus.Version, 0x0100);
    UCHAR address = 0xFF;
    UCHAR group = 0;
    m_bus.GetResourceInformation(m_bus.Context, &address, &group);
    EXPECT_EQ(address, 0);
    EXPECT_EQ(group, 1);

    HDAUDIO_DEVICE_INFORMATION info { .Size = sizeof(HDAUDIO_DEVICE_INFORMATION) };
    EXPECT_EQ(m_bus.GetDeviceInformation(m_bus.Context, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.CodecsDetected, 1);
    EXPECT_FALSE(info.IsStripingSupported);

    EXPECT_EQ(m_hda.InterfaceReferences(0), 1);
    m_bus.InterfaceReference(m_bus.Context);
    EXPECT_EQ(m_hda.InterfaceReferences(0), 2);
    m_bus.InterfaceDereference(m_bus.Context);
    EXPECT_EQ(m_hda.InterfaceReferences(0), 1);

    HDAUDIO_BUS_INTERFACE other {};
    EXPECT_EQ(m_hda.QueryBusInterface(0, &other, sizeof other, 0x0200), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(m_hda.QueryBusInterface(0, &other, 128), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(m_hda.QueryBusInterface(3, &other), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(m_hda.InterfaceReferences(0), 1);   // failed queries take no reference
}

TEST_F(ControllerTest, SynchronousTransferFillsEveryResponse)
{
    HDAUDIO_CODEC_TRANSFER transfers[3] {};
    transfers[0].Output.Command = Command(0, 0, kGetParameter, kParamVendorId);
    transfers[1].Output.Command = Command(0, 1, kGetSubsystemId, 0);
    transfers[2].Output.Command = Command(0, 26, kGetConnectionList, 4);
    ASSERT_EQ(Transfer(transfers, 3), STATUS_SUCCESS);
    EXPECT_EQ(transfers[0].Input.Response, 0x51547610u);
    EXPECT_EQ(transfers[1].Input.Response, 0x10250110u);
    EXPECT_EQ(transfers[2].Input.Response, 21u);
    for (const HDAUDIO_CODEC_TRANSFER& t : transfers) {
        EXPECT_EQ(t.Input.IsValid, 1u);
    }
    const std::vector<VerbLogEntry> log = m_codec->Log().Entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].async);
    EXPECT_EQ(log[0].irql, PASSIVE_LEVEL);
    EXPECT_EQ(log[0].batch, log[2].batch);

    m_codec->FailNextTransfer(STATUS_IO_TIMEOUT);
    EXPECT_EQ(Transfer(transfers, 1), STATUS_IO_TIMEOUT);
    EXPECT_EQ(Transfer(transfers, 1), STATUS_SUCCESS);
}

TEST_F(ControllerTest, SynchronousTransferAbovePassiveIsAViolation)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = Command(0, 1, kGetSubsystemId, 0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_VIOLATION(m_ctx, Rule::IrqlTooHigh, Transfer(&transfer, 1));
}

struct Completion {
    KEVENT done;
    std::atomic<int> calls { 0 };
    KIRQL irql = 0;
    HDAUDIO_CODEC_TRANSFER* record = nullptr;
    std::atomic<bool> onCallerThread { false };
};

void OnTransferDone(HDAUDIO_CODEC_TRANSFER* transfer, PVOID context)
{
    auto& completion = *static_cast<Completion*>(context);
    completion.onCallerThread = completion.onCallerThread || sim::CurrentThread()->Kind() != sim::ThreadKind::Dpc;
    completion.irql = KeGetCurrentIrql();
    completion.record = transfer;
    ++completion.calls;
    KeSetEvent(&completion.done, 0, FALSE);
}

TEST_F(ControllerTest, AsynchronousTransferCompletesLaterOnADpc)
{
    Completion completion;
    KeInitializeEvent(&completion.done, NotificationEvent, FALSE);
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = Command(0, 17, kSetPinControl, 0xC0);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ASSERT_EQ(Transfer(&transfer, 1, OnTransferDone, &completion), STATUS_SUCCESS);
    // The completion never runs inside the sender's call; DPCs of the other processor may already run it.
    EXPECT_FALSE(completion.onCallerThread.load());
    KeLowerIrql(old);
    LARGE_INTEGER timeout = Relative(Milliseconds(10));
    ASSERT_EQ(KeWaitForSingleObject(&completion.done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(completion.calls.load(), 1);
    EXPECT_EQ(completion.irql, DISPATCH_LEVEL);
    EXPECT_EQ(completion.record, &transfer);
    EXPECT_EQ(transfer.Input.IsValid, 1u);
    EXPECT_EQ(m_codec->Peek(17, kGetPinControl), 0xC0u);
    const VerbLogEntry sent = m_codec->Log().Entries().back();
    EXPECT_TRUE(sent.async);
    EXPECT_EQ(sent.irql, DISPATCH_LEVEL);

    // A transfer that fails at once is the caller's to clean up: the callback never comes.
    KeClearEvent(&completion.done);
    m_codec->FailNextTransfer(STATUS_INSUFFICIENT_RESOURCES);
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(Transfer(&transfer, 1, OnTransferDone, &completion), STATUS_INSUFFICIENT_RESOURCES);
    KeLowerIrql(old);
    timeout = Relative(Milliseconds(50));
    EXPECT_EQ(KeWaitForSingleObject(&completion.done, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(completion.calls.load(), 1);
    EXPECT_TRUE(m_codec->Log().Entries().back().failed);
}

struct Unsolicited {
    KEVENT arrived;
    std::atomic<int> calls { 0 };
    HDAUDIO_CODEC_RESPONSE response {};
    KIRQL irql = 0;
    bool onDpcThread = false;
    Ticks time = 0;
};

void OnUnsolicited(HDAUDIO_CODEC_RESPONSE response, PVOID context)
{
    auto& seen = *static_cast<Unsolicited*>(context);
    seen.response = response;
    seen.irql = KeGetCurrentIrql();
    seen.onDpcThread = CurrentThread() != nullptr && CurrentThread()->Kind() == ThreadKind::Dpc;
    seen.time = Ticks(KeQueryInterruptTime());
    ++seen.calls;
    KeSetEvent(&seen.arrived, 0, FALSE);
}

TEST_F(ControllerTest, PlugCallsTheRegisteredCallbackAtDispatchWithItsTag)
{
    Unsolicited seen;
    KeInitializeEvent(&seen.arrived, SynchronizationEvent, FALSE);
    UCHAR first = 0;
    UCHAR tag = 0;
    ASSERT_EQ(m_bus.RegisterEventCallback(m_bus.Context, OnUnsolicited, &seen, &first), STATUS_SUCCESS);
    ASSERT_EQ(m_bus.RegisterEventCallback(m_bus.Context, OnUnsolicited, &seen, &tag), STATUS_SUCCESS);
    EXPECT_NE(first, tag);
    EXPECT_GE(first, 1);
    EXPECT_LT(tag, 64);

    HDAUDIO_CODEC_TRANSFER enable {};
    enable.Output.Command = Command(0, 17, kSetUnsolicited, kUnsolEnable | tag);
    ASSERT_EQ(Transfer(&enable, 1), STATUS_SUCCESS);
    m_codec->Plug(17);
    LARGE_INTEGER timeout = Relative(Milliseconds(10));
    ASSERT_EQ(KeWaitForSingleObject(&seen.arrived, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(seen.response.Response, ULONG(tag) << 26);
    EXPECT_EQ(seen.response.Unsolicited.Tag, tag);
    EXPECT_EQ(seen.response.IsUnsolicitedResponse, 1u);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    EXPECT_TRUE(seen.onDpcThread);

    // F09 reads the new state; after the unregistration the response goes nowhere.
    HDAUDIO_CODEC_TRANSFER sense {};
    sense.Output.Command = Command(0, 17, kGetPinSense, 0);
    ASSERT_EQ(Transfer(&sense, 1), STATUS_SUCCESS);
    EXPECT_EQ(sense.Input.Response & kPinSensePresence, kPinSensePresence);
    EXPECT_EQ(m_bus.UnregisterEventCallback(m_bus.Context, tag), STATUS_SUCCESS);
    EXPECT_EQ(m_bus.UnregisterEventCallback(m_bus.Context, tag), STATUS_INVALID_PARAMETER);
    m_codec->Unplug(17);
    EXPECT_EQ(KeWaitForSingleObject(&seen.arrived, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(m_hda.RegisteredTags(0), std::vector<UCHAR> { first });
    EXPECT_EQ(m_bus.UnregisterEventCallback(m_bus.Context, first), STATUS_SUCCESS);
    EXPECT_TRUE(m_hda.RegisteredTags(0).empty());
}

TEST_F(ControllerTest, RegistrationsFailOnDemandAndWhenTheTagsRunOut)
{
    Unsolicited seen;
    UCHAR tag = 0xEE;
    m_hda.FailRegisterEventCallback(1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_bus.RegisterEventCallback(m_bus.Context, OnUnsolicited, &seen, &tag), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(tag, 0xEE);
    for (int i = 1; i < 64; ++i) {
        ASSERT_EQ(m_bus.RegisterEventCallback(m_bus.Context, OnUnsolicited, &seen, &tag), STATUS_SUCCESS);
        EXPECT_EQ(tag, i);
    }
    EXPECT_EQ(m_bus.RegisterEventCallback(m_bus.Context, OnUnsolicited, &seen, &tag), STATUS_INSUFFICIENT_RESOURCES);
    for (UCHAR t = 1; t < 64; ++t) {
        m_bus.UnregisterEventCallback(m_bus.Context, t);
    }
}

TEST_F(ControllerTest, ScheduledPlugArrivesAtItsVirtualTime)
{
    Unsolicited seen;
    KeInitializeEvent(&seen.arrived, SynchronizationEvent, FALSE);
    UCHAR tag = 0;
    ASSERT_EQ(m_bus.RegisterEventCallback(m_bus.Context, OnUnsolicited, &seen, &tag), STATUS_SUCCESS);
    HDAUDIO_CODEC_TRANSFER enable {};
    enable.Output.Command = Command(0, 20, kSetUnsolicited, kUnsolEnable | tag);
    ASSERT_EQ(Transfer(&enable, 1), STATUS_SUCCESS);

    const Ticks at = m_ctx.Scheduler().Now() + Milliseconds(250).ticks;
    m_hda.SchedulePresence(0, 20, true, at);
    LARGE_INTEGER timeout = Relative(Seconds(1));
    ASSERT_EQ(KeWaitForSingleObject(&seen.arrived, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(seen.time, at);
    EXPECT_TRUE(m_codec->IsPresent(20));
    const std::vector<VerbLogEntry> raised = m_codec->Log().Select({ .event = VerbEvent::Unsolicited });
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].time, at);

    // A GPIO input line the group senses comes the same way, with the group's own tag.
    HDAUDIO_CODEC_TRANSFER gpio[4] {};
    gpio[0].Output.Command = Command(0, 1, kSetUnsolicited, kUnsolEnable | tag);
    gpio[1].Output.Command = Command(0, 1, kSetGpioEnable, 1);
    gpio[2].Output.Command = Command(0, 1, kSetGpioDirection, 0);
    gpio[3].Output.Command = Command(0, 1, kSetGpioUnsolicited, 1);
    ASSERT_EQ(Transfer(gpio, 4), STATUS_SUCCESS);
    const Ticks gpioAt = at + Milliseconds(100).ticks;
    m_hda.ScheduleGpioInput(0, 0, true, gpioAt);
    timeout = Relative(Seconds(1));
    ASSERT_EQ(KeWaitForSingleObject(&seen.arrived, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(seen.time, gpioAt);
    EXPECT_EQ(m_codec->Peek(1, kGetGpioData) & 1, 1u);
    m_bus.UnregisterEventCallback(m_bus.Context, tag);
}

class DmaTest : public ControllerTest {
protected:
    HANDLE AllocateRender(const HDAUDIO_STREAM_FORMAT& format, SIZE_T size)
    {
        HDAUDIO_STREAM_FORMAT requested = format;
        HDAUDIO_CONVERTER_FORMAT converter {};
        HANDLE handle = nullptr;
        EXPECT_EQ(m_bus.AllocateRenderDmaEngine(m_bus.Context, &requested, FALSE, &handle, &converter), STATUS_SUCCESS);
        _MDL* mdl = nullptr;
        SIZE_T allocated = 0;
        UCHAR streamId = 0;
        ULONG fifo = 0;
        EXPECT_EQ(m_bus.AllocateDmaBuffer(m_bus.Context, handle, size, &mdl, &allocated, &streamId, &fifo), STATUS_SUCCESS);
        EXPECT_EQ(allocated, size);
        EXPECT_GE(streamId, 1);
        EXPECT_LE(streamId, 15);
        EXPECT_GT(fifo, 0u);
        m_lastConverter = converter.ConverterFormat;
        return handle;
    }

    NTSTATUS SetState(HDAUDIO_STREAM_STATE state, HANDLE handle)
    {
        return m_bus.SetDmaEngineState(m_bus.Context, state, 1, &handle);
    }

    void Release(HANDLE handle)
    {
        SetState(StopState, handle);
        SetState(ResetState, handle);
        EXPECT_EQ(m_bus.FreeDmaBuffer(m_bus.Context, handle), STATUS_SUCCESS);
        EXPECT_EQ(m_bus.FreeDmaEngine(m_bus.Context, handle), STATUS_SUCCESS);
    }

    USHORT m_lastConverter = 0;
};

constexpr HDAUDIO_STREAM_FORMAT kStereo16 = { .SampleRate = 48000, .ValidBitsPerSample = 16, .ContainerSize = 16, .NumberOfChannels = 2 };

TEST_F(DmaTest, PositionAdvances48000FramesPerVirtualSecondWrapsAndFreezesWhileStopped)
{
    constexpr ULONG kBuffer = 61440;
    const HANDLE engine = AllocateRender(kStereo16, kBuffer);
    EXPECT_EQ(m_lastConverter, 0x0011);
    PULONG position = nullptr;
    ASSERT_EQ(m_bus.GetLinkPositionRegister(m_bus.Context, engine, &position), STATUS_SUCCESS);
    EXPECT_EQ(*position, 0u);

    const Ticks start = m_ctx.Scheduler().Now();
    ASSERT_EQ(SetState(RunState, engine), STATUS_SUCCESS);
    Sleep(Seconds(1));
    ASSERT_EQ(m_ctx.Scheduler().Now(), start + Seconds(1).ticks);
    EXPECT_EQ(*position, (48000u * 4) % kBuffer);   // read straight from the register, as the driver does
    EXPECT_EQ(m_hda.Engines().at(0).bytesTransferred, 48000u * 4);
    Sleep(Milliseconds(250));
    EXPECT_EQ(*position, (60000u * 4) % kBuffer);

    ASSERT_EQ(SetState(StopState, engine), STATUS_SUCCESS);
    const ULONG stopped = *position;
    Sleep(Seconds(2));
    EXPECT_EQ(*position, stopped);

    EXPECT_EQ(SetState(RunState, engine), STATUS_SUCCESS);
    EXPECT_EQ(SetState(ResetState, engine), STATUS_INVALID_DEVICE_REQUEST);   // stop first
    EXPECT_EQ(SetState(StopState, engine), STATUS_SUCCESS);
    EXPECT_EQ(SetState(ResetState, engine), STATUS_SUCCESS);
    EXPECT_EQ(*position, 0u);
    Release(engine);
}

TEST_F(DmaTest, RenderCaptureHoldsExactlyTheBufferPlayedForOneSecond)
{
    auto sink = std::make_shared<MemoryRenderSink>();
    m_hda.SetRenderSink(sink);
    constexpr ULONG kBuffer = 19200;   // 100 ms
    const HANDLE engine = AllocateRender(kStereo16, kBuffer);
    std::span<BYTE> buffer = m_hda.EngineBuffer(engine);
    ASSERT_EQ(buffer.size(), kBuffer);
    for (size_t i = 0; i < buffer.size(); i += 2) {
        const USHORT sample = USHORT(i / 2 * 31 + 7);
        buffer[i] = BYTE(sample);
        buffer[i + 1] = BYTE(sample >> 8);
    }
    ASSERT_EQ(SetState(RunState, engine), STATUS_SUCCESS);
    Sleep(Seconds(1));
    ASSERT_EQ(SetState(StopState, engine), STATUS_SUCCESS);
    const std::vector<BYTE> played = sink->Bytes();
    ASSERT_EQ(played.size(), 48000u * 4);
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(played[i], buffer[i % kBuffer]) << "byte " << i;
    }
    Release(engine);
}

TEST_F(DmaTest, CaptureEngineRecordsItsSource)
{
    m_hda.SetCaptureSource(std::make_shared<ToneSource>(1000.0, 1.0));
    HDAUDIO_STREAM_FORMAT format = kStereo16;
    HDAUDIO_CONVERTER_FORMAT converter {};
    HANDLE engine = nullptr;
    EXPECT_EQ(m_bus.AllocateCaptureDmaEngine(m_bus.Context, 1, &format, &engine, &converter), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(m_bus.AllocateCaptureDmaEngine(m_bus.Context, 0, &format, &engine, &converter), STATUS_SUCCESS);
    _MDL* mdl = nullptr;
    SIZE_T allocated = 0;
    UCHAR streamId = 0;
    ULONG fifo = 0;
    ASSERT_EQ(m_bus.AllocateDmaBuffer(m_bus.Context, engine, 9600, &mdl, &allocated, &streamId, &fifo), STATUS_SUCCESS);
    ASSERT_EQ(SetState(RunState, engine), STATUS_SUCCESS);
    Sleep(Milliseconds(20));
    const SHORT* samples = reinterpret_cast<const SHORT*>(m_hda.EngineBuffer(engine).data());
    EXPECT_EQ(samples[2 * 12], 32767);   // a quarter of a 1 kHz period, both channels
    EXPECT_EQ(samples[2 * 12 + 1], 32767);
    EXPECT_EQ(samples[2 * 36], -32768);   // full scale, truncated to 16 bits
    Release(engine);
}

TEST_F(DmaTest, EngineRulesFollowTheBusContract)
{
    HDAUDIO_STREAM_FORMAT packed = { 48000, 24, 24, 2 };
    HDAUDIO_CONVERTER_FORMAT converter {};
    HANDLE handle = nullptr;
    EXPECT_EQ(m_bus.AllocateRenderDmaEngine(m_bus.Context, &packed, FALSE, &handle, &converter), STATUS_INVALID_PARAMETER);

    const HANDLE engine = AllocateRender(kStereo16, 4096);
    HDAUDIO_STREAM_FORMAT format44 = { 44100, 16, 16, 2 };
    EXPECT_EQ(m_bus.ChangeBandwidthAllocation(m_bus.Context, engine, &format44, &converter), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(m_bus.FreeDmaEngine(m_bus.Context, engine), STATUS_INVALID_DEVICE_REQUEST);   // buffer still there
    EXPECT_EQ(m_bus.FreeDmaBuffer(m_bus.Context, engine), STATUS_SUCCESS);
    EXPECT_EQ(SetState(RunState, engine), STATUS_INVALID_DEVICE_REQUEST);                   // no buffer
    EXPECT_EQ(m_bus.ChangeBandwidthAllocation(m_bus.Context, engine, &format44, &converter), STATUS_SUCCESS);
    EXPECT_EQ(converter.ConverterFormat, 0x4011);
    EXPECT_EQ(m_bus.FreeDmaEngine(m_bus.Context, engine), STATUS_SUCCESS);
    EXPECT_EQ(m_bus.FreeDmaEngine(m_bus.Context, engine), STATUS_INVALID_HANDLE);
    HANDLE stale = engine;
    EXPECT_EQ(m_bus.SetDmaEngineState(m_bus.Context, RunState, 1, &stale), STATUS_INVALID_HANDLE);

    // Four output engines, each with a tag of its own.
    std::vector<HANDLE> engines;
    for (ULONG i = 0; i < HdaController::kEnginesPerDirection; ++i) {
        HDAUDIO_STREAM_FORMAT f = kStereo16;
        ASSERT_EQ(m_bus.AllocateRenderDmaEngine(m_bus.Context, &f, FALSE, &handle, &converter), STATUS_SUCCESS);
        engines.push_back(handle);
    }
    HDAUDIO_STREAM_FORMAT f = kStereo16;
    EXPECT_EQ(m_bus.AllocateRenderDmaEngine(m_bus.Context, &f, FALSE, &handle, &converter), STATUS_INSUFFICIENT_RESOURCES);
    std::vector<UCHAR> tags;
    for (const DmaEngineInfo& info : m_hda.Engines()) {
        tags.push_back(info.streamTag);
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<UCHAR> { 1, 2, 3, 4 }));
    for (HANDLE e : engines) {
        EXPECT_EQ(m_bus.FreeDmaEngine(m_bus.Context, e), STATUS_SUCCESS);
    }
}

TEST_F(ControllerTest, WallClockRuns24MHzOnTheVirtualClock)
{
    PULONG wall = nullptr;
    m_bus.GetWallClockRegister(m_bus.Context, &wall);
    ASSERT_NE(wall, nullptr);
    const ULONG before = *wall;
    Sleep(Milliseconds(10));
    EXPECT_EQ(*wall - before, 240'000u);
}

// ---- buffer descriptions, injected faults, format changes ----------------------------------------

TEST_F(DmaTest, BufferMdlDescribesTheBufferUnmappedUntilTheDriverMapsIt)
{
    HDAUDIO_STREAM_FORMAT format = kStereo16;
    HDAUDIO_CONVERTER_FORMAT converter {};
    HANDLE engine = nullptr;
    ASSERT_EQ(m_bus.AllocateRenderDmaEngine(m_bus.Context, &format, FALSE, &engine, &converter), STATUS_SUCCESS);
    PMDL mdl = nullptr;
    SIZE_T allocated = 0;
    UCHAR streamId = 0;
    ULONG fifo = 0;
    ASSERT_EQ(m_bus.AllocateDmaBuffer(m_bus.Context, engine, 6000, &mdl, &allocated, &streamId, &fifo), STATUS_SUCCESS);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), m_hda.EngineBuffer(engine).data());
    EXPECT_EQ(MmGetMdlByteCount(mdl), 6000u);
    EXPECT_EQ(mdl->MappedSystemVa, nullptr);
    auto* mapped = static_cast<BYTE*>(MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmWriteCombined, nullptr, FALSE,
                                                                   NormalPagePriority));
    ASSERT_EQ(mapped, m_hda.EngineBuffer(engine).data());
    MmUnmapLockedPages(mapped, mdl);
    EXPECT_EQ(m_bus.FreeDmaBuffer(m_bus.Context, engine), STATUS_SUCCESS);
    EXPECT_EQ(m_bus.FreeDmaEngine(m_bus.Context, engine), STATUS_SUCCESS);
}

TEST_F(DmaTest, FreeingAMappedBufferIsAVerifierViolation)
{
    PMDL mdl = nullptr;
    HDAUDIO_STREAM_FORMAT format = kStereo16;
    HDAUDIO_CONVERTER_FORMAT converter {};
    HANDLE second = nullptr;
    ASSERT_EQ(m_bus.AllocateRenderDmaEngine(m_bus.Context, &format, FALSE, &second, &converter), STATUS_SUCCESS);
    SIZE_T allocated = 0;
    UCHAR streamId = 0;
    ULONG fifo = 0;
    ASSERT_EQ(m_bus.AllocateDmaBuffer(m_bus.Context, second, 4096, &mdl, &allocated, &streamId, &fifo), STATUS_SUCCESS);
    ASSERT_NE(MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmWriteCombined, nullptr, FALSE, NormalPagePriority), nullptr);
    EXPECT_VIOLATION(m_ctx, Rule::InvalidParameter, (void)m_bus.FreeDmaBuffer(m_bus.Context, second));
    EXPECT_NE(LastViolation(m_ctx, Rule::InvalidParameter).message.find("still mapped"), std::string::npos);
}

TEST_F(DmaTest, FaultPointsFailTheDmaRoutinesAndChangeNothing)
{
    const HANDLE engine = AllocateRender(kStereo16, 4096);
    struct Case {
        const char* point;
        const char* subject;
        std::function<NTSTATUS()> call;
    };
    HDAUDIO_STREAM_FORMAT format = kStereo16;
    HDAUDIO_CONVERTER_FORMAT converter {};
    HANDLE handle = nullptr;
    PMDL mdl = nullptr;
    SIZE_T allocated = 0;
    UCHAR streamId = 0;
    ULONG fifo = 0;
    PULONG position = nullptr;
    const Case cases[] = {
        { "hdaudio.dma.engine", "render",
          [&] { return m_bus.AllocateRenderDmaEngine(m_bus.Context, &format, FALSE, &handle, &converter); } },
        { "hdaudio.dma.engine", "capture",
          [&] { return m_bus.AllocateCaptureDmaEngine(m_bus.Context, 0, &format, &handle, &converter); } },
        { "hdaudio.dma.buffer", "",
          [&] {
              (void)m_bus.FreeDmaBuffer(m_bus.Context, engine);
              return m_bus.AllocateDmaBuffer(m_bus.Context, engine, 4096, &mdl, &allocated, &streamId, &fifo);
          } },
        { "hdaudio.dma.bandwidth", "", [&] { return m_bus.ChangeBandwidthAllocation(m_bus.Context, engine, &format, &converter); } },
        { "hdaudio.dma.position", "", [&] { return m_bus.GetLinkPositionRegister(m_bus.Context, engine, &position); } },
        { "hdaudio.dma.state", "run", [&] { return SetState(RunState, engine); } },
    };
    for (const Case& c : cases) {
        const size_t engines = m_hda.Engines().size();
        m_ctx.Faults().FailNext(c.point, 1, c.subject, STATUS_DEVICE_NOT_READY);
        EXPECT_EQ(c.call(), STATUS_DEVICE_NOT_READY) << c.point << " " << c.subject;
        EXPECT_EQ(m_hda.Engines().size(), engines) << c.point;
        EXPECT_EQ(handle, nullptr) << c.point;
        EXPECT_EQ(position, nullptr) << c.point;
    }
    for (const DmaEngineInfo& info : m_hda.Engines()) {
        EXPECT_EQ(info.state, ResetState);
        EXPECT_EQ(info.bufferSize, 0u);   // the buffer case freed it and its allocation failed
    }
}

// What a sink or a source was handed, per call: the format and the bytes.
struct FormatLog {
    std::mutex lock;
    std::vector<std::pair<HDAUDIO_STREAM_FORMAT, size_t>> calls;
    void Add(const HDAUDIO_STREAM_FORMAT& format, size_t bytes)
    {
        std::lock_guard guard(lock);
        calls.emplace_back(format, bytes);
    }
};
struct LoggingSink : RenderSink {
    explicit LoggingSink(FormatLog& log) : log(log) {}
    void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override { log.Add(format, frames.size()); }
    FormatLog& log;
};
struct LoggingSource : CaptureSource {
    explicit LoggingSource(FormatLog& log) : log(log) {}
    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override
    {
        std::memset(frames.data(), 0x5A, frames.size());
        log.Add(format, frames.size());
    }
    FormatLog& log;
};

TEST_F(DmaTest, SinkAndSourceKeepWorkingAcrossAFormatChange)
{
    FormatLog renderLog;
    FormatLog captureLog;
    m_hda.SetRenderSink(std::make_shared<LoggingSink>(renderLog));
    m_hda.SetCaptureSource(std::make_shared<LoggingSource>(captureLog));
    constexpr HDAUDIO_STREAM_FORMAT kFour24 = { .SampleRate = 48000, .ValidBitsPerSample = 24, .ContainerSize = 32,
                                                .NumberOfChannels = 4 };
    for (const bool capture : { false, true }) {
        SCOPED_TRACE(capture ? "capture" : "render");
        FormatLog& log = capture ? captureLog : renderLog;
        HDAUDIO_STREAM_FORMAT format = kStereo16;
        HDAUDIO_CONVERTER_FORMAT converter {};
        HANDLE engine = nullptr;
        ASSERT_EQ(capture ? m_bus.AllocateCaptureDmaEngine(m_bus.Context, 0, &format, &engine, &converter)
                          : m_bus.AllocateRenderDmaEngine(m_bus.Context, &format, FALSE, &engine, &converter),
                  STATUS_SUCCESS);
        for (const HDAUDIO_STREAM_FORMAT& next : { kStereo16, kFour24 }) {
            HDAUDIO_STREAM_FORMAT requested = next;
            ASSERT_EQ(m_bus.ChangeBandwidthAllocation(m_bus.Context, engine, &requested, &converter), STATUS_SUCCESS);
            PMDL mdl = nullptr;
            SIZE_T allocated = 0;
            UCHAR streamId = 0;
            ULONG fifo = 0;
            ASSERT_EQ(m_bus.AllocateDmaBuffer(m_bus.Context, engine, 38400, &mdl, &allocated, &streamId, &fifo),
                      STATUS_SUCCESS);
            {
                std::lock_guard guard(log.lock);
                log.calls.clear();
            }
            ASSERT_EQ(SetState(RunState, engine), STATUS_SUCCESS);
            Sleep(Milliseconds(10));
            ASSERT_EQ(SetState(StopState, engine), STATUS_SUCCESS);
            ASSERT_EQ(SetState(ResetState, engine), STATUS_SUCCESS);
            ASSERT_EQ(m_bus.FreeDmaBuffer(m_bus.Context, engine), STATUS_SUCCESS);
            std::lock_guard guard(log.lock);
            size_t bytes = 0;
            for (const auto& [seen, length] : log.calls) {
                EXPECT_EQ(seen.NumberOfChannels, next.NumberOfChannels);
                EXPECT_EQ(seen.ContainerSize, next.ContainerSize);
                bytes += length;
            }
            // Ten milliseconds of 48 kHz frames in the format of this round.
            EXPECT_EQ(bytes, 480u * next.NumberOfChannels * next.ContainerSize / 8) << next.NumberOfChannels;
        }
        EXPECT_EQ(m_bus.FreeDmaEngine(m_bus.Context, engine), STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace sim
