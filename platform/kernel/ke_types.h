#pragma once
// Kernel types as drivers see them on Windows x64: IRQLs, the dispatcher objects a driver embeds in its
// own memory (events, mutexes, timers, DPCs, spin locks), and the opaque objects it holds pointers to.
// Dispatcher objects are plain structs with no hidden allocation: their waiters live in the scheduler.
#include "base/ntstatus.h"
#include "base/types.h"

using CCHAR = char;
using LOGICAL = ULONG;
using KPROCESSOR_MODE = CCHAR;
using PKAFFINITY = KAFFINITY*;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL LOW_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

constexpr KPRIORITY LOW_PRIORITY = 0;
constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
constexpr KPRIORITY HIGH_PRIORITY = 31;

constexpr ULONG THREAD_WAIT_OBJECTS = 3;
constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };
enum WAIT_TYPE { WaitAll, WaitAny };
enum KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended, UserRequest };
enum KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance, MediumHighImportance };

struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// Type values of the dispatcher header, as Windows numbers them.
enum : UCHAR {
    kDispatcherEventNotification = 0,
    kDispatcherEventSynchronization = 1,
    kDispatcherMutant = 2,
    kDispatcherThread = 6,
    kDispatcherTimerNotification = 8,
    kDispatcherTimerSynchronization = 9,
};

struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size;       // in ULONGs, as set by the initialising call
    UCHAR Inserted;   // timers: armed
    LONG SignalState;
    ULONG SignalCount;  // times signalled since initialisation (a probe for tests)
    ULONG Reserved;
    PVOID OwnerThread;  // mutexes: the owning KTHREAD
};
static_assert(sizeof(DISPATCHER_HEADER) == 24);

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

struct KMUTEX {
    DISPATCHER_HEADER Header;  // SignalState 1 when free; 1 - SignalState is the owner's recursion depth
    LIST_ENTRY MutantListEntry;
};
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                    PVOID SystemArgument2);

struct KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;       // target processor, when TargetSet
    UCHAR TargetSet;
    UCHAR Reserved[3];
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;       // non-null while queued
};

struct KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;  // interrupt time of the next expiry, while armed
    PKDPC Dpc;
    LONG Period;             // milliseconds; 0 for a one-shot timer
    ULONG Processor;         // the processor its DPC is queued on
};
using PKTIMER = KTIMER*;

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

// The thread object. The platform owns its storage; drivers hold PKTHREAD / PETHREAD and may wait on it
// (signalled when the thread ends).
struct KTHREAD {
    DISPATCHER_HEADER Header;
};
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;

struct KWAIT_BLOCK {
    ULONG_PTR Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;

struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

// Defined by platform/base with the string routines; the kernel only passes pointers on.
struct UNICODE_STRING;
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_PERMANENT = 0x00000010;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_OPENIF = 0x00000080;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48);

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID securityDescriptor)
{
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = securityDescriptor;
    attributes->SecurityQualityOfService = nullptr;
}

// Completed by the I/O manager.
struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;
constexpr ACCESS_MASK EVENT_ALL_ACCESS = 0x001F0003;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
