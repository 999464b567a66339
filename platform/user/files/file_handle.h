#pragma once
// File handles of a process: where CreateFileW sends a path that names no device
// (user/core/file_open_route.h). A file handle is a FileHandle in the process's handle table beside its
// device handles; closing the handle (CloseHandle, or the end of the process) closes the file. A C runtime
// stream opened on a handle lives and dies with it, so a process that ends with streams open leaves no
// file open behind it.
#include <memory>
#include <string>
#include <string_view>

#include "sim/object.h"
#include "user/core/file_open_route.h"
#include "user/files/crt_stream.h"
#include "user/files/open_file.h"

namespace sim {

class FileHandle final : public Object {
public:
    explicit FileHandle(std::shared_ptr<OpenFile> file);
    ~FileHandle() override;

    void* Body() override { return m_body; }        // no dispatcher header: not waitable
    OpenFile& File() { return *m_file; }
    const std::shared_ptr<OpenFile>& SharedFile() const { return m_file; }
    void AttachStream(std::unique_ptr<CrtStream> stream) { m_stream = std::move(stream); }
    CrtStream* Stream() { return m_stream.get(); }

private:
    std::shared_ptr<OpenFile> m_file;
    std::unique_ptr<CrtStream> m_stream;
    alignas(16) unsigned char m_body[16] {};
};

// The token of the calling thread's process, which the file system checks; null on a thread of no process
// (the machine's own work, a driver's thread).
const AccessToken* CurrentCaller();

// CreateFileW for files: the path against the process's current folder, Windows' dispositions, rights,
// share modes, attributes and FILE_FLAG_DELETE_ON_CLOSE. Sets the last error (ERROR_ALREADY_EXISTS when
// CREATE_ALWAYS or OPEN_ALWAYS found the file).
HANDLE OpenFileHandle(Process& process, const FileOpenArgs& args);

// The absolute form of `path` for `process`: a relative path is taken from its current folder.
std::u16string ProcessPath(const Process& process, std::u16string_view path);

// The file handle behind a handle of `process`, referenced for the scope. Empty with ERROR_INVALID_HANDLE,
// or ERROR_INVALID_FUNCTION for a device handle (the device calls are DeviceIoControl's).
class FileHandleRef {
public:
    FileHandleRef(Process& process, HANDLE handle);
    ~FileHandleRef();
    FileHandleRef(const FileHandleRef&) = delete;
    FileHandleRef& operator=(const FileHandleRef&) = delete;

    explicit operator bool() const { return m_file != nullptr; }
    FileHandle* operator->() const { return m_file; }
    DWORD Error() const { return m_error; }

private:
    Process& m_process;
    Object* m_object = nullptr;
    FileHandle* m_file = nullptr;
    DWORD m_error = ERROR_SUCCESS;
};

} // namespace sim
