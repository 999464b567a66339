#pragma once
// The IDmaChannel that IPortWavePci::NewMasterDmaChannel hands out. A WavePci miniport only keeps it and
// passes it on; the stub records the arguments it was created with and serves a plain buffer.
#include <vector>

#include "portcls/unknown.h"

namespace sim {

struct MasterDmaChannelRequest {
    POOL_TYPE poolType = NonPagedPool;
    bool hasResourceList = false;
    BOOLEAN scatterGather = FALSE;
    BOOLEAN dma32BitAddresses = FALSE;
    BOOLEAN dma64BitAddresses = FALSE;
    BOOLEAN ignoreCount = FALSE;
    DMA_WIDTH width = Width8Bits;
    DMA_SPEED speed = Compatible;
    ULONG maximumLength = 0;
    ULONG dmaPort = 0;
};

class DmaChannelStub : public IDmaChannel, public CUnknown {
public:
    DmaChannelStub(PUNKNOWN outer, const MasterDmaChannelRequest& request) : CUnknown(outer), m_request(request) {}

    DECLARE_STD_UNKNOWN()

    NTSTATUS AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) override;
    void FreeBuffer() override;
    ULONG TransferCount() override { return m_request.maximumLength; }
    ULONG MaximumBufferSize() override { return m_request.maximumLength; }
    ULONG AllocatedBufferSize() override { return ULONG(m_buffer.size()); }
    ULONG BufferSize() override { return m_bufferSize; }
    void SetBufferSize(ULONG BufferSize) override;
    PVOID SystemAddress() override { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    PHYSICAL_ADDRESS PhysicalAddress() override;
    PVOID GetAdapterObject() override { return nullptr; }
    void CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
    void CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override;

    const MasterDmaChannelRequest& Request() const { return m_request; }

private:
    MasterDmaChannelRequest m_request;
    std::vector<BYTE> m_buffer;
    ULONG m_bufferSize = 0;
};

}  // namespace sim
