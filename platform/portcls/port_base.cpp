#include "portcls/port_base.h"

#include "kernel/ke_irql.h"
#include "portcls/portcls.h"
#include "portcls/portcls_machine.h"
#include "sim/context.h"

namespace sim {

NTSTATUS PortBase::BeginInit(PDEVICE_OBJECT device, PUNKNOWN unknownMiniport, REFIID miniportIid, PVOID* miniport)
{
    PAGED_CODE();
    if (device == nullptr || unknownMiniport == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_initialized || m_miniport != nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = unknownMiniport->QueryInterface(miniportIid, miniport);
    if (!NT_SUCCESS(status) || *miniport == nullptr) {
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    }
    m_device = device;
    return STATUS_SUCCESS;
}

NTSTATUS PortBase::FinishInit()
{
    PPCFILTER_DESCRIPTOR description = nullptr;
    NTSTATUS status = m_miniport->GetDescription(&description);
    if (NT_SUCCESS(status) && description == nullptr) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!NT_SUCCESS(status)) {
        ReleaseChildren();
        return status;
    }
    m_filter = description;
    m_initialized = true;
    return STATUS_SUCCESS;
}

void PortBase::ReleaseChildren()
{
    if (PMINIPORT miniport = m_miniport) {
        m_miniport = nullptr;
        miniport->Release();
    }
}

NTSTATUS PortBase::UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown)
{
    PortClsDevice* device = m_context.Service<PortClsMachine>().FindDevice(DeviceObject);
    if (device == nullptr || Unknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return device->subdevices->Unregister(Unknown);
}

NTSTATUS PortBase::UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                                PUNKNOWN ToUnknown, ULONG ToPin)
{
    PortClsDevice* device = m_context.Service<PortClsMachine>().FindDevice(DeviceObject);
    if (device == nullptr || FromUnknown == nullptr || ToUnknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return device->subdevices->Disconnect(FromUnknown, FromPin, ToUnknown, ToPin);
}

NTSTATUS PortBase::UnregisterPhysicalConnectionToExternal(PDEVICE_OBJECT, PUNKNOWN, ULONG, PUNICODE_STRING, ULONG)
{
    return STATUS_NOT_IMPLEMENTED;   // connections to other devices' filters are not modelled
}

NTSTATUS PortBase::UnregisterPhysicalConnectionFromExternal(PDEVICE_OBJECT, PUNICODE_STRING, ULONG, PUNKNOWN, ULONG)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS PortBase::CreateContentMixed(PULONG paContentId, ULONG cContentId, PULONG pMixedContentId)
{
    return m_context.Service<PortClsMachine>().Drm().CreateMixed(paContentId, cContentId, pMixedContentId);
}

NTSTATUS PortBase::DestroyContent(ULONG ContentId)
{
    return m_context.Service<PortClsMachine>().Drm().Destroy(ContentId);
}

NTSTATUS PortBase::ForwardContentToFileObject(ULONG, PVOID)
{
    return STATUS_SUCCESS;
}

NTSTATUS PortBase::ForwardContentToInterface(ULONG, PUNKNOWN, ULONG)
{
    return STATUS_SUCCESS;
}

NTSTATUS PortBase::GetContentRights(ULONG ContentId, PDRMRIGHTS DrmRights)
{
    return m_context.Service<PortClsMachine>().Drm().Rights(ContentId, DrmRights);
}

NTSTATUS PortBase::AddContentHandlers(ULONG ContentId, PVOID* paHandlers, ULONG NumHandlers)
{
    return m_context.Service<PortClsMachine>().Drm().AddHandlers(ContentId, paHandlers, NumHandlers);
}

NTSTATUS PortBase::ForwardContentToDeviceObject(ULONG, PVOID, PVOID)
{
    return STATUS_SUCCESS;
}

NTSTATUS PortBase::NewRegistryKeyCommon(PREGISTRYKEY* key, PUNKNOWN outer, ULONG type, ACCESS_MASK access,
                                        POBJECT_ATTRIBUTES attributes, ULONG options, PULONG disposition)
{
    if (m_device == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return PcNewRegistryKey(key, outer, PC_REGISTRY_KEY_TYPE(type), access, m_device, nullptr, attributes, options,
                            disposition);
}

}  // namespace sim
