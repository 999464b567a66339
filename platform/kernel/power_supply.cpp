#include "kernel/power_supply.h"

namespace sim {
void PowerSupply::SetBatteryState(const SYSTEM_BATTERY_STATE& state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

SYSTEM_BATTERY_STATE PowerSupply::BatteryState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}
}  // namespace sim
