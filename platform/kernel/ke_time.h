#pragma once
// The machine's clocks. Interrupt time and the performance counter (10 MHz) count 100-ns ticks since boot;
// system time is the boot date plus interrupt time. The clock tick is 15.625 ms.
#include <mutex>
#include <vector>

#include "kernel/ke_types.h"

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONGLONG KeQueryInterruptTime();
void KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
// Requests a clock resolution in 100-ns units (or withdraws the request); returns the resolution in force.
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);

namespace sim {

class Context;

// The requests ExSetTimerResolution recorded. The resolution is not simulated further: timers fire at
// their exact due times whatever it is.
class TimerResolution {
public:
    static constexpr ULONG kMinimum = 5'000;     // 0.5 ms
    static constexpr ULONG kMaximum = 156'250;   // the clock tick
    struct Request {
        ULONG desired;
        bool set;
        ULONG granted;
    };
    explicit TimerResolution(Context&) {}
    ULONG Apply(ULONG desired, bool set);
    std::vector<Request> Requests() const;
    ULONG Current() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    ULONG m_current = kMaximum;
};

}  // namespace sim
