#pragma once
// What a machine tells programs about its system: the profile of the Windows it runs (version, build,
// product type, suite, processor architecture) and what the version calls do on it (GetVersionEx with the
// extended record, GetNativeSystemInfo), and the time zone of its local time.
#include <iterator>
#include <optional>
#include <string>

#include "base/types.h"

namespace sim {

class Context;

enum class WindowsRelease { Xp, XpX64, Server2003X64, Vista, Seven, Ten };

constexpr WORD kArchitectureIntel = 0;          // PROCESSOR_ARCHITECTURE_INTEL
constexpr WORD kArchitectureAmd64 = 9;          // PROCESSOR_ARCHITECTURE_AMD64
constexpr BYTE kProductWorkstation = 1;         // VER_NT_WORKSTATION
constexpr BYTE kProductServer = 3;              // VER_NT_SERVER
constexpr WORD kSuiteSingleUser = 0x0100;       // VER_SUITE_SINGLEUSERTS

struct WindowsVersion {
    WindowsRelease release;
    const char* name;           // for reports and command lines: "xp", "xp-x64", "2003-x64", "vista", "7", "10"
    DWORD major;
    DWORD minor;
    DWORD build;
    const char16_t* servicePack;
    WORD servicePackMajor;
    BYTE productType = kProductWorkstation;
    WORD suiteMask = kSuiteSingleUser;
    WORD architecture = kArchitectureAmd64;
    bool extendedQuery = true;                  // GetVersionEx takes the extended record
    bool nativeSystemInfo = true;               // Kernel32.dll exports GetNativeSystemInfo
};

constexpr WindowsVersion kWindowsVersions[] = {
    { .release = WindowsRelease::Xp, .name = "xp", .major = 5, .minor = 1, .build = 2600,
      .servicePack = u"Service Pack 3", .servicePackMajor = 3, .architecture = kArchitectureIntel },
    { .release = WindowsRelease::XpX64, .name = "xp-x64", .major = 5, .minor = 2, .build = 3790,
      .servicePack = u"Service Pack 2", .servicePackMajor = 2 },
    // An early 2003 release whose GetVersionEx refuses the extended record.
    { .release = WindowsRelease::Server2003X64, .name = "2003-x64", .major = 5, .minor = 2, .build = 3790,
      .servicePack = u"Service Pack 1", .servicePackMajor = 1, .productType = kProductServer, .suiteMask = 0x0110,
      .extendedQuery = false },
    { .release = WindowsRelease::Vista, .name = "vista", .major = 6, .minor = 0, .build = 6002,
      .servicePack = u"Service Pack 2", .servicePackMajor = 2, .architecture = kArchitectureIntel },
    { .release = WindowsRelease::Seven, .name = "7", .major = 6, .minor = 1, .build = 7601,
      .servicePack = u"Service Pack 1", .servicePackMajor = 1 },
    { .release = WindowsRelease::Ten, .name = "10", .major = 10, .minor = 0, .build = 19045,
      .servicePack = u"", .servicePackMajor = 0 },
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

// "xp, xp-x64, 2003-x64, vista, 7 or 10", for usage messages.
inline std::string WindowsReleaseNames()
{
    std::string names;
    constexpr size_t count = std::size(kWindowsVersions);
    for (size_t i = 0; i < count; ++i) {
        names += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        names += kWindowsVersions[i].name;
    }
    return names;
}

class SystemInfo {
public:
    explicit SystemInfo(Context&) {}
    void SetRelease(WindowsRelease release) { m_version = VersionOf(release); }
    // A profile of a test's own (a release with another build, a refused query).
    void SetVersion(const WindowsVersion& version) { m_version = version; }
    const WindowsVersion& Version() const { return m_version; }
    // Local time is UTC plus this many minutes (0 unless a test names a zone).
    void SetUtcOffsetMinutes(LONG minutes) { m_utcOffsetMinutes = minutes; }
    LONG UtcOffsetMinutes() const { return m_utcOffsetMinutes; }
    // The system's default language (0x0409, English (United States), unless a test names another).
    void SetLanguage(WORD languageId) { m_language = languageId; }
    WORD Language() const { return m_language; }
    // The user's languages: the user interface's (GetUserDefaultUILanguage) and the user's locale
    // (GetUserDefaultLangID); both follow the system's language until a test names them.
    void SetUserUiLanguage(WORD languageId) { m_userUiLanguage = languageId; }
    WORD UserUiLanguage() const { return m_userUiLanguage.value_or(m_language); }
    void SetUserLanguage(WORD languageId) { m_userLanguage = languageId; }
    WORD UserLanguage() const { return m_userLanguage.value_or(m_language); }

private:
    WindowsVersion m_version = VersionOf(WindowsRelease::Seven);
    LONG m_utcOffsetMinutes = 0;
    WORD m_language = 0x0409;
    std::optional<WORD> m_userUiLanguage;
    std::optional<WORD> m_userLanguage;
};

}  // namespace sim
