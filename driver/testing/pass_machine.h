#pragma once
// A kind-1 notebook booted with QHDA64 whose stream engine a test drives directly: stream doubles bound
// to its slots produce or consume engine samples in their service phase, the render DMA engines play into
// a recorder that keeps each engine's frames with their format, and the capture engines record a ramp
// whose every sample is distinct.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/audio_adapter.h"
#include "effects/effect_module.h"
#include "hdaudio/capture_source.h"
#include "hdaudio/render_sink.h"
#include "wave/wave_stream_private.h"
#include "machine/machine.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_pass.h"

namespace qhda {
struct EffectCreatorTable;
}

namespace sim {
class Codec;
}

namespace ptest {

// What the render engines played, per engine format, in order.
class RecordingSink : public sim::RenderSink {
public:
    // `also` hears every frame too (a room around the speakers); null: nothing else.
    explicit RecordingSink(std::shared_ptr<sim::RenderSink> also = nullptr) : m_also(std::move(also)) {}
    void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override;
    // The frames played in 32-bit containers with this channel count (the analog device of a 24-bit
    // codec), as signed 32-bit samples.
    std::vector<LONG> Samples32(USHORT channels) const;
    // Every frame played, in order, as floats of full scale 1 (16- and 32-bit containers), each chunk
    // converted from its own format to `channels` channels (extra ones dropped, missing ones 0).
    std::vector<float> Frames(USHORT channels) const;
    HDAUDIO_STREAM_FORMAT LastFormat() const;
    size_t Bytes() const;

private:
    std::shared_ptr<sim::RenderSink> m_also;
    mutable std::mutex m_lock;
    struct Chunk {
        HDAUDIO_STREAM_FORMAT format;
        std::vector<BYTE> bytes;
    };
    std::vector<Chunk> m_chunks;
};

// 16-bit samples 1, 2, 3, ... (wrapping below 32767, never 0) on every channel in turn.
class RampSource : public sim::CaptureSource {
public:
    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override;
    static SHORT Value(ULONGLONG index) { return SHORT(1 + index % 30000); }

private:
    ULONGLONG m_sample = 0;
};

// A stream as the engine sees it. A render double adds its samples into the engine ring from no earlier
// than the hardware up to the write limit the engine reports; a capture double reads the ring up to the available position. The service
// hook, when set, answers EngineService in place of that work.
class StreamDouble final : public qhda::IMiniportWavePciStreamPrivate {
public:
    StreamDouble(qhda::StreamEngine* engine, qhda::StreamSlotType type, USHORT channels, ULONG rate);

