#pragma once
// The kernel's registry calls over the machine's store. All run at PASSIVE_LEVEL only (the verifier stops
// a call made above it) and take key handles of the kernel table; ZwClose (kernel/ob_object.h) closes them.
// Names in OBJECT_ATTRIBUTES are NT paths ("\REGISTRY\MACHINE\..."), or paths relative to RootDirectory.
// Key names are case-insensitive whether or not OBJ_CASE_INSENSITIVE is given.
#include "base/unicode_string.h"
#include "kernel/ke_types.h"
#include "registry/registry_types.h"

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
// Only the last component of the name may be new (STATUS_OBJECT_NAME_NOT_FOUND otherwise); Disposition,
// when given, receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Key classes are not kept.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);
// The key goes at once (it must have no subkeys); its handle stays open, answering STATUS_KEY_DELETED.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                    ULONG Length, PULONG ResultLength);
NTSTATUS ZwFlushKey(HANDLE KeyHandle);
