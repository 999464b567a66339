#pragma once
// What the user-mode registry calls need on top of the store: the ERROR_MORE_DATA protocol of
// RegQueryValueEx and RegEnum*, the 32-bit view choice, and the ANSI forms of string data.
#include <span>
#include <string_view>
#include <vector>

#include "base/status_mapping.h"
#include "base/win32_error.h"
#include "registry/registry_path.h"
#include "registry/registry_types.h"

namespace sim {

// RegQueryValueEx's data protocol:
//   out and cbData null: ERROR_SUCCESS (the caller only asked for the type);
//   out set, cbData null: ERROR_INVALID_PARAMETER;
//   out null: *cbData = size, ERROR_SUCCESS;
//   *cbData below size: *cbData = size, ERROR_MORE_DATA, out untouched;
//   otherwise the bytes are copied exactly as stored and *cbData = size.
DWORD CopyValueDataForUser(std::span<const BYTE> data, BYTE* out, DWORD* cbData);

// RegEnumKeyEx/RegEnumValue's name protocol: *cchName is the buffer in characters and must hold the
// terminator too, else ERROR_MORE_DATA with *cchName unchanged; on success *cchName = length without it.
DWORD CopyNameForUser(std::u16string_view name, WCHAR* out, DWORD* cchName);

// The view choice (Uses32BitView) is in registry_path.h. Asking for both KEY_WOW64_32KEY and
// KEY_WOW64_64KEY is refused by the Reg calls with ERROR_INVALID_PARAMETER.
constexpr bool ValidViewFlags(ACCESS_MASK samDesired) { return (samDesired & KEY_WOW64_RES) != KEY_WOW64_RES; }

// The A calls see string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in the system code page, taken here as
// Latin-1 (a character above U+00FF becomes '?'); every other type passes unchanged.
std::vector<BYTE> ValueDataForAnsiCaller(ULONG type, std::span<const BYTE> stored);
std::vector<BYTE> ValueDataFromAnsiCaller(ULONG type, std::span<const BYTE> ansi);

inline DWORD RegistryError(NTSTATUS status) { return NtStatusToDosError(status); }

} // namespace sim
