#include "user/files/file_security.h"

namespace sim {

namespace {

constexpr DWORD kSynchronize = 0x00100000;     // waiting on a handle: no right a list grants

}  // namespace

DWORD MapFileRights(DWORD access)
{
    DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | kSynchronize |
                              MAXIMUM_ALLOWED);
    if (access & GENERIC_READ) {
        mapped |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL;
    }
    if (access & GENERIC_WRITE) {
        mapped |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL;
    }
    if (access & GENERIC_EXECUTE) {
        mapped |= FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL;
    }
    if (access & GENERIC_ALL) {
        mapped |= FILE_ALL_ACCESS;
    }
    return mapped & ~kSynchronize;
}

DWORD FileRightsGranted(const KeySecurity& security, const AccessToken& token)
{
    if (!security.hasDacl) {
        return FILE_ALL_ACCESS;
    }
    DWORD granted = token.Holds(security.owner) ? (READ_CONTROL | WRITE_DAC) : 0;
    for (const KeyAccessEntry& entry : security.dacl) {
        if (!(entry.flags & INHERIT_ONLY_ACE) && token.Holds(entry.sid)) {
            granted |= MapFileRights(entry.mask);
        }
    }
    return granted;
}

bool FileAccessAllowed(const KeySecurity& security, const AccessToken* token, DWORD access)
{
    if (!token) {
        return true;
    }
    const DWORD wanted = MapFileRights(access);
    return (FileRightsGranted(security, *token) & wanted) == wanted;
}

KeySecurity InheritedFileSecurity(const KeySecurity& parent, bool directory, std::u16string_view creator)
{
    KeySecurity security;
    security.owner = std::u16string(creator);
    security.hasDacl = parent.hasDacl;
    for (const KeyAccessEntry& entry : parent.dacl) {
        const bool applies = directory ? (entry.flags & CONTAINER_INHERIT_ACE) : (entry.flags & OBJECT_INHERIT_ACE);
        const bool passesOn = directory && (entry.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        const bool creatorOwner = entry.sid == kCreatorOwnerSid;
        if (applies) {
            security.dacl.push_back({ .sid = creatorOwner ? std::u16string(creator) : entry.sid, .mask = entry.mask,
                                      .flags = BYTE(creatorOwner || !directory ? 0 : entry.flags & ~INHERIT_ONLY_ACE) });
        }
        // What only a folder's contents take, and CREATOR OWNER, stay for the folder's own new entries.
        if (passesOn && (!applies || creatorOwner)) {
            security.dacl.push_back({ .sid = entry.sid, .mask = entry.mask, .flags = BYTE(entry.flags | INHERIT_ONLY_ACE) });
        }
    }
    return security;
}

}  // namespace sim
