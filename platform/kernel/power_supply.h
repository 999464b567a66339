#pragma once
#include <mutex>

#include "kernel/zw_power.h"

namespace sim {

class Context;

// The battery the machine reports. Default: on AC power, battery present and full, not charging.
class PowerSupply {
public:
    explicit PowerSupply(Context&) {}
    void SetBatteryState(const SYSTEM_BATTERY_STATE& state);
    SYSTEM_BATTERY_STATE BatteryState() const;

private:
    mutable std::mutex m_mutex;
    SYSTEM_BATTERY_STATE m_state { .AcOnLine = TRUE, .BatteryPresent = TRUE, .Charging = FALSE,
                                   .Discharging = FALSE, .Spare1 = {}, .MaxCapacity = 48'000,
                                   .RemainingCapacity = 48'000, .Rate = 0, .EstimatedTime = 0xFFFFFFFF,
                                   .DefaultAlert1 = 2'400, .DefaultAlert2 = 1'200 };
};

}  // namespace sim
