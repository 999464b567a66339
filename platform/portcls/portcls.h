#pragma once
// Port-class as a driver calls it: the entry points by their Windows names, over the records, GUIDs,
// interfaces and the CUnknown base. Include this one header. Every entry point runs at PASSIVE_LEVEL.
#include "portcls/ks_guids.h"
#include "portcls/ks_records.h"
#include "portcls/pc_descriptors.h"
#include "portcls/pc_interfaces.h"
#include "portcls/unknown.h"

// Creates a port of the class: CLSID_PortWavePci, CLSID_PortTopology, or CLSID_PortWaveCyclic (which
// serves only the IPortClsVersion query). STATUS_NOT_SUPPORTED for another class.
NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown);
// The name must be unique on the device (STATUS_OBJECT_NAME_COLLISION); the port must be initialised.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PUNKNOWN Unknown);
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin);
// DriverRegistryKey: the device's driver (software) key; GeneralRegistryKey: the key that
// ObjectAttributes names. Missing keys on the way are created.
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID SubDevice,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition);

using PCPFNSTARTDEVICE = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// Installs port-class's dispatch for every major function, its unload routine and `AddDevice`.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
// Creates the functional device over the physical one with `DeviceExtensionSize` bytes of extension
// (all of it the driver's), attaches it, and keeps `StartDevice` for IRP_MN_START_DEVICE. At most
// `MaxObjects` subdevices may be registered on it.
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize);
// Port-class's handling of a request: Plug and Play (start calls StartDevice after the lower drivers
// started; removal unregisters everything and deletes the device), power (device states reach the
// registered IAdapterPowerManagement), creates of a registered subdevice's filter, closes. Each call is
// recorded (sim::PortClsMachine::Dispatched).
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Sends the request to the lower device and waits for it; the request is not completed here.
NTSTATUS PcForwardIrpSynchronous(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID PvContext);
NTSTATUS PcCompleteIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status);
