/*
 * Sorts the Windows release into a few kinds by platform, then by major or minor version, so that
 * callers can ask a plain question such as IsVistaOrLater.
 */
#include "app/os_version.h"

#include "user/core/win_process.h"

namespace orv {
namespace {

constexpr DWORD kPlatformWindows9x = 1;      // VER_PLATFORM_WIN32_WINDOWS

}  // namespace

int GetOsKind()
{
    OSVERSIONINFOW version {};
    // GetVersionExW fails unless the size is set beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) {
        return 0;
    }
    if (version.dwPlatformId == kPlatformWindows9x) {
        // Windows 95 has minor version 0; 98 has 10 and Me has 90.
        return version.dwMinorVersion == 0 ? 1 : 2;
    }
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (version.dwMajorVersion > 5) {
            return 4;
        }
        if (version.dwMajorVersion == 5) {
            return 3;
        }
        if (version.dwMajorVersion == 4) {
            return 5;
        }
    }
    return 0;
}

bool IsVistaOrLater() { return GetOsKind() == 4; }

}  // namespace orv
