#pragma once
// The file system of one machine: drive C: held in memory, so that nothing a simulated program does can
// reach the host. Names compare case-insensitively and keep the case they were created with; a folder
// lists its entries in NTFS order (by upper-cased name). Errors are Windows' (DWORD), as the Win32 calls
// hand them on:
//   delete of a file mapped as a running image or loaded module, of a read-only file or of a folder:
//     ERROR_ACCESS_DENIED; of a file open without FILE_SHARE_DELETE: ERROR_SHARING_VIOLATION.
// Every node has an owner and an access list (user/files/file_security.h). A call that names a caller's
// token is checked against them, refused with ERROR_ACCESS_DENIED: an open against the rights it asks; a
// new file or folder against FILE_ADD_FILE or FILE_ADD_SUBDIRECTORY on its folder; a delete, a removed
// folder, a move's source and a replaced target against DELETE, or FILE_DELETE_CHILD on the folder; a copy
// as a read of its source and a create or overwrite of its target; attributes against
// FILE_WRITE_ATTRIBUTES; a folder's listing against FILE_LIST_DIRECTORY. Calls without a caller are the machine's own and are not checked. The boot tree:
// SYSTEM and Administrators full everywhere, Users read and execute; Windows\TEMP lets Users add files
// and folders, each then its creator's alone; the user's profile is the user's too.
// A file deleted while open with FILE_SHARE_DELETE loses its name at once; its open handles keep the data.
// A file opened with deleteOnClose is delete-pending once that open closes (new opens get
// ERROR_ACCESS_DENIED) and loses its name when its last open closes.
//
// The machine reaches it as ctx.Service<sim::FileSystem>(); tests may also make one on its own. The
// machine's one keeps its times on the virtual clock (Ticks since boot) and is where CreateFileW sends
// every path that names no device (user/files/file_handle.h).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"
#include "sim/duration.h"
#include "user/files/file_constants.h"
#include "user/files/file_path.h"
#include "user/files/file_security.h"

namespace sim {

class Context;
class OpenFile;

struct FileNode {
    std::u16string name;
    bool directory = false;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    std::vector<BYTE> data;
    std::u16string moduleIdentity;      // catalog module a file holds; a copy keeps it
    int imageMappings = 0;              // running images and loaded modules mapped from this file
    Ticks created = 0;
    Ticks lastAccess = 0;
    Ticks lastWrite = 0;
    bool deletePending = false;         // a delete-on-close handle was closed: gone with the last open
    KeySecurity security;               // owner and access list (user/files/file_security.h)
    std::map<std::u16string, std::shared_ptr<FileNode>> children;   // by upper-cased name: NTFS order
    std::vector<OpenFile*> opens;       // guarded by the file system's lock
};

struct FindEntry {
    std::u16string name;
    DWORD attributes = 0;
    ULONGLONG size = 0;
};

struct PendingRename {
    std::u16string source;
    std::u16string target;              // empty: delete at reboot
};

struct FileOpenRequest {
    DWORD access = 0;                   // GENERIC_* or FILE_* rights
    DWORD share = 0;
    DWORD disposition = OPEN_EXISTING;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    bool deleteOnClose = false;         // FILE_FLAG_DELETE_ON_CLOSE: asks for DELETE access as well
    const AccessToken* caller = nullptr;        // the calling process's token; null: the machine itself
    const KeySecurity* security = nullptr;      // a new file's own descriptor; null: its folder's inheritance
};

struct FileOpenResult {
    DWORD error = 0;                    // ERROR_SUCCESS or the reason
    bool existed = false;               // CREATE_ALWAYS/OPEN_ALWAYS found the file (ERROR_ALREADY_EXISTS)
    std::shared_ptr<OpenFile> file;
};

class FileSystem {
public:
    static constexpr std::u16string_view kSystemSid = u"S-1-5-18";

    FileSystem();
    explicit FileSystem(Context& context);      // installs the machine's CreateFileW route
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    void SetClock(std::function<Ticks()> now) { m_clock = std::move(now); }

    // Known folders, with a trailing backslash where Windows gives one (GetTempPath).
    std::u16string WindowsDirectory() const { return u"C:\\Windows"; }
    std::u16string SystemDirectory() const { return u"C:\\Windows\\System32"; }
    std::u16string TempPathFor(std::u16string_view userSid) const;
    std::u16string UserProfileFor(std::u16string_view userSid) const;

    DWORD Resolve(std::u16string_view path, FilePath* out, bool allowWildcards = false) const;
    // The full path of an existing file or folder as the file system spells it; empty when there is none.
    std::u16string ActualPath(std::u16string_view path) const;

