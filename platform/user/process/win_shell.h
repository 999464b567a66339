#pragma once
// ShellExecuteEx of the machine's programs: recorded, run through the program launcher (so outside programs
// are recorder stand-ins), with the "runas" verb recorded as an elevation. A test can make the next
// launches fail (the user declining elevation, say) through sim::ShellLaunches.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/types.h"
#include "user/core/win_types.h"
#include "user/core/winreg.h"
#include "user/setupapi/setupapi.h"
#include "user/process/win_modules.h"

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    INT nShow;
    HMODULE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
static_assert(sizeof(SHELLEXECUTEINFOW) == 112 && offsetof(SHELLEXECUTEINFOW, hProcess) == 104);

struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    INT nShow;
    HMODULE hInstApp;
    void* lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
static_assert(sizeof(SHELLEXECUTEINFOA) == 112 && offsetof(SHELLEXECUTEINFOA, hProcess) == 104);

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

// hProcess is set only with SEE_MASK_NOCLOSEPROCESS; hInstApp is 33 on success, as the shell answers.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);
// The texts in the system code page, then as ShellExecuteExW.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo);

namespace sim {

class Context;

struct ShellLaunch {
    std::u16string verb;
    std::u16string file;
    std::u16string parameters;
    int show = 0;                       // nShow
    bool noUi = false;
    DWORD error = 0;                    // what the launch answered
};

class ShellLaunches {
public:
    explicit ShellLaunches(Context&) {}
    void FailNext(DWORD error, ULONG count = 1);     // the next `count` launches fail with `error`
    std::vector<ShellLaunch> All() const;
    DWORD Record(ShellLaunch launch);                // the scripted failure, or 0

private:
    mutable std::mutex m_lock;
    DWORD m_failure = 0;
    ULONG m_failures = 0;
    std::vector<ShellLaunch> m_launches;
};

} // namespace sim
