#pragma once
// Events and kernel mutexes. A notification event stays signalled until cleared and releases every
// waiter; a synchronization event releases exactly one waiter per signal and resets as that wait is
// satisfied, so two sets with no wait in between count as one. A kernel mutex is owned recursively.
#include "kernel/ke_types.h"

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);  // returns the previous state
void KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);                                    // returns the previous state
LONG KeReadStateEvent(PRKEVENT Event);

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

namespace sim {
// How many times KeSetEvent was called on the event since it was initialised.
ULONG EventSignalCount(PRKEVENT Event);
}
