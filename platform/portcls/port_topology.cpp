#include "portcls/port_topology.h"

#include "kernel/ke_irql.h"
#include "portcls/ks_guids.h"
#include "portcls/portcls_machine.h"
#include "sim/context.h"

namespace sim {

NTSTATUS PortTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID answer = nullptr;
    if (IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, IID_IPortTopology)) {
        answer = static_cast<IPortTopology*>(this);
    } else if (IsEqualGUID(iid, IID_IUnregisterSubdevice)) {
        answer = static_cast<IUnregisterSubdevice*>(this);
    } else if (IsEqualGUID(iid, IID_IUnregisterPhysicalConnection)) {
        answer = static_cast<IUnregisterPhysicalConnection*>(this);
    } else if (IsEqualGUID(iid, IID_IDrmPort) || IsEqualGUID(iid, IID_IDrmPort2)) {
        answer = static_cast<IDrmPort2*>(this);
    } else {
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    *object = answer;
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS PortTopology::Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                            PRESOURCELIST ResourceList)
{
    PAGED_CODE();
    PVOID miniport = nullptr;
    NTSTATUS status = BeginInit(DeviceObject, UnknownMiniport, IID_IMiniportTopology, &miniport);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* topology = static_cast<PMINIPORTTOPOLOGY>(miniport);
    m_miniport = topology;
    status = topology->Init(UnknownAdapter, ResourceList, this);
    if (!NT_SUCCESS(status)) {
        ReleaseChildren();
        return status;
    }
    return FinishInit();
}

NTSTATUS PortTopology::GetDeviceProperty(ULONG, ULONG, PVOID, PULONG)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS PortTopology::NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                                      ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                      ULONG CreateOptions, PULONG Disposition)
{
    return NewRegistryKeyCommon(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess, ObjectAttributes,
                                CreateOptions, Disposition);
}

NTSTATUS PortWaveCyclic::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID answer = nullptr;
    if (IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, IID_IPortWaveCyclic)) {
        answer = static_cast<IPortWaveCyclic*>(this);
    } else if (IsEqualGUID(iid, IID_IPortClsVersion)) {
        answer = static_cast<IPortClsVersion*>(this);
    } else {
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    *object = answer;
    AddRef();
    return STATUS_SUCCESS;
}

DWORD PortWaveCyclic::GetVersion()
{
    return m_context.Service<PortClsMachine>().Version();
}

}  // namespace sim
