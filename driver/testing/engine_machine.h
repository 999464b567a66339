#pragma once
// A kind-1 notebook with the driver's own kind-1 model (its render endpoint has the analogue converter
// 25 and the digital converter 24, its capture endpoint converter 26) and an inert engine double in the
// adapter, so a test starts, drives and destroys real stream engines of its own. StreamEngineProbe
// reaches the engine's fields.
#include <string>
#include <vector>

#include "codec/codec_function_group.h"
#include "testing/adapter_machine.h"
#include "testing/kind1_machine.h"
#include "testing/recording_audio_bridge.h"
#include "effects/effect_module.h"
#include "endpoint/audio_endpoint.h"
#include "kernel/pool.h"
#include "adapter/driver_state.h"
#include "engine/effect_creators.h"
#include "engine/stream_engine.h"
#include "testing/recording_stream_engine.h"

namespace qhda {

class StreamEngineProbe {
public:
    static AnalogRenderDevice& Analog(StreamEngine& e) { return e.m_analog; }
    static CaptureDevice& Capture(StreamEngine& e) { return e.m_capture; }
    static DigitalRenderDevice& Digital(StreamEngine& e) { return e.m_digital; }
    static TapRecord& Tap(StreamEngine& e, ULONG index) { return e.m_taps[index]; }
    static ULONG& PathMode(StreamEngine& e) { return e.m_pathMode; }
    static ULONG& Exclusive(StreamEngine& e) { return e.m_exclusive; }
    static ULONG& PassThrough(StreamEngine& e) { return e.m_passThrough; }
    static ULONG& EnableA(StreamEngine& e) { return e.m_enableA; }
    static ULONG& EnableB(StreamEngine& e) { return e.m_enableB; }
    static ULONG& BridgeAllowed(StreamEngine& e) { return e.m_bridgeEnabled; }
    static ULONG& BridgeOn(StreamEngine& e) { return e.m_bridgeOn; }
    static LONG BridgeRequested(StreamEngine& e) { return e.m_bridgeThread.requested; }
    static KEVENT& BridgeWake(StreamEngine& e) { return e.m_bridgeThread.wake; }
    static UCHAR& CopyProtect(StreamEngine& e) { return e.m_copyProtect; }
    static UCHAR& DigitalOutputDisable(StreamEngine& e) { return e.m_digitalOutputDisable; }
    static ULONG& EchoCancel(StreamEngine& e) { return e.m_echoCancel; }
    static KDPC& PassDpc(StreamEngine& e) { return e.m_passDpc; }
    static KSPIN_LOCK* AnalogLock(StreamEngine& e) { return &e.m_analogLock; }
    // The analog device's rate as another processor may be changing it.
    static ULONG AnalogRate(StreamEngine& e)
    {
        KIRQL irql;
        KeAcquireSpinLock(&e.m_positionLock, &irql);
        const ULONG rate = e.m_analog.format.Stream.SampleRate;
        KeReleaseSpinLock(&e.m_positionLock, irql);
        return rate;
    }
    static KSPIN_LOCK* CaptureLock(StreamEngine& e) { return &e.m_captureLock; }
    static KSPIN_LOCK* DigitalLock(StreamEngine& e) { return &e.m_digitalLock; }
    static KSPIN_LOCK* TapLock(StreamEngine& e, ULONG index) { return &e.m_tapLocks[index]; }
    static LONG TotalRunning(StreamEngine& e) { return e.m_totalRunning; }
    static void RequestBridge(StreamEngine& e, LONG state)
    {
        InterlockedExchange(&e.m_bridgeThread.requested, state);
        (void)KeSetEvent(&e.m_bridgeThread.wake, IO_NO_INCREMENT, FALSE);
    }
};

}  // namespace qhda

namespace atest {

struct EngineSetup {
    ULONG flags2 = 0;
    ULONG flags3 = 0;
    ULONG enable3D = 0;
    std::vector<RegValue> values;                      // further values under the driver key
    bool recordingBridge = true;                       // false: the production bridge
};

// The engines a test starts here build no effects: a test installs its module doubles itself.
struct EngineMachine {
    explicit EngineMachine(const EngineSetup& setup = {}) : m(Setup(setup))
    {
        qhda::SetEffectCreatorOverride(m.machine.FunctionDriver(), &qhda::kNoEffectCreators);
        if (setup.recordingBridge) {
            qhda::SetBridgeFactoryOverride(m.machine.FunctionDriver(), &qhda::RecordingAudioBridge::Create);
        }
    }

