#pragma once
// The registry as readable text, to load a machine's initial registry and to save it after a run:
//
//   Windows Registry Editor Version 5.00        (or REGEDIT4)
//   ; comment
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Example]
//   @="default value"
//   "Start"=dword:00000003
//   "Blob"=hex:01,02,03
//   "Path"=hex(2):25,00,53,00,00,00
//   "Big"=hex(b):01,00,00,00,00,00,00,00
//
// Roots: HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT (the machine's classes),
// HKEY_CURRENT_CONFIG, their short forms (HKLM, ...), or an NT path "\REGISTRY\...". hex and hex(N) data are
// the stored bytes exactly (strings in UTF-16LE), N the type in hexadecimal; a long list may continue on the
// next line after a trailing backslash. "..." is a REG_SZ with its terminator, escapes \\ \" \n \r \t.
// Saving writes every non-volatile key under HKEY_LOCAL_MACHINE and HKEY_USERS and chooses for each value
// the form that gives back the same type and bytes: a REG_SZ that is not one well-formed terminated string,
// or a REG_DWORD that is not 4 bytes, is written as hex(N).
#include <string>
#include <string_view>

#include "registry/registry_store.h"

namespace sim {

struct RegistryLoadResult {
    bool ok = true;
    ULONG line = 0;             // 1-based line of the error; 0 when the file itself could not be read
    std::string message;        // "line 12: ..." ready to print

    explicit operator bool() const { return ok; }
};

// Nothing is applied unless the whole text parses; keys and values from it are merged into the store.
RegistryLoadResult LoadRegistryText(RegistryStore& store, std::string_view text);
RegistryLoadResult LoadRegistryFile(RegistryStore& store, const std::string& path);

std::string SaveRegistryText(const RegistryStore& store);
// False with *error set when the file cannot be written.
bool SaveRegistryFile(const RegistryStore& store, const std::string& path, std::string* error);

} // namespace sim
