#include "private_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "access_list.h"
#include "debug_log.h"
#include "user/core/win_process.h"
#include "user/core/win_security.h"
#include "user/core/win_sync.h"
#include "user/files/file_constants.h"
#include "user/files/win_file_io.h"
#include "user/files/win_files.h"

namespace dvprep {

namespace {

constexpr DWORD kFileAllAccess = 0x001F01FF;
// Reading, listing, executing and waiting: every other right changes the file or folder.
constexpr DWORD kHarmlessRights = 0x001200A9 | 0x80000000 | 0x20000000;

// Owns the two SIDs a private file may name.
struct TrustedSids {
    TrustedSids()
    {
        AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
        AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &admins);
    }
    ~TrustedSids()
    {
        FreeSid(system);
        FreeSid(admins);
    }
    TrustedSids(const TrustedSids&) = delete;
    TrustedSids& operator=(const TrustedSids&) = delete;
    bool Holds(PSID sid) const { return sid && system && admins && (EqualSid(sid, system) || EqualSid(sid, admins)); }

    PSID system = nullptr;
    PSID admins = nullptr;
};

}  // namespace

bool IsPrivatePath(const char* path)
{
    DWORD needed = 0;
    GetFileSecurityA(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) {
        return false;
    }
    std::vector<BYTE> buffer(needed);
    if (!GetFileSecurityA(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer.data(), needed,
                          &needed)) {
        return false;
    }
    TrustedSids trusted;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(buffer.data(), &owner, &defaulted) || !trusted.Holds(owner) ||
        !GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        return false;                               // no list lets everyone in
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return false;
        }
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((ace->Mask & ~kHarmlessRights) != 0 && !trusted.Holds(&ace->SidStart)) {
            return false;
        }
    }
    return true;
}

bool CreatePrivateFolder(const char* path)
{
    CAccessList access(SECURITY_LOCAL_SYSTEM_RID, kFileAllAccess, kFileAllAccess);
    SECURITY_DESCRIPTOR* descriptor = access.Descriptor();
    if (descriptor == nullptr) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes { sizeof attributes, descriptor, FALSE };
    if (!CreateDirectoryA(path, &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
        DvLog("Failed CreateDirectory %s : GetLastError = %d\n", path, int(GetLastError()));
        return false;
    }
    if (!IsPrivatePath(path)) {
        DvLog("Not private : %s\n", path);
        return false;
    }
    return true;
}

bool CPrivateFile::Create(const char* path)
{
    Close();
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(path)) {
        DvLog("Failed DeleteFile %s : GetLastError = %d\n", path, int(GetLastError()));
        return false;
    }
    CAccessList access(SECURITY_LOCAL_SYSTEM_RID, kFileAllAccess, kFileAllAccess);
    SECURITY_DESCRIPTOR* descriptor = access.Descriptor();
    if (descriptor == nullptr) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes { sizeof attributes, descriptor, FALSE };
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DvLog("Failed CreateFile %s : GetLastError = %d\n", path, int(GetLastError()));
        return false;
    }
    m_file = file;
    return true;
}

bool CPrivateFile::Write(const char* text)
{
    DWORD written = 0;
    const DWORD length = DWORD(std::strlen(text));
    return m_file && WriteFile(m_file, text, length, &written, nullptr) && written == length;
}

bool CPrivateFile::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(size_t(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    return Write(text.data());
}

void CPrivateFile::Close()
{
    if (m_file) {
        CloseHandle(m_file);
        m_file = nullptr;
    }
}

}  // namespace dvprep
