#pragma once
// Stand-in: the private request handlers are not built yet; each refuses with STATUS_INVALID_PARAMETER and
// information 0. The client release routines are real (client_events.cpp).
#include "kernel/io_types.h"

namespace qhda {

class AudioAdapter;

NTSTATUS DispatchVerbIoctl(AudioAdapter* adapter, PIRP irp);
NTSTATUS DispatchPelorinIoctl(AudioAdapter* adapter, PIRP irp);
NTSTATUS DispatchOrvenzaIoctl(AudioAdapter* adapter, PIRP irp);
NTSTATUS DispatchMicMuteIoctl(AudioAdapter* adapter, PIRP irp);

}  // namespace qhda
