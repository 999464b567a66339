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

}  // namespace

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
