#include "user/files/file_system.h"

#include <fstream>
#include <iterator>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "sim/context.h"
#include "user/core/file_open_route.h"
#include "user/core/win_security.h"
#include "user/files/file_handle.h"
#include "user/files/open_file.h"

namespace sim {

namespace {

// The folders a fresh machine has. The catalog root's GUID is the system's own catalog database name.
constexpr std::u16string_view kKnownFolders[] = {
    u"C:\\Windows\\System32\\Drivers",
    u"C:\\Windows\\System32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}",
    u"C:\\Windows\\SysWOW64",
    u"C:\\Windows\\INF",
    u"C:\\Windows\\TEMP",
    u"C:\\Program Files\\Common Files",
    u"C:\\Program Files (x86)",
    u"C:\\ProgramData",
    u"C:\\Users\\User\\AppData\\Local\\Temp",
    u"C:\\Users\\User\\AppData\\Roaming",
};

std::u16string Key(std::u16string_view name) { return WideUpcase(name); }

constexpr std::u16string_view kAdministratorsSid = u"S-1-5-32-544";
constexpr std::u16string_view kUsersSid = u"S-1-5-32-545";
constexpr std::u16string_view kLoggedOnUserSid = u"S-1-5-21-1000000000-1000000000-1000000000-1001";
constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

KeyAccessEntry Full(std::u16string_view sid, BYTE flags = kInherit) { return { std::u16string(sid), FILE_ALL_ACCESS, flags }; }

// What a new node's creator owns it as: the machine's own calls create as SYSTEM.
std::u16string_view Creator(const AccessToken* caller) { return caller ? std::u16string_view(caller->user) : FileSystem::kSystemSid; }

bool Allowed(const FileNode& node, const AccessToken* caller, DWORD access)
{
    return FileAccessAllowed(node.security, caller, access);
}

// DELETE on the node, or FILE_DELETE_CHILD on its folder.
bool MayDelete(const FileNode& parent, const FileNode& node, const AccessToken* caller)
{
    return Allowed(node, caller, DELETE) || Allowed(parent, caller, FILE_DELETE_CHILD);
}

void Adopt(FileNode& node, const FileNode& parent, const AccessToken* caller, const KeySecurity* security)
{
    if (security) {
        node.security = *security;
        if (node.security.owner.empty()) {
            node.security.owner = std::u16string(Creator(caller));
        }
    } else {
        node.security = InheritedFileSecurity(parent.security, node.directory, Creator(caller));
    }
}

} // namespace

FileSystem::FileSystem() : m_lock(std::make_shared<std::mutex>()), m_root(std::make_shared<FileNode>())
{
    m_root->directory = true;
    m_root->attributes = FILE_ATTRIBUTE_DIRECTORY;
    SeedBootSecurity();
    Resolve(u"C:\\Windows\\System32", &m_currentDirectory);
}

FileSystem::FileSystem(Context& context) : FileSystem()
{
    Scheduler& scheduler = context.Scheduler();
    m_clock = [&scheduler] { return scheduler.Now(); };
    context.Service<FileOpenRoute>().Set(&OpenFileHandle);
    m_context = &context;
}

FileSystem::~FileSystem()
{
    if (m_context) {
        if (FileOpenRoute* route = m_context->FindService<FileOpenRoute>()) {
            route->Set(nullptr);
        }
    }
}

void FileSystem::SeedBootSecurity()
{
    m_root->security = { .owner = std::u16string(kSystemSid), .hasDacl = true,
                         .dacl = { Full(kSystemSid), Full(kAdministratorsSid),
                                   { std::u16string(kUsersSid), FILE_GENERIC_READ_EXECUTE, kInherit } } };
    for (std::u16string_view folder : kKnownFolders) {
        CreateDirectories(folder);
    }
    // The shared TEMP: users add files and folders, each then its creator's alone.
    SetSecurity(u"C:\\Windows\\TEMP", DACL_SECURITY_INFORMATION,
                { .hasDacl = true,
                  .dacl = { Full(kSystemSid), Full(kAdministratorsSid),
                            { std::u16string(kUsersSid),
                              FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | FILE_LIST_DIRECTORY |
                                  FILE_READ_ATTRIBUTES,
                              CONTAINER_INHERIT_ACE },
                            Full(kCreatorOwnerSid, kInherit | INHERIT_ONLY_ACE) } });
    SetSecurity(u"C:\\Users\\User", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                { .owner = std::u16string(kLoggedOnUserSid), .hasDacl = true,
                  .dacl = { Full(kSystemSid), Full(kAdministratorsSid), Full(kLoggedOnUserSid) } });
    // What the profile already holds takes the profile's list.
    std::lock_guard lock(*m_lock);
    FilePath profile;
    Resolve(u"C:\\Users\\User", &profile);
    std::function<void(FileNode&)> inherit = [&](FileNode& folder) {
        for (auto& [key, child] : folder.children) {
            child->security = InheritedFileSecurity(folder.security, child->directory, kLoggedOnUserSid);
            inherit(*child);
        }
    };
    inherit(*WalkLocked(profile));
}

std::u16string FileSystem::TempPathFor(std::u16string_view userSid) const
{
    if (userSid == kSystemSid) {
        return u"C:\\Windows\\TEMP\\";
    }
    return UserProfileFor(userSid) + u"\\AppData\\Local\\Temp\\";
}

std::u16string FileSystem::UserProfileFor(std::u16string_view userSid) const
{
    if (userSid == kSystemSid) {
        return u"C:\\Windows\\System32\\config\\systemprofile";
    }
    return u"C:\\Users\\User";
}

DWORD FileSystem::Resolve(std::u16string_view path, FilePath* out, bool allowWildcards) const
{
    return ParseFilePath(path, m_currentDirectory, out, allowWildcards);
}

std::u16string FileSystem::ActualPath(std::u16string_view path) const
{
    FilePath resolved;
    if (Resolve(path, &resolved) != ERROR_SUCCESS) {
        return {};
    }
    std::lock_guard lock(*m_lock);
    FilePath actual;
    std::shared_ptr<FileNode> node = m_root;
    for (const std::u16string& component : resolved.components) {
        auto it = node->directory ? node->children.find(Key(component)) : node->children.end();
        if (it == node->children.end()) {
            return {};
        }
        node = it->second;
        actual.components.push_back(node->name);
    }
    return actual.ToString();
}

DWORD FileSystem::MissingLocked(const FilePath& path) const
{
    return WalkLocked(path.Parent()) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

std::shared_ptr<FileNode> FileSystem::WalkLocked(const FilePath& path) const
{
    std::shared_ptr<FileNode> node = m_root;
    for (const std::u16string& component : path.components) {
        if (!node->directory) {
            return nullptr;
        }
        auto it = node->children.find(Key(component));
        if (it == node->children.end()) {
            return nullptr;
        }
        node = it->second;
    }
    return node;
}

DWORD FileSystem::ParentLocked(const FilePath& path, std::shared_ptr<FileNode>* parent) const
{
    if (path.IsRoot()) {
        return ERROR_ACCESS_DENIED;
    }
    std::shared_ptr<FileNode> node = WalkLocked(path.Parent());
    if (!node || !node->directory) {
        return ERROR_PATH_NOT_FOUND;
    }
    *parent = std::move(node);
    return ERROR_SUCCESS;
}

// Windows' sharing rule, both ways: what the new open wants must be shared by every open there is, and
// what every open there is has must be shared by the new one.
DWORD FileSystem::ShareCheckLocked(const FileNode& node, DWORD access, DWORD share) const
{
    const DWORD mapped = MapFileAccess(access);
    const bool reads = AccessReads(mapped), writes = AccessWrites(mapped), deletes = (mapped & DELETE) != 0;
    for (const OpenFile* open : node.opens) {
        const DWORD other = MapFileAccess(open->Access());
        if ((reads && !(open->Share() & FILE_SHARE_READ)) || (writes && !(open->Share() & FILE_SHARE_WRITE)) ||
            (deletes && !(open->Share() & FILE_SHARE_DELETE)) ||
            (AccessReads(other) && !(share & FILE_SHARE_READ)) ||
            (AccessWrites(other) && !(share & FILE_SHARE_WRITE)) ||
            ((other & DELETE) && !(share & FILE_SHARE_DELETE))) {
            return ERROR_SHARING_VIOLATION;
        }
    }
    return ERROR_SUCCESS;
}

FileOpenResult FileSystem::Open(std::u16string_view path, const FileOpenRequest& request)
{
    FileOpenResult result;
    FilePath resolved;
    if ((result.error = Resolve(path, &resolved)) != ERROR_SUCCESS) {
        return result;
    }
    if (request.disposition < CREATE_NEW || request.disposition > TRUNCATE_EXISTING) {
        result.error = ERROR_INVALID_PARAMETER;
        return result;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> parent;
    if (resolved.IsRoot()) {
        result.error = ERROR_ACCESS_DENIED;
        return result;
    }
    if ((result.error = ParentLocked(resolved, &parent)) != ERROR_SUCCESS) {
        return result;
    }
    const DWORD access = request.deleteOnClose ? request.access | DELETE : request.access;
    const DWORD mapped = MapFileAccess(access);
    auto it = parent->children.find(Key(resolved.Leaf()));
    std::shared_ptr<FileNode> node;
    if (it != parent->children.end()) {
        node = it->second;
        result.existed = true;
        if (request.disposition == CREATE_NEW) {
            result.error = ERROR_FILE_EXISTS;
            return result;
        }
        const bool truncates = request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING;
        if (node->directory || node->deletePending ||
            !Allowed(*node, request.caller, truncates ? access | FILE_WRITE_DATA : access)) {
            result.error = ERROR_ACCESS_DENIED;
            return result;
        }
        if ((node->attributes & FILE_ATTRIBUTE_READONLY) && (AccessWrites(mapped) || (mapped & DELETE) || truncates)) {
            result.error = ERROR_ACCESS_DENIED;
            return result;
        }
        if (node->imageMappings > 0 && (AccessWrites(mapped) || truncates)) {
            result.error = ERROR_SHARING_VIOLATION;
            return result;
        }
        if ((result.error = ShareCheckLocked(*node, access, request.share)) != ERROR_SUCCESS) {
            return result;
        }
        if (truncates) {
            if (request.disposition == TRUNCATE_EXISTING && !AccessWrites(mapped)) {
                result.error = ERROR_INVALID_PARAMETER;
                return result;
            }
            node->data.clear();
            node->lastWrite = Now();
            if (request.disposition == CREATE_ALWAYS) {
                node->attributes = (request.attributes & kSettableFileAttributes & ~FILE_ATTRIBUTE_NORMAL) |
                                   FILE_ATTRIBUTE_ARCHIVE;
            }
        }
    } else {
        if (request.disposition == OPEN_EXISTING || request.disposition == TRUNCATE_EXISTING) {
            result.error = ERROR_FILE_NOT_FOUND;
            return result;
        }
        if (!Allowed(*parent, request.caller, FILE_ADD_FILE)) {
            result.error = ERROR_ACCESS_DENIED;
            return result;
        }
        if (request.security && request.caller && !request.security->owner.empty() &&
            !request.caller->Holds(request.security->owner)) {
            result.error = ERROR_INVALID_OWNER;
            return result;
        }
        node = std::make_shared<FileNode>();
        node->name = std::u16string(resolved.Leaf());
        node->attributes = (request.attributes & kSettableFileAttributes & ~FILE_ATTRIBUTE_NORMAL) |
                           FILE_ATTRIBUTE_ARCHIVE;
        node->created = node->lastAccess = node->lastWrite = Now();
        Adopt(*node, *parent, request.caller, request.security);
        parent->children.emplace(Key(node->name), node);
    }
    result.file = std::make_shared<OpenFile>(m_lock, node, access, request.share, m_clock, m_root);
    if (request.deleteOnClose) {
        result.file->DeleteOnClose();
    }
    node->opens.push_back(result.file.get());
    return result;
}

DWORD FileSystem::DeleteLocked(const FilePath& path, const AccessToken* caller)
{
    std::shared_ptr<FileNode> parent;
    if (DWORD error = ParentLocked(path, &parent); error != ERROR_SUCCESS) {
        return error;
    }
    auto it = parent->children.find(Key(path.Leaf()));
    if (it == parent->children.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const FileNode& node = *it->second;
    if (node.directory || (node.attributes & FILE_ATTRIBUTE_READONLY) || node.imageMappings > 0 ||
        !MayDelete(*parent, node, caller)) {
        return ERROR_ACCESS_DENIED;
    }
    if (DWORD error = ShareCheckLocked(node, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        error != ERROR_SUCCESS) {
        return error;
    }
    parent->children.erase(it);
    return ERROR_SUCCESS;
}

DWORD FileSystem::Delete(std::u16string_view path, const AccessToken* caller)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    return DeleteLocked(resolved, caller);
}

DWORD FileSystem::MoveLocked(const FilePath& source, const FilePath& target, bool replace, const AccessToken* caller)
{
    std::shared_ptr<FileNode> sourceParent, targetParent;
    if (DWORD error = ParentLocked(source, &sourceParent); error != ERROR_SUCCESS) {
        return error;
    }
    auto it = sourceParent->children.find(Key(source.Leaf()));
    if (it == sourceParent->children.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (DWORD error = ParentLocked(target, &targetParent); error != ERROR_SUCCESS) {
        return error;
    }
    std::shared_ptr<FileNode> node = it->second;
    if (!MayDelete(*sourceParent, *node, caller) ||
        !Allowed(*targetParent, caller, node->directory ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE)) {
        return ERROR_ACCESS_DENIED;
    }
    // A running image may be renamed, as on Windows; an open without FILE_SHARE_DELETE prevents it.
    if (DWORD error = ShareCheckLocked(*node, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        error != ERROR_SUCCESS) {
        return error;
    }
    if (node->directory) {
        // A folder cannot move below itself.
        FilePath walk = target.Parent();
        for (size_t depth = walk.components.size(); depth > 0; --depth) {
            walk.components.resize(depth);
            if (WalkLocked(walk) == node) {
                return ERROR_ACCESS_DENIED;
            }
        }
    }
    const std::u16string targetKey = Key(target.Leaf());
    auto existing = targetParent->children.find(targetKey);
    if (existing != targetParent->children.end() && existing->second != node) {
        if (!replace || existing->second->directory) {
            return ERROR_ALREADY_EXISTS;
        }
        const FileNode& victim = *existing->second;
        if ((victim.attributes & FILE_ATTRIBUTE_READONLY) || victim.imageMappings > 0 ||
            !MayDelete(*targetParent, victim, caller)) {
            return ERROR_ACCESS_DENIED;
        }
        if (DWORD error = ShareCheckLocked(victim, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            error != ERROR_SUCCESS) {
            return error;
        }
        targetParent->children.erase(existing);
    }
    sourceParent->children.erase(Key(source.Leaf()));
    node->name = std::u16string(target.Leaf());
    targetParent->children[targetKey] = node;
    return ERROR_SUCCESS;
}

DWORD FileSystem::Move(std::u16string_view source, std::u16string_view target, DWORD flags,
                       const AccessToken* caller)
{
    FilePath from, to;
    if (DWORD error = Resolve(source, &from); error != ERROR_SUCCESS) {
        return error;
    }
    if (!target.empty()) {
        if (DWORD error = Resolve(target, &to); error != ERROR_SUCCESS) {
            return error;
        }
    }
    std::lock_guard lock(*m_lock);
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // Recorded in the machine's registry: only an administrator may ask it.
        if (caller && !caller->Holds(kAdministratorsSid) && !caller->Holds(kSystemSid)) {
            return ERROR_ACCESS_DENIED;
        }
        m_pending.push_back({ from.ToString(), target.empty() ? std::u16string() : to.ToString() });
        return ERROR_SUCCESS;
    }
    if (target.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    return MoveLocked(from, to, (flags & MOVEFILE_REPLACE_EXISTING) != 0, caller);
}

DWORD FileSystem::CopyLocked(const FilePath& source, const FilePath& target, bool failIfExists,
                             const AccessToken* caller)
{
    std::shared_ptr<FileNode> from = WalkLocked(source);
    if (!from) {
        return MissingLocked(source);
    }
    if (from->directory || !Allowed(*from, caller, FILE_READ_DATA)) {
        return ERROR_ACCESS_DENIED;
    }
    if (DWORD error = ShareCheckLocked(*from, GENERIC_READ, FILE_SHARE_READ); error != ERROR_SUCCESS) {
        return error;
    }
    std::shared_ptr<FileNode> parent;
    if (DWORD error = ParentLocked(target, &parent); error != ERROR_SUCCESS) {
        return error;
    }
    const std::u16string key = Key(target.Leaf());
    auto it = parent->children.find(key);
    if (it != parent->children.end()) {
        FileNode& existing = *it->second;
        if (failIfExists) {
            return ERROR_FILE_EXISTS;
        }
        if (existing.directory || (existing.attributes & FILE_ATTRIBUTE_READONLY) ||
            !Allowed(existing, caller, FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)) {
            return ERROR_ACCESS_DENIED;
        }
        if (existing.imageMappings > 0) {
            return ERROR_SHARING_VIOLATION;
        }
        if (DWORD error = ShareCheckLocked(existing, GENERIC_WRITE, 0); error != ERROR_SUCCESS) {
            return error;
        }
        if (&existing == from.get()) {
            return ERROR_SHARING_VIOLATION;     // the source is open for reading by the copy itself
        }
        existing.data = from->data;
        existing.attributes = from->attributes;
        existing.moduleIdentity = from->moduleIdentity;
        existing.lastWrite = from->lastWrite;
        return ERROR_SUCCESS;
    }
    if (!Allowed(*parent, caller, FILE_ADD_FILE)) {
        return ERROR_ACCESS_DENIED;
    }
    auto node = std::make_shared<FileNode>();
    node->name = std::u16string(target.Leaf());
    Adopt(*node, *parent, caller, nullptr);
    node->data = from->data;
    node->attributes = from->attributes;
    node->moduleIdentity = from->moduleIdentity;
    node->lastWrite = from->lastWrite;
    node->created = node->lastAccess = Now();
    parent->children.emplace(key, std::move(node));
    return ERROR_SUCCESS;
}

DWORD FileSystem::Copy(std::u16string_view source, std::u16string_view target, bool failIfExists,
                       const AccessToken* caller)
{
    FilePath from, to;
    if (DWORD error = Resolve(source, &from); error != ERROR_SUCCESS) {
        return error;
    }
    if (DWORD error = Resolve(target, &to); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    return CopyLocked(from, to, failIfExists, caller);
}

DWORD FileSystem::CreateDirectoryLocked(const FilePath& path, const AccessToken* caller,
                                        const KeySecurity* security)
{
    std::shared_ptr<FileNode> parent;
    if (path.IsRoot()) {
        return ERROR_ALREADY_EXISTS;
    }
    if (DWORD error = ParentLocked(path, &parent); error != ERROR_SUCCESS) {
        return error;
    }
    const std::u16string key = Key(path.Leaf());
    if (parent->children.count(key)) {
        return ERROR_ALREADY_EXISTS;
    }
    if (!Allowed(*parent, caller, FILE_ADD_SUBDIRECTORY)) {
        return ERROR_ACCESS_DENIED;
    }
    auto node = std::make_shared<FileNode>();
    node->name = std::u16string(path.Leaf());
    node->directory = true;
    node->attributes = FILE_ATTRIBUTE_DIRECTORY;
    node->created = node->lastAccess = node->lastWrite = Now();
    Adopt(*node, *parent, caller, security);
    parent->children.emplace(key, std::move(node));
    return ERROR_SUCCESS;
}

DWORD FileSystem::CreateDirectory(std::u16string_view path, const AccessToken* caller, const KeySecurity* security)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    return CreateDirectoryLocked(resolved, caller, security);
}

DWORD FileSystem::CreateDirectories(std::u16string_view path, const AccessToken* caller)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    FilePath walk;
    for (const std::u16string& component : resolved.components) {
        walk.components.push_back(component);
        std::shared_ptr<FileNode> node = WalkLocked(walk);
        if (node && !node->directory) {
            return ERROR_ALREADY_EXISTS;
        }
        if (!node) {
            if (DWORD error = CreateDirectoryLocked(walk, caller, nullptr); error != ERROR_SUCCESS) {
                return error;
            }
        }
    }
    return ERROR_SUCCESS;
}

DWORD FileSystem::RemoveDirectory(std::u16string_view path, const AccessToken* caller)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> parent;
    if (DWORD error = ParentLocked(resolved, &parent); error != ERROR_SUCCESS) {
        return error;
    }
    auto it = parent->children.find(Key(resolved.Leaf()));
    if (it == parent->children.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (!it->second->directory) {
        return ERROR_DIRECTORY;
    }
    if (!it->second->children.empty()) {
        return ERROR_DIR_NOT_EMPTY;
    }
    if ((it->second->attributes & FILE_ATTRIBUTE_READONLY) || !MayDelete(*parent, *it->second, caller)) {
        return ERROR_ACCESS_DENIED;
    }
    parent->children.erase(it);
    return ERROR_SUCCESS;
}

DWORD FileSystem::GetAttributes(std::u16string_view path, DWORD* attributes) const
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node) {
        return MissingLocked(resolved);
    }
    // A file with no other attribute reports NORMAL, as Windows does.
    *attributes = node->attributes ? node->attributes : FILE_ATTRIBUTE_NORMAL;
    return ERROR_SUCCESS;
}

DWORD FileSystem::LastWriteTime(std::u16string_view path, Ticks* time) const
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node) {
        return MissingLocked(resolved);
    }
    *time = node->lastWrite;
    return ERROR_SUCCESS;
}

DWORD FileSystem::SetAttributes(std::u16string_view path, DWORD attributes, const AccessToken* caller)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node) {
        return MissingLocked(resolved);
    }
    if (!Allowed(*node, caller, FILE_WRITE_ATTRIBUTES)) {
        return ERROR_ACCESS_DENIED;
    }
    DWORD kept = attributes & kSettableFileAttributes & ~FILE_ATTRIBUTE_NORMAL;
    node->attributes = kept | (node->directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    return ERROR_SUCCESS;
}

DWORD FileSystem::GetSecurity(std::u16string_view path, KeySecurity* out, const AccessToken* caller) const
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node) {
        return MissingLocked(resolved);
    }
    if (!Allowed(*node, caller, READ_CONTROL)) {
        return ERROR_ACCESS_DENIED;
    }
    *out = node->security;
    return ERROR_SUCCESS;
}

