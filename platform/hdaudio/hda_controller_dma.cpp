// The controller's stream DMA engines: allocation, buffers, run state and the position registers.
#include <algorithm>

#include "hdaudio/hda_controller.h"
#include "hdaudio/stream_format.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

namespace sim {

namespace {

const char* StateName(HDAUDIO_STREAM_STATE state)
{
    return state == ResetState ? "reset" : state == StopState ? "stop" : "run";
}

}  // namespace

UCHAR HdaController::FreeStreamTagLocked(DmaDirection direction) const
{
    // Input and output streams have tag spaces of their own; 0 means "no stream".
    for (UCHAR tag = 1; tag <= kEnginesPerDirection; ++tag) {
        const bool taken = std::any_of(m_engines.begin(), m_engines.end(), [&](const auto& entry) {
            return entry.second.dma->Direction() == direction && entry.second.dma->StreamTag() == tag;
        });
        if (!taken) {
            return tag;
        }
    }
    return 0;
}

HdaController::Engine* HdaController::FindEngineLocked(HdaBusClient& client, HANDLE handle)
{
    const auto it = m_engines.find(handle);
    return it == m_engines.end() || it->second.codecAddress != client.CodecAddress() ? nullptr : &it->second;
}

DmaEngineInfo HdaController::InfoLocked(HANDLE handle, const Engine& engine) const
{
    const DmaEngine& dma = *engine.dma;
    return { .handle = handle, .codecAddress = engine.codecAddress, .direction = dma.Direction(),
             .streamTag = dma.StreamTag(), .format = dma.Format(), .converterFormat = dma.ConverterFormat(),
             .state = dma.State(), .bufferSize = dma.BufferSize(),
             .linkPosition = dma.LinkPosition(), .bytesTransferred = dma.BytesTransferred() };
}

NTSTATUS HdaController::AllocateDmaEngine(HdaBusClient& client, DmaDirection direction, PHDAUDIO_STREAM_FORMAT format,
                                          PHANDLE handle, PHDAUDIO_CONVERTER_FORMAT converterFormat)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, direction == DmaDirection::Render ? "AllocateRenderDmaEngine" : "AllocateCaptureDmaEngine");
    if (format == nullptr || handle == nullptr || converterFormat == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::optional<USHORT> converter = ConverterFormatFor(*format);
    if (!converter) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto status = m_context.Faults().ShouldFail("hdaudio.dma.engine",
                                                    direction == DmaDirection::Render ? "render" : "capture",
                                                    STATUS_INSUFFICIENT_RESOURCES)) {
        return *status;
    }
    RenderSinkFactory sinkFactory;
    CaptureSourceFactory sourceFactory;
    DmaEngineInfo info;
    DmaEngine* created = nullptr;
    HANDLE key = nullptr;
    {
        std::lock_guard guard(m_lock);
        const UCHAR tag = FreeStreamTagLocked(direction);
        if (tag == 0) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        auto dma = std::make_unique<DmaEngine>(direction, tag, *format, *converter);
        created = dma.get();
        // Handles are never reused, so a freed engine's handle stays invalid.
        key = reinterpret_cast<HANDLE>(ULONG_PTR(0x4E000000) + ++m_handlesIssued * 0x10);
        m_engines[key] = Engine { .dma = std::move(dma), .codecAddress = client.CodecAddress() };
        info = InfoLocked(key, m_engines[key]);
        sinkFactory = m_sinkFactory;
        sourceFactory = m_sourceFactory;
    }
    // The factories are the test's code: called without the lock, before the driver has the handle.
    if (direction == DmaDirection::Render && sinkFactory) {
        created->SetSink(sinkFactory(info));
    } else if (direction == DmaDirection::Capture && sourceFactory) {
        created->SetSource(sourceFactory(info));
    }
    *handle = key;
    converterFormat->ConverterFormat = *converter;
    return STATUS_SUCCESS;
}

