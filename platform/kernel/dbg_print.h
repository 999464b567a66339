#pragma once
// Debug output, captured to the machine's debug log (sim::DebugLog) instead of a debugger. printf
// formatting of narrow arguments.
#include "kernel/ke_types.h"

ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) __attribute__((format(printf, 3, 4)));

#if defined(NDEBUG)
#define KdPrint(args) ((void)0)
#else
#define KdPrint(args) ((void)DbgPrint args)
#endif
