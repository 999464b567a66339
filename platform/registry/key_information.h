#pragma once
// The information classes of ZwQueryValueKey/ZwEnumerateValueKey and ZwQueryKey/ZwEnumerateKey as pure
// functions of a value or key summary. The size-query protocol is the kernel's:
//   - length below the record's fixed header: STATUS_BUFFER_TOO_SMALL, nothing written;
//   - header fits but not the names and data: STATUS_BUFFER_OVERFLOW, the header filled (so the caller
//     learns the data length) and as much of the variable part as fits;
//   - everything fits: STATUS_SUCCESS.
// *resultLength is the full size needed in every one of these cases. An unknown class is
// STATUS_INVALID_PARAMETER; a null resultLength is STATUS_ACCESS_VIOLATION (the kernel's probe fails).
#include "base/ntstatus.h"
#include "registry/registry_types.h"
#include "registry/registry_value.h"

namespace sim {

NTSTATUS MarshalValueInformation(KEY_VALUE_INFORMATION_CLASS infoClass, const RegistryValue& value, PVOID buffer,
                                 ULONG length, PULONG resultLength);

NTSTATUS MarshalKeyInformation(KEY_INFORMATION_CLASS infoClass, const RegistryKeyInfo& key, PVOID buffer,
                               ULONG length, PULONG resultLength);

// Offset of the data in a KEY_VALUE_FULL_INFORMATION: after the name, ULONG-aligned.
constexpr ULONG FullInformationDataOffset(ULONG nameBytes)
{
    return (ULONG(offsetof(KEY_VALUE_FULL_INFORMATION, Name)) + nameBytes + 3u) & ~3u;
}

} // namespace sim
