#pragma once
// MmGetSystemRoutineAddress over the machine's table of exported routines (sim::SystemRoutines). A test
// can hide a routine to exercise a driver's path for an older system.
#include "kernel/ke_types.h"

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);