    // IUnknown: the engine never takes references on its streams.
    NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // IMiniportWavePciStream
    NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
    NTSTATUS SetState(KSSTATE) override { return STATUS_SUCCESS; }
    NTSTATUS GetPosition(PULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS NormalizePhysicalPosition(PLONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetAllocatorFraming(PKSALLOCATOR_FRAMING) override { return STATUS_SUCCESS; }
    NTSTATUS RevokeMappings(PVOID, PVOID, PULONG) override { return STATUS_SUCCESS; }
    void MappingAvailable() override {}
    void Service() override {}
    // The private interface.
    NTSTATUS Init(ULONG, qhda::AudioAdapter*, PPORTWAVEPCISTREAM, BOOLEAN, PKSDATAFORMAT, PSERVICEGROUP*,
                  qhda::IMiniportWavePciPrivate*, PPORTWAVEPCI) override
    {
        return STATUS_SUCCESS;
    }
    NTSTATUS GetWaveFormat(PVOID format40) override;
    qhda::StreamRights* GetModeRecord() override { return &m_rights; }
    ULONG GetContentId() override { return 0; }
    NTSTATUS SetSlotId(ULONG id) override;
    ULONG GetSlotId() override;
    NTSTATUS EngineService(ULONG phase) override;
    NTSTATUS SetDmaChannel(qhda::DmaChannel*) override { return STATUS_SUCCESS; }
    NTSTATUS SetEngineBuffer(PVOID buffer, ULONG length, qhda::StreamMode mode) override;
    NTSTATUS SyncStartPosition(ULONGLONG position) override;
    NTSTATUS SetEngineFormat(const qhda::DmaChannelFormat* format) override;
    NTSTATUS SetBankLock(PKSPIN_LOCK lock) override;
    ULONGLONG GetEnginePosition() override;
    NTSTATUS RewindEnginePosition(ULONGLONG position) override;
    void ReservedHook() override {}
    NTSTATUS OnPassTick() override;
    NTSTATUS SetVolumeLevel(ULONG, LONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetVolumeLevel(ULONG, LONG*) override { return STATUS_SUCCESS; }
    NTSTATUS SetSampleRate(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetSampleRate(PULONG) override { return STATUS_SUCCESS; }
    qhda::StreamSlotType GetSlotType() override { return m_type; }
    qhda::StreamMode GetMode() override { return m_mode; }

    // Test side.
    void Feed(std::vector<float> samples, bool loop = false);   // render: what it adds into the ring
    void SetFeeding(bool on);                                   // render: off leaves the stream starving
    std::vector<float> Captured() const;                        // capture: every sample read, in order
    void SetServiceHook(std::function<NTSTATUS(ULONG phase)> hook);
    // Where the stream says it stands (GetEnginePosition): a function of the engine's state, or none.
    void SetPosition(std::function<ULONGLONG()> position);
    ULONG Services(ULONG phase) const;
    ULONG Ticks() const;
    ULONG Rebinds() const;                                      // SetEngineBuffer calls after the first
    bool HasBuffer() const;
    ULONG Id() const { return m_id; }

private:
    qhda::StreamEngine* m_engine;
    qhda::StreamSlotType m_type;
    qhda::StreamMode m_mode;
    USHORT m_channels;
    ULONG m_rate;
    qhda::StreamRights m_rights {};
    mutable std::mutex m_lock;
    ULONG m_id = 0;
    float* m_ring = nullptr;
    ULONG m_ringWords = 0;
    ULONG m_bufferCalls = 0;
    PKSPIN_LOCK m_bankLock = nullptr;
    ULONG m_sampleBytes = 2;
    ULONGLONG m_position = 0;                 // engine samples
    std::vector<float> m_feed;
    size_t m_next = 0;
    bool m_loop = false;
    bool m_feeding = true;
    std::vector<float> m_captured;
    std::function<NTSTATUS(ULONG)> m_hook;
    std::function<ULONGLONG()> m_reportedPosition;
    ULONG m_services[16] = {};
    ULONG m_ticks = 0;
};

// The module double's pool is never touched.
class NoPoolHost final : public EffectHost {
public:
    void* AllocateNonPaged(SIZE_T, ULONG) override { return nullptr; }
    void FreePool(void*, ULONG) override {}
    void InitializeSpinLock(EffectSpinLock* lock) override { *lock = 0; }
    KIRQL AcquireSpinLock(EffectSpinLock*) override { return PASSIVE_LEVEL; }
    void ReleaseSpinLock(EffectSpinLock*, KIRQL) override {}
    LONGLONG QuerySystemTime() override { return 0; }
};

// An effect module in one of the engine's chains that records its calls into a log shared by the chain.
// Its pool is never used: a test takes it out of the chain before the engine goes.
class ModuleDouble : public EffectModule {
public:
    ModuleDouble(char name, BufferRole input, BufferRole output, std::vector<char>* log, std::mutex* logLock);
    ~ModuleDouble() override = default;

    NTSTATUS Init(const EffectFormat*, AdapterServices*, void*) override { return STATUS_SUCCESS; }
    NTSTATUS Request(ULONG, ULONG, ULONG, void*) override { return STATUS_SUCCESS; }
    NTSTATUS SetInputBuffer(float*, ULONG) override;
    NTSTATUS SyncInputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetInputPosition(ULONGLONG* position) override;
    NTSTATUS GetOutputBuffer(float**, ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetOutputBuffer(float*, ULONG) override;
    NTSTATUS GetOutputPosition(ULONGLONG* position) override;
    NTSTATUS SyncOutputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS Process() override;
    NTSTATUS QueryExtension(ULONG_PTR, ULONG_PTR*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetFormat(const EffectFormat*) override;
    NTSTATUS GetFormat(EffectFormat* format) override;
    NTSTATUS OnChainRestart() override;
    NTSTATUS SetEnabled(ULONG flag) override;
    ULONG IsEnabled() override;
    BufferRole GetOutputRole() override { return m_output; }
    BufferRole GetInputRole() override { return m_input; }
    NTSTATUS OnBufferState(BufferRole, ULONG) override { return STATUS_SUCCESS; }

    // Test side.
    void AnswerMoreProcessing(ULONG times);                 // the next `times` Process calls ask again
    void FailSetFormat(bool fail);
    // Where the module says it stands: a function of the engine's analog device frames, or none.
    void SetPosition(std::function<ULONGLONG()> position);
    ULONG Restarts() const;
    ULONG Rebinds() const;                                  // SetInputBuffer and SetOutputBuffer calls
    std::vector<ULONG> EnabledCalls() const;

private:
    NoPoolHost m_noPool;
    char m_name;
    BufferRole m_input;
    BufferRole m_output;
    std::vector<char>* m_log;
    std::mutex* m_logLock;
    mutable std::mutex m_lock;
    ULONG m_more = 0;
    bool m_failSetFormat = false;
    ULONG m_enabled = 1;
    std::vector<ULONG> m_enabledCalls;
    ULONG m_restarts = 0;
    ULONG m_rebinds = 0;
    std::function<ULONGLONG()> m_position;
};

struct RegistryWord {
    std::u16string subPath;         // under the driver key, e.g. u"Settings\\OEM"
    std::u16string name;
    ULONG value;
};

struct PassSetup {
    ULONG processors = 2;
    sim::TimeMode timeMode = sim::TimeMode::Auto;
    std::vector<RegistryWord> words;
    // The engine builds its effect chains with the driver's own creators; else it runs without effects,
    // so that what the streams mix reaches the codec sample for sample. A creator table of the test's
    // takes the place of either.
    bool realChains = false;
    const qhda::EffectCreatorTable* creators = nullptr;
    std::function<void(sim::Codec&)> codecSetup;      // after the codec is attached, before the driver starts
    std::function<void(sim::Machine&)> beforeBoot;
    std::string codec = "kind1.codec";                // in the codec folder, or an absolute path
    // Where each capture engine records, by the order the driver allocates them (it takes the place of
    // captureSource when set).
    std::function<std::shared_ptr<sim::CaptureSource>(ULONG order)> captureSources;
    // What the capture engines record (null: the ramp), and what hears the analog device besides the
    // recorder (an acoustic loop's speaker side).
    std::shared_ptr<sim::CaptureSource> captureSource;
    std::shared_ptr<sim::RenderSink> speakerRoom;
};

class PassMachine {
public:
    explicit PassMachine(const PassSetup& setup = {});
    ~PassMachine();

    qhda::AudioAdapter* Adapter() const;
    sim::Codec& Codec();                                        // the notebook's codec: plugs and unplugs
    static std::u16string DriverKey();                          // the driver's registry key, as an NT path
    qhda::StreamEngine& Engine() const { return *Adapter()->Engine(); }
    RecordingSink& Played() { return *m_sink; }                 // the analog device
    RecordingSink& PlayedDigital() { return *m_digitalSink; }   // the digital output
    void Run(double milliseconds);                       // advances virtual time on the machine's thread

    // Allocates a slot, attaches the double and returns it (owned by the machine).
    StreamDouble* AddStream(qhda::StreamSlotType type, USHORT channels, ULONG rate);
    // Links the doubles into one of the engine's chains, in order; Shutdown takes them out again.
    void SetChain(qhda::EngineChain chain, std::vector<ModuleDouble*> modules);
    uint64_t DpcRuns();                                  // DPC routines the machine has run so far
    // Sets the slot state through the engine, walking stop-acquire-pause-run as a stream's SetState does.
    NTSTATUS SetState(StreamDouble* stream, LONG state);
    // Stops the stream and frees its slot.
    void Free(StreamDouble* stream);
    // Stops and frees every stream, removes the device and shuts down; the pool's leak report.
    std::vector<std::string> Shutdown();

private:
    std::shared_ptr<RecordingSink> m_sink;      // before the machine: its codec loader takes them
    std::shared_ptr<RecordingSink> m_digitalSink;
    bool m_realChains;

public:
    sim::Machine machine;
    bool booted = false;

private:
    std::vector<std::unique_ptr<StreamDouble>> m_streams;
    std::vector<StreamDouble*> m_freed;
    bool m_shutDown = false;
};

// Engine samples of a stereo ramp whose 16-bit values are k + 1 (k the frame), as floats.
std::vector<float> StereoRamp(ULONG frames);

}  // namespace ptest
