#pragma once
// Libraries loaded into processes. A module is a file of the machine whose catalog library (found by the
// module identity the file holds, which a copy keeps, else by its file name) gives its exports, and its
// resources, when it has any, are registered for the resource calls under the module's handle; the
// machine connects the catalog through SetLibraryLookup. A loaded module keeps its file mapped, so the
// file cannot be deleted until the last FreeLibrary. A module whose file carries resources (sim::ModuleImages)
// is registered with sim::Resources while it is loaded, its handle the resource module's, so FindResourceW,
// LoadCursorW and friends reach it.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace sim {

class Context;
class Process;

struct LibraryExport {
    std::string name;
    void* address = nullptr;
};

class ModuleLoader {
public:
    using LibraryLookup = std::function<std::optional<std::vector<LibraryExport>>(const std::u16string& name)>;

    explicit ModuleLoader(Context& context) : m_context(context) {}
    void SetLibraryLookup(LibraryLookup lookup);

    // ERROR_MOD_NOT_FOUND when no file is found, ERROR_BAD_EXE_FORMAT for a file that is no library.
    DWORD Load(Process& process, std::u16string_view name, void** module);
    // GetModuleHandle: the module of that name the process has loaded, with no new reference;
    // ERROR_MOD_NOT_FOUND when it has none. The system folder's libraries count as loaded in every
    // process (programs import them): the first ask loads one, a reference that lasts the process's life.
    DWORD Handle(Process& process, std::u16string_view name, void** module);
    // By name, or by ordinal (1-based) when `ordinal` is set; null when missing.
    void* Export(Process& process, void* module, const std::string& name, std::optional<WORD> ordinal, DWORD* error);
    DWORD Free(Process& process, void* module);
    std::optional<std::u16string> PathOf(Process& process, void* module);

private:
    // The file a module name stands for, searched as LoadLibrary searches; empty when there is none.
    std::u16string Resolve(Process& process, std::u16string_view name);

    struct Loaded {
        std::u16string path;
        std::vector<LibraryExport> exports;
        ULONG references = 0;
        bool resources = false;                 // registered with the machine's resources
    };
    struct ProcessModules {
        std::map<uintptr_t, Loaded> modules;    // by HMODULE value
        uintptr_t next = 0x180000000;
    };

    Context& m_context;
    std::mutex m_lock;
    LibraryLookup m_lookup;
    std::map<ULONG, ProcessModules> m_processes;   // by process id
};

} // namespace sim
