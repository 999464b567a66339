#pragma once
// The WavePci stream of pins 0 and 2 of a wave filter. Towards the framework it takes the client's
// buffers as mappings (up to 32 held in a MappingRing), reports the play or record position and gives
// the mappings back; towards the stream engine it is bound to one slot and, in the phases 4 to 7 of each
// pass, moves samples between its mappings and the slot's engine buffer: render PCM through a float
// staging buffer (and the SrcModule when mixing or when the formats differ), capture from the engine's
// floats back to PCM, pass-through bytes unchanged.
//
// IRQL: Init, SetFormat and SetState at PASSIVE_LEVEL; EngineService, OnPassTick and the engine's
// private calls at DISPATCH_LEVEL. Lock order: state lock, then ring lock or position lock; the engine's
// bank lock innermost around every copy into or out of the engine buffer. GetMapping and ReleaseMapping
// are called with the state and ring locks dropped.
#include "effects/dsp/src_module.h"
#include "wave/mapping_ring.h"
#include "wave/sample_carry.h"
#include "engine/stream_engine_pass_shared.h"
#include "wave/wave_stream_private.h"

namespace qhda {

class StreamEngineOperations;
class IMiniportWavePciPrivate;
struct AudioEndpoint;

inline constexpr ULONG kTagWaveStream = PoolTag("AzSt");
inline constexpr ULONG kStagingSamples = 0x3000;                   // 12288 float samples
inline constexpr ULONG kStagingBlockBytes = kStagingSamples * 4 + 16;   // room to align to 16 bytes
inline constexpr ULONG kVolumeLevels = 10;
inline constexpr ULONG kMaxConverterOutputWords = 65535;
inline constexpr ULONG kCaptureHoldMs = 10;
inline constexpr ULONG kStagingBudgetMs = 30;
inline constexpr ULONG kEngineRenderRate = 48'000;

class WaveStream : public IMiniportWavePciStreamPrivate, public IDrmAudioStream, public CUnknown {
public:
    explicit WaveStream(PUNKNOWN outer, AudioEndpoint* endpoint);
    ~WaveStream() override;

    DECLARE_STD_UNKNOWN()

    // What the miniport gives the stream before its Init: the engine its slot belongs to and whether
    // render streams are mixed (the render stream count of the settings is above 1).
    void Bind(StreamEngineOperations* engine, BOOLEAN mixing);

    // IMiniportWavePciStream
    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    NTSTATUS SetState(KSSTATE State) override;
    NTSTATUS GetPosition(PULONGLONG Position) override;
    NTSTATUS NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override;
    NTSTATUS GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming) override;
    NTSTATUS RevokeMappings(PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked) override;
    void MappingAvailable() override {}
    void Service() override {}

    // IMiniportWavePciStreamPrivate
    NTSTATUS Init(ULONG pin, AudioAdapter* adapter, PPORTWAVEPCISTREAM portStream, BOOLEAN capture,
                  PKSDATAFORMAT dataFormat, PSERVICEGROUP* serviceGroup, IMiniportWavePciPrivate* miniport,
                  PPORTWAVEPCI port) override;
    NTSTATUS GetWaveFormat(PVOID format40) override;
    StreamRights* GetModeRecord() override { return &m_rights; }
    ULONG GetContentId() override { return m_contentId; }
    NTSTATUS SetSlotId(ULONG id) override;
    ULONG GetSlotId() override { return m_slotId; }
    NTSTATUS EngineService(ULONG phase) override;
    NTSTATUS SetDmaChannel(DmaChannel* channel) override { m_dmaChannel = channel; return STATUS_SUCCESS; }
    NTSTATUS SetEngineBuffer(PVOID buffer, ULONG length, StreamMode mode) override;
    NTSTATUS SyncStartPosition(ULONGLONG position) override;
    NTSTATUS SetEngineFormat(const DmaChannelFormat* format) override;
    NTSTATUS SetBankLock(PKSPIN_LOCK lock) override { m_bankLock = lock; return STATUS_SUCCESS; }
    ULONGLONG GetEnginePosition() override;
    NTSTATUS RewindEnginePosition(ULONGLONG position) override;
    void ReservedHook() override {}
    NTSTATUS OnPassTick() override;
    NTSTATUS SetVolumeLevel(ULONG index, LONG level) override;
    NTSTATUS GetVolumeLevel(ULONG index, LONG* level) override;
    NTSTATUS SetSampleRate(ULONG rate) override;
    NTSTATUS GetSampleRate(PULONG rate) override;
    StreamSlotType GetSlotType() override { return m_slotType; }
    StreamMode GetMode() override { return ReadShared(m_mode); }

    // IDrmAudioStream
    NTSTATUS SetContentId(ULONG contentId, PCDRMRIGHTS drmRights) override;

    void SetSlotType(StreamSlotType type) { m_slotType = type; }

