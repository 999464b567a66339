#include "kernel/ke_time.h"

#include <algorithm>

#include "kernel/dispatcher.h"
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

namespace sim {

ULONG TimerResolution::Apply(ULONG desired, bool set)
{
    std::lock_guard lock(m_mutex);
    m_current = set ? std::clamp(desired, kMinimum, kMaximum) : kMaximum;
    m_requests.push_back({ desired, set, m_current });
    return m_current;
}

std::vector<TimerResolution::Request> TimerResolution::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

ULONG TimerResolution::Current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

}  // namespace sim
