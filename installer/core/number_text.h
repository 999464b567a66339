#pragma once
// Numbers written in registry values and INI lines.
#include "user/core/win_types.h"

namespace dvprep {

// Hexadecimal in 32 bits. When the text holds "0x" or "0X" anywhere its first two characters are skipped;
// every other character is a digit of its place, a character that is no hexadecimal digit counting 0.
DWORD ConvertHexStrToDecNum(const char* text);
// Hexadecimal as above when the text holds "0X" in either case, else decimal by place from the right end,
// characters other than digits adding nothing.
DWORD ConvertStrToNum(const char* text);
// Whether a list entry's data carries its own flags word: it holds "0x" or "0X" anywhere.
bool IsFlagsText(const char* text);

}  // namespace dvprep
