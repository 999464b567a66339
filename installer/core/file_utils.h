#pragma once
// Paths and files: the Windows TEMP folder, existence, deletion now or at the next restart, and the
// emptied folders a deletion leaves.
#include "user/core/win_types.h"

namespace dvprep {

// DeleteAFile's results: bit 1 deleted, bit 2 a restart is needed to finish.
constexpr DWORD kFileDeleted = 2;
constexpr DWORD kFileDeleteScheduled = 6;
constexpr DWORD kDeleteUpperFolders = 1;        // DeleteAFile flag

// The Windows folder followed by "\TEMP\" in a buffer of 260 characters; with `create`, the folder is
// made when it is missing.
void GetWindowsTempFolder(char* buffer, bool create);
bool IsFileExist(const char* path);                 // wildcards allowed
// A heap copy in UTF-16 with two spare characters, freed by the caller with delete[]; null for no text.
WCHAR* AnsiToWide(const char* text);
// Removes each "\..\" with the folder name before it, in place: C:\a\b\..\c becomes C:\a\c, a\..\b becomes b.
void CollapseParentDirs(char* path);
// True for a full path (a drive letter, a colon and a backslash) outside the Windows folder once its
// "\..\" parts are resolved: a program there is the package's, never one of the system's.
bool IsProgramPathOutsideWindows(const char* path);
// 0 nothing deleted, kFileDeleted, or kFileDeleteScheduled when the file is in use.
DWORD DeleteAFile(const char* path, DWORD flags);
// Removes the folders above `path` that are empty, innermost first, from the backslash at `startOffset` on.
void DeleteUpperFolders(const char* path, size_t startOffset);
// True when the driver store holds the INF (SetupGetInfDriverStoreLocationA, looked up at run time).
bool GetInfDriverStoreLocation(const char* infName);

}  // namespace dvprep
