// The port-class entry points: argument and IRQL checks as Windows makes them, then the machine's
// port-class state.
#include "kernel/ke_irql.h"
#include "portcls/port_topology.h"
#include "portcls/port_wave_pci.h"
#include "portcls/portcls.h"
#include "portcls/portcls_machine.h"
#include "portcls/registry_key_object.h"
#include "portcls/service_group.h"
#include "sim/context.h"

namespace {
constexpr ULONG kTagPort = PoolTag("PcPt");
}

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId)
{
    PAGED_CODE();
    if (OutPort == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *OutPort = nullptr;
    sim::Context& machine = sim::RequireContext("PcNewPort");
    if (auto fault = machine.Faults().ShouldFail("portcls.NewPort", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return *fault;
    }
    PPORT port = nullptr;
    if (IsEqualGUID(ClassId, CLSID_PortWavePci)) {
        auto* object = new (NonPagedPool, kTagPort) sim::PortWavePci(machine);
        port = object != nullptr ? static_cast<IPortWavePci*>(object) : nullptr;
    } else if (IsEqualGUID(ClassId, CLSID_PortTopology)) {
        auto* object = new (NonPagedPool, kTagPort) sim::PortTopology(machine);
        port = object != nullptr ? static_cast<IPortTopology*>(object) : nullptr;
    } else if (IsEqualGUID(ClassId, CLSID_PortWaveCyclic)) {
        auto* object = new (NonPagedPool, kTagPort) sim::PortWaveCyclic(machine);
        port = object != nullptr ? static_cast<IPortWaveCyclic*>(object) : nullptr;
    } else {
        return STATUS_NOT_SUPPORTED;
    }
    if (port == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    port->AddRef();
    *OutPort = port;
    return STATUS_SUCCESS;
}

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown)
{
    if (OutServiceGroup == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *OutServiceGroup = nullptr;
    auto* group = new (NonPagedPool, kTagPort) sim::ServiceGroup(OuterUnknown);
    if (group == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    group->AddRef();
    *OutServiceGroup = group;
    return STATUS_SUCCESS;
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PUNKNOWN Unknown)
{
    PAGED_CODE();
    sim::PortClsDevice* device = sim::RequireContext("PcRegisterSubdevice").Service<sim::PortClsMachine>().FindDevice(DeviceObject);
    if (device == nullptr || Name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return device->subdevices->Register(Name, Unknown);
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin)
{
    PAGED_CODE();
    sim::PortClsDevice* device =
        sim::RequireContext("PcRegisterPhysicalConnection").Service<sim::PortClsMachine>().FindDevice(DeviceObject);
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return device->subdevices->Connect(FromUnknown, FromPin, ToUnknown, ToPin);
}

NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID, POBJECT_ATTRIBUTES ObjectAttributes,
                          ULONG CreateOptions, PULONG Disposition)
{
    PAGED_CODE();
    if (OutRegistryKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *OutRegistryKey = nullptr;
    sim::Context& machine = sim::RequireContext("PcNewRegistryKey");
    if (RegistryKeyType == GeneralRegistryKey) {
        if (ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        std::u16string path(sim::View(*ObjectAttributes->ObjectName));
        if (ObjectAttributes->RootDirectory != nullptr) {
            return STATUS_NOT_SUPPORTED;   // general keys are named by their full path
        }
        return sim::RegistryKeyObject::Create(path, DesiredAccess, CreateOptions, OuterUnknown, OutRegistryKey,
                                              Disposition);
    }
    if (RegistryKeyType != DriverRegistryKey) {
        return STATUS_NOT_SUPPORTED;
    }
    sim::PortClsDevice* device =
        machine.Service<sim::PortClsMachine>().FindDevice(static_cast<PDEVICE_OBJECT>(DeviceObject));
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return sim::RegistryKeyObject::Create(device->driverKeyPath, DesiredAccess, CreateOptions, OuterUnknown,
                                          OutRegistryKey, Disposition);
}