    FileOpenResult Open(std::u16string_view path, const FileOpenRequest& request);
    DWORD Delete(std::u16string_view path, const AccessToken* caller = nullptr);
    DWORD Move(std::u16string_view source, std::u16string_view target, DWORD flags,
               const AccessToken* caller = nullptr);
    DWORD Copy(std::u16string_view source, std::u16string_view target, bool failIfExists,
               const AccessToken* caller = nullptr);
    DWORD CreateDirectory(std::u16string_view path, const AccessToken* caller = nullptr,
                          const KeySecurity* security = nullptr);
    // Every missing folder on the way, each checked and inheriting as CreateDirectory's.
    DWORD CreateDirectories(std::u16string_view path, const AccessToken* caller = nullptr);
    DWORD RemoveDirectory(std::u16string_view path, const AccessToken* caller = nullptr);
    DWORD GetAttributes(std::u16string_view path, DWORD* attributes) const;
    DWORD LastWriteTime(std::u16string_view path, Ticks* time) const;
    DWORD SetAttributes(std::u16string_view path, DWORD attributes, const AccessToken* caller = nullptr);
    // The owner and access list (READ_CONTROL); setting them needs WRITE_OWNER or WRITE_DAC, and an owner
    // the caller is or holds. `information`: OWNER_SECURITY_INFORMATION (1), DACL_SECURITY_INFORMATION (4).
    DWORD GetSecurity(std::u16string_view path, KeySecurity* out, const AccessToken* caller = nullptr) const;
    DWORD SetSecurity(std::u16string_view path, DWORD information, const KeySecurity& security,
                      const AccessToken* caller = nullptr);
    // "folder\pattern": the matching entries in NTFS order, with "." and ".." first in a folder below the
    // root. ERROR_PATH_NOT_FOUND for a missing folder, ERROR_FILE_NOT_FOUND when nothing matches,
    // ERROR_ACCESS_DENIED when the caller may not list the folder (FILE_LIST_DIRECTORY).
    DWORD Find(std::u16string_view pattern, std::vector<FindEntry>* out, const AccessToken* caller = nullptr) const;

    // Whole-file helpers for the platform's own readers and writers (INF, INI, registry text): they obey
    // the same sharing rules as a caller that opens, reads or writes and closes.
    DWORD ReadAll(std::u16string_view path, std::vector<BYTE>* out, const AccessToken* caller = nullptr) const;
    DWORD WriteAll(std::u16string_view path, std::span<const BYTE> data, const AccessToken* caller = nullptr);

    // Module files: a file that holds a catalog module, and the mapping a running image or a loaded
    // module keeps on its file.
    DWORD SetModuleIdentity(std::u16string_view path, std::u16string_view module);
    std::u16string ModuleIdentity(std::u16string_view path) const;
    DWORD MapImage(std::u16string_view path);
    DWORD UnmapImage(std::u16string_view path);

    // MOVEFILE_DELAY_UNTIL_REBOOT records; a simulated reboot applies them in order.
    std::vector<PendingRename> PendingRenames() const;
    void ApplyPendingRenames();

    // Copies a host file into the machine (read only on the host side, creating the machine's folders).
    DWORD ImportHostFile(const std::string& hostPath, std::u16string_view machinePath);
    bool Exists(std::u16string_view path) const;

private:
    friend class OpenFile;

    std::shared_ptr<FileNode> WalkLocked(const FilePath& path) const;
    // The error for a path that names nothing: the file is missing, or already its folder is.
    DWORD MissingLocked(const FilePath& path) const;
    DWORD ParentLocked(const FilePath& path, std::shared_ptr<FileNode>* parent) const;
    DWORD ShareCheckLocked(const FileNode& node, DWORD access, DWORD share) const;
    DWORD DeleteLocked(const FilePath& path, const AccessToken* caller);
    DWORD MoveLocked(const FilePath& source, const FilePath& target, bool replace, const AccessToken* caller);
    DWORD CopyLocked(const FilePath& source, const FilePath& target, bool failIfExists, const AccessToken* caller);
    DWORD CreateDirectoryLocked(const FilePath& path, const AccessToken* caller, const KeySecurity* security);
    void SeedBootSecurity();
    Ticks Now() const { return m_clock ? m_clock() : 0; }

    std::shared_ptr<std::mutex> m_lock;             // shared with open files, which may outlive a call
    std::shared_ptr<FileNode> m_root;
    FilePath m_currentDirectory;
    std::function<Ticks()> m_clock;
    std::vector<PendingRename> m_pending;
    Context* m_context = nullptr;
};

} // namespace sim
