// After an installation or upgrade: the uninstall entries and uninstaller programs of older packages
// whose INFs, left in the INF folder, define one of the device's IDs.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "device.h"
#include "file_utils.h"
#include "inf.h"
#include "k_string.h"
#include "reg.h"
#include "user/core/win_process.h"
#include "user/files/win_files.h"
#include "user/files/win_find.h"

namespace dvprep {

namespace {

constexpr DWORD kText = 260;

// The collected lines, freed when the reading of one INF ends.
struct RegLines : KList<AddRegInfo> {
    ~RegLines() { FreeAll(); }
};

std::string InfFolder()
{
    char windows[kText] {};
    GetWindowsDirectoryA(windows, kText);
    return std::string(windows) + "\\INF\\";
}

std::string Upper(const std::string& text)
{
    KString upper(text.c_str());
    upper.MakeUpper();
    return upper.TextOrEmpty();
}

// An older uninstaller goes with the DIFx library beside it and its folder when that is then empty; a
// command that names no program of its own (a system program, a bare name, a quoted text) touches no file.
void DeleteUninstallerFiles(const std::string& command)
{
    const size_t exe = command.find(".EXE");
    if (exe == std::string::npos) {
        return;
    }
    const std::string program = command.substr(0, exe + 4);
    if (!IsProgramPathOutsideWindows(program.c_str())) {
        DvLog("Not a package program, kept : %s\n", program.c_str());
        return;
    }
    DeleteFileA(program.c_str());
    DvLog("ksUninstallFile = %s\n", program.c_str());
    const size_t slash = program.rfind('\\');
    if (slash == std::string::npos) {
        return;
    }
    const std::string folder = program.substr(0, slash);
    DeleteFileA((folder + "\\DIFXAPI.DLL").c_str());
    RemoveDirectoryA(folder.c_str());
    DvLog("ksUninstallPath = %s\n", folder.c_str());
}

}  // namespace

void CDevice::CleanUpAfterPreviousInstall(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLogEntry("CDevice::CleanUpAfterPreviousInstall\n");
    CDevNode node(set, *element);
    DeleteOldUninstaller(node);
    DvLogExit("CDevice::CleanUpAfterPreviousInstall\n");
}

void CDevice::DeleteOldUninstaller(CDevNode& node)
{
    char infPath[kText] {};
    DWORD type = 0;
    DWORD size = kText - 1;
    if (node.ReadDriverKeyValue("InfPath", &type, reinterpret_cast<BYTE*>(infPath), &size) == 0) {
        return;
    }
    const std::string folder = InfFolder();
    const std::string newInf = Upper(folder + infPath);
    DvLog("ksNewOemInfFile = %s\n", newInf.c_str());
    char newKey[kText] {};
    GetUninstallerRegPath(newInf.c_str(), newKey);
    DvLog("szNewUninstallerRegPath = %s\n", newKey);
    KStringList ids;
    if (node.GetHardwareID(ids) == 0) {
        return;
    }
    WIN32_FIND_DATAA found {};
    HANDLE search = FindFirstFileA((folder + "OEM*.INF").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DvLog("Failed FindFirstFile\n");
        return;
    }
    CReg reg(HKEY_LOCAL_MACHINE);
    for (BOOL more = TRUE; more; more = FindNextFileA(search, &found)) {
        const std::string path = Upper(folder + found.cFileName);
        DvLog("ksOemInfFile = %s\n", path.c_str());
        if (path.find(newInf) != std::string::npos || !TestForOldUninstaller(path.c_str(), ids)) {
            continue;
        }
        char oldKey[kText] {};
        if (!GetUninstallerRegPath(path.c_str(), oldKey)) {
            continue;
        }
        DvLog("szUninstallerRegPath = %s\n", oldKey);
        if (EqualNoCase(oldKey, newKey)) {
            DvLog("Found Duplicate; Do not Delete!\n");
            continue;
        }
        if (!reg.IsKeyExist(oldKey)) {
            DvLog("Failed : IsKeyExist\n");
            continue;
        }
        char command[kText] {};
        DWORD commandSize = kText - 1;
        if (reg.ReadValue(oldKey, "UninstallString", &type, reinterpret_cast<BYTE*>(command), &commandSize) != 0) {
            DeleteUninstallerFiles(Upper(command));
        }
        if (reg.DeleteKey(oldKey, true, false, true)) {
            DvLog("Deleted Key szUninstallerRegPath = %s\n", oldKey);
        } else {
            DvLog("Failed : DeleteKey\n");
        }
    }
    FindClose(search);
}

bool CDevice::TestForOldUninstaller(const char* infPath, KStringList& ids)
{
    DvLog("CDevice::TestForOldUninstaller : pszOemInfName = %s\n", infPath);
    CInf inf;
    inf.OpenINF(infPath);
    KStringList defined;
    inf.GetDefinedPNPIDS(defined);
    bool old = false;
    for (KPosition d = defined.GetHeadPosition(); d != kNoPosition && !old;) {
        const std::string pnpId = Upper(defined.GetNext(d));
        for (KPosition h = ids.GetHeadPosition(); h != kNoPosition && !old;) {
            old = Upper(ids.GetNext(h)).find(pnpId) != std::string::npos;
        }
    }
    DvLog("CDevice::TestForOldUninstaller : bRetVal = %d\n", old);
    return old;
}

bool CDevice::GetUninstallerRegPath(const char* infPath, char* keyPath)
{
    DvLog("CDevice::GetUninstallerRegPath : pszOemInfName = %s\n", infPath);
    CInf inf;
    inf.OpenINF(infPath);
    RegLines lines;
    inf.GetDeviceAddRegInfo("ALL", "HKLM", lines);
    CReg reg(HKEY_LOCAL_MACHINE);
    bool found = false;
    for (KPosition p = lines.GetHeadPosition(); p != kNoPosition;) {
        const AddRegInfo* line = lines.GetNext(p);
        if (!EqualNoCase(line->kValueName.TextOrEmpty(), "UninstallString")) {
            continue;
        }
        DvLog("pAddRegInfo->kRegKey = %s\n", line->kRegKey.TextOrEmpty());
        if (reg.IsKeyExist(line->kRegKey.TextOrEmpty())) {
            std::snprintf(keyPath, kText, "%s", line->kRegKey.TextOrEmpty());
            found = true;
        } else {
            DvLog("Failed : IsKeyExist\n");
        }
    }
    DvLog("CDevice::GetUninstallerRegPath : bRetVal = %d\n", found);
    return found;
}

}  // namespace dvprep
