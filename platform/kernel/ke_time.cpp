#include "kernel/ke_time.h"

#include <algorithm>

#include "kernel/dispatcher.h"
#include "kernel/timer_resolution.h"
#include "sim/context.h"

namespace {
constexpr LONGLONG kPerformanceFrequency = 10'000'000;
constexpr ULONG kTimeIncrement = sim::TimerResolution::kMaximum;

sim::Ticks Now(const char* service) { return sim::RequireContext(service).Scheduler().Now(); }
}  // namespace

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency) {
        PerformanceFrequency->QuadPart = kPerformanceFrequency;
    }
    LARGE_INTEGER counter;
    counter.QuadPart = Now("KeQueryPerformanceCounter");
    return counter;
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = sim::kSystemTimeAtBoot + Now("KeQuerySystemTime");
}

ULONGLONG KeQueryInterruptTime() { return ULONGLONG(Now("KeQueryInterruptTime")); }

void KeQueryTickCount(PLARGE_INTEGER TickCount) { TickCount->QuadPart = Now("KeQueryTickCount") / kTimeIncrement; }

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution)
{
    return sim::RequireContext("ExSetTimerResolution").Service<sim::TimerResolution>().Apply(DesiredTime, SetResolution);
}

