#include "setup/setup_install_api.h"

#include "base/wide_string.h"
#include "registry/machine_registry.h"
#include "registry/user_value_protocol.h"
#include "setup/ansi_text.h"
#include "setup/device_info_set.h"
#include "setup/device_installer.h"
#include "setup/inf_handle_table.h"
#include "setup/section_installer.h"
#include "setup/setup_errors.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"

namespace {

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The key an HKEY argument names: a predefined root, or a key handle of the process.
DWORD KeyOf(sim::Process& process, HKEY key, sim::RegistryKeyPtr* out)
{
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    sim::RegistryStore& store = process.Machine().Service<sim::MachineRegistry>().Store();
    if ((value & 0xFFFFFFF0u) == 0x80000000u && (value >> 32) == 0xFFFFFFFFu) {
        const sim::RegistryRoot roots[] = { sim::RegistryRoot::ClassesRoot, sim::RegistryRoot::CurrentUser,
                                            sim::RegistryRoot::LocalMachine, sim::RegistryRoot::Users };
        const ULONG index = ULONG(value & 0xF);
        if (index >= std::size(roots)) {
            return ERROR_INVALID_HANDLE;
        }
        return sim::RegistryError(store.OpenKey(roots[index], {}, { .access = KEY_ALL_ACCESS }, out));
    }
    NTSTATUS status = STATUS_SUCCESS;
    sim::Object* object = process.Handles().Reference(reinterpret_cast<HANDLE>(key), sim::ObjectType::Key, &status);
    if (!object) {
        return ERROR_INVALID_HANDLE;
    }
    *out = static_cast<sim::KeyObject*>(object)->Key();
    process.Machine().Handles().Release(object);
    return ERROR_SUCCESS;
}

HKEY InsertKey(sim::Process& process, sim::RegistryKeyPtr key)
{
    auto* object = new sim::KeyObject(std::move(key));
    sim::HandleTable& directory = process.Machine().Handles();
    directory.Register(object);
    HANDLE handle = process.Handles().Insert(object);
    directory.Release(object);
    return reinterpret_cast<HKEY>(handle);
}

BOOL InstallSection(HINF inf, std::u16string_view section, UINT flags, HKEY relative, const std::u16string* sourceRoot)
{
    sim::Process& process = sim::RequireProcess("SetupInstallFromInfSection");
    std::shared_ptr<const sim::InfFile> file = process.Machine().Service<sim::InfHandleTable>().Find(inf);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    sim::SectionInstallOptions options { .flags = flags };
    if (sourceRoot) {
        options.sourceRoot = *sourceRoot;
    }
    if (relative) {
        if (DWORD error = KeyOf(process, relative, &options.relativeKey); error != ERROR_SUCCESS) {
            return Fail(error);
        }
    }
    sim::SectionInstaller installer(process.Machine());
    sim::SectionInstallReport report;
    if (DWORD error = installer.Install(*file, section, options, &report); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

BOOL SetupInstallFromInfSectionW(HWND, HINF InfHandle, PCWSTR SectionName, UINT Flags, HKEY RelativeKeyRoot,
                                 PCWSTR SourceRootPath, UINT, PSP_FILE_CALLBACK_W, PVOID, HDEVINFO, PSP_DEVINFO_DATA)
{
    if (!SectionName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::u16string root = SourceRootPath ? std::u16string(SourceRootPath) : std::u16string();
    return InstallSection(InfHandle, SectionName, Flags, RelativeKeyRoot, SourceRootPath ? &root : nullptr);
}

BOOL SetupInstallFromInfSectionA(HWND, HINF InfHandle, PCSTR SectionName, UINT Flags, HKEY RelativeKeyRoot,
                                 PCSTR SourceRootPath, UINT, PSP_FILE_CALLBACK_A, PVOID, HDEVINFO, PSP_DEVINFO_DATA)
{
    if (!SectionName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::u16string root = sim::AnsiToWide(SourceRootPath);
    return InstallSection(InfHandle, sim::AnsiToWide(SectionName), Flags, RelativeKeyRoot,
                          SourceRootPath ? &root : nullptr);
}

BOOL SetupInstallServicesFromInfSectionW(HINF InfHandle, PCWSTR SectionName, DWORD)
{
    sim::Process& process = sim::RequireProcess("SetupInstallServicesFromInfSectionW");
    std::shared_ptr<const sim::InfFile> file = process.Machine().Service<sim::InfHandleTable>().Find(InfHandle);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!SectionName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    sim::SectionInstaller installer(process.Machine());
    sim::SectionInstallReport report;
    if (DWORD error = installer.InstallServices(*file, SectionName, {}, &report); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD, DWORD, DWORD KeyType,
                          REGSAM samDesired)
{
    sim::Process& process = sim::RequireProcess("SetupDiOpenDevRegKey");
    auto invalid = [](DWORD error) {
        SetLastError(error);
        return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    };
    DWORD error = ERROR_SUCCESS;
    std::optional<sim::DeviceElement> element =
        process.Machine().Service<sim::DeviceInfoSetTable>().Element(DeviceInfoSet, DeviceInfoData, &error);
    if (!element) {
        return invalid(error);
    }
    sim::DeviceInstaller& installer = process.Machine().Service<sim::DeviceInstaller>();
    std::u16string path;
    if (KeyType == DIREG_DRV) {
        path = installer.DriverKeyPath(element->devInst);
    } else if (KeyType == DIREG_DEV) {
        path = installer.DeviceKeyPath(element->devInst);
        if (!path.empty()) {
            path += u"\\Device Parameters";
        }
    } else {
        return invalid(ERROR_INVALID_FLAGS);
    }
    sim::RegistryKeyPtr key;
    sim::RegistryStore& store = process.Machine().Service<sim::MachineRegistry>().Store();
    if (path.empty() || store.OpenKey(nullptr, path, { .access = samDesired, .caller32Bit = false }, &key) != STATUS_SUCCESS) {
        return invalid(ERROR_KEY_DOES_NOT_EXIST);
    }
    SetLastError(ERROR_SUCCESS);
    return InsertKey(process, std::move(key));
}
