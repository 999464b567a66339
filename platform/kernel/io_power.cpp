#include "kernel/io_power.h"

#include "kernel/io_irp.h"
#include "kernel/io_manager.h"
#include "sim/context.h"

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IoCallDriver(DeviceObject, Irp); }

void PoStartNextPowerIrp(PIRP Irp)
{
    sim::RequireContext("PoStartNextPowerIrp").Service<sim::IoManager>().RequireLiveIrp(Irp, "PoStartNextPowerIrp");
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State)
{
    sim::IoManager& io = sim::RequireContext("PoSetPowerState").Service<sim::IoManager>();
    POWER_STATE previous {};
    if (Type != DevicePowerState) {
        return previous;
    }
    const ULONG node = io.NodeOfDevice(DeviceObject);
    io.UpdateNode(node, [&](sim::DeviceNode& n) {
        previous.DeviceState = n.powerState;
        n.powerState = State.DeviceState;
    });
    return previous;
}
