#pragma once
// Device interfaces and symbolic links in the machine's object namespace. "\DosDevices\X",
// "\DosDevices\Global\X", "\??\X" and "\GLOBAL??\X" name the same link (one session's view of the global
// names). An interface's symbolic link is "\??\<instance id, '\' as '#'>#{class}" plus "\<reference>" when it
// has a reference string; opening it reaches the device stack of its physical device object with the rest of
// the path ("\<reference>...") as the file name. The link exists while an interface of that class on that
// device is enabled.
#include "kernel/io_types.h"

// Registers (or finds) the interface; *SymbolicLinkName receives a pool copy of its link name, freed by the
// caller with RtlFreeUnicodeString. Fault point "io.interface.register", subject "{CLASS-GUID}" or
// "{CLASS-GUID}\Reference".
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
// STATUS_OBJECT_NAME_NOT_FOUND for a link no device registered; enabling twice is STATUS_OBJECT_NAME_EXISTS.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
// A multi-string in paged pool (tag "IoIf") of the enabled interfaces of the class (all with
// DEVICE_INTERFACE_INCLUDE_NONACTIVE), optionally of one device; the caller frees it with ExFreePool.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PWSTR* SymbolicLinkList);

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);
