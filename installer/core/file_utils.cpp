#include "file_utils.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug_log.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/win_files.h"
#include "user/files/win_find.h"
#include "proc_address.h"

namespace dvprep {

namespace {

using DriverStoreLocationProc = BOOL (*)(const char*, const void*, const char*, char*, DWORD, DWORD*);

bool Found(const char* pattern, WIN32_FIND_DATAA* data)
{
    HANDLE search = FindFirstFileA(pattern, data);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return true;
}

}  // namespace

void GetWindowsTempFolder(char* buffer, bool create)
{
    const UINT length = GetWindowsDirectoryA(buffer, 260);
    if (length == 0 || length + sizeof "\\TEMP\\" > 260) {
        buffer[0] = '\0';                          // no folder, or no room for it
        return;
    }
    std::strcat(buffer, "\\TEMP");
    if (create && GetFileAttributesA(buffer) == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryA(buffer, nullptr);
    }
    const size_t folder = std::strlen(buffer);
    if (folder + 1 < 260) {
        buffer[folder] = '\\';
        buffer[folder + 1] = '\0';
    }
}

bool IsProgramPathOutsideWindows(const char* path)
{
    if (path == nullptr || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\') {
        return false;
    }
    std::vector<char> resolved(path, path + std::strlen(path) + 1);
    CollapseParentDirs(resolved.data());
    char windows[260] {};
    const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0 || length >= sizeof windows || std::strstr(resolved.data(), "\\..\\") ||
        std::strstr(resolved.data(), "\\.\\")) {
        return false;
    }
    // The folder itself, or anything below it.
    bool inside = std::strlen(resolved.data()) >= length &&
                  (resolved[length] == '\0' || resolved[length] == '\\');
    for (UINT i = 0; i < length && inside; ++i) {
        inside = std::toupper(static_cast<unsigned char>(resolved[i])) == std::toupper(static_cast<unsigned char>(windows[i]));
    }
    return !inside;
}

bool IsFileExist(const char* path)
{
    WIN32_FIND_DATAA data;
    return path && Found(path, &data);
}

WCHAR* AnsiToWide(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    auto* wide = new WCHAR[length + 2]();
    for (size_t i = 0; i < length; ++i) {
        wide[i] = WCHAR(static_cast<unsigned char>(text[i]));      // the system code page, Latin-1 here
    }
    return wide;
}

void CollapseParentDirs(char* path)
{
    if (path == nullptr) {
        return;
    }
    std::string text(path);
    for (size_t step = text.find("\\..\\"); step != std::string::npos; step = text.find("\\..\\")) {
        const std::string before = text.substr(0, step);
        const size_t slash = before.rfind('\\');
        // Without a folder name before the step, the step alone goes with the part before it.
        text = slash == std::string::npos ? text.substr(step + 4) : before.substr(0, slash) + text.substr(step + 3);
    }
    std::memcpy(path, text.c_str(), text.size() + 1);
}

DWORD DeleteAFile(const char* path, DWORD flags)
{
    DvLogEntry("DeleteAFile\n");
    DvLog("pszFileToDelete = %s, dwFlags = %d\n", path ? path : "", int(flags));
    DWORD result = 0;
    WIN32_FIND_DATAA data;
    if (path && Found(path, &data)) {
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(path)) {
            result = kFileDeleted;
        } else {
            const DWORD error = GetLastError();
            DvLog("Fail: DeleteAFile - %s : GetLastError() = %d\n", path, int(error));
            // A file in use is refused with either code; both are finished by the restart.
            if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
                DvLog("Doing MoveFileEx..\n");
                if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
                    result = kFileDeleteScheduled;
                } else {
                    DvLog("Fail: MoveFileEx - %s : GetLastError() = %d\n", path, int(GetLastError()));
                }
            }
        }
        if ((result & kFileDeleted) && (flags & kDeleteUpperFolders)) {
            DeleteUpperFolders(path, 0);
        }
    }
    DvLogExit("DeleteAFile : dwRetVal = %d\n", int(result));
    return result;
}

void DeleteUpperFolders(const char* path, size_t startOffset)
{
    if (path == nullptr) {
        return;
    }
    const std::string text(path);
    std::vector<std::string> folders;
    for (size_t i = text.find('\\', startOffset); i != std::string::npos && startOffset < text.size();
         i = text.find('\\', i + 1)) {
        folders.push_back(text.substr(0, i));
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        DvLogEntry("DeleteUpperFolders : pszFolderName = %s\n", folder->c_str());
        bool removed = false;
        WIN32_FIND_DATAA data;
        const std::string pattern = *folder + "\\*.*";
        HANDLE search = FindFirstFileA(pattern.c_str(), &data);
        if (search != INVALID_HANDLE_VALUE) {
            bool other = std::strcmp(data.cFileName, ".") != 0;
            while (!other && FindNextFileA(search, &data)) {
                other = std::strcmp(data.cFileName, ".") != 0;
            }
            FindClose(search);
            if (other) {
                Sleep(100);
                removed = RemoveDirectoryA(folder->c_str()) != FALSE;
                if (!removed) {
                    DvLog("Fail: RemoveDirectory - %s : GetLastError() = %d\n", folder->c_str(), int(GetLastError()));
                }
            }
        }
        DvLogExit("DeleteUpperFolders : bRetVal = %d\n", int(removed));
    }
}

bool GetInfDriverStoreLocation(const char* infName)
{
    DvLogEntry("GetInfDriverStoreLocation : FileName = %s\n", infName ? infName : "");
    bool found = false;
    HMODULE setupapi = LoadLibraryA("SETUPAPI.DLL");
    if (setupapi == nullptr) {
        DvLog("Failed LoadLibrary : GetLastError = %d\n", int(GetLastError()));
    } else {
        auto locate = ProcAddress<DriverStoreLocationProc>(setupapi, "SetupGetInfDriverStoreLocationA");
        if (locate == nullptr) {
            DvLog("Failed GetProcAddress : GetLastError = %d\n", int(GetLastError()));
        } else {
            char driverPath[260] = {};
            if (locate(infName, nullptr, nullptr, driverPath, sizeof driverPath, nullptr)) {
                DvLog("szDriverPath = %s\n", driverPath);
                found = true;
            } else {
                DvLog("Failed fpFunction : GetLastError = %d\n", int(GetLastError()));
            }
        }
        FreeLibrary(setupapi);
    }
    DvLogExit("GetInfDriverStoreLocation : bRetVal = %d\n", int(found));
    return found;
}

}  // namespace dvprep
