#pragma once
// The clock-resolution requests of a machine (ExSetTimerResolution).
#include <mutex>
#include <vector>

#include "base/types.h"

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
