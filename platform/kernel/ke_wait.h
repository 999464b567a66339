#pragma once
// Waits on dispatcher objects, delays and stalls, all on the machine's virtual clock. Time-outs are in
// 100-ns units: negative relative, positive absolute system time, zero polls, null waits forever.
// STATUS_TIMEOUT is a success code: callers compare the status, not NT_SUCCESS.
#include "kernel/ke_types.h"

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
// Busy-waits the processor; allowed at any IRQL. Virtual time passes for the caller.
void KeStallExecutionProcessor(ULONG MicroSeconds);
