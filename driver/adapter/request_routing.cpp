// The dispatch routines in front of port-class: requests opened on one of the private names are the
// driver's own; everything else goes to port-class unchanged.
#include <utility>

#include <cstring>

#include "adapter/adapter_power.h"
#include "adapter/audio_adapter.h"
#include "adapter/driver_entry.h"
#include "adapter/driver_state.h"
#include "adapter/control_requests.h"
#include "private_interfaces.h"

namespace qhda {
namespace {

// The whole file name must equal one of the names, in any letter case.
PrivateName MatchName(PDEVICE_OBJECT device, PIO_STACK_LOCATION stack)
{
    DriverState* state = GetDriverState(device->DriverObject);
    if (state == nullptr || stack->FileObject == nullptr) {
        return PrivateName::None;
    }
    for (ULONG i = 0; i < ULONG(PrivateName::Count); ++i) {
        if (RtlCompareUnicodeString(&state->fileNames[i], &stack->FileObject->FileName, TRUE) == 0) {
            return PrivateName(i);
        }
    }
    return PrivateName::None;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Creates and closes on a private name pass to the drivers below and complete with their status.
NTSTATUS ForwardOpenOrClose(PDEVICE_OBJECT device, PIRP irp)
{
    (void)PcForwardIrpSynchronous(device, irp);
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PrivateRequest(AudioAdapter& adapter, PIRP irp, PIO_STACK_LOCATION stack)
{
    const auto& control = stack->Parameters.DeviceIoControl;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    switch (control.IoControlCode) {
    case IOCTL_AZAUD_GET_PRIVATE_INFO:
        if (control.OutputBufferLength < sizeof(PrivateInfoRecord)) {
            return STATUS_INVALID_PARAMETER;
        }
        (void)adapter.GetPrivateInfo(static_cast<PrivateInfoRecord*>(buffer));
        irp->IoStatus.Information = sizeof(PrivateInfoRecord);
        return STATUS_SUCCESS;
    case IOCTL_AZAUD_GET_PRIVATE_SETTINGS:
        if (control.OutputBufferLength < sizeof(PrivateSettingsRecord)) {
            return STATUS_INVALID_PARAMETER;
        }
        (void)adapter.GetPrivateSettings(static_cast<PrivateSettingsRecord*>(buffer));
        irp->IoStatus.Information = sizeof(PrivateSettingsRecord);
        return STATUS_SUCCESS;
    case IOCTL_AZAUD_SET_PRIVATE_SETTINGS: {
        if (control.InputBufferLength < sizeof(PrivateSettingsRecord)) {
            return STATUS_INVALID_PARAMETER;
        }
        PrivateSettingsRecord record;
        std::memcpy(&record, buffer, sizeof record);
        NTSTATUS status = adapter.SetPrivateSettings(record);
        return NT_SUCCESS(status) ? adapter.RebuildEndpoints() : status;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

}  // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    PAGED_CODE();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (ExtensionOf(device) == nullptr || stack == nullptr) {
        return Complete(irp, STATUS_UNSUCCESSFUL);
    }
    if (MatchName(device, stack) == PrivateName::None) {
        return PcDispatchIrp(device, irp);
    }
    return ForwardOpenOrClose(device, irp);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp)
{
    PAGED_CODE();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    DeviceExtension* extension = ExtensionOf(device);
    if (extension == nullptr || stack == nullptr) {
        return Complete(irp, STATUS_UNSUCCESSFUL);
    }
    const PrivateName name = MatchName(device, stack);
    if (name == PrivateName::None) {
        return PcDispatchIrp(device, irp);
    }
    const NTSTATUS status = ForwardOpenOrClose(device, irp);
    if (AudioAdapter* adapter = extension->adapter) {
        if (name == PrivateName::Pelorin) {
            ReleasePelorinClient(adapter);
        } else if (name == PrivateName::Orvenza) {
            ReleaseOrvenzaClient(adapter);
        }
    }
    return status;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    PAGED_CODE();
    DeviceExtension* extension = ExtensionOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (extension == nullptr || extension->adapter == nullptr || stack == nullptr || stack->FileObject == nullptr) {
        return PcDispatchIrp(device, irp);
    }
    AudioAdapter& adapter = *extension->adapter;
    NTSTATUS status;
    switch (MatchName(device, stack)) {
    case PrivateName::IntAzAud:
        irp->IoStatus.Information = 0;
        status = PrivateRequest(adapter, irp, stack);
        break;
    case PrivateName::Pelorin:
        irp->IoStatus.Information = 0;
        status = stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_ECHOMERE_SEND_CODEC_VERBS
                     ? DispatchVerbIoctl(&adapter, irp)
                     : DispatchPelorinIoctl(&adapter, irp);
        break;
    case PrivateName::Orvenza:
        irp->IoStatus.Information = 0;
        status = DispatchOrvenzaIoctl(&adapter, irp);
        break;
    case PrivateName::MicMute:
        irp->IoStatus.Information = 0;
        status = DispatchMicMuteIoctl(&adapter, irp);
        break;
    default:
        return PcDispatchIrp(device, irp);
    }
    return Complete(irp, status);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PAGED_CODE();
    if (device == nullptr || irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DeviceExtension* extension = ExtensionOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (extension->adapter != nullptr) {
            (void)extension->adapter->OnQueryRemove();
        }
        break;
    case IRP_MN_REMOVE_DEVICE:
        if (extension->power != nullptr) {
            // Port-class still holds a reference until its own removal step: the object lets go of the
            // adapter now, so neither a late power change nor the power-source callback can reach it.
            static_cast<AdapterPower*>(extension->power)->Detach();
            std::exchange(extension->power, nullptr)->Release();
        }
        if (extension->adapter != nullptr) {
            extension->adapter->Teardown();
            AudioAdapter::Free(std::exchange(extension->adapter, nullptr));
        }
        if (DriverState* state = GetDriverState(device->DriverObject)) {
            (void)IoDeleteSymbolicLink(&state->globalLink);
        }
        break;
    default:
        break;
    }
    return PcDispatchIrp(device, irp);
}

}  // namespace qhda
