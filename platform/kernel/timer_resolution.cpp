#include "kernel/timer_resolution.h"

#include <algorithm>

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
