#pragma once
// printf-style formatting into WCHAR buffers, with the conversions the system's own strings use:
//   %s %ls (WCHAR*), %S %hs (char*, UTF-8), %c (WCHAR), %hc (char), %d %i %u %x %X, %p, %%.
// Flags '-' and '0', a width (digits or '*') and a precision ('.' digits or '*') are honoured.
// Length modifiers follow Windows: 'l' is 32 bits (LONG, ULONG), 'll' and 'I64' are 64 bits, 'h' 16 bits.
// A null string argument prints "(null)". An unknown conversion is copied to the output as it stands.
#include <cstdarg>
#include <span>
#include <string>

#include "base/ntstatus.h"
#include "base/types.h"

namespace sim {

struct FormatResult {
    size_t length;      // code units written, without the terminator
    bool truncated;     // the full text did not fit; dest holds its first length units, terminated
};

// Bounded: never writes past dest, always terminates when dest is non-empty.
FormatResult FormatWide(std::span<WCHAR> dest, const WCHAR* format, ...);
FormatResult FormatWideV(std::span<WCHAR> dest, const WCHAR* format, va_list args);

std::u16string FormatWideString(const WCHAR* format, ...);
std::u16string FormatWideStringV(const WCHAR* format, va_list args);

// Longest destination the counted-string helpers accept, in characters.
constexpr size_t kStringSafeMaxChars = 2'147'483'647;

} // namespace sim

// Kernel form: STATUS_BUFFER_OVERFLOW when the text was truncated (dest still terminated),
// STATUS_INVALID_PARAMETER for a zero or oversized count or a null destination or format.
NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, ...);
