#include "portcls/port_wave_pci.h"

#include <algorithm>

#include "kernel/ke_irql.h"
#include "portcls/data_range_intersection.h"
#include "portcls/ks_guids.h"
#include "sim/context.h"

namespace sim {

constexpr ULONG kTagPort = PoolTag("PcPt");

PortWavePci::PortWavePci(Context& context) : PortBase(context), CUnknown(nullptr) {}

PortWavePci::~PortWavePci()
{
    ReleaseChildren();
}

NTSTATUS PortWavePci::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID answer = nullptr;
    if (IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, IID_IPortWavePci)) {
        answer = static_cast<IPortWavePci*>(this);
    } else if (IsEqualGUID(iid, IID_IUnregisterSubdevice)) {
        answer = static_cast<IUnregisterSubdevice*>(this);
    } else if (IsEqualGUID(iid, IID_IUnregisterPhysicalConnection)) {
        answer = static_cast<IUnregisterPhysicalConnection*>(this);
    } else if (IsEqualGUID(iid, IID_IDrmPort) || IsEqualGUID(iid, IID_IDrmPort2)) {
        answer = static_cast<IDrmPort2*>(this);
    } else if (IsEqualGUID(iid, IID_IServiceSink)) {
        answer = static_cast<IServiceSink*>(this);
    } else {
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    *object = answer;
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS PortWavePci::Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                           PRESOURCELIST ResourceList)
{
    PAGED_CODE();
    PVOID miniport = nullptr;
    NTSTATUS status = BeginInit(DeviceObject, UnknownMiniport, IID_IMiniportWavePci, &miniport);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_wavePci = static_cast<PMINIPORTWAVEPCI>(miniport);
    m_miniport = m_wavePci;
    PSERVICEGROUP group = nullptr;
    status = m_wavePci->Init(UnknownAdapter, ResourceList, this, &group);
    if (!NT_SUCCESS(status)) {
        if (group != nullptr) {
            group->Release();
        }
        ReleaseChildren();
        return status;
    }
    m_serviceGroup = group;
    if (m_serviceGroup != nullptr) {
        m_serviceGroup->AddMember(static_cast<IServiceSink*>(this));
    }
    return FinishInit();
}

void PortWavePci::ReleaseChildren()
{
    if (PSERVICEGROUP group = m_serviceGroup) {
        m_serviceGroup = nullptr;
        group->RemoveMember(static_cast<IServiceSink*>(this));
        group->Release();
    }
    m_wavePci = nullptr;
    PortBase::ReleaseChildren();
}

NTSTATUS PortWavePci::GetDeviceProperty(ULONG, ULONG, PVOID, PULONG)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS PortWavePci::NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                                     ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                     ULONG CreateOptions, PULONG Disposition)
{
    return NewRegistryKeyCommon(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess, ObjectAttributes,
                                CreateOptions, Disposition);
}

void PortWavePci::Notify(PSERVICEGROUP ServiceGroup)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "IPortWavePci::Notify");
    ++m_notifies;
    if (ServiceGroup != nullptr) {
        ServiceGroup->RequestService();
    }
}

void PortWavePci::RequestService()
{
    ++m_services;
    if (PMINIPORTWAVEPCI miniport = m_wavePci) {
        miniport->Service();
    }
}

