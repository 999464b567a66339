// The second part of an installation: the INI files that cannot be installed while the device installer
// is still at work are listed in the registry and installed by a second instance of this library, which
// rundll32 starts once the device installer is quiet; restart requests go the same way or to the sibling
// setup program. Beside it, the DIFx library placed next to the package's uninstaller.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug_log.h"
#include "device.h"
#include "entry_points.h"
#include "file_utils.h"
#include "ini_file.h"
#include "k_string.h"
#include "private_file.h"
#include "proc_address.h"
#include "reg.h"
#include "setup/setupapi_device_api.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/core/win_sync_ansi.h"
#include "user/files/file_constants.h"
#include "user/files/win_file_io.h"
#include "user/files/win_files.h"
#include "user/files/win_find.h"

namespace dvprep {

namespace {

constexpr DWORD kText = 260;
constexpr DWORD kCoInstallersSize = 500;
constexpr DWORD kPollMs = 100;
constexpr int kQuietPolls = 32;
constexpr DWORD kCopyPauseMs = 100;
constexpr DWORD kNoWait = 0x4;
constexpr DWORD kDisableState = 4;
constexpr char kDeferredKey[] = "Software\\QTRA_DVPREP";
constexpr char kSiblingKey[] = "SOFTWARE\\QTRA_NORVEX_MUTEX";

using GetDvPrepIdProc = DWORD (*)(char*);

// The whole file, or nothing when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<BYTE>* data)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    data->clear();
    BYTE chunk[4096];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &read, nullptr) != FALSE) && read > 0) {
        data->insert(data->end(), chunk, chunk + read);
    }
    CloseHandle(file);
    return ok;
}

// The library copy rundll32 loads with the installer's rights: made anew as a private file and filled
// from the system folder's library, or an earlier copy still loaded by a running second part. Either
// way it must be private and hold the system library's content.
bool MakeLibraryCopy(const char* source, const char* copy)
{
    CPrivateFile file;
    if (file.Create(copy)) {
        file.Close();
        if (!CopyFileA(source, copy, FALSE)) {
            DvLog("Failed CopyFile %s : GetLastError() = %d\n", copy, int(GetLastError()));
        }
    }
    Sleep(kCopyPauseMs);
    std::vector<BYTE> wanted;
    std::vector<BYTE> found;
    if (!IsPrivatePath(copy) || !ReadWholeFile(source, &wanted) || !ReadWholeFile(copy, &found) || wanted != found) {
        DvLog("The library copy is not ours, nothing started : %s\n", copy);
        return false;
    }
    return true;
}

bool ReadDriverText(CDevNode& node, const char* name, char* text)
{
    DWORD type = 0;
    DWORD size = kText - 1;
    return node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(text), &size) != 0;
}

std::string CompanyKey(CDevNode& node)
{
    char company[kText] {};
    if (!ReadDriverText(node, "CompanyName", company)) {
        std::snprintf(company, sizeof company, "Quintora");
    }
    return std::string("SOFTWARE\\") + company;
}

}  // namespace

void CINIFile::SaveDeferredINIFileList(KStringList& list)
{
    DvLogEntry("CINIFile::SaveDeferredINIFileList : %d files\n", int(list.GetCount()));
    // A list left by a second part that never ran goes first: its paths are not installed again.
    CReg reg(HKEY_LOCAL_MACHINE);
    reg.DeleteKey(kDeferredKey, false, false, false);
    reg.CreateKeyPath(kDeferredKey);
    int n = 0;
    for (KPosition p = list.GetHeadPosition(); p != kNoPosition; ++n) {
        const char* path = list.GetNext(p);
        char name[16];
        std::snprintf(name, sizeof name, "%d", n);
        reg.WriteStringValue(kDeferredKey, name, path, DWORD(std::strlen(path) + 1));
    }
    DvLogExit("CINIFile::SaveDeferredINIFileList\n");
}

bool CINIFile::FindOwnLibraryEntry(char* fileName)
{
    BYTE buffer[kCoInstallersSize] {};
    DWORD type = 0;
    DWORD size = sizeof buffer;
    const DWORD read = m_node.ReadDriverKeyValue("CoInstallers32", &type, buffer, &size);
    if (read == 0) {
        return false;
    }
    KStringList entries;
    CReg::MultiSzToStringList(buffer, read, entries);
    for (KPosition p = entries.GetHeadPosition(); p != kNoPosition;) {
        const std::string entry = entries.GetNext(p);
        const size_t comma = entry.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        const std::string name = entry.substr(0, comma);
        HMODULE library = LoadLibraryA(name.c_str());
        if (library == nullptr) {
            continue;
        }
        char id[sizeof kDvPrepId] {};
        if (auto getId = ProcAddress<GetDvPrepIdProc>(library, "GetDvPrepID")) {
            getId(id);
            if (std::memcmp(id, kDvPrepId, sizeof kDvPrepId) == 0) {
                std::snprintf(fileName, kText, "%s", name.c_str());
                return true;                        // the library stays loaded
            }
        }
        FreeLibrary(library);
    }
    return false;
}

