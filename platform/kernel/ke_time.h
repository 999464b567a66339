#pragma once
// The machine's clocks. Interrupt time and the performance counter (10 MHz) count 100-ns ticks since boot;
// system time is the boot date plus interrupt time. The clock tick is 15.625 ms.
#include "kernel/ke_types.h"

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONGLONG KeQueryInterruptTime();
void KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
// Requests a clock resolution in 100-ns units (or withdraws the request); returns the resolution in force.
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);

