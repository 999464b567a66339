#pragma once
// The Rtl string routines that allocate: their buffers come from paged pool with tag "Strg" and go back
// with RtlFreeUnicodeString / RtlFreeAnsiString.
#include "kernel/ke_types.h"
#include "base/unicode_string.h"

// With AllocateDestinationString, Destination gets a new terminated buffer; otherwise the text must fit
// Destination's MaximumLength (STATUS_BUFFER_OVERFLOW). Characters are taken as Latin-1.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlDuplicateUnicodeString(ULONG Flags, PCUNICODE_STRING StringIn, PUNICODE_STRING StringOut);
constexpr ULONG RTL_DUPLICATE_UNICODE_STRING_NULL_TERMINATE = 1;
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
void RtlFreeAnsiString(PANSI_STRING AnsiString);

namespace sim {
constexpr ULONG kStringPoolTag = 0x67727453;  // "Strg"
// A pool copy of `text` as a counted string (terminated); Buffer is null when the pool refused.
NTSTATUS AllocateUnicodeString(std::u16string_view text, PUNICODE_STRING out);
}  // namespace sim
