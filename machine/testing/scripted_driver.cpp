// Written as a driver: its state is in its device extension and pool blocks; only the script is the platform's.
#include "machine/testing/scripted_driver.h"

#include <cstring>

#include "kernel/wdm.h"
#include "sim/context.h"

namespace sim {

namespace {

constexpr ULONG kMaxNames = 16;

struct ScriptedExtension {
    PDEVICE_OBJECT lower;
    ULONG nameCount;
    UNICODE_STRING interfaces[kMaxNames];   // link names from IoRegisterDeviceInterface
    ULONG linkCount;
    UNICODE_STRING links[kMaxNames];        // pool copies of the DOS names it created
};

UNICODE_STRING kDeviceName = RTL_CONSTANT_STRING(u"\\Device\\Scripted");

DriverScript& Script() { return RequireContext("scripted driver").Service<DriverScript>(); }

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchSimple(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const bool neither = METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER;
    const auto* input = static_cast<const BYTE*>(neither ? stack->Parameters.DeviceIoControl.Type3InputBuffer
                                                         : irp->AssociatedIrp.SystemBuffer);
    auto* output = static_cast<BYTE*>(neither ? irp->UserBuffer : irp->AssociatedIrp.SystemBuffer);
    ScriptedRequest request { .code = code, .outputLength = outLength };
    if (stack->FileObject) {
        request.fileName = std::u16string(View(stack->FileObject->FileName));
    }
    if (input && inLength) {
        request.input.assign(input, input + inLength);
    }
    DriverScript& script = Script();
    script.Record(std::move(request));
    std::optional<ScriptedReply> reply = script.Reply(code);
    if (!reply) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    if (reply->delayMilliseconds) {
        LARGE_INTEGER pause;
        pause.QuadPart = -LONGLONG(reply->delayMilliseconds) * 10'000;
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    const ULONG copied = output ? std::min<ULONG>(ULONG(reply->data.size()), outLength) : 0;
    if (copied) {
        std::memcpy(output, reply->data.data(), copied);
    }
    return Complete(irp, reply->status, reply->information.value_or(copied));
}

NTSTATUS OnLowerDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<ScriptedExtension*>(device->DeviceExtension);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_START_DEVICE) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, OnLowerDone, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(extension->lower, irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
        NTSTATUS status = irp->IoStatus.Status;
        for (ULONG i = 0; NT_SUCCESS(status) && i < extension->nameCount; ++i) {
            IoSetDeviceInterfaceState(&extension->interfaces[i], TRUE);
        }
        return Complete(irp, status, 0);
    }
    if (minor == IRP_MN_REMOVE_DEVICE) {
        for (ULONG i = 0; i < extension->nameCount; ++i) {
            IoSetDeviceInterfaceState(&extension->interfaces[i], FALSE);
            RtlFreeUnicodeString(&extension->interfaces[i]);
        }
        for (ULONG i = 0; i < extension->linkCount; ++i) {
            IoDeleteSymbolicLink(&extension->links[i]);
            RtlFreeUnicodeString(&extension->links[i]);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        PDEVICE_OBJECT lower = extension->lower;
        NTSTATUS status = IoCallDriver(lower, irp);
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        return status;
    }
    if (minor == IRP_MN_QUERY_REMOVE_DEVICE || minor == IRP_MN_CANCEL_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL) {
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<ScriptedExtension*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(ScriptedExtension), &kDeviceName, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* extension = static_cast<ScriptedExtension*>(device->DeviceExtension);
    DriverScript& script = Script();
    for (const auto& [guid, reference] : script.Interfaces()) {
        if (extension->nameCount == kMaxNames) {
            break;
        }
        UNICODE_STRING ref;
        RtlInitUnicodeString(&ref, reference.c_str());
        if (NT_SUCCESS(IoRegisterDeviceInterface(pdo, &guid, reference.empty() ? nullptr : &ref,
                                                 &extension->interfaces[extension->nameCount]))) {
            extension->nameCount++;
        }
    }
    for (const std::u16string& link : script.Links()) {
        if (extension->linkCount == kMaxNames) {
            break;
        }
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, link.c_str());
        UNICODE_STRING& kept = extension->links[extension->linkCount];
        if (NT_SUCCESS(RtlDuplicateUnicodeString(0, &name, &kept))) {
            if (NT_SUCCESS(IoCreateSymbolicLink(&kept, &kDeviceName))) {
                extension->linkCount++;
            } else {
                RtlFreeUnicodeString(&kept);
            }
        }
    }
    extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ScriptedDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchSimple;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchSimple;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchSimple;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

}  // namespace sim