DWORD FileSystem::SetSecurity(std::u16string_view path, DWORD information, const KeySecurity& security,
                              const AccessToken* caller)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node) {
        return MissingLocked(resolved);
    }
    const bool owner = (information & OWNER_SECURITY_INFORMATION) != 0;
    const bool dacl = (information & DACL_SECURITY_INFORMATION) != 0;
    if ((owner && !Allowed(*node, caller, WRITE_OWNER)) || (dacl && !Allowed(*node, caller, WRITE_DAC))) {
        return ERROR_ACCESS_DENIED;
    }
    if (owner) {
        if (security.owner.empty()) {
            return ERROR_INVALID_OWNER;
        }
        if (caller && !caller->Holds(security.owner)) {
            return ERROR_INVALID_OWNER;
        }
        node->security.owner = security.owner;
    }
    if (dacl) {
        node->security.hasDacl = security.hasDacl;
        node->security.dacl = security.dacl;
    }
    return ERROR_SUCCESS;
}

DWORD FileSystem::Find(std::u16string_view pattern, std::vector<FindEntry>* out, const AccessToken* caller) const
{
    FilePath resolved;
    if (DWORD error = Resolve(pattern, &resolved, /*allowWildcards*/ true); error != ERROR_SUCCESS) {
        return error;
    }
    if (resolved.IsRoot()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const std::u16string leaf(resolved.Leaf());
    const FilePath folder = resolved.Parent();
    for (const std::u16string& component : folder.components) {
        if (component.find_first_of(u"*?") != std::u16string::npos) {
            return ERROR_INVALID_NAME;
        }
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> dir = WalkLocked(folder);
    if (!dir || !dir->directory) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (!Allowed(*dir, caller, FILE_LIST_DIRECTORY)) {
        return ERROR_ACCESS_DENIED;
    }
    out->clear();
    if (!folder.IsRoot()) {
        for (std::u16string_view dot : { u".", u".." }) {
            if (MatchFileName(leaf, dot)) {
                out->push_back({ std::u16string(dot), FILE_ATTRIBUTE_DIRECTORY, 0 });
            }
        }
    }
    for (const auto& [key, child] : dir->children) {
        if (MatchFileName(leaf, child->name)) {
            out->push_back({ child->name, child->attributes ? child->attributes : FILE_ATTRIBUTE_NORMAL,
                             child->directory ? 0 : child->data.size() });
        }
    }
    return out->empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

DWORD FileSystem::ReadAll(std::u16string_view path, std::vector<BYTE>* out, const AccessToken* caller) const
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node) {
        return MissingLocked(resolved);
    }
    if (node->directory || !Allowed(*node, caller, GENERIC_READ)) {
        return ERROR_ACCESS_DENIED;
    }
    if (DWORD error = ShareCheckLocked(*node, GENERIC_READ, FILE_SHARE_READ); error != ERROR_SUCCESS) {
        return error;
    }
    *out = node->data;
    return ERROR_SUCCESS;
}

DWORD FileSystem::WriteAll(std::u16string_view path, std::span<const BYTE> data, const AccessToken* caller)
{
    FileOpenResult open =
        Open(path, { .access = GENERIC_WRITE, .share = 0, .disposition = CREATE_ALWAYS, .caller = caller });
    if (open.error != ERROR_SUCCESS) {
        return open.error;
    }
    DWORD written = 0;
    return open.file->Write(data, &written);
}

DWORD FileSystem::SetModuleIdentity(std::u16string_view path, std::u16string_view module)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node || node->directory) {
        return ERROR_FILE_NOT_FOUND;
    }
    node->moduleIdentity = std::u16string(module);
    return ERROR_SUCCESS;
}