void CINIFile::SetupForNewInstance(const char* exportText, const char* argument)
{
    DvLogEntry("CINIFile::SetupForNewInstance : %s%s\n", exportText, argument ? argument : "");
    char name[kText] {};
    char system[kText] {};
    char temp[kText] {};
    if (!FindOwnLibraryEntry(name)) {
        DvLog("No co-installer entry of ours\n");
    } else if (GetSystemDirectoryA(system, kText) == 0 || GetTempPathA(kText, temp) == 0) {
        DvLog("Failed GetSystemDirectory or GetTempPath : GetLastError() = %d\n", int(GetLastError()));
    } else {
        const std::string source = std::string(system) + "\\" + name;
        const std::string copy = std::string(temp) + name;
        if (MakeLibraryCopy(source.c_str(), copy.c_str())) {
            std::string arguments = " " + copy + exportText;
            if (argument) {
                arguments += std::string(" ") + argument;
            }
            StartAnApp("RUNDLL32.EXE", arguments.c_str(), kNoWait);
        }
    }
    DvLogExit("CINIFile::SetupForNewInstance\n");
}

void CINIFile::SetupForReboot()
{
    DvLogEntry("CINIFile::SetupForReboot\n");
    HANDLE sibling = OpenMutexA(SYNCHRONIZE, FALSE, kPassRebootMutex);
    if (sibling) {
        CloseHandle(sibling);
        MutexWriteRegistryInfo("REBOOT", "1");
    } else {
        SetupForNewInstance(",INIFilePart2", " -R");
    }
    DvLogExit("CINIFile::SetupForReboot\n");
}

bool CINIFile::MutexWriteRegistryInfo(const char* valueName, const char* text)
{
    DvLogEntry("CINIFile::MutexWriteRegistryInfo : %s = %s\n", valueName, text);
    CReg reg(HKEY_LOCAL_MACHINE);
    reg.CreateKeyPath(kSiblingKey);
    const bool written = reg.WriteStringValue(kSiblingKey, valueName, text, DWORD(std::strlen(text) + 1));
    DvLogExit("CINIFile::MutexWriteRegistryInfo : bRetVal = %d\n", written);
    return written;
}

void CINIFile::WaitForInstallationToComplete()
{
    DvLogEntry("CINIFile::WaitForInstallationToComplete\n");
    for (int quiet = 0; quiet < kQuietPolls;) {
        if (CMP_WaitNoPendingInstallEvents(0) == 0) {
            ++quiet;
        } else {
            quiet = 0;
            DvLog("Still Waiting..\n");
        }
        if (quiet < kQuietPolls) {
            Sleep(kPollMs);
        }
    }
    DvLogExit("CINIFile::WaitForInstallationToComplete\n");
}

void CINIFile::InstallINIFilesPart2(const char* commandLine, DWORD* rebootFlag)
{
    DvLogEntry("CINIFile::InstallINIFilesPart2 : pszCmdLine = %s\n", commandLine);
    m_dwDvPrepMode = kModeInstallPost;
    const char* u = std::strstr(commandLine, "-U");
    KStringList deferred;
    bool ready = u != nullptr;
    if (ready) {
        std::string id = u + 2;
        id = id.substr(0, id.find('-'));
        while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) {
            id.pop_back();
        }
        SetEnumerator(id.c_str());
        const size_t slash = id.find('\\');
        const std::string wanted = slash == std::string::npos ? id : id.substr(slash + 1);
        DvLog("szDeviceID = %s\n", wanted.c_str());
        ready = m_node.CreateFromDeviceId(wanted.c_str()) && ReadDeviceClass();
    }
    CReg reg(HKEY_LOCAL_MACHINE);
    if (ready && reg.IsKeyExist(kDeferredKey)) {
        reg.EnumValueData(kDeferredKey, deferred);
    } else {
        ready = false;
    }
    for (KPosition p = deferred.GetHeadPosition(); ready && p != kNoPosition;) {
        const char* file = deferred.GetNext(p);
        char path[kText] {};
        std::snprintf(path, sizeof path, "%s", file);
        int bitMapped = 0;
        SP_DEVINFO_DATA element = m_node.Element();
        if (m_customFile.SetupINIFile(path, m_node.Set(), &element, &bitMapped)) {
            m_inf.OpenINF(path, file);
        } else {
            m_inf.OpenINF(file);
        }
        char section[kText] {};
        DWORD flags = 0;
        if (!GetINIInfo(section, &flags)) {
            continue;
        }
        if (flags & kIniReboot) {
            *rebootFlag = 1;
        }
        const DWORD reset = m_dwResetDeviceFlag;
        if (reset == 1 || reset == 2) {
            EnableDisableDevice(kDisableState, false);
            if (reset == 2) {
                EnableDisableDevice(kDisableState, true);
            }
        }
        m_modem.SaveDriverDesc(flags);
        m_modem.SaveWaveHardwareID(flags);
        if (ProcessINIFile(section)) {
            DoCustomFileBitMappedRegEntries(bitMapped);
            if (!(flags & kIniPreinstallIni)) {
                SetupForUninstall(path, section);
            }
        }
        m_modem.CheckDriverDescChange(flags, rebootFlag);
        m_modem.CheckWaveDriverRemoval(flags);
        KStringList hardwareIds;
        if (m_node.GetHardwareID(hardwareIds) != 0) {
            m_vistaWaveRT.ProcessINIFile(path, section, hardwareIds);
        }
        if (reset == 1) {
            EnableDisableDevice(kDisableState, true);
        } else if (reset == 3) {
            EnableDisableDevice(kDisableState, false);
            EnableDisableDevice(kDisableState, true);
        }
    }
    if (ready) {
        InstallInstallAppSection(deferred, true);
        reg.DeleteKey(kDeferredKey, false, false, false);
    }
    DvLogExit("CINIFile::InstallINIFilesPart2 : dwReboot = %d\n", int(*rebootFlag));
}

