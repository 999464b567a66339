#pragma once
// IRPs: allocation, stack locations, sending down a device stack and completing back up. A request is
// finished once IoCompleteRequest has run every completion routine up to the top; from then on the IRP
// belongs to its sender again, and any further completion, send or stack-location call on it is a
// verifier violation (Rule::IrpMisuse). IRPs the I/O manager sent itself are overwritten with a pattern
// at that point, so a driver that reads one after completing it reads nonsense, and one that writes to it
// is reported when its dispatch routine returns.
#include "kernel/io_types.h"

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
void IoFreeIrp(PIRP Irp);
void IoReuseIrp(PIRP Irp, NTSTATUS Status);

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp);
void IoSkipCurrentIrpStackLocation(PIRP Irp);
void IoCopyCurrentIrpStackLocationToNext(PIRP Irp);
void IoSetNextIrpStackLocation(PIRP Irp);
void IoMarkIrpPending(PIRP Irp);
void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel);

// Moves the IRP to the next stack location, fills its DeviceObject and calls that device's driver.
NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IofCallDriver IoCallDriver
void IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IofCompleteRequest IoCompleteRequest

// The process of the thread that sent the request, and whether it is a 32-bit process (the current
// process when Irp is null).
ULONG IoGetRequestorProcessId(PIRP Irp);
BOOLEAN IoIs32bitProcess(PIRP Irp);

// Cancellation: the cancel routine runs with the cancel spin lock held and must release it.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
BOOLEAN IoCancelIrp(PIRP Irp);
void IoAcquireCancelSpinLock(PKIRQL Irql);
void IoReleaseCancelSpinLock(KIRQL Irql);