std::u16string FileSystem::ModuleIdentity(std::u16string_view path) const
{
    FilePath resolved;
    if (Resolve(path, &resolved) != ERROR_SUCCESS) {
        return {};
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    return node ? node->moduleIdentity : std::u16string();
}

DWORD FileSystem::MapImage(std::u16string_view path)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node || node->directory) {
        return ERROR_FILE_NOT_FOUND;
    }
    ++node->imageMappings;
    return ERROR_SUCCESS;
}

DWORD FileSystem::UnmapImage(std::u16string_view path)
{
    FilePath resolved;
    if (DWORD error = Resolve(path, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(*m_lock);
    std::shared_ptr<FileNode> node = WalkLocked(resolved);
    if (!node || node->imageMappings == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    --node->imageMappings;
    return ERROR_SUCCESS;
}

std::vector<PendingRename> FileSystem::PendingRenames() const
{
    std::lock_guard lock(*m_lock);
    return m_pending;
}

void FileSystem::ApplyPendingRenames()
{
    std::lock_guard lock(*m_lock);
    std::vector<PendingRename> pending = std::move(m_pending);
    m_pending.clear();
    // At boot nothing is running yet: the images of the old session are no longer mapped.
    std::function<void(FileNode&)> unmap = [&](FileNode& node) {
        node.imageMappings = 0;
        for (auto& [key, child] : node.children) {
            unmap(*child);
        }
    };
    unmap(*m_root);
    for (const PendingRename& rename : pending) {
        FilePath from, to;
        if (Resolve(rename.source, &from) != ERROR_SUCCESS) {
            continue;
        }
        if (std::shared_ptr<FileNode> node = WalkLocked(from)) {
            node->attributes &= ~FILE_ATTRIBUTE_READONLY;
        }
        if (rename.target.empty()) {
            DeleteLocked(from, nullptr);
        } else if (Resolve(rename.target, &to) == ERROR_SUCCESS) {
            MoveLocked(from, to, /*replace*/ true, nullptr);
        }
    }
}

DWORD FileSystem::ImportHostFile(const std::string& hostPath, std::u16string_view machinePath)
{
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<BYTE> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FilePath resolved;
    if (DWORD error = Resolve(machinePath, &resolved); error != ERROR_SUCCESS) {
        return error;
    }
    if (DWORD error = CreateDirectories(resolved.Parent().ToString());
        error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
        return error;
    }
    return WriteAll(resolved.ToString(), data);
}

bool FileSystem::Exists(std::u16string_view path) const
{
    DWORD attributes = 0;
    return GetAttributes(path, &attributes) == ERROR_SUCCESS;
}

} // namespace sim
