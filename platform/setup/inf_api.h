#pragma once
// The Setup* INF calls over the calling thread's machine: files open from its file system, handles are
// the machine's, and failures set the thread's last error (setup_errors.h).
#include "base/types.h"

using HINF = void*;

struct INFCONTEXT {
    PVOID Inf;
    PVOID CurrentInf;
    UINT Section;
    UINT Line;
};
static_assert(sizeof(INFCONTEXT) == 24);
using PINFCONTEXT = INFCONTEXT*;

constexpr DWORD INF_STYLE_NONE = 0;
constexpr DWORD INF_STYLE_OLDNT = 1;
constexpr DWORD INF_STYLE_WIN4 = 2;
inline HINF const INVALID_HINF = reinterpret_cast<HINF>(~uintptr_t(0));     // INVALID_HANDLE_VALUE

// A bare file name opens from the machine's INF folder. A file without a "$Windows NT$"/"$Chicago$"
// signature opens only without INF_STYLE_WIN4 (ERROR_WRONG_INF_STYLE). A syntax error gives its code and
// *ErrorLine. An InfClass that does not match [Version] Class is ERROR_CLASS_MISMATCH.
HINF SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, UINT* ErrorLine);
HINF SetupOpenInfFileA(PCSTR FileName, PCSTR InfClass, DWORD InfStyle, UINT* ErrorLine);
void SetupCloseInfFile(HINF InfHandle);

// Key null: the section's first line. The line search of FindNextMatchLine starts after ContextIn.
BOOL SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context);
BOOL SetupFindFirstLineA(HINF InfHandle, PCSTR Section, PCSTR Key, PINFCONTEXT Context);
BOOL SetupFindNextLine(const INFCONTEXT* ContextIn, PINFCONTEXT ContextOut);
BOOL SetupFindNextMatchLineW(const INFCONTEXT* ContextIn, PCWSTR Key, PINFCONTEXT ContextOut);
BOOL SetupFindNextMatchLineA(const INFCONTEXT* ContextIn, PCSTR Key, PINFCONTEXT ContextOut);
LONG SetupGetLineCountW(HINF InfHandle, PCWSTR Section);                 // -1: no such section
LONG SetupGetLineCountA(HINF InfHandle, PCSTR Section);
BOOL SetupGetLineByIndexW(HINF InfHandle, PCWSTR Section, DWORD Index, PINFCONTEXT Context);
BOOL SetupGetLineByIndexA(HINF InfHandle, PCSTR Section, DWORD Index, PINFCONTEXT Context);

// Sizes are in characters with the terminator. A null buffer asks for the size; a short one is
// ERROR_INSUFFICIENT_BUFFER with *RequiredSize set; a field past the end is ERROR_INVALID_PARAMETER.
BOOL SetupGetStringFieldW(const INFCONTEXT* Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                          DWORD* RequiredSize);
BOOL SetupGetStringFieldA(const INFCONTEXT* Context, DWORD FieldIndex, PSTR ReturnBuffer, DWORD ReturnBufferSize,
                          DWORD* RequiredSize);
// Decimal or "0x" hexadecimal, optionally negative; anything else is ERROR_INVALID_DATA.
BOOL SetupGetIntField(const INFCONTEXT* Context, DWORD FieldIndex, INT* IntegerValue);
// Fields FieldIndex.. to the end as a multi-string (each terminated, then one more terminator).
BOOL SetupGetMultiSzFieldW(const INFCONTEXT* Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                           DWORD* RequiredSize);
BOOL SetupGetMultiSzFieldA(const INFCONTEXT* Context, DWORD FieldIndex, PSTR ReturnBuffer, DWORD ReturnBufferSize,
                           DWORD* RequiredSize);
DWORD SetupGetFieldCount(const INFCONTEXT* Context);

// The decorated section an x64 machine installs: "name.NTamd64", "name.NT", then "name".
BOOL SetupDiGetActualSectionToInstallW(HINF InfHandle, PCWSTR InfSectionName, PWSTR InfSectionWithExt,
                                       DWORD InfSectionWithExtSize, DWORD* RequiredSize, PWSTR* Extension);
BOOL SetupDiGetActualSectionToInstallA(HINF InfHandle, PCSTR InfSectionName, PSTR InfSectionWithExt,
                                       DWORD InfSectionWithExtSize, DWORD* RequiredSize, PSTR* Extension);

namespace sim {
class InfFile;
// The parsed file behind an open HINF, or null (the platform's own installer code uses it).
const InfFile* InfFromHandle(HINF handle);
} // namespace sim
