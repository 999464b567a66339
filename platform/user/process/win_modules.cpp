/*
 * Answers the module calls for whichever simulated process is calling. Each call first asks for
 * that process, then passes the work to the machine's ModuleLoader and turns its error code into
 * the last error and a null, zero or FALSE result. The wide and narrow forms meet in Load and
 * FileName, so a rule changed there holds for both.
 */
#include "user/process/win_modules.h"

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/process/module_loader.h"

namespace {

HMODULE Load(std::u16string name)
{
    sim::Process& process = sim::RequireProcess("LoadLibrary");
    if (name.empty()) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* module = nullptr;
    if (DWORD error = process.Machine().Service<sim::ModuleLoader>().Load(process, name, &module); error != ERROR_SUCCESS) {
        sim::FailWithError(error);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(module);
}

// Copies as much of the path as fits and adds a terminator. With an 8-character path and size 4,
// three characters and the terminator are written and 4 is returned. With size 8 it is still cut,
// since the terminator needs the ninth place; hence the comparison with >= below.
template <class Char>
DWORD FileName(HMODULE module, Char* buffer, DWORD size)
{
    sim::Process& process = sim::RequireProcess("GetModuleFileName");
    std::u16string path = process.ImageName();
    if (module) {
        std::optional<std::u16string> found = process.Machine().Service<sim::ModuleLoader>().PathOf(process, module);
        if (!found) {
            sim::FailWithError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = *found;
    }
    if (!buffer || size == 0) {
        sim::FailWithError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const size_t count = std::min<size_t>(path.size(), size - 1);
    for (size_t i = 0; i < count; ++i) {
        // The narrow form keeps codes up to 0xFF as single bytes and writes a question mark for
        // the rest.
        buffer[i] = sizeof(Char) == 1 && path[i] > 0xFF ? Char('?') : Char(path[i]);
    }
    buffer[count] = 0;
    if (path.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    SetLastError(ERROR_SUCCESS);
    return DWORD(count);
}

} // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    return Load(lpLibFileName ? std::u16string(lpLibFileName) : std::u16string());
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    std::u16string name;
    for (const char* p = lpLibFileName; p && *p; ++p) {
        // The cast to unsigned char stops sign extension where char is signed: byte 0xE9 becomes
        // 0x00E9 and not 0xFFE9. A null pointer gives an empty name, which Load refuses.
        name.push_back(WCHAR(static_cast<unsigned char>(*p)));
    }
    return Load(name);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    sim::Process& process = sim::RequireProcess("GetModuleHandleW");
    if (lpModuleName == nullptr || *lpModuleName == 0) {
        sim::FailWithError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* module = nullptr;
    if (DWORD error = process.Machine().Service<sim::ModuleLoader>().Handle(process, lpModuleName, &module);
        error != ERROR_SUCCESS) {
        sim::FailWithError(error);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    sim::Process& process = sim::RequireProcess("GetProcAddress");
    const auto value = reinterpret_cast<uintptr_t>(lpProcName);
    std::optional<WORD> ordinal;
    std::string name;
    // A value this small is a number and not an address, so it must not be read as a string.
    if (value < 0x10000) {
        ordinal = WORD(value);
    } else {
        name = lpProcName;
    }
    DWORD error = ERROR_SUCCESS;
    void* address = process.Machine().Service<sim::ModuleLoader>().Export(process, hModule, name, ordinal, &error);
    SetLastError(error);
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    sim::Process& process = sim::RequireProcess("FreeLibrary");
    if (DWORD error = process.Machine().Service<sim::ModuleLoader>().Free(process, hLibModule); error != ERROR_SUCCESS) {
        return sim::FailWithError(error);
    }
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) { return FileName(hModule, lpFilename, nSize); }
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) { return FileName(hModule, lpFilename, nSize); }
