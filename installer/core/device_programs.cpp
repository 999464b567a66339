// The device key's program lists: programs ended before or after a phase, programs started after it.
#include <cstdio>
#include <string>
#include <vector>

#include "debug_log.h"
#include "device.h"
#include "number_text.h"
#include "reg.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/process/win_processes.h"

namespace dvprep {

namespace {

constexpr const char* kKillLists[] = { "InstallControl\\KillAppsList", "KillAppsList", "Application\\Kill" };
constexpr char kLaunchList[] = "Application\\Launch";
constexpr DWORD kUnflaggedKill = kModeInstallPost | kModeRemovePre;
constexpr DWORD kWaitSliceMs = 1000;
constexpr int kWaitSlices = 60;

}  // namespace

void CDevice::StopRequestedApps()
{
    for (const char* subkey : kKillLists) {
        StopRequestedApps(subkey);
    }
}

void CDevice::StopRequestedApps(const char* subkey)
{
    const std::string path = std::string(m_szDeviceKey) + "\\" + subkey;
    CReg reg(HKEY_LOCAL_MACHINE);
    RegValueList values;
    reg.EnumValues(path.c_str(), values);
    for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
        const RegValueInfo* value = values.GetNext(p);
        const char* name = value->name.TextOrEmpty();
        const char* data = value->data.TextOrEmpty();
        const bool flagged = IsFlagsText(data);
        const DWORD flags = flagged ? ConvertHexStrToDecNum(data) : kUnflaggedKill;
        DvLog("dwFlags=%X, ksValueName=%s, ksValueData=%s\n", unsigned(flags), name, data);
        if (flags & m_dwDvPrepMode) {
            StopTheApp(flagged ? name : data, flags);
        }
    }
}

void CDevice::StartRequestedApps()
{
    StartRequestedApps(kLaunchList);
}

void CDevice::StartRequestedApps(const char* subkey)
{
    const std::string path = std::string(m_szDeviceKey) + "\\" + subkey;
    CReg reg(HKEY_LOCAL_MACHINE);
    RegValueList values;
    reg.EnumValues(path.c_str(), values);
    for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
        const RegValueInfo* value = values.GetNext(p);
        const char* name = value->name.TextOrEmpty();
        const char* data = value->data.TextOrEmpty();
        if (!IsFlagsText(data)) {
            // No flags of its own: it names no phase, so it starts nothing.
            DvLog("ksValueName=%s, ksValueData=%s : no flags, skipped\n", name, data);
            continue;
        }
        const DWORD flags = ConvertHexStrToDecNum(data);
        DvLog("dwFlags=%X, ksValueName=%s, ksValueData=%s\n", unsigned(flags), name, data);
        if (flags & m_dwDvPrepMode) {
            StartTheApp(name, flags);
        }
    }
}

bool CDevice::StopTheApp(const char* name, DWORD flags)
{
    if (name == nullptr || *name == '\0') {
        return false;
    }
    DvLog("CDevice::StopTheApp : pszAppName = %s\n", name);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        DvLog("Failed CreateToolhelp32Snapshot: GetLastError = %d\n", int(GetLastError()));
        return false;
    }
    PROCESSENTRY32 entry {};
    entry.dwSize = sizeof entry;
    if (!Process32First(snapshot, &entry)) {
        DvLog("Failed Process32First: GetLastError = %d\n", int(GetLastError()));
        CloseHandle(snapshot);
        return false;
    }
    bool ended = false;
    do {
        DvLog("pe32.szExeFile = %s\n", entry.szExeFile);
        if (!EqualNoCase(entry.szExeFile, name)) {
            continue;
        }
        const DWORD target = (flags & kEndParentProcess) ? entry.th32ParentProcessID : entry.th32ProcessID;
        if (flags & kEndThroughTaskKill) {
            char command[64];
            std::snprintf(command, sizeof command, "TASKKILL /F /PID %d", int(target));
            if (!StartTheApp(command, flags | kWaitForProgram)) {
                DvLog("Failed StartTheApp\n");
            }
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, target);
        if (process == nullptr) {
            DvLog("Failed OpenProcess GetLastError = %d\n", int(GetLastError()));
            continue;
        }
        ended = TerminateProcess(process, 0) != FALSE;
        if (!ended) {
            DvLog("Failed TerminateProcess GetLastError = %d\n", int(GetLastError()));
        }
        CloseHandle(process);
        CloseHandle(snapshot);
        return ended;
    } while (Process32Next(snapshot, &entry));
    CloseHandle(snapshot);
    return ended;
}

bool CDevice::StartTheApp(const char* commandLine, DWORD flags)
{
    DvLog("pszCmdline = %s, dwFlags = %X\n", commandLine, unsigned(flags));
    std::vector<char> line(commandLine, commandLine + std::char_traits<char>::length(commandLine) + 1);
    STARTUPINFOA startup {};
    PROCESS_INFORMATION info {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        DvLog("CDevice::StartTheApp (FAILED) : bRetVal = 0\n");
        return false;
    }
    if (flags & kWaitForProgram) {
        DvLog("Do wait..\n");
        int slice = 0;
        for (; slice < kWaitSlices; ++slice) {
            if (WaitForSingleObject(info.hProcess, kWaitSliceMs) == WAIT_OBJECT_0) {
                DvLog("Child process signalled success\n");
                break;
            }
        }
        if (slice == kWaitSlices) {
            DvLog("Time Out - %d\n", int(kWaitSlices * kWaitSliceMs));
        }
    }
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

}  // namespace dvprep
