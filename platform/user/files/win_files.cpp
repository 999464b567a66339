#include "user/files/win_files.h"

#include <cstring>
#include <string>

#include "base/wide_string.h"
#include "registry/machine_registry.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/core/win_security.h"
#include "user/files/file_handle.h"
#include "user/files/file_system.h"

namespace {

std::u16string Narrow(LPCSTR text)
{
    std::u16string out;
    for (const char* p = text; p && *p; ++p) {
        out.push_back(WCHAR(static_cast<unsigned char>(*p)));
    }
    return out;
}

std::u16string Wide(LPCWSTR text) { return text ? std::u16string(text, sim::WideLength(text)) : std::u16string(); }

sim::FileSystem& Files(const char* call) { return sim::RequireContext(call).Service<sim::FileSystem>(); }

// The absolute form of `path` for the calling process (its current folder for a relative one).
std::u16string Absolute(std::u16string_view path)
{
    const bool absolute = (path.size() >= 2 && path[1] == u':') || (!path.empty() && (path[0] == u'\\' || path[0] == u'/'));
    sim::Process* process = sim::CurrentProcess();
    if (absolute || !process) {
        return std::u16string(path);
    }
    std::u16string folder = process->CurrentDirectory();
    if (!folder.empty() && folder.back() != u'\\') {
        folder += u'\\';
    }
    return folder + std::u16string(path);
}

const sim::AccessToken* Caller() { return sim::CurrentCaller(); }

BOOL Result(DWORD error)
{
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

template <class Char>
DWORD CopyPath(const std::u16string& text, Char* buffer, DWORD size)
{
    if (!buffer || size < text.size() + 1) {
        return DWORD(text.size() + 1);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        buffer[i] = sizeof(Char) == 1 && text[i] > 0xFF ? Char('?') : Char(text[i]);
    }
    buffer[text.size()] = 0;
    return DWORD(text.size());
}

BOOL Delete(const std::u16string& path) { return Result(Files("DeleteFile").Delete(Absolute(path), Caller())); }

BOOL Move(const std::u16string& from, const std::u16string* to, DWORD flags)
{
    return Result(Files("MoveFileEx").Move(Absolute(from), to ? Absolute(*to) : std::u16string(), flags, Caller()));
}

BOOL Copy(const std::u16string& from, const std::u16string& to, BOOL failIfExists)
{
    return Result(Files("CopyFile").Copy(Absolute(from), Absolute(to), failIfExists != FALSE, Caller()));
}

DWORD Attributes(const std::u16string& path)
{
    DWORD attributes = 0;
    DWORD error = Files("GetFileAttributes").GetAttributes(Absolute(path), &attributes);
    SetLastError(error);
    return error == ERROR_SUCCESS ? attributes : INVALID_FILE_ATTRIBUTES;
}

std::u16string TempPath()
{
    sim::Context& context = sim::RequireContext("GetTempPath");
    const std::u16string sid = context.Service<sim::MachineRegistry>().Store().CurrentUserSid();
    return context.Service<sim::FileSystem>().TempPathFor(sid);
}

BOOL CreateFolder(const std::u16string& path, void* attributes)
{
    const void* descriptor = attributes ? static_cast<SECURITY_ATTRIBUTES*>(attributes)->lpSecurityDescriptor : nullptr;
    sim::KeySecurity security;
    bool hasOwner = false;
    if (descriptor) {
        if (DWORD error = sim::KeySecurityFromDescriptor(descriptor, DACL_SECURITY_INFORMATION, &security, &hasOwner);
            error != ERROR_SUCCESS) {
            return Result(error);
        }
        security.owner.clear();         // the creator owns it
    }
    return Result(Files("CreateDirectory").CreateDirectory(Absolute(path), Caller(),
                                                           security.hasDacl ? &security : nullptr));
}

BOOL GetSecurity(const std::u16string& path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                 DWORD length, LPDWORD needed)
{
    if (!needed) {
        return Result(ERROR_INVALID_PARAMETER);
    }
    sim::KeySecurity security;
    if (DWORD error = Files("GetFileSecurity").GetSecurity(Absolute(path), &security, Caller()); error != ERROR_SUCCESS) {
        return Result(error);
    }
    const std::vector<BYTE> bytes = sim::SelfRelativeDescriptor(security, information);
    *needed = DWORD(bytes.size());
    if (!descriptor || length < bytes.size()) {
        return Result(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(descriptor, bytes.data(), bytes.size());
    return Result(ERROR_SUCCESS);
}

BOOL SetSecurity(const std::u16string& path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor)
{
    information &= OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (!descriptor || !information) {
        return Result(ERROR_INVALID_PARAMETER);
    }
    sim::KeySecurity security;
    bool hasOwner = false;
    if (DWORD error = sim::KeySecurityFromDescriptor(descriptor, information, &security, &hasOwner);
        error != ERROR_SUCCESS) {
        return Result(error);
    }
    return Result(Files("SetFileSecurity").SetSecurity(Absolute(path), information, security, Caller()));
}

} // namespace

BOOL DeleteFileW(LPCWSTR lpFileName) { return Delete(Wide(lpFileName)); }
BOOL DeleteFileA(LPCSTR lpFileName) { return Delete(Narrow(lpFileName)); }

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    const std::u16string to = Wide(lpNewFileName);
    return Move(Wide(lpExistingFileName), lpNewFileName ? &to : nullptr, dwFlags);
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    const std::u16string to = Narrow(lpNewFileName);
    return Move(Narrow(lpExistingFileName), lpNewFileName ? &to : nullptr, dwFlags);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists)
{
    return Copy(Wide(lpExistingFileName), Wide(lpNewFileName), bFailIfExists);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists)
{
    return Copy(Narrow(lpExistingFileName), Narrow(lpNewFileName), bFailIfExists);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) { return Attributes(Wide(lpFileName)); }
DWORD GetFileAttributesA(LPCSTR lpFileName) { return Attributes(Narrow(lpFileName)); }

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes)
{
    return Result(Files("SetFileAttributes").SetAttributes(Absolute(Wide(lpFileName)), dwFileAttributes, Caller()));
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes)
{
    return Result(Files("SetFileAttributes").SetAttributes(Absolute(Narrow(lpFileName)), dwFileAttributes, Caller()));
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, void* lpSecurityAttributes)
{
    return CreateFolder(Wide(lpPathName), lpSecurityAttributes);
}

BOOL CreateDirectoryA(LPCSTR lpPathName, void* lpSecurityAttributes)
{
    return CreateFolder(Narrow(lpPathName), lpSecurityAttributes);
}

BOOL GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength, LPDWORD lpnLengthNeeded)
{
    return GetSecurity(Wide(lpFileName), RequestedInformation, pSecurityDescriptor, nLength, lpnLengthNeeded);
}

