#pragma once
// Counted strings as the kernel passes them: Length and MaximumLength are in bytes, the buffer need not be
// terminated, and the routines here never allocate (the allocating ones belong to the kernel's pool).
#include <string_view>

#include "base/ntstatus.h"
#include "base/types.h"

struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;
static_assert(sizeof(UNICODE_STRING) == 16 && offsetof(UNICODE_STRING, Buffer) == 8);

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PSTR Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;
using STRING = ANSI_STRING;
static_assert(sizeof(ANSI_STRING) == 16 && offsetof(ANSI_STRING, Buffer) == 8);

// A counted string over a literal: Length excludes the terminator, MaximumLength includes it.
#define RTL_CONSTANT_STRING(s) \
    UNICODE_STRING { USHORT(sizeof(s) - sizeof((s)[0])), USHORT(sizeof(s)), const_cast<PWSTR>(s) }

namespace sim {

// The longest counted string in characters (32767), so that Length + terminator fits a USHORT of bytes.
constexpr USHORT kMaxUnicodeStringChars = 32767;

inline std::u16string_view View(const UNICODE_STRING& s)
{
    return s.Buffer != nullptr ? std::u16string_view(s.Buffer, s.Length / sizeof(WCHAR)) : std::u16string_view();
}
inline std::string_view View(const ANSI_STRING& s)
{
    return s.Buffer != nullptr ? std::string_view(s.Buffer, s.Length) : std::string_view();
}

} // namespace sim

// Points dest at source without copying; a source longer than the counted maximum is cut to it.
VOID RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source);
VOID RtlInitAnsiString(PANSI_STRING dest, PCSTR source);
VOID RtlInitEmptyUnicodeString(PUNICODE_STRING dest, PWCHAR buffer, USHORT bufferSizeBytes);

// Copies as much of source as dest's MaximumLength holds, terminating when a character's room is left.
VOID RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source);
// Whole or nothing: STATUS_BUFFER_TOO_SMALL and dest unchanged when the result would not fit.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source);

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING text, BOOLEAN caseInsensitive);

// Base 0 means 10; otherwise 2, 8, 10 or 16 (upper-case digits). STATUS_BUFFER_OVERFLOW when the digits
// do not fit MaximumLength; the string is terminated when there is room.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING text);
// Skips leading blanks, takes a sign, and with base 0 a "0x", "0o" or "0b" prefix; stops at the first
// character that is not a digit of the base (no digits gives 0). Overflow wraps as the system's does.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING text, ULONG base, PULONG value);

WCHAR RtlUpcaseUnicodeChar(WCHAR c);
WCHAR RtlDowncaseUnicodeChar(WCHAR c);
