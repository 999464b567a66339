#pragma once
// The profile calls on INI files of the calling thread's machine. A file name without a folder is in the
// Windows folder. Sizes are in characters. A value is trimmed and loses one pair of surrounding quotes.
// A list (section names, keys, a section's entries) is terminated strings and one more terminator; one
// that does not fit is cut to the buffer and ends in two terminators, and the call returns size - 2. A
// single value that does not fit is cut to size - 1 characters, and the call returns size - 1.
#include "base/types.h"

DWORD GetPrivateProfileStringW(PCWSTR AppName, PCWSTR KeyName, PCWSTR Default, PWSTR ReturnedString, DWORD Size,
                               PCWSTR FileName);
DWORD GetPrivateProfileStringA(PCSTR AppName, PCSTR KeyName, PCSTR Default, PSTR ReturnedString, DWORD Size,
                               PCSTR FileName);
UINT GetPrivateProfileIntW(PCWSTR AppName, PCWSTR KeyName, INT Default, PCWSTR FileName);
UINT GetPrivateProfileIntA(PCSTR AppName, PCSTR KeyName, INT Default, PCSTR FileName);
DWORD GetPrivateProfileSectionW(PCWSTR AppName, PWSTR ReturnedString, DWORD Size, PCWSTR FileName);
DWORD GetPrivateProfileSectionA(PCSTR AppName, PSTR ReturnedString, DWORD Size, PCSTR FileName);
DWORD GetPrivateProfileSectionNamesW(PWSTR ReturnBuffer, DWORD Size, PCWSTR FileName);
DWORD GetPrivateProfileSectionNamesA(PSTR ReturnBuffer, DWORD Size, PCSTR FileName);
// KeyName null deletes the section; String null deletes the key. A missing file is created (ANSI).
BOOL WritePrivateProfileStringW(PCWSTR AppName, PCWSTR KeyName, PCWSTR String, PCWSTR FileName);
BOOL WritePrivateProfileStringA(PCSTR AppName, PCSTR KeyName, PCSTR String, PCSTR FileName);