BOOL GetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength, LPDWORD lpnLengthNeeded)
{
    return GetSecurity(Narrow(lpFileName), RequestedInformation, pSecurityDescriptor, nLength, lpnLengthNeeded);
}

BOOL SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    return SetSecurity(Wide(lpFileName), SecurityInformation, pSecurityDescriptor);
}

BOOL SetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    return SetSecurity(Narrow(lpFileName), SecurityInformation, pSecurityDescriptor);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName)
{
    return Result(Files("RemoveDirectory").RemoveDirectory(Absolute(Wide(lpPathName)), Caller()));
}

BOOL RemoveDirectoryA(LPCSTR lpPathName)
{
    return Result(Files("RemoveDirectory").RemoveDirectory(Absolute(Narrow(lpPathName)), Caller()));
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) { return CopyPath(TempPath(), lpBuffer, nBufferLength); }
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) { return CopyPath(TempPath(), lpBuffer, nBufferLength); }

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    return CopyPath(Files("GetWindowsDirectory").WindowsDirectory(), lpBuffer, uSize);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    return CopyPath(Files("GetWindowsDirectory").WindowsDirectory(), lpBuffer, uSize);
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    return CopyPath(Files("GetSystemDirectory").SystemDirectory(), lpBuffer, uSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    return CopyPath(Files("GetSystemDirectory").SystemDirectory(), lpBuffer, uSize);
}
