/*
 * Opens or creates registry keys with one fallback attempt, and reads strings so that the caller's
 * buffer ends in a terminator whenever its capacity is not zero. A key obtained here is the
 * caller's to close.
 */
#include "app/maker_key.h"

#include <algorithm>

namespace orv {

LSTATUS OpenPanelKey(HKEY root, LPCWSTR path, REGSAM access, HKEY* key)
{
    LSTATUS status = RegOpenKeyExW(root, path, 0, access, key);
    if (status != ERROR_SUCCESS) {
        // The caller sees this second status; the first error is dropped.
        status = RegOpenKeyExW(root, path, 0, access | KEY_WOW64_64KEY, key);
    }
    return status;
}

LSTATUS CreatePanelKey(HKEY root, LPCWSTR path, REGSAM access, HKEY* key)
{
    LSTATUS status = RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, key, nullptr);
    if (status != ERROR_SUCCESS) {
        status = RegCreateKeyExW(root, path, 0, nullptr, 0, access | KEY_WOW64_64KEY, nullptr, key, nullptr);
    }
    return status;
}

bool ReadBoundedString(HKEY key, LPCWSTR name, WCHAR* buffer, size_t capacity)
{
    if (capacity == 0) {
        return false;
    }
    buffer[0] = 0;
    DWORD bytes = DWORD(capacity * sizeof(WCHAR));
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
        bytes == 0) {
        buffer[0] = 0;
        return false;
    }
    const size_t chars = bytes / sizeof(WCHAR);
    // With a capacity of 4, eight bytes make chars 4, which passes only if buffer[3] is already
    // zero. Two characters get their terminator at index 2.
    if (chars >= capacity && buffer[capacity - 1] != 0) {
        buffer[0] = 0;                           // no room was left for the terminator
        return false;
    }
    buffer[std::min(chars, capacity - 1)] = 0;
    return true;
}

}  // namespace orv
