#include "interim/dma_channel.h"

#include "adapter/audio_adapter.h"
#include "adapter/pool_object.h"
#include "kernel/wdm.h"

namespace qhda {

NTSTATUS CreateDmaChannel(DmaChannel** channel)
{
    *channel = NewPoolObject<DmaChannel>(NonPagedPool, kTagDmaChannel);
    return *channel != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void DmaChannel::Destroy(ULONG flags)
{
    if (m_engine != nullptr && m_adapter != nullptr) {
        HANDLE handle = m_engine;
        if (m_running) {
            (void)m_adapter->SetDmaEngineState(StopState, 1, &handle);
        }
        (void)m_adapter->SetDmaEngineState(ResetState, 1, &handle);
        if (m_mdl != nullptr) {
            (void)m_adapter->FreeDmaBuffer(m_engine);
        }
        (void)m_adapter->FreeDmaEngine(m_engine);
    }
    this->~DmaChannel();
    if (flags & 1) {
        ExFreePoolWithTag(this, kTagDmaChannel);
    }
}

NTSTATUS DmaChannel::Init(const DmaChannelFormat* format, AudioAdapter* adapter)
{
    m_adapter = adapter;
    m_format = *format;
    m_capture = format->Direction;
    HDAUDIO_STREAM_FORMAT stream = format->Stream;
    HDAUDIO_CONVERTER_FORMAT converter {};
    NTSTATUS status = m_capture != 0
                          ? adapter->AllocateCaptureDmaEngine(adapter->CodecAddress(), &stream, &m_engine, &converter)
                          : adapter->AllocateRenderDmaEngine(&stream, FALSE, &m_engine, &converter);
    if (!NT_SUCCESS(status)) {
        m_engine = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    if (format->BufferBytes == 0) {
        return STATUS_SUCCESS;
    }
    SIZE_T granted = 0;
    status = adapter->AllocateDmaBuffer(m_engine, format->BufferBytes, &m_mdl, &granted, &m_streamId, &m_fifo);
    if (!NT_SUCCESS(status)) {
        m_mdl = nullptr;
        return status;
    }
    m_bytes = ULONG(granted);
    // No mapping yet: the address is what the descriptor says, when the controller gives one.
    m_address = m_mdl != nullptr ? MmGetMdlVirtualAddress(reinterpret_cast<PMDL>(m_mdl)) : nullptr;
    return adapter->GetLinkPositionRegister(m_engine, &m_linkPosition);
}

NTSTATUS DmaChannel::Start(ULONG)
{
    HANDLE handle = m_engine;
    const NTSTATUS status = m_adapter->SetDmaEngineState(RunState, 1, &handle);
    if (NT_SUCCESS(status)) {
        m_running = TRUE;
    }
    return status;
}

NTSTATUS DmaChannel::Stop(ULONG)
{
    HANDLE handle = m_engine;
    if (NT_SUCCESS(m_adapter->SetDmaEngineState(StopState, 1, &handle))) {
        m_running = FALSE;
    }
    return m_adapter->SetDmaEngineState(ResetState, 1, &handle);
}

NTSTATUS DmaChannel::GetPosition(PULONG position)
{
    if (position == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *position = m_linkPosition != nullptr && m_bytes != 0 ? *m_linkPosition % m_bytes : 0;
    return STATUS_SUCCESS;
}

NTSTATUS DmaChannel::SetBufferInfo(const DmaChannelFormat* format)
{
    if (format == nullptr || format->Callback == nullptr || format->CallbackContext == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    m_format = *format;
    return STATUS_SUCCESS;
}

NTSTATUS DmaChannel::GetBufferInfo(DmaBufferInfo* info)
{
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *info = { .Address = m_address, .Mdl = m_mdl, .Bytes = m_bytes, .StreamId = m_streamId };
    return STATUS_SUCCESS;
}

NTSTATUS DmaChannel::SelectConverter() { return m_capture != 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER; }

BOOLEAN DmaChannel::IsRunning() { return m_running; }

}  // namespace qhda
