#pragma once
// Timers on the virtual clock. Setting a timer clears its signal state and replaces an earlier due time;
// at expiry it is signalled (a waitable object) and queues its DPC; a periodic timer re-arms one period
// after its due time, so N periods give N expiries. KeCancelTimer does not wait for a DPC that is running.
#include "kernel/ke_types.h"

void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);                 // TRUE if it was set
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);  // period in ms
BOOLEAN KeCancelTimer(PKTIMER Timer);                                                // TRUE if it was set
BOOLEAN KeReadStateTimer(PKTIMER Timer);
