#include "kernel/zw_power.h"

#include <cstring>

#include "kernel/ke_irql.h"
#include "sim/context.h"

NTSTATUS ZwPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID, ULONG, PVOID OutputBuffer,
                            ULONG OutputBufferLength)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwPowerInformation");
    sim::Context& ctx = sim::RequireContext("ZwPowerInformation");
    if (auto status = ctx.Faults().ShouldFail("power.info", "", STATUS_UNSUCCESSFUL)) {
        return *status;
    }
    if (InformationLevel != SystemBatteryState) {
        return STATUS_NOT_IMPLEMENTED;
    }
    if (!OutputBuffer) {
        return STATUS_INVALID_PARAMETER;
    }
    if (OutputBufferLength < sizeof(SYSTEM_BATTERY_STATE)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    SYSTEM_BATTERY_STATE state = ctx.Service<sim::PowerSupply>().BatteryState();
    std::memcpy(OutputBuffer, &state, sizeof state);
    return STATUS_SUCCESS;
}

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
