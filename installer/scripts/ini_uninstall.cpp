// The uninstall copies of a device's installed INI files: each copy turns the file's adding directives
// into the matching removing ones, lives in the device's private folder of the Windows TEMP folder, and
// is installed at the device's removal in the reverse order, after which the emptied HKLM keys go.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "debug_log.h"
#include "file_utils.h"
#include "ini_file.h"
#include "private_file.h"
#include "reg.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/crt/stdio.h"
#include "user/files/win_files.h"
#include "user/files/win_find.h"

namespace dvprep {

using crt::FILE, crt::fopen, crt::fgets, crt::fclose;

namespace {

constexpr DWORD kText = 260;
constexpr int kPieceSize = 260;                 // 259 characters a piece
constexpr DWORD kPauseMs = 100;

// What each adding directive becomes in an uninstall copy.
struct DirectiveSwap {
    std::string_view from;
    std::string_view to;
};

constexpr DirectiveSwap kSwaps[] = {
    { .from = "AddReg", .to = "DelReg" },
    { .from = "CopyFiles", .to = "DelFiles" },
    { .from = "RegisterDlls", .to = "UnregisterDlls" },
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line with its directive swapped when it starts (after blanks) with one of the table's names,
// written in any case and followed by blanks and "=".
std::string UninstallLine(std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) {
        ++start;
    }
    for (const DirectiveSwap& swap : kSwaps) {
        if (line.size() - start < swap.from.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < swap.from.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(line[start + i])) ==
                   std::tolower(static_cast<unsigned char>(swap.from[i]));
        }
        size_t after = start + swap.from.size();
        while (after < line.size() && IsBlank(line[after])) {
            ++after;
        }
        if (same && after < line.size() && line[after] == '=') {
            return std::string(line.substr(0, start)) + std::string(swap.to) +
                   std::string(line.substr(start + swap.from.size()));
        }
    }
    return std::string(line);
}

// The device's folder: the Windows TEMP folder and the driver key name without its backslashes.
std::string DeviceFolder(const char* driverKeyName, bool createTemp)
{
    char temp[kText] {};
    GetWindowsTempFolder(temp, createTemp);
    std::string folder = temp;
    for (const char* c = driverKeyName; *c; ++c) {
        if (*c != '\\') {
            folder += *c;
        }
    }
    return folder;
}

// The folder for a copy, made private; empty when it cannot be.
std::string UninstallFolder(const char* driverKeyName)
{
    std::string folder = DeviceFolder(driverKeyName, true);
    const bool made = CreatePrivateFolder(folder.c_str());
    Sleep(kPauseMs);
    return made ? folder : std::string();
}

}  // namespace

void CINIFile::SetupForUninstall(const char* path, const char* installSection)
{
    DvLogEntry("CINIFile::SetupForUninstall : pszINIFileName = %s, pszInstallSection = %s\n", path, installSection);
    const char* slash = std::strrchr(path, '\\');
    const std::string folder = UninstallFolder(m_szDriverPath);
    const std::string copy = folder + "\\" + (slash ? slash + 1 : path);
    FILE* in = fopen(path, "r");
    CPrivateFile out;
    if (in == nullptr) {
        DvLog("Failed to open pszINIFileName : GetLastError() = %d\n", int(GetLastError()));
    } else if (folder.empty() || !out.Create(copy.c_str())) {
        DvLog("Failed to open szUninstallININame : GetLastError() = %d\n", int(GetLastError()));
    } else {
        // Only a line's start can hold a directive: the later pieces of a long line are copied as read.
        char piece[kPieceSize];
        bool lineStart = true;
        while (fgets(piece, kPieceSize, in)) {
            const std::string_view text(piece);
            out.Write(lineStart ? UninstallLine(text).c_str() : piece);
            lineStart = !text.empty() && text.back() == '\n';
        }
        out.Close();
    }
    if (in) {
        fclose(in);
    }
    DvLogExit("CINIFile::SetupForUninstall\n");
}

void CINIFile::CopyNorvexINIFileForUninstall(const char* path)
{
    DvLogEntry("CINIFile::CopyNorvexINIFileForUninstall : pszINIFileName = %s\n", path);
    const char* slash = std::strrchr(path, '\\');
    const std::string folder = UninstallFolder(m_szDriverPath);
    if (!folder.empty()) {
        const std::string copy = folder + "\\" + (slash ? slash + 1 : path);
        if (!CopyFileA(path, copy.c_str(), FALSE)) {
            DvLog("Failed CopyFile : GetLastError() = %d\n", int(GetLastError()));
        }
    }
    DvLogExit("CINIFile::CopyNorvexINIFileForUninstall\n");
}

void CINIFile::CleanUpPreviousINIInstall(const char* driverKeyName)
{
    DvLogEntry("CINIFile::CleanUpPreviousINIInstall : pszDriverKey = %s\n", driverKeyName);
    if (driverKeyName && driverKeyName[0] != '\0') {
        const std::string folder = DeviceFolder(driverKeyName, false);
        WIN32_FIND_DATAA found {};
        HANDLE search = FindFirstFileA((folder + "\\*.*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            for (BOOL more = TRUE; more; more = FindNextFileA(search, &found)) {
                if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) {
                    continue;
                }
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
                Sleep(kPauseMs);
            }
            FindClose(search);
            RemoveDirectoryA(folder.c_str());
        }
    }
    DvLogExit("CINIFile::CleanUpPreviousINIInstall\n");
}

void CINIFile::UninstallINIFiles()
{
    DvLogEntry("CINIFile::UninstallINIFiles\n");
    const std::string folder = DeviceFolder(m_szDriverPath, false);
    KStringList copies;
    // A folder or copy anyone else may have written is never installed with this program's rights.
    if (m_szDriverPath[0] == '\0' || GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        DvLog("No uninstall folder\n");
    } else if (!IsPrivatePath(folder.c_str())) {
        DvLog("Skipped, not private : %s\n", folder.c_str());
    } else if (LocateINIFileNames(folder.c_str(), copies)) {
        SortINIFiles(copies, 2);
    }
    CReg reg(HKEY_LOCAL_MACHINE);
    for (KPosition p = copies.GetHeadPosition(); p != kNoPosition;) {
        const char* copy = copies.GetNext(p);
        DvLog("szUninstallINIFile = %s\n", copy);
        if (!IsPrivatePath(copy)) {
            DvLog("Skipped, not private : %s\n", copy);
            continue;
        }
        m_inf.OpenINF(copy);
        char section[kText] {};
        DWORD flags = 0;
        if (!GetINIInfo(section, &flags) || !ProcessINIFile(section)) {
            continue;
        }
        KList<AddRegInfo> lines;
        m_inf.GetINIRegInfo(section, "HKLM", 0x3, lines);
        for (KPosition l = lines.GetHeadPosition(); l != kNoPosition;) {
            const char* key = lines.GetNext(l)->kRegKey.TextOrEmpty();
            if (reg.IsKeyExist(key) && reg.IsKeyEmpty(key)) {
                reg.DeleteKey(key, true, false, true);
            }
        }
        lines.FreeAll();
    }
    m_inf.Close();
    DvLogExit("CINIFile::UninstallINIFiles\n");
}

}  // namespace dvprep
