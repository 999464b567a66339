#pragma once
// System threads: real host threads of the machine at PASSIVE_LEVEL. The thread object is waitable and
// signalled when the thread ends; the creator gets a kernel handle, which it closes with ZwClose.
#include <string>

#include "kernel/ke_types.h"

using PKSTART_ROUTINE = void (*)(PVOID StartContext);

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);  // does not return
PETHREAD PsGetCurrentThread();
PKTHREAD KeGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);  // returns the old priority
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
HANDLE PsGetCurrentThreadId();

namespace sim {
class Thread;
// The simulated thread behind a thread object, or null.
Thread* ThreadFromObject(PKTHREAD thread);
}  // namespace sim
