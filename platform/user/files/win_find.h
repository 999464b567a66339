#pragma once
// FindFirstFile/FindNextFile/FindClose over the machine's file system: entries in NTFS order (file_system.h),
// a search handle of the calling process that holds the listing taken at FindFirstFile.
#include <cstddef>

#include "base/types.h"
#include "user/core/win_types.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

template <class Char>
struct WIN32_FIND_DATA_T {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    Char cFileName[260];
    Char cAlternateFileName[14];
};
using WIN32_FIND_DATAW = WIN32_FIND_DATA_T<WCHAR>;
using WIN32_FIND_DATAA = WIN32_FIND_DATA_T<char>;
static_assert(sizeof(WIN32_FIND_DATAW) == 592 && offsetof(WIN32_FIND_DATAW, cFileName) == 44);
static_assert(sizeof(WIN32_FIND_DATAA) == 320);

// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (nothing matches) or ERROR_PATH_NOT_FOUND (no folder).
HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData);
HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);    // ERROR_NO_MORE_FILES at the end
BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);
