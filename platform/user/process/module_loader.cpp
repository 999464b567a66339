#include "user/process/module_loader.h"

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "sim/context.h"
#include "user/core/process.h"
#include "user/files/file_system.h"
#include "user/process/file_version_api.h"
#include "user/resources/resources.h"

namespace sim {

void ModuleLoader::SetLibraryLookup(LibraryLookup lookup)
{
    std::lock_guard lock(m_lock);
    m_lookup = std::move(lookup);
}

std::u16string ModuleLoader::Resolve(Process& process, std::u16string_view name)
{
    FileSystem& files = m_context.Service<FileSystem>();
    std::u16string file(name);
    const size_t slash = file.find_last_of(u"\\/");
    if (file.find(u'.', slash == std::u16string::npos ? 0 : slash) == std::u16string::npos) {
        file += u".dll";
    }
    std::u16string path;
    if (file.find_first_of(u"\\/:") != std::u16string::npos) {
        path = files.ActualPath(file);
    } else {
        // The application's folder, the system folder, the Windows folder, then the current folder.
        const std::u16string image = process.ImageName();
        const size_t imageSlash = image.rfind(u'\\');
        for (const std::u16string& folder : { imageSlash == std::u16string::npos ? std::u16string() : image.substr(0, imageSlash),
                                              files.SystemDirectory(), files.WindowsDirectory(), process.CurrentDirectory() }) {
            if (!folder.empty() && !(path = files.ActualPath(folder + u"\\" + file)).empty()) {
                break;
            }
        }
    }
    DWORD attributes = 0;
    if (path.empty() || files.GetAttributes(path, &attributes) != ERROR_SUCCESS || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return {};
    }
    return path;
}

DWORD ModuleLoader::Handle(Process& process, std::u16string_view name, void** module)
{
    const std::u16string path = Resolve(process, name);
    if (path.empty()) {
        return ERROR_MOD_NOT_FOUND;
    }
    {
        std::lock_guard lock(m_lock);
        for (const auto& [handle, entry] : m_processes[process.Id()].modules) {
            if (WideEqualNoCase(entry.path, path)) {
                *module = reinterpret_cast<void*>(handle);
                return ERROR_SUCCESS;
            }
        }
    }
    const std::u16string system = m_context.Service<FileSystem>().SystemDirectory();
    const bool systemLibrary = path.size() > system.size() + 1 && path[system.size()] == u'\\' &&
                               WideEqualNoCase(path.substr(0, system.size()), system) &&
                               path.find(u'\\', system.size() + 1) == std::u16string::npos;
    if (!systemLibrary) {
        return ERROR_MOD_NOT_FOUND;
    }
    return Load(process, path, module) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND;
}

DWORD ModuleLoader::Load(Process& process, std::u16string_view name, void** module)
{
    FileSystem& files = m_context.Service<FileSystem>();
    const std::u16string path = Resolve(process, name);
    if (path.empty()) {
        return ERROR_MOD_NOT_FOUND;
    }
    std::lock_guard lock(m_lock);
    ProcessModules& loaded = m_processes[process.Id()];
    for (auto& [handle, entry] : loaded.modules) {
        if (WideEqualNoCase(entry.path, path)) {
            ++entry.references;
            *module = reinterpret_cast<void*>(handle);
            return ERROR_SUCCESS;
        }
    }
    const std::u16string identity = files.ModuleIdentity(path);
    std::optional<std::vector<LibraryExport>> exports;
    if (m_lookup) {
        exports = m_lookup(identity.empty() ? path.substr(path.rfind(u'\\') + 1) : identity);
    }
    if (!exports) {
        return ERROR_BAD_EXE_FORMAT;
    }
    files.MapImage(path);
    // A library with resources gets the handle its registered resources answer to (LoadString and
    // friends take it); the others one of the process's own.
    uintptr_t handle = 0;
    std::shared_ptr<const ResourceModule> resources = m_context.Service<ModuleImages>().ForFile(path);
    const bool hasResources = resources != nullptr;
    if (hasResources) {
        Resources& table = m_context.Service<Resources>();
        const HMODULE main = table.MainModule();
        handle = reinterpret_cast<uintptr_t>(table.Register(std::move(resources), path));
        table.SetMainModule(main);      // a library never becomes the program's own module
    } else {
        handle = loaded.next;
        loaded.next += 0x10000;
    }
    loaded.modules[handle] = { path, std::move(*exports), 1, hasResources };
    process.AddModule(path);
    *module = reinterpret_cast<void*>(handle);
    return ERROR_SUCCESS;
}

void* ModuleLoader::Export(Process& process, void* module, const std::string& name, std::optional<WORD> ordinal,
                           DWORD* error)
{
    std::lock_guard lock(m_lock);
    auto& modules = m_processes[process.Id()].modules;
    auto it = modules.find(reinterpret_cast<uintptr_t>(module));
    if (it == modules.end()) {
        *error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    const auto& exports = it->second.exports;
    if (ordinal) {
        if (*ordinal == 0 || *ordinal > exports.size()) {
            *error = ERROR_PROC_NOT_FOUND;
            return nullptr;
        }
        *error = ERROR_SUCCESS;
        return exports[*ordinal - 1].address;
    }
    for (const LibraryExport& e : exports) {
        if (e.name == name) {
            *error = ERROR_SUCCESS;
            return e.address;
        }
    }
    *error = ERROR_PROC_NOT_FOUND;
    return nullptr;
}

DWORD ModuleLoader::Free(Process& process, void* module)
{
    std::lock_guard lock(m_lock);
    auto& modules = m_processes[process.Id()].modules;
    auto it = modules.find(reinterpret_cast<uintptr_t>(module));
    if (it == modules.end()) {
        return ERROR_MOD_NOT_FOUND;
    }
    if (--it->second.references == 0) {
        if (it->second.resources) {
            m_context.Service<Resources>().Unregister(static_cast<HMODULE>(module));
        }
        m_context.Service<FileSystem>().UnmapImage(it->second.path);
        if (it->second.resources) {
            m_context.Service<Resources>().Unregister(reinterpret_cast<HMODULE>(it->first));
        }
        modules.erase(it);
    }
    return ERROR_SUCCESS;
}

std::optional<std::u16string> ModuleLoader::PathOf(Process& process, void* module)
{
    std::lock_guard lock(m_lock);
    auto& modules = m_processes[process.Id()].modules;
    auto it = modules.find(reinterpret_cast<uintptr_t>(module));
    return it == modules.end() ? std::nullopt : std::optional<std::u16string>(it->second.path);
}

} // namespace sim
