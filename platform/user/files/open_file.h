#pragma once
// An open file: what a file handle refers to. It holds its node (so a file deleted with FILE_SHARE_DELETE
// stays readable through it), its rights and share mode, and the file pointer. Closing is dropping the
// last reference.
#include <memory>
#include <mutex>
#include <span>

#include "base/types.h"
#include "user/files/file_system.h"

namespace sim {

class OpenFile {
public:
    OpenFile(std::shared_ptr<std::mutex> lock, std::shared_ptr<FileNode> node, DWORD access, DWORD share,
             std::function<Ticks()> clock);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    DWORD Access() const { return m_access; }
    DWORD Share() const { return m_share; }
    bool CanRead() const;
    bool CanWrite() const;

    // ERROR_ACCESS_DENIED without the right; a read at the end gives 0 bytes and success.
    DWORD Read(std::span<BYTE> buffer, DWORD* bytesRead);
    DWORD Write(std::span<const BYTE> data, DWORD* bytesWritten);
    DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition);
    ULONGLONG Size() const;
    DWORD SetEnd();                         // truncates or extends to the file pointer
    ULONGLONG Position() const { return m_position; }

private:
    std::shared_ptr<std::mutex> m_lock;
    std::shared_ptr<FileNode> m_node;
    DWORD m_access;
    DWORD m_share;
    std::function<Ticks()> m_clock;
    ULONGLONG m_position = 0;
    bool m_appendOnly;
};

// Access rights as the file system checks them: generic rights mapped to the file's specific rights.
DWORD MapFileAccess(DWORD access);
bool AccessReads(DWORD mapped);
bool AccessWrites(DWORD mapped);

} // namespace sim
