#pragma once
// The WavePci port (PcNewPort with CLSID_PortWavePci). Init binds the miniport: IMiniportWavePci::Init
// with the adapter, the resource list, this port and the miniport's service group, then its filter
// description. The port offers NewMasterDmaChannel (a recorded stub) and Notify (the group is serviced
// at once), and as the KS client of its filter it opens pins: with a client range through data-range
// intersection, or with a format that fits the pin's ranges, within the pin's instance limits.
#include <mutex>
#include <vector>

#include "portcls/dma_channel_stub.h"
#include "portcls/port_base.h"
#include "portcls/port_wave_pci_stream.h"

namespace sim {

class PortWavePci : public IPortWavePci, public IServiceSink, public PortBase, public CUnknown {
public:
    explicit PortWavePci(Context& context);
    ~PortWavePci() override;

    DECLARE_STD_UNKNOWN()

    // IPort
    NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                  PRESOURCELIST ResourceList) override;
    NTSTATUS GetDeviceProperty(ULONG DeviceProperty, ULONG BufferLength, PVOID PropertyBuffer,
                               PULONG ResultLength) override;
    NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                            ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                            PULONG Disposition) override;
    // IPortWavePci
    void Notify(PSERVICEGROUP ServiceGroup) override;
    NTSTATUS NewMasterDmaChannel(PDMACHANNEL* DmaChannel, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                 PRESOURCELIST ResourceList, BOOLEAN ScatterGather, BOOLEAN Dma32BitAddresses,
                                 BOOLEAN Dma64BitAddresses, BOOLEAN IgnoreCount, DMA_WIDTH DmaWidth,
                                 DMA_SPEED DmaSpeed, ULONG MaximumLength, ULONG DmaPort) override;
    // IServiceSink: the miniport's service group asks for service
    void RequestService() override;

    PUNKNOWN Identity() override { return InnerUnknown(); }
    void ReleaseChildren() override;

    // KS client side. The pin comes back with one reference, for the caller; Close it before releasing.
    NTSTATUS OpenPinWithFormat(ULONG pin, std::span<const BYTE> format, PortWavePciStream** stream);
    NTSTATUS OpenPinWithRange(ULONG pin, const KSDATARANGE& range, PortWavePciStream** stream);
    NTSTATUS Intersect(ULONG pin, const KSDATARANGE& range, std::vector<BYTE>* format);
    ULONG OpenInstances(ULONG pin) const;
    void PinClosed(PortWavePciStream& stream);

    PMINIPORTWAVEPCI MiniportWavePci() const { return m_wavePci; }
    std::vector<MasterDmaChannelRequest> DmaChannelRequests() const;
    ULONG NotifyCount() const { return m_notifies; }
    ULONG ServiceCount() const { return m_services; }

private:
    PMINIPORTWAVEPCI m_wavePci = nullptr;        // the miniport interface (m_miniport is the same object)
    PSERVICEGROUP m_serviceGroup = nullptr;      // referenced, from the miniport's Init
    mutable std::mutex m_lock;
    std::vector<MasterDmaChannelRequest> m_dmaRequests;
    std::vector<PortWavePciStream*> m_pins;     // open pins (not referenced: each holds the port)
    std::atomic<ULONG> m_notifies { 0 };
    std::atomic<ULONG> m_services { 0 };
};

}  // namespace sim
