#pragma once
// The port-class COM interfaces as C++ abstract classes, methods in the order the framework defines
// them. Every interface derives from IUnknown; QueryInterface answers an NTSTATUS, as port-class does.
#include "base/guid.h"
#include "base/iunknown.h"
#include "base/ntstatus.h"
#include "base/unicode_string.h"
#include "kernel/ex_pool.h"
#include "kernel/io_types.h"
#include "kernel/ke_types.h"
#include "registry/registry_types.h"
#include "portcls/pc_descriptors.h"

using PULONGLONG = ULONGLONG*;
using PLONGLONG = LONGLONG*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;

// The identity of an aggregated object: its owner's IUnknown forwards here.
class INonDelegatingUnknown {
public:
    virtual NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};
using PNONDELEGATINGUNKNOWN = INonDelegatingUnknown*;

class IResourceList : public IUnknown {
public:
    virtual ULONG NumberOfEntries() = 0;
    virtual ULONG NumberOfEntriesOfType(UCHAR type) = 0;
};
using PRESOURCELIST = IResourceList*;

class IServiceSink : public IUnknown {
public:
    virtual void RequestService() = 0;
};
using PSERVICESINK = IServiceSink*;

class IServiceGroup : public IServiceSink {
public:
    virtual NTSTATUS AddMember(PSERVICESINK ServiceSink) = 0;
    virtual void RemoveMember(PSERVICESINK ServiceSink) = 0;
    virtual void SupportDelayedService() = 0;
    virtual void RequestDelayedService(ULONGLONG ullDelay) = 0;  // 100-ns units; negative-style relative
    virtual void CancelDelayedService() = 0;
};
using PSERVICEGROUP = IServiceGroup*;

class IDmaChannel : public IUnknown {
public:
    virtual NTSTATUS AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) = 0;
    virtual void FreeBuffer() = 0;
    virtual ULONG TransferCount() = 0;
    virtual ULONG MaximumBufferSize() = 0;
    virtual ULONG AllocatedBufferSize() = 0;
    virtual ULONG BufferSize() = 0;
    virtual void SetBufferSize(ULONG BufferSize) = 0;
    virtual PVOID SystemAddress() = 0;
    virtual PHYSICAL_ADDRESS PhysicalAddress() = 0;
    virtual PVOID GetAdapterObject() = 0;
    virtual void CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
    virtual void CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
};
using PDMACHANNEL = IDmaChannel*;

enum DMA_WIDTH : ULONG { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth };
enum DMA_SPEED : ULONG { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed };

class IRegistryKey : public IUnknown {
public:
    virtual NTSTATUS QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                              PULONG ResultLength) = 0;
    virtual NTSTATUS EnumerateKey(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                                  ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS QueryValueKey(PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                   PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS EnumerateValueKey(ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                       PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) = 0;
    virtual NTSTATUS QueryRegistryValues(PVOID QueryTable, PVOID Context) = 0;
    virtual NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                               PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) = 0;
    virtual NTSTATUS DeleteKey() = 0;
};
using PREGISTRYKEY = IRegistryKey*;

// The key PcNewRegistryKey opens.
enum PC_REGISTRY_KEY_TYPE : ULONG {
    DeviceRegistryKey,
    DriverRegistryKey,
    HwProfileRegistryKey,
    DeviceInterfaceRegistryKey,
    GeneralRegistryKey,
};

class IPort : public IUnknown {
public:
    virtual NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                          PRESOURCELIST ResourceList) = 0;
    virtual NTSTATUS GetDeviceProperty(ULONG DeviceProperty, ULONG BufferLength, PVOID PropertyBuffer,
                                       PULONG ResultLength) = 0;
    virtual NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                                    ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                    ULONG CreateOptions, PULONG Disposition) = 0;
};
using PPORT = IPort*;

class IMiniport : public IUnknown {
public:
    virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) = 0;
    // ResultantFormat null or BufferLength 0 asks for the size: STATUS_BUFFER_OVERFLOW with *ResultantFormatLength.
    virtual NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                           ULONG OutputBufferLength, PVOID ResultantFormat,
                                           PULONG ResultantFormatLength) = 0;
};
using PMINIPORT = IMiniport*;

class IPortTopology : public IPort {};
using PPORTTOPOLOGY = IPortTopology*;

class IMiniportTopology : public IMiniport {
public:
    virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) = 0;
};
using PMINIPORTTOPOLOGY = IMiniportTopology*;

class IPortWavePciStream : public IUnknown {
public:
    // One block of the client's buffers. Flags is 1 on the last mapping of a client buffer.
    virtual NTSTATUS GetMapping(PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress,
                                PULONG ByteCount, PULONG Flags) = 0;
    virtual NTSTATUS ReleaseMapping(PVOID Tag) = 0;
    virtual NTSTATUS TerminatePacket() = 0;
};
using PPORTWAVEPCISTREAM = IPortWavePciStream*;

