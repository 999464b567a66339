// The data path of a wave stream: taking and giving back mappings, render conversion into the staging
// buffer and from there into the engine, pass-through copies and capture conversion out of the engine.
// Every step carries on across mapping boundaries within one call (a sample that straddles two
// mappings goes through the carry), so one service call does all the work its limits allow.
#include <algorithm>
#include <cstring>

#include "kernel/ke_spinlock.h"
#include "engine/stream_engine.h"
#include "wave/wave_miniport_private.h"
#include "wave/wave_stream.h"

namespace qhda {

namespace {

class SpinLockAtDpc {
public:
    explicit SpinLockAtDpc(PKSPIN_LOCK lock) : m_lock(lock)
    {
        if (m_lock != nullptr) {
            KeAcquireSpinLock(m_lock, &m_irql);
        }
    }
    ~SpinLockAtDpc()
    {
        if (m_lock != nullptr) {
            KeReleaseSpinLock(m_lock, m_irql);
        }
    }
    SpinLockAtDpc(const SpinLockAtDpc&) = delete;
    SpinLockAtDpc& operator=(const SpinLockAtDpc&) = delete;

private:
    PKSPIN_LOCK m_lock;
    KIRQL m_irql = 0;
};

ULONGLONG RoundUp(ULONGLONG value, ULONG multiple)
{
    return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

}  // namespace

ULONG WaveStream::PositionKindValue() const
{
    const StreamMode mode = ReadShared(m_mode);
    switch (mode) {
    case StreamMode::Capture:
        return ULONG(StreamPositionKind::Capture);
    case StreamMode::DigitalRender:
        return ULONG(StreamPositionKind::PassThrough);
    default:
        return ULONG(mode);
    }
}

NTSTATUS WaveStream::EngineService(ULONG phase)
{
    if (phase < 4 || phase > 7) {
        return STATUS_SUCCESS;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_stateLock, &irql);
    if (ReadShared(m_state) != KSSTATE_RUN) {
        KeReleaseSpinLock(&m_stateLock, irql);
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (phase == 4 || phase == 6) {
        KeReleaseSpinLock(&m_stateLock, irql);
        ReleaseFinishedMappings();
        FetchMappings();
        KeAcquireSpinLock(&m_stateLock, &irql);
        if (ReadShared(m_state) == KSSTATE_RUN && !m_capture && !IsPassThrough()) {
            status = ConvertToStaging();
        }
    } else if (m_capture) {
        status = TransferCapture();
    } else if (IsPassThrough()) {
        TransferPassThrough();
    } else {
        if (m_prerollDone < m_prerollTarget) {
            AddPreroll();
        } else {
            TransferStaging();
        }
        if (m_stagingRead == m_stagingFill) {
            m_stagingRead = m_stagingFill = 0;
        }
    }
    KeReleaseSpinLock(&m_stateLock, irql);
    return status;
}

NTSTATUS WaveStream::FetchMappings()
{
    if (!m_ring.BeginFetch()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG n = 0; n < kMappingRingEntries; ++n) {
        KIRQL irql;
        KeAcquireSpinLock(&m_ringLock, &irql);
        if (!m_ring.CanFill()) {
            KeReleaseSpinLock(&m_ringLock, irql);
            break;
        }
        PVOID tag = MappingRing::TagOf(m_ring.FillEntry());
        KeReleaseSpinLock(&m_ringLock, irql);

        PHYSICAL_ADDRESS physical {};
        PVOID address = nullptr;
        ULONG bytes = 0;
        ULONG flags = 0;
        if (!NT_SUCCESS(m_portStream->GetMapping(tag, &physical, &address, &bytes, &flags))) {
            break;
        }
        KeAcquireSpinLock(&m_ringLock, &irql);
        m_ring.Filled(physical, static_cast<BYTE*>(address), bytes, flags);
        m_bytesMapped += bytes;
        KeReleaseSpinLock(&m_ringLock, irql);
    }
    if (m_ring.Held() != 0 && InterlockedExchange(&m_resync, 0) != 0) {
        ULONGLONG bufferBytes = 0;
        if (NT_SUCCESS(m_engine->GetBufferBytes(PositionKindValue(), &bufferBytes))) {
            SyncStartPosition(bufferBytes);
        }
    }
    m_ring.EndFetch();
    return STATUS_SUCCESS;
}

void WaveStream::ReleaseFinishedMappings()
{
    // Capture: how far the device is past the start, in stream bytes, read before the ring lock.
    ULONGLONG recorded = 0;
    if (m_capture) {
        ULONGLONG device = 0;
        (void)m_engine->GetDeviceFrames(ULONG(StreamPositionKind::Capture), &device);
        recorded = (device > m_startPosition ? device - m_startPosition : 0) * SampleBytes();
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_ringLock, &irql);
    for (ULONG n = 0; n < kMappingRingEntries; ++n) {
        MappingEntry* entry = m_ring.FinishedAtRelease();
        if (entry == nullptr) {
            break;
        }
        // Render gives a mapping back once the reported position has passed it; capture once it is
        // full, except the last one held: it stays until the device is past what was written by the
        // hold, so that the position reported (which trails by the hold) never points past the
        // mappings the client still has.
        if (!m_capture && m_bytesReleased + entry->byteCount > std::min(m_lastPosition, m_bytesThrough)) {
            break;
        }
        if (m_capture && m_ring.Held() == 1 && recorded > m_captureHold && recorded - m_captureHold < m_bytesWritten) {
            break;
        }
        PVOID tag = MappingRing::TagOf(*entry);
        m_bytesReleased += entry->byteCount;
        m_ring.Released();
        KeReleaseSpinLock(&m_ringLock, irql);
        m_portStream->ReleaseMapping(tag);
        KeAcquireSpinLock(&m_ringLock, &irql);
    }
    if (m_ring.Held() == 0 && ReadShared(m_state) != KSSTATE_RUN) {
        m_ring.Restart();
        m_frameOffset = 0;
        m_bytesReleased = 0;
    }
    KeReleaseSpinLock(&m_ringLock, irql);
}

NTSTATUS WaveStream::ConvertToStaging()
{
    const ULONG sampleBytes = SampleBytes();
    if (sampleBytes == 0 || m_staging == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONGLONG readAhead = ULONGLONG(m_format.Format.nChannels) * m_format.Format.nSamplesPerSec * m_readAheadMs *
                                sampleBytes / 1000;
    const ULONG bits = m_format.Format.wBitsPerSample;
    SpinLockAtDpc ring(&m_ringLock);
    ULONGLONG allowed = 0;
    if (m_bytesThrough < m_lastPosition + readAhead) {
        allowed = RoundUp(m_lastPosition + readAhead - m_bytesThrough, m_blockAlign) / sampleBytes;
    }
    for (ULONG step = 0; step < 4 * kMappingRingEntries; ++step) {
        if (m_carry.Pending()) {
            if (!NT_SUCCESS(GatherCarry())) {
                break;
            }
            continue;
        }
        MappingEntry* entry = m_ring.NextToConsume();
        if (entry == nullptr) {
            break;
        }
        if (entry->BytesLeft() >= sampleBytes) {
            const ULONGLONG count = std::min<ULONGLONG>({ entry->BytesLeft() / sampleBytes, kStagingSamples - m_stagingFill,
                                                          allowed, m_stagingBudget });
            if (count == 0) {
                break;
            }
            SrcModule::PcmToFloat(entry->address + entry->bytesDone, m_staging + m_stagingFill, ULONG(count), bits);
            m_stagingFill += ULONG(count);
            entry->bytesDone += ULONG(count) * sampleBytes;
            m_bytesThrough += count * sampleBytes;
            allowed -= count;
            m_stagingBudget -= ULONG(count);
        }
        if (entry->Finished()) {
            m_ring.CountComplete();
            m_ring.AdvanceConsume();
            if (m_ring.Complete() >= m_ring.Held() || m_stagingBudget == 0) {
                break;
            }
            continue;
        }
        if (entry->BytesLeft() < sampleBytes) {
            m_carry.SetPending();
            continue;
        }
        break;   // the staging buffer, the read-ahead or the budget ends this pass's conversion
    }
    return STATUS_SUCCESS;
}

// The straddling sample: its first bytes from the end of one mapping, the rest from the start of the
// next ones, then converted. Only that one sample is gathered, so the client's last samples never wait
// in the carry for data that may not come. Without the next mapping yet the carry waits
// (STATUS_PENDING) and the position leaves its bytes out.
NTSTATUS WaveStream::GatherCarry()
{
    const ULONG sampleBytes = SampleBytes();
    while (m_carry.Filled() < sampleBytes) {
        MappingEntry* entry = m_ring.NextToConsume();
        if (entry == nullptr) {
            return STATUS_PENDING;
        }
        const ULONG taken = m_carry.Gather(entry->address + entry->bytesDone,
                                           std::min(entry->BytesLeft(), sampleBytes - m_carry.Filled()));
        entry->bytesDone += taken;
        m_bytesThrough += taken;
        if (entry->Finished()) {
            m_ring.CountComplete();
            m_ring.AdvanceConsume();
        }
    }
    if (m_stagingFill == kStagingSamples) {
        return STATUS_PENDING;
    }
    SrcModule::PcmToFloat(m_carry.Data(), m_staging + m_stagingFill, 1, m_format.Format.wBitsPerSample);
    m_stagingFill += 1;
    m_stagingBudget -= std::min<ULONG>(m_stagingBudget, 1);
    m_carry.Reset();
    return STATUS_SUCCESS;
}

void WaveStream::TransferStaging()
{
    auto* engine = static_cast<float*>(m_engineBuffer);
    if (engine == nullptr || m_engineLength == 0) {
        return;
    }
    const ULONG inChannels = m_srcFormat.inputChannels;
    const ULONG outChannels = m_srcFormat.outputChannels;
    for (ULONG step = 0; step < 8; ++step) {
        ULONGLONG limit = 0;
        if (!NT_SUCCESS(m_engine->GetPositionFrames(PositionKindValue(), &limit))) {
            return;
        }
        SpinLockAtDpc position(&m_positionLock);
        if (limit <= m_enginePosition) {
            return;
        }
        const ULONG ringOffset = ULONG(m_enginePosition % m_engineLength);
        const ULONG writable = ULONG(std::min<ULONGLONG>(limit - m_enginePosition, m_engineLength - ringOffset));
        const ULONG staged = m_stagingFill - m_stagingRead;
        ULONG consumed = 0;
        ULONG produced = 0;
        if (!m_converting) {
            consumed = produced = std::min(writable, staged);
            if (consumed == 0) {
                return;
            }
            SpinLockAtDpc bank(m_bankLock);
            std::memcpy(engine + ringOffset, m_staging + m_stagingRead, size_t(consumed) * sizeof(float));
        } else {
            consumed = staged / inChannels * inChannels;
            produced = std::min(writable, kMaxConverterOutputWords) / outChannels * outChannels;
            SpinLockAtDpc bank(m_bankLock);
            m_src->Process(m_staging + m_stagingRead, &consumed, engine + ringOffset, &produced);
        }
        if (consumed == 0 && produced == 0) {
            return;
        }
        m_stagingRead += consumed;
        m_enginePosition += produced;
        m_prerollPending += produced;
        m_frameOffset = ULONG((m_frameOffset + ULONGLONG(consumed) * SampleBytes()) % m_blockAlign);
    }
}

void WaveStream::AddPreroll()
{
    const ULONGLONG missing = RoundUp(m_prerollTarget - m_prerollDone, m_blockAlign);
    ULONGLONG units = StreamBytesToEngine(missing);
    units = RoundUp(units, m_engineFrame);
    SpinLockAtDpc position(&m_positionLock);
    m_enginePosition += units;
    m_prerollPending += units;
    m_prerollDone += missing;
}

void WaveStream::TransferPassThrough()
{
    auto* engine = static_cast<BYTE*>(m_engineBuffer);
    if (engine == nullptr || m_engineLength == 0) {
        return;
    }
    SpinLockAtDpc ring(&m_ringLock);
    for (ULONG step = 0; step < 4 * kMappingRingEntries; ++step) {
        MappingEntry* entry = m_ring.NextToConsume();
        ULONGLONG limit = 0;
        if (entry == nullptr || !NT_SUCCESS(m_engine->GetPositionBytes(PositionKindValue(), &limit))) {
            return;
        }
        SpinLockAtDpc position(&m_positionLock);
        if (limit <= m_enginePosition) {
            return;
        }
        const ULONG ringOffset = ULONG(m_enginePosition % m_engineLength);
        const ULONG count = ULONG(std::min<ULONGLONG>({ limit - m_enginePosition, m_engineLength - ringOffset,
                                                        entry->BytesLeft() }));
        {
            SpinLockAtDpc bank(m_bankLock);
            std::memcpy(engine + ringOffset, entry->address + entry->bytesDone, count);
        }
        entry->bytesDone += count;
        m_bytesThrough += count;
        m_enginePosition += count;
        m_prerollPending += count;
        if (entry->Finished()) {
            m_ring.CountComplete();
            m_ring.AdvanceConsume();
        }
    }
}

NTSTATUS WaveStream::TransferCapture()
{
    const auto* engine = static_cast<const float*>(m_engineBuffer);
    const ULONG sampleBytes = SampleBytes();
    if (engine == nullptr || m_engineLength == 0 || sampleBytes == 0) {
        return STATUS_SUCCESS;
    }
    const ULONG bits = m_format.Format.wBitsPerSample;
    ULONGLONG limit = 0;
    if (!NT_SUCCESS(m_engine->GetPositionFrames(PositionKindValue(), &limit))) {
        return STATUS_SUCCESS;
    }
    SpinLockAtDpc ring(&m_ringLock);
    SpinLockAtDpc position(&m_positionLock);
    for (ULONG step = 0; step < 4 * kMappingRingEntries; ++step) {
        if (m_carry.Pending()) {
            if (!NT_SUCCESS(ScatterCarry())) {
                break;
            }
            continue;
        }
        MappingEntry* entry = m_ring.NextToConsume();
        if (entry == nullptr || limit <= m_enginePosition) {
            break;
        }
        const ULONG ringOffset = ULONG(m_enginePosition % m_engineLength);
        const ULONG readable = ULONG(std::min<ULONGLONG>(limit - m_enginePosition, m_engineLength - ringOffset));
        if (entry->BytesLeft() >= sampleBytes) {
            const ULONG count = std::min(readable, entry->BytesLeft() / sampleBytes);
            {
                SpinLockAtDpc bank(m_bankLock);
                SrcModule::FloatToPcm(engine + ringOffset, entry->address + entry->bytesDone, count, bits);
            }
            entry->bytesDone += count * sampleBytes;
            m_bytesThrough += count * sampleBytes;
            m_bytesWritten += count * sampleBytes;
            m_frameOffset = (m_frameOffset + count * sampleBytes) % m_blockAlign;
            m_enginePosition += count;
            m_prerollPending -= std::min<ULONGLONG>(m_prerollPending, count);
        } else if (entry->BytesLeft() != 0) {
            // Less than a sample of room: the next samples go through the carry across the boundary.
            const ULONG count = SampleCarry::kBytes / sampleBytes;
            if (readable < count) {
                break;
            }
            {
                SpinLockAtDpc bank(m_bankLock);
                SrcModule::FloatToPcm(engine + ringOffset, m_carry.Data(), count, bits);
            }
            m_carry.MarkConverted();
            m_carry.SetPending();
            m_enginePosition += count;
            m_prerollPending -= std::min<ULONGLONG>(m_prerollPending, count);
            continue;
        }
        if (entry->Finished()) {
            m_ring.CountComplete();
            m_ring.AdvanceConsume();
            continue;
        }
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::ScatterCarry()
{
    while (m_carry.Unscattered() != 0) {
        MappingEntry* entry = m_ring.NextToConsume();
        if (entry == nullptr) {
            return STATUS_PENDING;
        }
        const ULONG given = m_carry.Scatter(entry->address + entry->bytesDone, entry->BytesLeft());
        entry->bytesDone += given;
        m_bytesThrough += given;
        m_bytesWritten += given;
        m_frameOffset = (m_frameOffset + given) % m_blockAlign;
        if (entry->Finished()) {
            m_ring.CountComplete();
            m_ring.AdvanceConsume();
        }
    }
    m_carry.Reset();
    return STATUS_SUCCESS;
}

}  // namespace qhda
