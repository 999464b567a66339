#pragma once
// UTF-16 strings of WCHAR (char16_t): length, copy, ordinal and case-insensitive comparison, and UTF-8
// conversion for tests and logs. Case-insensitive means both sides folded to upper case one code unit at a
// time, as the system's upcase table does: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
#include <span>
#include <string>
#include <string_view>

#include "base/types.h"

namespace sim {

// Length in code units up to the terminator; a null pointer has length 0.
size_t WideLength(const WCHAR* text);
// As above, but never reads past maxLength code units.
size_t WideLength(const WCHAR* text, size_t maxLength);

// Copies with a terminator into dest. Returns false (and copies what fits, terminated) when the source with
// its terminator does not fit; an empty dest gets nothing and returns false.
bool WideCopy(std::span<WCHAR> dest, std::u16string_view source);

WCHAR UpcaseChar(WCHAR c);
WCHAR DowncaseChar(WCHAR c);

// < 0, 0 or > 0 by code unit; a shorter string that is a prefix of the other sorts first.
int WideCompare(std::u16string_view a, std::u16string_view b);
int WideCompareNoCase(std::u16string_view a, std::u16string_view b);
inline bool WideEqualNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && WideCompareNoCase(a, b) == 0;
}
std::u16string WideUpcase(std::u16string_view text);

// Unpaired surrogates and malformed UTF-8 become U+FFFD; nothing is dropped silently.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

} // namespace sim