NTSTATUS PortWavePci::NewMasterDmaChannel(PDMACHANNEL* DmaChannel, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                          PRESOURCELIST ResourceList, BOOLEAN ScatterGather, BOOLEAN Dma32BitAddresses,
                                          BOOLEAN Dma64BitAddresses, BOOLEAN IgnoreCount, DMA_WIDTH DmaWidth,
                                          DMA_SPEED DmaSpeed, ULONG MaximumLength, ULONG DmaPort)
{
    PAGED_CODE();
    if (DmaChannel == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *DmaChannel = nullptr;
    const MasterDmaChannelRequest request { .poolType = PoolType,
                                            .hasResourceList = ResourceList != nullptr,
                                            .scatterGather = ScatterGather,
                                            .dma32BitAddresses = Dma32BitAddresses,
                                            .dma64BitAddresses = Dma64BitAddresses,
                                            .ignoreCount = IgnoreCount,
                                            .width = DmaWidth,
                                            .speed = DmaSpeed,
                                            .maximumLength = MaximumLength,
                                            .dmaPort = DmaPort };
    {
        std::lock_guard lock(m_lock);
        m_dmaRequests.push_back(request);
    }
    if (auto fault = m_context.Faults().ShouldFail("portcls.NewMasterDmaChannel", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return *fault;
    }
    auto* channel = new (NonPagedPool, kTagPort) DmaChannelStub(OuterUnknown, request);
    if (channel == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    channel->AddRef();
    *DmaChannel = channel;
    return STATUS_SUCCESS;
}

NTSTATUS PortWavePci::Intersect(ULONG pin, const KSDATARANGE& range, std::vector<BYTE>* format)
{
    PAGED_CODE();
    if (!m_initialized || m_wavePci == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return IntersectPinRange(m_wavePci, *m_filter, pin, range, format);
}

ULONG PortWavePci::OpenInstances(ULONG pin) const
{
    std::lock_guard lock(m_lock);
    return ULONG(std::count_if(m_pins.begin(), m_pins.end(), [pin](const PortWavePciStream* s) { return s->Pin() == pin; }));
}

NTSTATUS PortWavePci::OpenPinWithFormat(ULONG pin, std::span<const BYTE> format, PortWavePciStream** stream)
{
    PAGED_CODE();
    if (stream == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *stream = nullptr;
    if (!m_initialized || m_wavePci == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const PCPIN_DESCRIPTOR* descriptor = PinAt(*m_filter, pin);
    if (descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPIN_DESCRIPTOR& ks = descriptor->KsPinDescriptor;
    if (ks.Communication != KSPIN_COMMUNICATION_SINK && ks.Communication != KSPIN_COMMUNICATION_BOTH) {
        return STATUS_INVALID_DEVICE_REQUEST;   // bridge pins cannot be instantiated
    }
    if (format.size() < sizeof(KSDATAFORMAT) ||
        !FormatFitsPin(*m_filter, pin, *reinterpret_cast<const KSDATAFORMAT*>(format.data()), ULONG(format.size()))) {
        return STATUS_NO_MATCH;
    }
    if (OpenInstances(pin) >= descriptor->MaxFilterInstanceCount ||
        OpenInstances(pin) >= descriptor->MaxGlobalInstanceCount) {
        return STATUS_DEVICE_BUSY;
    }
    auto* pinObject = new (NonPagedPool, kTagPort)
        PortWavePciStream(*this, pin, ks.DataFlow == KSPIN_DATAFLOW_OUT, std::vector<BYTE>(format.begin(), format.end()));
    if (pinObject == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pinObject->AddRef();
    NTSTATUS status = pinObject->Connect(m_wavePci);
    if (!NT_SUCCESS(status)) {
        pinObject->Release();
        return status;
    }
    {
        std::lock_guard lock(m_lock);
        m_pins.push_back(pinObject);
    }
    *stream = pinObject;
    return STATUS_SUCCESS;
}

NTSTATUS PortWavePci::OpenPinWithRange(ULONG pin, const KSDATARANGE& range, PortWavePciStream** stream)
{
    std::vector<BYTE> format;
    NTSTATUS status = Intersect(pin, range, &format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return OpenPinWithFormat(pin, format, stream);
}

void PortWavePci::PinClosed(PortWavePciStream& stream)
{
    std::lock_guard lock(m_lock);
    m_pins.erase(std::remove(m_pins.begin(), m_pins.end(), &stream), m_pins.end());
}

std::vector<MasterDmaChannelRequest> PortWavePci::DmaChannelRequests() const
{
    std::lock_guard lock(m_lock);
    return m_dmaRequests;
}

}  // namespace sim