    // Read-only views for tests.
    KSSTATE State() const { return ReadShared(m_state); }   // the DPCs read it beside SetState
    ULONG HeldMappings() const { return m_ring.Held(); }
    ULONGLONG BytesThrough();
    ULONGLONG BytesMapped();
    ULONG CaptureHold() const { return m_captureHold; }
    BOOLEAN Mixing() const { return m_mixing; }
    BOOLEAN Converting() const { return m_converting; }
    const SrcFormat& ConverterFormat() const { return m_srcFormat; }
    float ConverterGain(ULONG channel) const { return m_src != nullptr ? m_src->Gain(channel) : 0.0f; }

protected:
    BOOLEAN IsCapture() const { return m_capture; }

private:
    bool IsPassThrough() const { return ReadShared(m_mode) == StreamMode::DigitalRender; }
    bool IsFloatSlot() const { return !IsPassThrough(); }
    ULONG SampleBytes() const { return m_format.Format.wBitsPerSample / 8; }
    ULONG EngineChannels() const { return m_engineFormat.Stream.NumberOfChannels; }
    ULONG EngineRate() const { return m_engineFormat.Stream.SampleRate; }
    ULONG PositionKindValue() const;

    // Render PCM goes through the converter when mixing or when the formats differ.
    void UpdateConversionChoice();
    void ApplyConverterFormat();
    void ApplyChannelGain(ULONG channel);
    void ResetCounters();

    // Mappings (render and capture).
    NTSTATUS FetchMappings();
    void ReleaseFinishedMappings();
    void ReleaseEntry(MappingEntry& entry, bool countReleased);
    void RestartRingIfIdle();

    // Render.
    NTSTATUS ConvertToStaging();
    NTSTATUS GatherCarry();
    void TransferStaging();
    void AddPreroll();
    void TransferPassThrough();

    // Capture.
    NTSTATUS TransferCapture();
    NTSTATUS ScatterCarry();

    // Positions.
    void UpdateDevicePosition();
    ULONGLONG RenderPosition();
    ULONGLONG CapturePosition();
    ULONGLONG EngineToStreamBytes(ULONGLONG engineUnits) const;
    ULONGLONG StreamBytesToEngine(ULONGLONG bytes) const;
    void AlignToEngine(ULONGLONG position);

    StreamSlotType m_slotType = StreamSlotType::Render;
    StreamMode m_mode = StreamMode::AnalogRender;   // set by the engine's buffer changes on their own thread
    ULONG m_pin = 0;
    AudioAdapter* m_adapter = nullptr;
    StreamEngineOperations* m_engine = nullptr;
    PSERVICEGROUP m_serviceGroup = nullptr;           // referenced
    IMiniportWavePciPrivate* m_miniport = nullptr;    // referenced
    PPORTWAVEPCI m_port = nullptr;                    // referenced
    AudioEndpoint* m_endpoint = nullptr;
    DmaChannel* m_dmaChannel = nullptr;
    PPORTWAVEPCISTREAM m_portStream = nullptr;        // referenced

    PVOID m_stagingBlock = nullptr;
    float* m_staging = nullptr;                       // 16-byte aligned inside the block
    ULONG m_stagingFill = 0;                          // samples
    ULONG m_stagingRead = 0;
    ULONG m_stagingBudget = 0;                        // samples until the next pass tick
    SampleCarry m_carry {};

    KSSTATE m_state = KSSTATE_STOP;
    ULONG m_slotId = kStreamSlotCount;
    BOOLEAN m_holdsSlot = FALSE;                      // from SetSlotId until the slot went back

    PVOID m_engineBuffer = nullptr;
    ULONG m_engineLength = 0;                         // engine units
    ULONGLONG m_enginePosition = 0;                   // engine units

    MappingRing m_ring {};
    ULONG m_frameOffset = 0;                          // bytes into the current frame
    ULONG m_blockAlign = 0;
    ULONG m_engineFrame = 0;                          // engine units per engine frame

    ULONGLONG m_bytesThrough = 0;
    ULONGLONG m_bytesReleased = 0;                    // render
    ULONGLONG m_bytesWritten = 0;                     // capture
    ULONGLONG m_lastPosition = 0;
    ULONGLONG m_bytesMapped = 0;
    ULONGLONG m_devicePosition = 0;                   // engine units
    ULONGLONG m_lastDevicePosition = 0;
    ULONGLONG m_startPosition = 0;

    ULONG m_captureHold = 0;                          // bytes
    ULONG m_readAheadMs = 0;
    ULONG m_prerollTarget = 0;                        // bytes
    ULONGLONG m_prerollDone = 0;                      // stream bytes
    ULONGLONG m_prerollPending = 0;                   // engine units written ahead of the device

    LONG volatile m_resync = 0;
    BOOLEAN m_capture = FALSE;
    BOOLEAN m_mixing = FALSE;
    BOOLEAN m_converting = FALSE;

    StreamRights m_rights {};
    ULONG m_contentId = 0;
    WAVEFORMATEXTENSIBLE m_format {};
    DmaChannelFormat m_engineFormat {};

    KSPIN_LOCK m_ringLock = 0;
    KSPIN_LOCK m_positionLock = 0;
    KSPIN_LOCK m_stateLock = 0;
    PKSPIN_LOCK m_bankLock = nullptr;

    SrcModule* m_src = nullptr;                       // pool block of SrcModule::GetStateSize bytes
    LONG m_levels[kVolumeLevels] {};
    SrcFormat m_srcFormat {};
};

// A stream with one reference, for the miniport's NewStream.
NTSTATUS CreateWaveStream(PUNKNOWN outer, WaveStream** stream, AudioEndpoint* endpoint);

// A level sum in 1/65536 dB in which silence stays silence and nothing wraps.
LONG AddLevels(LONG a, LONG b);

}  // namespace qhda
