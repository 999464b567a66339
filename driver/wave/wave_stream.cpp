#include "wave/wave_stream.h"

#include <algorithm>
#include <cstring>

#include "adapter/audio_adapter.h"
#include "kernel/ke_irql.h"
#include "kernel/ke_spinlock.h"
#include "engine/stream_engine.h"
#include "wave/wave_format_checks.h"
#include "wave/wave_miniport_private.h"

namespace qhda {

namespace {

constexpr ULONG kMinSampleRateProperty = 100;
constexpr ULONG kMaxSampleRateProperty = 192'000;
constexpr ULONG kFramingFlags = 0x80000002;
constexpr ULONG kFramingFrames = 16;
constexpr ULONG kFramingAlignment = 3;

// Channels whose level adds the left or the right master (node 2); 2 and 3 take none.
constexpr LONG kMasterOfChannel[8] = { 8, 9, -1, -1, 8, 9, 8, 9 };

class SpinLockGuard {
public:
    explicit SpinLockGuard(PKSPIN_LOCK lock) : m_lock(lock) { KeAcquireSpinLock(m_lock, &m_irql); }
    ~SpinLockGuard() { KeReleaseSpinLock(m_lock, m_irql); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    PKSPIN_LOCK m_lock;
    KIRQL m_irql = 0;
};

}  // namespace

LONG AddLevels(LONG a, LONG b)
{
    if (a == kSilentLevel || b == kSilentLevel) {
        return kSilentLevel;
    }
    const LONGLONG sum = LONGLONG(a) + b;
    return LONG(std::clamp<LONGLONG>(sum, LONG(kSilentLevel) + 1LL, 0x7FFFFFFFLL));
}

NTSTATUS CreateWaveStream(PUNKNOWN outer, WaveStream** stream, AudioEndpoint* endpoint)
{
    if (stream == nullptr || endpoint == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = new (NonPagedPool, kTagWaveStream) WaveStream(outer, endpoint);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->NonDelegatingAddRef();
    *stream = object;
    return STATUS_SUCCESS;
}

WaveStream::WaveStream(PUNKNOWN outer, AudioEndpoint* endpoint) : CUnknown(outer), m_endpoint(endpoint)
{
    m_ring.Reset();
    m_carry.Reset();
}

WaveStream::~WaveStream()
{
    if (m_holdsSlot && m_miniport != nullptr) {
        m_holdsSlot = FALSE;
        m_miniport->ReleaseStreamSlot(m_slotId);
    }
    if (m_miniport != nullptr) {
        m_miniport->UpdateMixedContent();
    }
    if (m_stagingBlock != nullptr) {
        ExFreePoolWithTag(m_stagingBlock, kTagWaveStream);
    }
    if (m_src != nullptr) {
        ExFreePoolWithTag(m_src, kTagWaveStream);
    }
    if (m_portStream != nullptr) {
        m_portStream->Release();
    }
    if (m_port != nullptr) {
        m_port->Release();
    }
    if (m_serviceGroup != nullptr) {
        m_serviceGroup->Release();
    }
    if (m_miniport != nullptr) {
        m_miniport->Release();
    }
}

NTSTATUS WaveStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportWavePciStream) ||
        IsEqualGUID(iid, IID_IMiniportWavePciStreamPrivate)) {
        *object = static_cast<IMiniportWavePciStreamPrivate*>(this);
    } else if (IsEqualGUID(iid, IID_IDrmAudioStream)) {
        *object = static_cast<IDrmAudioStream*>(this);
    } else {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

ULONGLONG WaveStream::BytesThrough()
{
    SpinLockGuard ring(&m_ringLock);
    return m_bytesThrough;
}

ULONGLONG WaveStream::BytesMapped()
{
    SpinLockGuard ring(&m_ringLock);
    return m_bytesMapped;
}

void WaveStream::Bind(StreamEngineOperations* engine, BOOLEAN mixing)
{
    m_engine = engine;
    m_mixing = mixing;
}

NTSTATUS WaveStream::SetSlotId(ULONG id)
{
    m_slotId = id;
    m_holdsSlot = id < kStreamSlotCount ? TRUE : FALSE;
    return STATUS_SUCCESS;
}

void WaveStream::ResetCounters()
{
    m_bytesThrough = m_bytesReleased = m_bytesWritten = m_lastPosition = m_bytesMapped = 0;
    m_devicePosition = m_lastDevicePosition = m_startPosition = 0;
    m_prerollDone = m_prerollPending = 0;
    m_enginePosition = 0;
    m_frameOffset = 0;
}

NTSTATUS WaveStream::Init(ULONG pin, AudioAdapter* adapter, PPORTWAVEPCISTREAM portStream, BOOLEAN capture,
                          PKSDATAFORMAT dataFormat, PSERVICEGROUP* serviceGroup, IMiniportWavePciPrivate* miniport,
                          PPORTWAVEPCI port)
{
    PAGED_CODE();
    if (miniport == nullptr || portStream == nullptr || serviceGroup == nullptr || m_engine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ResetCounters();
    m_rights = {};
    m_contentId = 0;
    std::fill(std::begin(m_levels), std::end(m_levels), 0);
    m_capture = capture;
    m_pin = pin;
    m_adapter = adapter;
    m_miniport = miniport;
    m_miniport->AddRef();
    m_port = port;
    if (m_port != nullptr) {
        m_port->AddRef();
    }
    m_portStream = portStream;
    m_portStream->AddRef();

    m_stagingBlock = ExAllocatePoolWithTag(NonPagedPool, kStagingBlockBytes, kTagWaveStream);
    if (m_stagingBlock == nullptr || m_miniport->GetPinRecord(pin) == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_staging = reinterpret_cast<float*>((ULONG_PTR(m_stagingBlock) + 15) & ~ULONG_PTR(15));
    m_ring.Reset();
    m_carry.Reset();
    KeInitializeSpinLock(&m_ringLock);
    KeInitializeSpinLock(&m_positionLock);
    KeInitializeSpinLock(&m_stateLock);

    const WAVEFORMATEX* wave = m_miniport->FindWaveFormat(dataFormat);
    if (wave == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = m_miniport->ValidateFormat(pin, wave);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const WORD tag = wave->wFormatTag;
    const bool passThroughTag = tag == WAVE_FORMAT_DOLBY_AC3_SPDIF || tag == WAVE_FORMAT_WMASPDIF;
    const bool pcmTag = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE;
    if ((passThroughTag && pin != 2) || (!passThroughTag && !pcmTag)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!capture) {
        m_engine->SetOption2(passThroughTag ? 1 : 0);
        m_engine->SetOption(tag);
    }
    std::memset(&m_format, 0, sizeof m_format);
    std::memcpy(&m_format, wave, WaveFormatCopyBytes(*wave));

    status = PcNewServiceGroup(&m_serviceGroup, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    m_blockAlign = SampleBytes() * m_format.Format.nChannels;
    m_captureHold = capture ? m_blockAlign * (m_format.Format.nSamplesPerSec * kCaptureHoldMs / 1000) : 0;

    m_src = static_cast<SrcModule*>(ExAllocatePoolWithTag(NonPagedPool, SrcModule::GetStateSize(), kTagWaveStream));
    if (m_src == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(static_cast<void*>(m_src), 0, SrcModule::GetStateSize());
    m_src->Init();
    m_srcFormat = { .inputRate = m_format.Format.nSamplesPerSec, .inputChannels = m_format.Format.nChannels,
                    .inputStride = m_format.Format.nChannels, .outputRate = kEngineRenderRate,
                    .outputChannels = 2, .outputStride = 2 };
    ApplyConverterFormat();
    for (ULONG channel = 0; channel < 8; ++channel) {
        ApplyChannelGain(channel);
    }
    const ULONG add = 1;
    m_src->SetParam(ULONG(SrcParam::AddFlag), &add, sizeof add);
    UpdateConversionChoice();

    m_prerollTarget = ULONG(ULONGLONG(m_engine->GetStatusWord()) * m_blockAlign * m_format.Format.nSamplesPerSec / 1000);
    m_readAheadMs = m_engine->GetDirectionWord(m_slotId);

    m_serviceGroup->AddRef();
    *serviceGroup = m_serviceGroup;
    return STATUS_SUCCESS;
}

void WaveStream::ApplyConverterFormat()
{
    if (m_src != nullptr) {
        m_src->SetParam(ULONG(SrcParam::Format), &m_srcFormat, sizeof m_srcFormat);
    }
}

void WaveStream::ApplyChannelGain(ULONG channel)
{
    if (m_src == nullptr || channel >= 8) {
        return;
    }
    const LONG master = kMasterOfChannel[channel];
    const struct {
        ULONG channel;
        LONG level;
    } pair { channel, master < 0 ? m_levels[channel] : AddLevels(m_levels[channel], m_levels[master]) };
    m_src->SetParam(ULONG(SrcParam::GainsDb), &pair, sizeof pair);
}

void WaveStream::UpdateConversionChoice()
{
    // A render stream whose rate or layout is not its slot's plays at the wrong speed without the
    // converter; equal formats without mixing are copied unchanged.
    const bool differs = m_engineFormat.Stream.SampleRate != 0 &&
                         (m_format.Format.nSamplesPerSec != EngineRate() || m_format.Format.nChannels != EngineChannels());
    m_converting = !m_capture && !IsPassThrough() && (m_mixing || differs) ? TRUE : FALSE;
}

NTSTATUS WaveStream::GetWaveFormat(PVOID format40)
{
    if (format40 == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::memcpy(format40, &m_format, sizeof m_format);
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::SetFormat(PKSDATAFORMAT DataFormat)
{
    PAGED_CODE();
    if (DataFormat == nullptr || m_miniport == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WAVEFORMATEX* wave = m_miniport->FindWaveFormat(DataFormat);
    if (wave == nullptr) {
        return STATUS_NO_MATCH;
    }
    NTSTATUS status = m_miniport->ValidateFormat(m_pin, wave);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (wave->wFormatTag != WAVE_FORMAT_PCM && wave->wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        return STATUS_UNSUCCESSFUL;   // pass-through formats cannot change
    }
    {
        SpinLockGuard state(&m_stateLock);
        std::memset(&m_format, 0, sizeof m_format);
        std::memcpy(&m_format, wave, WaveFormatCopyBytes(*wave));
        m_blockAlign = SampleBytes() * m_format.Format.nChannels;
        m_captureHold = m_capture ? m_blockAlign * (m_format.Format.nSamplesPerSec * kCaptureHoldMs / 1000) : 0;
        m_srcFormat.inputRate = m_format.Format.nSamplesPerSec;
        m_srcFormat.inputChannels = m_srcFormat.inputStride = m_format.Format.nChannels;
        ApplyConverterFormat();
        UpdateConversionChoice();
    }
    m_engine->MarkReconfigure();
    const ULONG statusWord = m_engine->GetStatusWord();
    SpinLockGuard state(&m_stateLock);
    m_prerollTarget = ULONG(ULONGLONG(statusWord) * m_blockAlign * m_format.Format.nSamplesPerSec / 1000);
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::SetState(KSSTATE State)
{
    if (State > KSSTATE_RUN) {
        return STATUS_UNSUCCESSFUL;
    }
    if (State == KSSTATE_STOP) {
        {
            SpinLockGuard state(&m_stateLock);
            WriteShared(m_state, KSSTATE_STOP);
            m_stagingFill = m_stagingRead = 0;
            m_carry.Reset();
        }
        // Every held mapping goes back, oldest first; the framework cancels the buffers behind them.
        for (ULONG n = 0; n < kMappingRingEntries; ++n) {
            KIRQL irql;
            KeAcquireSpinLock(&m_ringLock, &irql);
            MappingEntry& entry = m_ring.At(m_ring.ReleaseCursor());
            PVOID tag = entry.inUse ? MappingRing::TagOf(entry) : nullptr;
            if (tag != nullptr) {
                m_bytesReleased += entry.byteCount;
            }
            m_ring.Released();
            KeReleaseSpinLock(&m_ringLock, irql);
            if (tag != nullptr) {
                m_portStream->ReleaseMapping(tag);
            }
        }
        SpinLockGuard ring(&m_ringLock);
        SpinLockGuard position(&m_positionLock);
        m_ring.Restart();
        m_bytesThrough = m_lastPosition = m_bytesMapped = m_bytesReleased = m_bytesWritten = 0;
        m_prerollDone = m_prerollPending = 0;
        m_frameOffset = 0;
    } else if (State == KSSTATE_ACQUIRE || State == KSSTATE_PAUSE) {
        SpinLockGuard state(&m_stateLock);
        WriteShared(m_state, State);
        if (State == KSSTATE_PAUSE) {
            UpdateDevicePosition();
        }
    } else {
        SpinLockGuard state(&m_stateLock);
        if (m_state == KSSTATE_STOP) {
            SpinLockGuard ring(&m_ringLock);
            SpinLockGuard position(&m_positionLock);
            m_bytesThrough = m_prerollDone = m_lastPosition = m_bytesMapped = m_bytesReleased = m_bytesWritten = 0;
        }
        m_stagingBudget = m_format.Format.nChannels * (m_format.Format.nSamplesPerSec * kStagingBudgetMs / 1000);
        WriteShared(m_state, KSSTATE_RUN);
    }
    if (m_engine != nullptr) {
        m_engine->SetSlotState(m_slotId, LONG(State));
    }
    if (m_miniport != nullptr) {
        m_miniport->UpdateMixedContent();
    }
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition)
{
    if (PhysicalPosition == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard state(&m_stateLock);
    if (m_blockAlign == 0 || m_srcFormat.inputRate == 0) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    *PhysicalPosition = LONGLONG(10'000'000 / m_blockAlign) * *PhysicalPosition / LONGLONG(m_srcFormat.inputRate);
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming)
{
    if (AllocatorFraming == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *AllocatorFraming = {};
    AllocatorFraming->OptionsFlags = kFramingFlags;
    AllocatorFraming->PoolType = 0;
    AllocatorFraming->Frames = kFramingFrames;
    AllocatorFraming->FrameSize = SampleBytes() * (m_srcFormat.inputRate / 100) * m_srcFormat.inputChannels;
    AllocatorFraming->FileAlignment = kFramingAlignment;
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::SetEngineBuffer(PVOID buffer, ULONG length, StreamMode mode)
{
    m_engineBuffer = buffer;
    m_engineLength = length;
    WriteShared(m_mode, mode);
    UpdateConversionChoice();
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::SetEngineFormat(const DmaChannelFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard state(&m_stateLock);
    m_engineFormat = *format;
    const ULONG channels = format->Stream.NumberOfChannels;
    const bool floatSlot = m_slotType == StreamSlotType::Render || m_slotType == StreamSlotType::Capture ||
                           m_slotType == StreamSlotType::Tap;
    m_engineFrame = floatSlot ? channels : format->Stream.ContainerSize / 8 * channels;
    m_srcFormat.outputRate = format->Stream.SampleRate;
    m_srcFormat.outputChannels = m_srcFormat.outputStride = channels;
    ApplyConverterFormat();
    UpdateConversionChoice();
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::SetVolumeLevel(ULONG index, LONG level)
{
    if (index >= kVolumeLevels) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard state(&m_stateLock);
    m_levels[index] = level;
    if (index < 8) {
        ApplyChannelGain(index);
    } else {
        for (ULONG channel = 0; channel < 8; ++channel) {
            if (kMasterOfChannel[channel] == LONG(index)) {
                ApplyChannelGain(channel);
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::GetVolumeLevel(ULONG index, LONG* level)
{
    if (level == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (index >= kVolumeLevels) {
        *level = 0;
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard state(&m_stateLock);
    *level = m_levels[index];
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::SetSampleRate(ULONG rate)
{
    if (rate < kMinSampleRateProperty || rate > kMaxSampleRateProperty) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard state(&m_stateLock);
    m_srcFormat.inputRate = rate;
    ApplyConverterFormat();
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::GetSampleRate(PULONG rate)
{
    if (rate == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *rate = m_srcFormat.inputRate;
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::SetContentId(ULONG contentId, PCDRMRIGHTS drmRights)
{
    PAGED_CODE();
    if (drmRights == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_port == nullptr || m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PDRMPORT2 drmPort = nullptr;
    if (!NT_SUCCESS(m_port->QueryInterface(IID_IDrmPort2, reinterpret_cast<PVOID*>(&drmPort))) || drmPort == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID table = nullptr;
    ULONG count = 0;
    NTSTATUS status = m_adapter->GetBusFunctionTable(&table, &count);
    if (NT_SUCCESS(status)) {
        status = drmPort->AddContentHandlers(contentId, static_cast<PVOID*>(table), count);
    }
    drmPort->Release();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_rights.CopyProtect = drmRights->CopyProtect;
    m_rights.DigitalOutputDisable = drmRights->DigitalOutputDisable;
    m_contentId = contentId;
    return m_miniport->UpdateMixedContent();
}

}  // namespace qhda
