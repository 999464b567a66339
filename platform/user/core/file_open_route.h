#pragma once
// How CreateFileW reaches the machine's file system: a path that names no device goes to the opener the
// file system installs when the machine makes it. Without one the machine has no files, and CreateFileW
// fails such a path with ERROR_PATH_NOT_FOUND.
#include <mutex>
#include <string_view>

#include "user/core/win_types.h"

namespace sim {

class Context;
class Process;

struct FileOpenArgs {
    std::u16string_view path;
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD flagsAndAttributes = 0;
    const void* securityDescriptor = nullptr;       // SECURITY_ATTRIBUTES' descriptor for a new file
};

class FileOpenRoute {
public:
    // Opens for `process` and sets the last error as CreateFileW does; INVALID_HANDLE_VALUE on failure.
    using Opener = HANDLE (*)(Process& process, const FileOpenArgs& args);

    explicit FileOpenRoute(Context&) {}
    void Set(Opener opener)
    {
        std::lock_guard lock(m_mutex);
        m_opener = opener;
    }
    Opener Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_opener;
    }

private:
    mutable std::mutex m_mutex;
    Opener m_opener = nullptr;
};

}  // namespace sim
