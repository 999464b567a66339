#pragma once
// Power requests: a power IRP goes down the stack with PoCallDriver, and each driver lets the next one start
// with PoStartNextPowerIrp. The machine sends IRP_MN_SET_POWER for system and device states.
#include "kernel/io_types.h"

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
void PoStartNextPowerIrp(PIRP Irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);
