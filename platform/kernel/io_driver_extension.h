#pragma once
// Per-driver storage that lives as long as the driver object: IoAllocateDriverObjectExtension and
// IoGetDriverObjectExtension. The block is zero-filled, as on Windows, and goes with the driver object.
#include "kernel/io_types.h"

// STATUS_OBJECT_NAME_COLLISION when the driver already has an extension with this client id.
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress);

namespace sim {
class Context;
// The I/O manager calls this when it forgets a driver object.
void ReleaseDriverObjectExtensions(Context& context, PDRIVER_OBJECT driver);
}  // namespace sim
