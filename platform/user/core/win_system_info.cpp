#include "user/core/win_system_info.h"

#include <cstring>

#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/system_info.h"
#include "user/core/win_process.h"

namespace {

void Describe(const char* service, WORD architecture, LPSYSTEM_INFO info)
{
    sim::Process& process = sim::RequireProcess(service);
    if (!info) {
        return;
    }
    const bool wide = architecture == PROCESSOR_ARCHITECTURE_AMD64;
    const ULONG processors = process.Machine().Scheduler().ProcessorCount();
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = architecture;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(ULONG_PTR(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(wide ? ULONG_PTR(0x7FFFFFEFFFF) : ULONG_PTR(0x7FFEFFFF));
    info->dwActiveProcessorMask = (DWORD_PTR(1) << processors) - 1;
    info->dwNumberOfProcessors = processors;
    info->dwProcessorType = wide ? 8664 : 586;
    info->dwAllocationGranularity = 0x10000;
    info->wProcessorLevel = 6;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation)
{
    sim::RequireProcess("GetVersionExA");
    if (!lpVersionInformation) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        return sim::FailWithError(ERROR_INSUFFICIENT_BUFFER);
    }
    OSVERSIONINFOEXW wide {};
    wide.dwOSVersionInfoSize = size == sizeof(OSVERSIONINFOA) ? sizeof(OSVERSIONINFOW) : sizeof(OSVERSIONINFOEXW);
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&wide))) {
        return FALSE;
    }
    lpVersionInformation->dwMajorVersion = wide.dwMajorVersion;
    lpVersionInformation->dwMinorVersion = wide.dwMinorVersion;
    lpVersionInformation->dwBuildNumber = wide.dwBuildNumber;
    lpVersionInformation->dwPlatformId = wide.dwPlatformId;
    for (size_t i = 0; i < std::size(wide.szCSDVersion); ++i) {
        lpVersionInformation->szCSDVersion[i] = CHAR(wide.szCSDVersion[i]);   // the texts are ASCII
    }
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(lpVersionInformation);
        ex->wServicePackMajor = wide.wServicePackMajor;
        ex->wServicePackMinor = wide.wServicePackMinor;
        ex->wSuiteMask = wide.wSuiteMask;
        ex->wProductType = wide.wProductType;
        ex->wReserved = 0;
    }
    return TRUE;
}

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo)
{
    sim::Process* process = sim::CurrentProcess();
    const WORD architecture =
        process ? process->Machine().Service<sim::SystemInfo>().Version().architecture : PROCESSOR_ARCHITECTURE_INTEL;
    Describe("GetNativeSystemInfo", architecture, lpSystemInfo);
}

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo)
{
    sim::Process* process = sim::CurrentProcess();
    WORD architecture = PROCESSOR_ARCHITECTURE_INTEL;
    if (process && !process->Is32Bit()) {
        architecture = process->Machine().Service<sim::SystemInfo>().Version().architecture;
    }
    Describe("GetSystemInfo", architecture, lpSystemInfo);
}

WORD GetSystemDefaultLangID()
{
    return sim::RequireProcess("GetSystemDefaultLangID").Machine().Service<sim::SystemInfo>().Language();
}

WORD GetUserDefaultUILanguage()
{
    return sim::RequireProcess("GetUserDefaultUILanguage").Machine().Service<sim::SystemInfo>().UserUiLanguage();
}

WORD GetUserDefaultLangID()
{
    return sim::RequireProcess("GetUserDefaultLangID").Machine().Service<sim::SystemInfo>().UserLanguage();
}
