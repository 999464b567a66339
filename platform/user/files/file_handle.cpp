#include "user/files/file_handle.h"

#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_security.h"
#include "user/core/win_process.h"
#include "user/files/file_system.h"

namespace sim {

FileHandle::FileHandle(std::shared_ptr<OpenFile> file) : Object(ObjectType::Other), m_file(std::move(file)) {}

FileHandle::~FileHandle() = default;

const AccessToken* CurrentCaller()
{
    Process* process = CurrentProcess();
    return process ? &process->Token() : nullptr;
}

std::u16string ProcessPath(const Process& process, std::u16string_view path)
{
    const bool absolute = (path.size() >= 2 && path[1] == u':') || (!path.empty() && (path[0] == u'\\' || path[0] == u'/'));
    if (absolute) {
        return std::u16string(path);
    }
    std::u16string folder = process.CurrentDirectory();
    if (!folder.empty() && folder.back() != u'\\') {
        folder += u'\\';
    }
    return folder + std::u16string(path);
}

HANDLE OpenFileHandle(Process& process, const FileOpenArgs& args)
{
    FileSystem& files = process.Machine().Service<FileSystem>();
    // A descriptor's list replaces the folder's inheritance; its owner, when it names one, the creator.
    KeySecurity security;
    bool ownList = false;
    if (args.securityDescriptor) {
        bool hasOwner = false;
        if (DWORD error = KeySecurityFromDescriptor(args.securityDescriptor, DACL_SECURITY_INFORMATION, &security,
                                                    &hasOwner);
            error != ERROR_SUCCESS) {
            FailWithError(error);
            return INVALID_HANDLE_VALUE;
        }
        ownList = security.hasDacl;
        KeySecurity owner;
        security.owner = KeySecurityFromDescriptor(args.securityDescriptor, OWNER_SECURITY_INFORMATION, &owner,
                                                   &hasOwner) == ERROR_SUCCESS
                             ? owner.owner
                             : std::u16string();
    }
    const FileOpenRequest request {
        .access = args.access,
        .share = args.share,
        .disposition = args.disposition,
        .attributes = args.flagsAndAttributes & kFileAttributeBits,
        .deleteOnClose = (args.flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0,
        .caller = &process.Token(),
        .security = ownList ? &security : nullptr,
    };
    FileOpenResult result = files.Open(ProcessPath(process, args.path), request);
    if (result.error != ERROR_SUCCESS) {
        FailWithError(result.error);
        return INVALID_HANDLE_VALUE;
    }
    auto* object = new FileHandle(std::move(result.file));
    HandleTable& directory = process.Machine().Handles();
    directory.Register(object);
    HANDLE handle = process.Handles().Insert(object);
    directory.Release(object);
    const bool reopened = result.existed && (args.disposition == CREATE_ALWAYS || args.disposition == OPEN_ALWAYS);
    SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

FileHandleRef::FileHandleRef(Process& process, HANDLE handle) : m_process(process)
{
    NTSTATUS status = STATUS_SUCCESS;
    m_object = process.Handles().Reference(handle, std::nullopt, &status);
    m_file = dynamic_cast<FileHandle*>(m_object);
    if (!m_file) {
        m_error = m_object && m_object->Type() == ObjectType::File ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE;
    }
}

FileHandleRef::~FileHandleRef()
{
    if (m_object) {
        m_process.Machine().Handles().Release(m_object);
    }
}

} // namespace sim
