#pragma once
// The single-byte version query and the processor description, from the machine's profile
// (system_info.h). GetNativeSystemInfo is also an export of the machine's "Kernel32.dll" only where the
// profile has it, so a program that looks it up at run time finds it missing on a system without it.
#include "user/core/win_types.h"

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
static_assert(sizeof(SYSTEM_INFO) == 48);

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr BYTE VER_NT_SERVER = 3;

// dwOSVersionInfoSize 148 or 156; the extended size fails (ERROR_INSUFFICIENT_BUFFER) where the profile
// refuses the extended query.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// The system's processor: the profile's architecture.
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// What the calling process sees: a 32-bit process on a 64-bit system sees an Intel processor.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// The system's default language: the profile's language ID.
WORD GetSystemDefaultLangID();
// The user's user-interface language and the language of the user's locale, as the machine's profile names
// them.
WORD GetUserDefaultUILanguage();
WORD GetUserDefaultLangID();
