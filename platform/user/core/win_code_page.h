#pragma once
// Conversion from UTF-16 to the ANSI code page. The machine's ANSI code page is Western European: characters
// up to 0xFF keep their value, every other one becomes the default character ('?').
#include "user/core/win_types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;

// As on Windows: a count of -1 converts through the terminator (and counts it); a size of 0 asks for the
// bytes needed; an output too small is 0 with ERROR_INSUFFICIENT_BUFFER. Other code pages than the ANSI one
// are ERROR_INVALID_PARAMETER.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault);
