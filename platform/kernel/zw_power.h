#pragma once
// Power information: ZwPowerInformation(SystemBatteryState) returns the machine's scripted battery state.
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