bool CINIFile::CopyDifxApiFile()
{
    DvLogEntry("CINIFile::CopyDifxApiFile\n");
    std::string source = std::string(m_szINIInstallPath) + "\\" + m_szEncodedDIFxFileName;
    if (m_szEncodedDIFxFileName[0] == '\0' || !IsFileExist(source.c_str())) {
        source = std::string(m_szINIInstallPath) + "\\DIFXAPI.DLL";
    }
    char infPath[kText] {};
    char windows[kText] {};
    bool copied = false;
    if (IsFileExist(source.c_str()) && ReadDriverText(m_node, "InfPath", infPath) &&
        GetWindowsDirectoryA(windows, kText) != 0) {
        CInf inf;
        inf.OpenINF((std::string(windows) + "\\INF\\" + infPath).c_str());
        KList<AddRegInfo> lines;
        inf.GetDeviceAddRegInfo("ALL", "HKLM", lines);
        CReg reg(HKEY_LOCAL_MACHINE);
        for (KPosition p = lines.GetHeadPosition(); p != kNoPosition;) {
            const AddRegInfo* line = lines.GetNext(p);
            if (!EqualNoCase(line->kValueName.TextOrEmpty(), "UninstallString") ||
                !reg.IsKeyExist(line->kRegKey.TextOrEmpty())) {
                continue;
            }
            KString data(line->kValue.TextOrEmpty());
            data.MakeUpper();
            std::string folder = data.TextOrEmpty();
            folder = folder.substr(0, folder.rfind('\\') + 1);
            // Only a package folder of its own, never a system folder a bare command resolves to.
            if (!IsProgramPathOutsideWindows(folder.c_str()) || !IsFileExist((folder + "*.EXE").c_str())) {
                continue;
            }
            const std::string target = folder + "difxapi.dll";
            copied = CopyFileA(source.c_str(), target.c_str(), FALSE) != FALSE;
            if (!copied) {
                DvLog("Failed CopyFile : GetLastError() = %d\n", int(GetLastError()));
                continue;
            }
            const std::string company = CompanyKey(m_node);
            reg.CreateKeyPath(company.c_str());
            reg.WriteStringValue(company.c_str(), "DeleteDIFxFile", target.c_str(), DWORD(target.size() + 1));
        }
        lines.FreeAll();
    }
    DvLogExit("CINIFile::CopyDifxApiFile : bRetVal = %d\n", copied);
    return copied;
}

DWORD CINIFile::UninstallDifxApiFile()
{
    DvLogEntry("CINIFile::UninstallDifxApiFile\n");
    const std::string company = CompanyKey(m_node);
    CReg reg(HKEY_LOCAL_MACHINE);
    char path[kText] {};
    DWORD type = 0;
    DWORD size = kText - 1;
    if (reg.ReadValue(company.c_str(), "DeleteDIFxFile", &type, reinterpret_cast<BYTE*>(path), &size) != 0) {
        DeleteFileA(path);
        reg.DeleteValue(company.c_str(), "DeleteDIFxFile");
    }
    DvLogExit("CINIFile::UninstallDifxApiFile\n");
    return 0;
}

}  // namespace dvprep