NTSTATUS HdaController::ChangeBandwidthAllocation(HdaBusClient& client, HANDLE handle, PHDAUDIO_STREAM_FORMAT format,
                                                  PHDAUDIO_CONVERTER_FORMAT converterFormat)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ChangeBandwidthAllocation");
    if (format == nullptr || converterFormat == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::optional<USHORT> converter = ConverterFormatFor(*format);
    if (!converter) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto status = m_context.Faults().ShouldFail("hdaudio.dma.bandwidth", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return *status;
    }
    std::lock_guard guard(m_lock);
    Engine* engine = FindEngineLocked(client, handle);
    if (engine == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    const NTSTATUS status = engine->dma->ChangeFormat(*format, *converter);
    if (NT_SUCCESS(status)) {
        converterFormat->ConverterFormat = *converter;
    }
    return status;
}

NTSTATUS HdaController::AllocateDmaBuffer(HdaBusClient& client, HANDLE handle, SIZE_T size, _MDL** mdl, PSIZE_T allocated,
                                          PUCHAR streamId, PULONG fifoSize)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        return STATUS_UNSUCCESSFUL;   // as the bus reports an allocation at too high an IRQL
    }
    if (mdl == nullptr || allocated == nullptr || streamId == nullptr || fifoSize == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto status = m_context.Faults().ShouldFail("hdaudio.dma.buffer", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return *status;
    }
    std::lock_guard guard(m_lock);
    Engine* engine = FindEngineLocked(client, handle);
    if (engine == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    const NTSTATUS status = engine->dma->AllocateBuffer(size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const std::span<BYTE> buffer = engine->dma->Buffer();
    if (m_describer.describe) {
        engine->mdl = m_describer.describe(buffer.data(), ULONG(buffer.size()));
    } else {
        // Whole pages, page aligned; nothing maps them until the driver does.
        engine->ownMdl = std::make_unique<_MDL>();
        *engine->ownMdl = {};
        engine->ownMdl->Size = CSHORT(sizeof(_MDL));
        engine->ownMdl->StartVa = buffer.data();
        engine->ownMdl->ByteCount = ULONG(buffer.size());
        engine->mdl = engine->ownMdl.get();
    }
    *mdl = engine->mdl;
    *allocated = engine->dma->Buffer().size();
    *streamId = engine->dma->StreamTag();
    *fifoSize = engine->dma->FifoSize();
    return STATUS_SUCCESS;
}

NTSTATUS HdaController::FreeDmaBuffer(HdaBusClient& client, HANDLE handle)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "FreeDmaBuffer");
    std::lock_guard guard(m_lock);
    Engine* engine = FindEngineLocked(client, handle);
    if (engine == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (!engine->dma->HasBuffer()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (engine->ownMdl && (engine->ownMdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && engine->dma->State() == ResetState) {
        m_context.Verifier().Fail(Rule::InvalidParameter, "FreeDmaBuffer: the buffer is still mapped");
    }
    const NTSTATUS status = engine->dma->FreeBuffer();
    if (NT_SUCCESS(status) && engine->mdl != nullptr && !engine->ownMdl && m_describer.release) {
        m_describer.release(engine->mdl);
    }
    if (NT_SUCCESS(status)) {
        engine->mdl = nullptr;
        engine->ownMdl.reset();
    }
    return status;
}

NTSTATUS HdaController::FreeDmaEngine(HdaBusClient& client, HANDLE handle)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "FreeDmaEngine");
    std::lock_guard guard(m_lock);
    Engine* engine = FindEngineLocked(client, handle);
    if (engine == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // The engine goes only once it is in reset and its buffer is freed.
    if (engine->dma->State() != ResetState || engine->dma->HasBuffer()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    m_engines.erase(handle);
    return STATUS_SUCCESS;
}

NTSTATUS HdaController::SetDmaEngineState(HdaBusClient& client, HDAUDIO_STREAM_STATE state, ULONG count, PHANDLE handles)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "SetDmaEngineState");
    if (count == 0 || handles == nullptr || (state != ResetState && state != StopState && state != RunState)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto status = m_context.Faults().ShouldFail("hdaudio.dma.state", StateName(state), STATUS_UNSUCCESSFUL)) {
        return *status;
    }
    const Ticks now = m_context.Scheduler().Now();
    {
        std::lock_guard guard(m_lock);
        // All or none: every handle is checked before any engine changes, so the streams stay in step.
        for (ULONG i = 0; i < count; ++i) {
            Engine* engine = FindEngineLocked(client, handles[i]);
            if (engine == nullptr) {
                return STATUS_INVALID_HANDLE;
            }
            if (!engine->dma->HasBuffer() || (state == ResetState && engine->dma->State() == RunState)) {
                return STATUS_INVALID_DEVICE_REQUEST;
            }
        }
        UpdateLocked(now);
        for (ULONG i = 0; i < count; ++i) {
            const NTSTATUS status = FindEngineLocked(client, handles[i])->dma->SetState(state, now);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        RefreshActiveLocked();
    }
    return STATUS_SUCCESS;
}

void HdaController::GetWallClockRegister(PULONG* wallClock)
{
    if (wallClock == nullptr) {
        return;
    }
    std::lock_guard guard(m_lock);
    m_wallClockInUse = true;   // from now on the register follows the clock
    RefreshActiveLocked();
    UpdateLocked(m_context.Scheduler().Now());
    *wallClock = &m_wallClock;
}

NTSTATUS HdaController::GetLinkPositionRegister(HdaBusClient& client, HANDLE handle, PULONG* position)
{
    if (position == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto status = m_context.Faults().ShouldFail("hdaudio.dma.position", "", STATUS_UNSUCCESSFUL)) {
        return *status;
    }
    std::lock_guard guard(m_lock);
    Engine* engine = FindEngineLocked(client, handle);
    if (engine == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    UpdateLocked(m_context.Scheduler().Now());
    *position = engine->dma->LinkPositionRegister();
    return STATUS_SUCCESS;
}

}  // namespace sim
