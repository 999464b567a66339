#include "test_wave_stream.h"

#include <algorithm>
#include <cstring>

#include "hdaudio/hda_controller.h"
#include "kernel/wdm.h"
#include "sim/context.h"
#include "test_wave_miniport.h"

namespace sim::test {

TestWaveStream::TestWaveStream(PUNKNOWN outer, TestWaveMiniport& miniport, PPORTWAVEPCISTREAM portStream,
                               const WAVEFORMATEX& format)
    : CUnknown(outer), m_miniport(miniport), m_portStream(portStream), m_format(format), m_bus(miniport.Options().bus)
{
    m_miniport.AddRef();
    m_portStream->AddRef();
    KeInitializeTimerEx(&m_timer, NotificationTimer);
    KeInitializeDpc(&m_dpc, &TestWaveStream::TimerDpc, this);
}

TestWaveStream::~TestWaveStream()
{
    StopTimer();
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    ReleaseAllLocked();
    KeReleaseSpinLock(&m_lock, irql);
    if (m_engine != nullptr) {
        HANDLE engine = m_engine;
        m_bus->SetDmaEngineState(m_bus->Context, StopState, 1, &engine);
        m_bus->SetDmaEngineState(m_bus->Context, ResetState, 1, &engine);
        m_bus->FreeDmaBuffer(m_bus->Context, engine);
        m_bus->FreeDmaEngine(m_bus->Context, engine);
    }
    m_portStream->Release();
    m_miniport.StreamGone(this);
    m_miniport.Release();
}

NTSTATUS TestWaveStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IMiniportWavePciStream)) {
        *object = static_cast<IMiniportWavePciStream*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS TestWaveStream::Init()
{
    if (m_bus == nullptr) {
        return STATUS_SUCCESS;
    }
    HDAUDIO_STREAM_FORMAT format { .SampleRate = m_format.nSamplesPerSec, .ValidBitsPerSample = 16,
                                   .ContainerSize = 16, .NumberOfChannels = m_format.nChannels };
    HDAUDIO_CONVERTER_FORMAT converter {};
    NTSTATUS status = m_bus->AllocateRenderDmaEngine(m_bus->Context, &format, FALSE, &m_engine, &converter);
    if (!NT_SUCCESS(status)) {
        m_engine = nullptr;
        return status;
    }
    _MDL* mdl = nullptr;
    SIZE_T allocated = 0;
    UCHAR streamId = 0;
    ULONG fifo = 0;
    status = m_bus->AllocateDmaBuffer(m_bus->Context, m_engine, m_miniport.Options().dmaBufferBytes, &mdl, &allocated,
                                      &streamId, &fifo);
    if (!NT_SUCCESS(status)) {
        return status;   // the destructor frees the engine
    }
    std::span<BYTE> buffer = RequireContext("TestWaveStream").Service<HdaController>().EngineBuffer(m_engine);
    m_buffer = buffer.data();
    m_bufferSize = ULONG(buffer.size()) / m_format.nBlockAlign * m_format.nBlockAlign;
    std::memset(m_buffer, 0, buffer.size());
    return m_bus->GetLinkPositionRegister(m_bus->Context, m_engine, &m_linkPosition);
}

NTSTATUS TestWaveStream::SetFormat(PKSDATAFORMAT DataFormat)
{
    const WAVEFORMATEX* wave = TestWaveMiniport::AcceptedFormat(DataFormat);
    if (wave == nullptr) {
        return STATUS_NO_MATCH;
    }
    if (m_state != KSSTATE_STOP || (m_engine != nullptr && std::memcmp(wave, &m_format, sizeof m_format) != 0)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    m_format = *wave;
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveStream::SetState(KSSTATE State)
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    const KSSTATE previous = m_state;
    if (State == KSSTATE_PAUSE && previous == KSSTATE_RUN) {
        PumpLocked();
        m_dueAtRun = DueBytesLocked();
    }
    m_state = State;
    if (State == KSSTATE_STOP) {
        ReleaseAllLocked();
        m_written = 0;
        m_played = 0;
        m_lastLink = 0;
        m_dueAtRun = 0;
    }
    if (State == KSSTATE_PAUSE && previous == KSSTATE_ACQUIRE && m_engine != nullptr) {
        ConsumeLocked(m_bufferSize);   // the whole buffer is ready before the engine starts
    }
    if (State == KSSTATE_RUN) {
        m_runStart = LONGLONG(KeQueryInterruptTime());
    }
    KeReleaseSpinLock(&m_lock, irql);
    {
        std::lock_guard lock(m_recordLock);
        m_states.push_back(State);
    }

    HANDLE engine = m_engine;
    if (State == KSSTATE_RUN) {
        if (engine != nullptr) {
            m_bus->SetDmaEngineState(m_bus->Context, StopState, 1, &engine);
            NTSTATUS status = m_bus->SetDmaEngineState(m_bus->Context, RunState, 1, &engine);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        LARGE_INTEGER due;
        due.QuadPart = -50'000;   // 5 ms
        KeSetTimerEx(&m_timer, due, 5, &m_dpc);
    } else if (previous == KSSTATE_RUN) {
        StopTimer();
        if (engine != nullptr) {
            m_bus->SetDmaEngineState(m_bus->Context, StopState, 1, &engine);
        }
    } else if (State == KSSTATE_STOP && engine != nullptr) {
        m_bus->SetDmaEngineState(m_bus->Context, ResetState, 1, &engine);
    }
    return STATUS_SUCCESS;
}

void TestWaveStream::StopTimer()
{
    KeCancelTimer(&m_timer);
    KeFlushQueuedDpcs();
}

NTSTATUS TestWaveStream::GetPosition(PULONGLONG Position)
{
    if (Position == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (m_engine != nullptr) {
        DueBytesLocked();
        *Position = std::min<ULONGLONG>(m_played, m_taken);
    } else {
        *Position = m_taken;
    }
    KeReleaseSpinLock(&m_lock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition)
{
    if (PhysicalPosition == nullptr || m_format.nAvgBytesPerSec == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *PhysicalPosition = *PhysicalPosition * 10'000'000 / LONGLONG(m_format.nAvgBytesPerSec);
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveStream::GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming)
{
    if (AllocatorFraming == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *AllocatorFraming = { .OptionsFlags = 0, .PoolType = NonPagedPool, .Frames = 8,
                          .FrameSize = m_format.nAvgBytesPerSec / 100, .FileAlignment = 3, .Reserved = 0 };
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveStream::RevokeMappings(PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked)
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    ULONG revoked = 0;
    bool revoking = false;
    ULONG firstRevoked = m_fillIndex;
    for (ULONG i = 0, index = m_consumeIndex; i < m_held; ++i, index = (index + 1) % m_ring.size()) {
        if (&m_ring[index] == FirstTag) {
            revoking = true;
            firstRevoked = index;
        }
        if (revoking) {
            m_ring[index] = {};
            ++revoked;
        }
        if (&m_ring[index] == LastTag) {
            break;
        }
    }
    // Mappings are revoked from the newest end; what stays is the run before the first revoked one.
    m_held -= revoked;
    m_fillIndex = firstRevoked;
    KeReleaseSpinLock(&m_lock, irql);
    if (MappingsRevoked != nullptr) {
        *MappingsRevoked = revoked;
    }
    return STATUS_SUCCESS;
}

void TestWaveStream::TimerDpc(KDPC*, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<TestWaveStream*>(context);
    KeAcquireSpinLockAtDpcLevel(&self->m_lock);
    self->PumpLocked();
    KeReleaseSpinLockFromDpcLevel(&self->m_lock);
}

void TestWaveStream::Pump()
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    PumpLocked();
    KeReleaseSpinLock(&m_lock, irql);
}

void TestWaveStream::PumpLocked()
{
    if (m_state == KSSTATE_RUN) {
        ConsumeLocked(DueBytesLocked());
    }
}

ULONGLONG TestWaveStream::DueBytesLocked()
{
    if (m_engine != nullptr) {
        const ULONG link = *m_linkPosition;
        m_played += (link + m_bufferSize - m_lastLink) % m_bufferSize;
        m_lastLink = link;
        return m_played + m_bufferSize;
    }
    if (m_state != KSSTATE_RUN) {
        return m_dueAtRun;
    }
    const ULONGLONG elapsed = KeQueryInterruptTime() - ULONGLONG(m_runStart);
    return m_dueAtRun + elapsed * m_format.nAvgBytesPerSec / 10'000'000 / m_format.nBlockAlign * m_format.nBlockAlign;
}

void TestWaveStream::FetchLocked()
{
    const ULONG limit = std::min<ULONG>(m_miniport.Options().maxHeldMappings, ULONG(m_ring.size()));
    while (m_held < limit) {
        Held& entry = m_ring[m_fillIndex];
        if (entry.inUse) {
            break;
        }
        PHYSICAL_ADDRESS physical {};
        PVOID address = nullptr;
        ULONG count = 0;
        ULONG flags = 0;
        if (!NT_SUCCESS(m_portStream->GetMapping(&entry, &physical, &address, &count, &flags))) {
            break;
        }
        entry = { address, count, 0, true };
        m_fillIndex = (m_fillIndex + 1) % m_ring.size();
        ++m_held;
        std::lock_guard lock(m_recordLock);
        m_mappingSizes.push_back(count);
    }
}

void TestWaveStream::ConsumeLocked(ULONGLONG upTo)
{
    for (;;) {
        const ULONGLONG position = m_engine != nullptr ? m_written : m_taken;
        if (position >= upTo) {
            return;
        }
        if (m_held == 0) {
            FetchLocked();
        }
        if (m_held == 0) {
            // The client ran dry: the engine plays silence rather than the buffer's old contents.
            while (m_engine != nullptr && m_written < upTo) {
                const ULONG offset = ULONG(m_written % m_bufferSize);
                const ULONG chunk = ULONG(std::min<ULONGLONG>(upTo - m_written, m_bufferSize - offset));
                std::memset(m_buffer + offset, 0, chunk);
                m_written += chunk;
            }
            return;
        }
        Held& entry = m_ring[m_consumeIndex];
        ULONG chunk = ULONG(std::min<ULONGLONG>(entry.size - entry.consumed, upTo - position));
        const BYTE* source = static_cast<const BYTE*>(entry.virtualAddress) + entry.consumed;
        if (m_engine != nullptr) {
            const ULONG offset = ULONG(m_written % m_bufferSize);
            chunk = std::min(chunk, m_bufferSize - offset);
            std::memcpy(m_buffer + offset, source, chunk);
            m_written += chunk;
        }
        {
            std::lock_guard lock(m_recordLock);
            m_received.insert(m_received.end(), source, source + chunk);
        }
        entry.consumed += chunk;
        m_taken += chunk;
        if (entry.consumed == entry.size) {
            m_portStream->ReleaseMapping(&entry);
            entry = {};
            m_consumeIndex = (m_consumeIndex + 1) % m_ring.size();
            --m_held;
        }
    }
}

void TestWaveStream::ReleaseAllLocked()
{
    while (m_held != 0) {
        Held& entry = m_ring[m_consumeIndex];
        m_portStream->ReleaseMapping(&entry);
        entry = {};
        m_consumeIndex = (m_consumeIndex + 1) % m_ring.size();
        --m_held;
    }
    m_consumeIndex = m_fillIndex = 0;
}

std::vector<BYTE> TestWaveStream::Received() const
{
    std::lock_guard lock(m_recordLock);
    return m_received;
}

std::vector<ULONG> TestWaveStream::MappingSizes() const
{
    std::lock_guard lock(m_recordLock);
    return m_mappingSizes;
}

std::vector<KSSTATE> TestWaveStream::States() const
{
    std::lock_guard lock(m_recordLock);
    return m_states;
}

ULONG TestWaveStream::HeldMappings() const
{
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    const ULONG held = m_held;
    KeReleaseSpinLock(&m_lock, irql);
    return held;
}

}  // namespace sim::test