    static MachineSetup Setup(const EngineSetup& setup)
    {
        std::vector<RegValue> values = { Dword(u"Settings\\OEM", u"Flags2", setup.flags2),
                                         Dword(u"Settings\\OEM", u"Flags3", setup.flags3),
                                         Dword(u"GlobalSettings", u"Enable3D", setup.enable3D) };
        values.insert(values.end(), setup.values.begin(), setup.values.end());
        return k1test::Setup(std::move(values));
    }

    // A real engine over this adapter; Init's status in *status.
    qhda::StreamEngine* Start(NTSTATUS* status)
    {
        qhda::StreamEngine* engine = nullptr;
        *status = qhda::CreateStreamEngine(&engine);
        if (NT_SUCCESS(*status)) {
            *status = engine->Init(0, m.Adapter());
        }
        return engine;
    }

    qhda::StreamEngine* Start()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        qhda::StreamEngine* engine = Start(&status);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return engine;
    }

    uint64_t Blocks(const char (&tag)[5]) { return m.Ctx().Service<sim::Pool>().Usage(PoolTag(tag)).blocks; }
    size_t DmaEngines() { return m.Hda().Engines().size(); }
    ::testing::AssertionResult RemovesCleanly() { return k1test::RemovesCleanly(m); }

    k1test::Kind1Machine m;
};

// An effect module that records the engine's calls. The engine deletes a chained module through its
// host, which gives nothing back here: a chained module lives in storage the test owns and is built
// there with placement new.
class RecordingModule final : public EffectModule {
public:
    struct Call {
        std::string op;
        ULONG id;
        ULONG value;
        ULONG value2;
        bool operator==(const Call&) const = default;
    };

    RecordingModule() : EffectModule(NullHost(), 0) {}

    NTSTATUS Init(const EffectFormat*, AdapterServices*, void*) override { return STATUS_SUCCESS; }
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override
    {
        calls.push_back({ "Request", id, value, value2 });
        if ((id == 102 || id == 103) && pointer != nullptr) {
            *static_cast<ULONGLONG*>(pointer) = id == 102 ? position : frames;
        }
        if (id == replyId && pointer != nullptr) {
            *static_cast<ULONG*>(pointer) = reply;
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS SetInputBuffer(float*, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SyncInputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetInputPosition(ULONGLONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetOutputBuffer(float**, ULONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS SetOutputBuffer(float*, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetOutputPosition(ULONGLONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS SyncOutputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS Process() override { return STATUS_SUCCESS; }
    NTSTATUS QueryExtension(ULONG_PTR, ULONG_PTR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetFormat(const EffectFormat*) override { return STATUS_SUCCESS; }
    NTSTATUS GetFormat(EffectFormat*) override { return STATUS_SUCCESS; }
    NTSTATUS OnChainRestart() override { return STATUS_SUCCESS; }
    NTSTATUS SetEnabled(ULONG flag) override
    {
        calls.push_back({ "SetEnabled", 0, flag, 0 });
        enabled = flag;
        return STATUS_SUCCESS;
    }
    ULONG IsEnabled() override { return enabled; }
    BufferRole GetOutputRole() override { return BufferRole::RenderMix; }
    BufferRole GetInputRole() override { return BufferRole::RenderMix; }
    NTSTATUS OnBufferState(BufferRole, ULONG) override { return STATUS_SUCCESS; }

    std::vector<Call> calls;
    ULONG enabled = 0;
    ULONGLONG position = 0;     // answered to request 102
    ULONGLONG frames = 0;       // answered to request 103
    ULONG replyId = 0;          // a request answered with the word reply
    ULONG reply = 0;
    int* deaths = nullptr;      // counts destructions, for modules the engine deletes

    ~RecordingModule() override
    {
        if (deaths != nullptr) {
            ++*deaths;
        }
    }

private:
    class Host final : public EffectHost {
    public:
        void* AllocateNonPaged(SIZE_T, ULONG) override { return nullptr; }
        void FreePool(void*, ULONG) override {}
        void InitializeSpinLock(EffectSpinLock* lock) override { *lock = 0; }
        KIRQL AcquireSpinLock(EffectSpinLock*) override { return 0; }
        void ReleaseSpinLock(EffectSpinLock*, KIRQL) override {}
        LONGLONG QuerySystemTime() override { return 0; }
    };
    static EffectHost& NullHost()
    {
        static Host host;
        return host;
    }
};

}  // namespace atest
