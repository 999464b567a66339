#pragma once
// The panel's registry keys (the maker's, App Paths, Run, its language key): opened with the plain access
// first and, when that fails, once more with KEY_WOW64_64KEY added, so a 32-bit panel reaches the keys of a
// 64-bit system. Results are Win32 error codes.
#include "user/core/winreg.h"

namespace orv {

LSTATUS OpenPanelKey(HKEY root, LPCWSTR path, REGSAM access, HKEY* key);
LSTATUS CreatePanelKey(HKEY root, LPCWSTR path, REGSAM access, HKEY* key);

// A string value read into `buffer` (capacity characters). A value that fills the buffer without its own
// terminator, or that answers ERROR_MORE_DATA, is unreadable: the result is false and the buffer empty.
bool ReadBoundedString(HKEY key, LPCWSTR name, WCHAR* buffer, size_t capacity);

}  // namespace orv
