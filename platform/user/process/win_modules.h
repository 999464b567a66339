#pragma once
// LoadLibrary, GetModuleHandle, GetProcAddress, FreeLibrary and GetModuleFileName over the calling process
// (module_loader.h). HMODULE values are the process's own; a module name without a folder is searched
// for in the application's folder, the system folder, the Windows folder and the current folder.
#include "base/types.h"
#include "user/core/win_types.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = INT_PTR (*)();

HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// lpProcName below 0x10000 is an ordinal.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
// A module the process has loaded (the system folder's libraries always count), without a reference of
// its own; null with ERROR_MOD_NOT_FOUND otherwise. A program's own module is the instance its entry was
// given: a null name is not served.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// hModule null: the process's image. A short buffer gets nSize - 1 characters and a terminator, the call
// returns nSize and sets ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
