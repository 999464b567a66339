// Port-class's side of the I/O manager: the adapter driver's dispatch, its devices, and the requests
// that reach the framework.
#include "kernel/io.h"
#include "kernel/io_manager.h"
#include "kernel/ke_event.h"
#include "kernel/ke_irql.h"
#include "kernel/ke_wait.h"
#include "portcls/portcls.h"
#include "portcls/portcls_machine.h"
#include "sim/context.h"

namespace {

void PortClsUnload(PDRIVER_OBJECT)
{
    // Devices are gone by now (each removal deleted its own); nothing of the driver remains here.
}

NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;   // the waiting forwarder owns the request again
}

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, 0);
    return status;
}

NTSTATUS PassDown(sim::PortClsDevice& device, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device.lower, irp);
}

NTSTATUS DispatchPnp(sim::PortClsMachine& machine, sim::PortClsDevice& device, PIRP irp, PIO_STACK_LOCATION stack)
{
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = PcForwardIrpSynchronous(device.device, irp);
        if (NT_SUCCESS(status) && device.startDevice != nullptr) {
            status = device.startDevice(device.device, irp, nullptr);
        }
        device.started = NT_SUCCESS(status);
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_CAPABILITIES: {
        // The bus fills the record first; the adapter's power object may then refine it.
        NTSTATUS status = PcForwardIrpSynchronous(device.device, irp);
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        if (NT_SUCCESS(status) && caps != nullptr && device.powerManagement != nullptr) {
            PVOID power = nullptr;
            if (NT_SUCCESS(device.powerManagement->QueryInterface(IID_IAdapterPowerManagement, &power))) {
                auto* adapterPower = static_cast<PADAPTERPOWERMANAGEMENT>(power);
                status = adapterPower->QueryDeviceCapabilities(caps);
                adapterPower->Release();
            }
        }
        return Complete(irp, status);
    }
    case IRP_MN_REMOVE_DEVICE: {
        PDEVICE_OBJECT self = device.device;
        PDEVICE_OBJECT lower = device.lower;
        machine.RemoveDevice(self);   // subdevices, connections and the power interface go first
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS status = IoCallDriver(lower, irp);
        IoDetachDevice(lower);
        IoDeleteDevice(self);
        return status;
    }
    default:
        return PassDown(device, irp);
    }
}

