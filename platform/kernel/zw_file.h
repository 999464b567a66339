#pragma once
// Kernel opens of a device by name (a device or an interface's symbolic link): the create reaches the
// device's driver, and the file goes (cleanup and close) when the handle and every reference are gone.
#include "kernel/io_types.h"

constexpr ULONG FILE_OPEN = 0x00000001;

// Only opens of existing devices are served (CreateDisposition FILE_OPEN); the name comes from
// ObjectAttributes, which must ask for a kernel handle. Fault point "zw.createfile", subject the name.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);
