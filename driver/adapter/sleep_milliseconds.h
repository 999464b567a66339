#pragma once
// A relative, non-alertable kernel-mode wait of the calling thread (PASSIVE_LEVEL).
#include "kernel/wdm.h"

namespace qhda {

inline void SleepMilliseconds(LONGLONG ms)
{
    LARGE_INTEGER interval;
    interval.QuadPart = -ms * 10'000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

}  // namespace qhda
