#include "portcls/dma_channel_stub.h"

#include <cstring>

#include "portcls/ks_guids.h"

namespace sim {

NTSTATUS DmaChannelStub::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IDmaChannel)) {
        *object = static_cast<IDmaChannel*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS DmaChannelStub::AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS)
{
    if (BufferSize == 0 || (m_request.maximumLength != 0 && BufferSize > m_request.maximumLength)) {
        return STATUS_INVALID_PARAMETER;
    }
    m_buffer.assign(BufferSize, 0);
    m_bufferSize = BufferSize;
    return STATUS_SUCCESS;
}

void DmaChannelStub::FreeBuffer()
{
    m_buffer.clear();
    m_bufferSize = 0;
}

void DmaChannelStub::SetBufferSize(ULONG BufferSize)
{
    if (BufferSize <= m_buffer.size()) {
        m_bufferSize = BufferSize;
    }
}

PHYSICAL_ADDRESS DmaChannelStub::PhysicalAddress()
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = LONGLONG(reinterpret_cast<ULONG_PTR>(SystemAddress()));
    return address;
}

void DmaChannelStub::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount)
{
    std::memcpy(Destination, Source, ByteCount);
}

void DmaChannelStub::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount)
{
    std::memcpy(Destination, Source, ByteCount);
}

}  // namespace sim
