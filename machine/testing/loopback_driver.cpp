// Written as a driver: pool with tags, status codes, no exceptions. Only its log reaches the platform.
#include "machine/testing/loopback_driver.h"

#include <cstring>

#include "base/wide_string.h"
#include "kernel/wdm.h"
#include "sim/context.h"

namespace sim {

namespace {

constexpr ULONG kTagLeak = PoolTag("LbLk");
constexpr ULONG kTagPending = PoolTag("LbPd");
constexpr ULONG kExtensionSize = 512;

struct LoopbackExtension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    UNICODE_STRING waveLink;
    UNICODE_STRING topologyLink;
    bool linkCreated;
};
static_assert(sizeof(LoopbackExtension) <= kExtensionSize);

// A pending request and the timer that finishes it.
struct PendingWork {
    KTIMER timer;
    KDPC dpc;
    PIRP irp;
    PKEVENT event;                      // IOCTL_LOOPBACK_SIGNAL: the caller's event, referenced
};

UNICODE_STRING kDeviceName = RTL_CONSTANT_STRING(u"\\Device\\Loopback");
UNICODE_STRING kLinkName = RTL_CONSTANT_STRING(u"\\DosDevices\\LOOPBACK");

LoopbackLog& Log() { return RequireContext("loopback").Service<LoopbackLog>(); }

std::string FileNameOf(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return file ? ToUtf8(View(file->FileName)) : std::string("?");
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information, CCHAR boost = IO_NO_INCREMENT)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, boost);
    return status;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT, PIRP irp)
{
    Log().Add("create " + FileNameOf(irp));
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT, PIRP irp)
{
    Log().Add("cleanup " + FileNameOf(irp));
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp)
{
    Log().Add("close " + FileNameOf(irp));
    return Complete(irp, STATUS_SUCCESS, 0);
}