NTSTATUS DispatchPower(sim::PortClsDevice& device, PIRP irp, PIO_STACK_LOCATION stack)
{
    const bool query = stack->MinorFunction == IRP_MN_QUERY_POWER;
    if ((query || stack->MinorFunction == IRP_MN_SET_POWER) && stack->Parameters.Power.Type == DevicePowerState &&
        device.powerManagement != nullptr) {
        PVOID power = nullptr;
        if (NT_SUCCESS(device.powerManagement->QueryInterface(IID_IAdapterPowerManagement, &power))) {
            auto* adapterPower = static_cast<PADAPTERPOWERMANAGEMENT>(power);
            NTSTATUS status = STATUS_SUCCESS;
            if (query) {
                status = adapterPower->QueryPowerChangeState(stack->Parameters.Power.State);
            } else {
                adapterPower->PowerChangeState(stack->Parameters.Power.State);
            }
            adapterPower->Release();
            if (!NT_SUCCESS(status)) {
                PoStartNextPowerIrp(irp);
                return Complete(irp, status);   // the device refuses the state
            }
        }
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(device.lower, irp);
}

}  // namespace

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice)
{
    PAGED_CODE();
    if (DriverObject == nullptr || RegistryPathName == nullptr || AddDevice == nullptr ||
        DriverObject->DriverExtension == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->DriverUnload = PortClsUnload;
    for (PDRIVER_DISPATCH& dispatch : DriverObject->MajorFunction) {
        dispatch = PcDispatchIrp;
    }
    sim::RequireContext("PcInitializeAdapterDriver").Service<sim::PortClsMachine>();
    return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize)
{
    PAGED_CODE();
    if (DriverObject == nullptr || PhysicalDeviceObject == nullptr || StartDevice == nullptr || MaxObjects == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    sim::Context& context = sim::RequireContext("PcAddAdapterDevice");
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(DriverObject, DeviceExtensionSize, nullptr, FILE_DEVICE_KS,
                                     FILE_DEVICE_SECURE_OPEN | FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    if (lower == nullptr) {
        IoDeleteDevice(fdo);
        return STATUS_DEVICE_REMOVED;
    }
    std::u16string driverKey;
    sim::IoManager& io = context.Service<sim::IoManager>();
    if (auto node = io.Node(io.NodeOfDevice(PhysicalDeviceObject)); node && !node->driverKey.empty()) {
        driverKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + node->driverKey;
    }
    sim::PortClsDevice& device = context.Service<sim::PortClsMachine>().AttachDevice(fdo, MaxObjects, driverKey);
    device.lower = lower;
    device.startDevice = StartDevice;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    if (DeviceObject == nullptr || Irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    sim::PortClsMachine& machine = sim::RequireContext("PcDispatchIrp").Service<sim::PortClsMachine>();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    sim::PortClsMachine::DispatchRecord record { .device = DeviceObject,
                                                 .major = stack->MajorFunction,
                                                 .minor = stack->MinorFunction };
    if (stack->FileObject != nullptr) {
        record.fileName = std::u16string(sim::View(stack->FileObject->FileName));
    }
    sim::PortClsDevice* device = machine.FindDevice(DeviceObject);
    if (device == nullptr) {
        record.status = STATUS_INVALID_DEVICE_REQUEST;
        machine.RecordDispatch(record);
        return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    machine.RecordDispatch(record);   // before the request runs: a removal deletes the device it names
    switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
        return DispatchPnp(machine, *device, Irp, stack);
    case IRP_MJ_POWER:
        return DispatchPower(*device, Irp, stack);
    case IRP_MJ_CREATE: {
        // A filter is opened by its subdevice name; its file object holds the port until the close.
        // Pins are instantiated by the audio stack on the open filter, not through a create here.
        std::u16string name = record.fileName;
        if (!name.empty() && name[0] == u'\\') {
            name.erase(0, 1);
        }
        if (name.find(u'\\') != std::u16string::npos) {
            return Complete(Irp, STATUS_NOT_SUPPORTED);
        }
        PUNKNOWN port = device->subdevices->Find(name);
        if (port == nullptr || stack->FileObject == nullptr) {
            return Complete(Irp, STATUS_OBJECT_NAME_NOT_FOUND);
        }
        port->AddRef();
        stack->FileObject->FsContext = port;
        return Complete(Irp, STATUS_SUCCESS);
    }
    case IRP_MJ_CLOSE:
        if (stack->FileObject != nullptr && stack->FileObject->FsContext != nullptr) {
            static_cast<PUNKNOWN>(stack->FileObject->FsContext)->Release();
            stack->FileObject->FsContext = nullptr;
        }
        return Complete(Irp, STATUS_SUCCESS);
    case IRP_MJ_CLEANUP:
        return Complete(Irp, STATUS_SUCCESS);
    case IRP_MJ_SYSTEM_CONTROL:
        return PassDown(*device, Irp);
    default:
        return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS PcForwardIrpSynchronous(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PAGED_CODE();
    sim::PortClsDevice* device =
        DeviceObject != nullptr ? sim::RequireContext("PcForwardIrpSynchronous").Service<sim::PortClsMachine>().FindDevice(DeviceObject)
                                : nullptr;
    if (device == nullptr || Irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(device->lower, Irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = Irp->IoStatus.Status;
    }
    return status;
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID PvContext)
{
    PAGED_CODE();
    auto* deviceObject = static_cast<PDEVICE_OBJECT>(PvContext);
    sim::PortClsDevice* device = deviceObject != nullptr
                                     ? sim::RequireContext("PcRegisterAdapterPowerManagement").Service<sim::PortClsMachine>().FindDevice(deviceObject)
                                     : nullptr;
    if (device == nullptr || Unknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (device->powerManagement != nullptr) {
        return STATUS_INVALID_DEVICE_STATE;   // one power interface per device
    }
    PVOID power = nullptr;
    NTSTATUS status = Unknown->QueryInterface(IID_IAdapterPowerManagement, &power);
    if (!NT_SUCCESS(status) || power == nullptr) {
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    }
    device->powerManagement = static_cast<PADAPTERPOWERMANAGEMENT>(power);
    return STATUS_SUCCESS;
}

NTSTATUS PcCompleteIrp(PDEVICE_OBJECT, PIRP Irp, NTSTATUS Status)
{
    if (Irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Complete(Irp, Status);
}
