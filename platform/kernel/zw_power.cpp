#include "kernel/zw_power.h"

#include <cstring>

#include "kernel/ke_irql.h"
#include "kernel/power_supply.h"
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