void FinishPending(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* work = static_cast<PendingWork*>(context);
    PIRP irp = work->irp;
    if (work->event) {
        KeSetEvent(work->event, IO_NO_INCREMENT, FALSE);
        ObDereferenceObject(work->event);
        ExFreePoolWithTag(work, kTagPending);
        Complete(irp, STATUS_SUCCESS, 0);
        return;
    }
    ExFreePoolWithTag(work, kTagPending);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG length = std::min(stack->Parameters.DeviceIoControl.InputBufferLength,
                                  stack->Parameters.DeviceIoControl.OutputBufferLength);
    Complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS Pend(PIRP irp, PKEVENT event, ULONG milliseconds)
{
    auto* work = static_cast<PendingWork*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PendingWork), kTagPending));
    if (!work) {
        if (event) {
            ObDereferenceObject(event);
        }
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    work->irp = irp;
    work->event = event;
    KeInitializeTimer(&work->timer);
    KeInitializeDpc(&work->dpc, FinishPending, work);
    IoMarkIrpPending(irp);
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(milliseconds) * 10'000;
    KeSetTimer(&work->timer, due, &work->dpc);
    return STATUS_PENDING;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    char text[96];
    std::snprintf(text, sizeof text, "device-control 0x%08X %s in %u out %u", code, FileNameOf(irp).c_str(),
                  inLength, outLength);
    Log().Add(text);
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    switch (code) {
    case IOCTL_LOOPBACK_ECHO:
        if (outLength < inLength) {
            return Complete(irp, STATUS_BUFFER_OVERFLOW, outLength);  // the system buffer already holds the input
        }
        return Complete(irp, STATUS_SUCCESS, inLength, IO_SOUND_INCREMENT);
    case IOCTL_LOOPBACK_OVERREPORT:
        return Complete(irp, STATUS_SUCCESS, ULONG_PTR(outLength) + 4);
    case IOCTL_LOOPBACK_COMPLETE_TWICE:
        Complete(irp, STATUS_SUCCESS, 0);
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_LOOPBACK_FAIL: {
        if (inLength < sizeof(NTSTATUS)) {
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        }
        NTSTATUS status;
        std::memcpy(&status, buffer, sizeof status);
        return Complete(irp, status, 0);
    }
    case IOCTL_LOOPBACK_SIGNAL: {
        if (inLength < 2 * sizeof(ULONG)) {
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        }
        ULONG handleValue;
        ULONG delay;
        std::memcpy(&handleValue, buffer, sizeof handleValue);
        std::memcpy(&delay, buffer + sizeof(ULONG), sizeof delay);
        PVOID event = nullptr;
        NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(ULONG_PTR(handleValue)),
                                                    EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr);
        if (!NT_SUCCESS(status)) {
            return Complete(irp, status, 0);
        }
        if (delay == 0) {
            KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
            ObDereferenceObject(event);
            return Complete(irp, STATUS_SUCCESS, 0);
        }
        return Pend(irp, static_cast<PKEVENT>(event), delay);
    }
    case IOCTL_LOOPBACK_NEITHER: {
        auto* input = static_cast<const ULONG*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
        auto* output = static_cast<ULONG*>(irp->UserBuffer);
        if (inLength < sizeof(ULONG) || outLength < sizeof(ULONG) || !input || !output) {
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        }
        *output = *input + 1;
        return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    case IOCTL_LOOPBACK_PENDING:
        return Pend(irp, nullptr, 5);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS OnLowerDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request to the bus device and waits for it; the IRP stays this driver's afterwards.
NTSTATUS ForwardAndWait(LoopbackExtension* extension, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnLowerDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(extension->lower, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    return irp->IoStatus.Status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<LoopbackExtension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR minor = stack->MinorFunction;
    LoopbackLog& log = Log();
    switch (minor) {
    case IRP_MN_START_DEVICE: {
        log.Add("pnp start");
        NTSTATUS status = ForwardAndWait(extension, irp);
        if (NT_SUCCESS(status)) {
            IoSetDeviceInterfaceState(&extension->waveLink, TRUE);
            IoSetDeviceInterfaceState(&extension->topologyLink, TRUE);
        }
        return Complete(irp, status, 0);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        log.Add("pnp query-remove");
        if (log.knobs.refuseQueryRemove) {
            return Complete(irp, STATUS_DEVICE_BUSY, 0);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        log.Add("pnp cancel-remove");
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        log.Add("pnp surprise-removal");
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        log.Add("pnp remove");
        IoSetDeviceInterfaceState(&extension->waveLink, FALSE);
        IoSetDeviceInterfaceState(&extension->topologyLink, FALSE);
        RtlFreeUnicodeString(&extension->waveLink);
        RtlFreeUnicodeString(&extension->topologyLink);
        if (extension->linkCreated) {
            IoDeleteSymbolicLink(&kLinkName);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        PDEVICE_OBJECT lower = extension->lower;
        NTSTATUS status = IoCallDriver(lower, irp);
        if (!log.knobs.skipDelete) {
            IoDetachDevice(lower);
            IoDeleteDevice(device);
        }
        return status;
    }
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<LoopbackExtension*>(device->DeviceExtension);
    Log().Add("power");
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, kExtensionSize, &kDeviceName, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* extension = static_cast<LoopbackExtension*>(device->DeviceExtension);
    *extension = {};
    extension->self = device;
    extension->pdo = pdo;
    UNICODE_STRING wave = RTL_CONSTANT_STRING(u"Wave");
    UNICODE_STRING topology = RTL_CONSTANT_STRING(u"Topology");
    status = IoRegisterDeviceInterface(pdo, &kLoopbackInterface, &wave, &extension->waveLink);
    if (NT_SUCCESS(status)) {
        status = IoRegisterDeviceInterface(pdo, &kLoopbackInterface, &topology, &extension->topologyLink);
    }
    if (NT_SUCCESS(status)) {
        extension->linkCreated = NT_SUCCESS(IoCreateSymbolicLink(&kLinkName, &kDeviceName));
        extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
        if (!extension->lower) {
            status = STATUS_NO_SUCH_DEVICE;
        }
    }
    if (!NT_SUCCESS(status)) {
        if (extension->linkCreated) {
            IoDeleteSymbolicLink(&kLinkName);
        }
        RtlFreeUnicodeString(&extension->waveLink);
        RtlFreeUnicodeString(&extension->topologyLink);
        IoDeleteDevice(device);
        return status;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    Log().Add("add-device");
    return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT)
{
    LoopbackLog& log = Log();
    log.Add("unload");
    if (log.knobs.leakAtUnload) {
        ExAllocatePoolWithTag(NonPagedPool, 48, kTagLeak);
    }
}

}  // namespace

NTSTATUS LoopbackDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    Log().Add("driver-entry " + ToUtf8(View(*registryPath)));
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

}  // namespace sim