class IMiniportWavePciStream : public IUnknown {
public:
    virtual NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) = 0;
    virtual NTSTATUS SetState(KSSTATE State) = 0;
    virtual NTSTATUS GetPosition(PULONGLONG Position) = 0;
    virtual NTSTATUS NormalizePhysicalPosition(PLONGLONG PhysicalPosition) = 0;
    virtual NTSTATUS GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming) = 0;
    virtual NTSTATUS RevokeMappings(PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked) = 0;
    virtual void MappingAvailable() = 0;
    virtual void Service() = 0;
};
using PMINIPORTWAVEPCISTREAM = IMiniportWavePciStream*;

class IPortWavePci : public IPort {
public:
    virtual void Notify(PSERVICEGROUP ServiceGroup) = 0;
    virtual NTSTATUS NewMasterDmaChannel(PDMACHANNEL* DmaChannel, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                         PRESOURCELIST ResourceList, BOOLEAN ScatterGather,
                                         BOOLEAN Dma32BitAddresses, BOOLEAN Dma64BitAddresses, BOOLEAN IgnoreCount,
                                         DMA_WIDTH DmaWidth, DMA_SPEED DmaSpeed, ULONG MaximumLength,
                                         ULONG DmaPort) = 0;
};
using PPORTWAVEPCI = IPortWavePci*;

class IMiniportWavePci : public IMiniport {
public:
    virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVEPCI Port,
                          PSERVICEGROUP* ServiceGroup) = 0;
    virtual NTSTATUS NewStream(PMINIPORTWAVEPCISTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                               PPORTWAVEPCISTREAM PortStream, ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat,
                               PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup) = 0;
    virtual void Service() = 0;
};
using PMINIPORTWAVEPCI = IMiniportWavePci*;

class IPortWaveCyclic : public IPort {};

class IPortClsVersion : public IUnknown {
public:
    virtual DWORD GetVersion() = 0;
};
using PPORTCLSVERSION = IPortClsVersion*;

class IUnregisterSubdevice : public IUnknown {
public:
    virtual NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) = 0;
};
using PUNREGISTERSUBDEVICE = IUnregisterSubdevice*;

class IUnregisterPhysicalConnection : public IUnknown {
public:
    virtual NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                                  PUNKNOWN ToUnknown, ULONG ToPin) = 0;
    virtual NTSTATUS UnregisterPhysicalConnectionToExternal(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                            ULONG FromPin, PUNICODE_STRING ToString,
                                                            ULONG ToPin) = 0;
    virtual NTSTATUS UnregisterPhysicalConnectionFromExternal(PDEVICE_OBJECT DeviceObject,
                                                              PUNICODE_STRING FromString, ULONG FromPin,
                                                              PUNKNOWN ToUnknown, ULONG ToPin) = 0;
};
using PUNREGISTERPHYSICALCONNECTION = IUnregisterPhysicalConnection*;

class IDrmPort : public IUnknown {
public:
    virtual NTSTATUS CreateContentMixed(PULONG paContentId, ULONG cContentId, PULONG pMixedContentId) = 0;
    virtual NTSTATUS DestroyContent(ULONG ContentId) = 0;
    virtual NTSTATUS ForwardContentToFileObject(ULONG ContentId, PVOID FileObject) = 0;
    virtual NTSTATUS ForwardContentToInterface(ULONG ContentId, PUNKNOWN pUnknown, ULONG NumMethods) = 0;
    virtual NTSTATUS GetContentRights(ULONG ContentId, PDRMRIGHTS DrmRights) = 0;
};

class IDrmPort2 : public IDrmPort {
public:
    virtual NTSTATUS AddContentHandlers(ULONG ContentId, PVOID* paHandlers, ULONG NumHandlers) = 0;
    virtual NTSTATUS ForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved, PVOID DrmForward) = 0;
};
using PDRMPORT2 = IDrmPort2*;

class IDrmAudioStream : public IUnknown {
public:
    virtual NTSTATUS SetContentId(ULONG contentId, PCDRMRIGHTS drmRights) = 0;
};
using PDRMAUDIOSTREAM = IDrmAudioStream*;

class IAdapterPowerManagement : public IUnknown {
public:
    virtual void PowerChangeState(POWER_STATE NewState) = 0;
    virtual NTSTATUS QueryPowerChangeState(POWER_STATE NewStateQuery) = 0;
    virtual NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) = 0;
};
using PADAPTERPOWERMANAGEMENT = IAdapterPowerManagement*;
