#include "interim/control_handlers.h"

#include "kernel/io_irp.h"

namespace qhda {
namespace {
NTSTATUS Refuse(PIRP irp)
{
    irp->IoStatus.Information = 0;
    return STATUS_INVALID_PARAMETER;
}
}  // namespace

NTSTATUS DispatchVerbIoctl(AudioAdapter*, PIRP irp) { return Refuse(irp); }
NTSTATUS DispatchPelorinIoctl(AudioAdapter*, PIRP irp) { return Refuse(irp); }
NTSTATUS DispatchOrvenzaIoctl(AudioAdapter*, PIRP irp) { return Refuse(irp); }
NTSTATUS DispatchMicMuteIoctl(AudioAdapter*, PIRP irp) { return Refuse(irp); }

}  // namespace qhda
