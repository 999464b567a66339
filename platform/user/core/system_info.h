#pragma once
// What a machine tells programs about its system: the Windows release GetVersionExW reports.
#include <string>

#include "base/types.h"

namespace sim {

class Context;

enum class WindowsRelease { Xp, Vista, Seven };

struct WindowsVersion {
    WindowsRelease release;
    const char* name;           // for reports and command lines: "xp", "vista", "7"
    DWORD major;
    DWORD minor;
    DWORD build;
    const char16_t* servicePack;
    WORD servicePackMajor;
};

constexpr WindowsVersion kWindowsVersions[] = {
    { .release = WindowsRelease::Xp, .name = "xp", .major = 5, .minor = 1, .build = 2600,
      .servicePack = u"Service Pack 3", .servicePackMajor = 3 },
    { .release = WindowsRelease::Vista, .name = "vista", .major = 6, .minor = 0, .build = 6002,
      .servicePack = u"Service Pack 2", .servicePackMajor = 2 },
    { .release = WindowsRelease::Seven, .name = "7", .major = 6, .minor = 1, .build = 7601,
      .servicePack = u"Service Pack 1", .servicePackMajor = 1 },
};

constexpr const WindowsVersion& VersionOf(WindowsRelease release)
{
    for (const WindowsVersion& v : kWindowsVersions) {
        if (v.release == release) {
            return v;
        }
    }
    return kWindowsVersions[0];
}

class SystemInfo {
public:
    explicit SystemInfo(Context&) {}
    void SetRelease(WindowsRelease release) { m_release = release; }
    const WindowsVersion& Version() const { return VersionOf(m_release); }

private:
    WindowsRelease m_release = WindowsRelease::Seven;
};

}  // namespace sim
