#pragma once
// Values under an absolute registry path (the adapter is not used). PASSIVE_LEVEL.
#include "base/unicode_string.h"
#include "kernel/ke_types.h"

namespace qhda {

class AudioAdapter;

// Copies at most `length` bytes: STATUS_BUFFER_OVERFLOW when the data is longer.
NTSTATUS ReadRegistryPathValue(AudioAdapter* adapter, PUNICODE_STRING path, PUNICODE_STRING name, PVOID buffer,
                               ULONG length);
// Creates the last component of the path when missing.
NTSTATUS WriteRegistryPathValue(AudioAdapter* adapter, PUNICODE_STRING path, PUNICODE_STRING name, ULONG type,
                                const void* data, ULONG length);

}  // namespace qhda
