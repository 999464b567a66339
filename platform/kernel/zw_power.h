#pragma once
// Power information: ZwPowerInformation(SystemBatteryState) returns the machine's scripted battery state.
#include <mutex>

#include "kernel/ke_types.h"

enum POWER_INFORMATION_LEVEL {
    SystemPowerPolicyAc = 0,
    SystemPowerPolicyDc = 1,
    VerifySystemPolicyAc = 2,
    VerifySystemPolicyDc = 3,
    SystemPowerCapabilities = 4,
    SystemBatteryState = 5,
};

struct SYSTEM_BATTERY_STATE {
    BOOLEAN AcOnLine;
    BOOLEAN BatteryPresent;
    BOOLEAN Charging;
    BOOLEAN Discharging;
    BOOLEAN Spare1[4];
    ULONG MaxCapacity;        // mWh
    ULONG RemainingCapacity;  // mWh
    ULONG Rate;               // mW
    ULONG EstimatedTime;      // seconds
    ULONG DefaultAlert1;
    ULONG DefaultAlert2;
};
static_assert(sizeof(SYSTEM_BATTERY_STATE) == 32);

// Fault point "power.info" makes the call fail.
NTSTATUS ZwPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer, ULONG InputBufferLength,
                            PVOID OutputBuffer, ULONG OutputBufferLength);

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
