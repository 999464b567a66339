#pragma once
// Owners and access lists of files and folders, in the registry's form of a descriptor
// (registry/key_security.h) with each entry's inheritance flags. A node without a list lets everyone in;
// an owner always keeps READ_CONTROL and WRITE_DAC. Entries marked inherit-only apply to what a folder
// holds, not to the folder. A new node without a descriptor of its own takes its folder's inheritable
// entries, CREATOR OWNER becoming its creator, who owns it.
#include <string_view>

#include "registry/key_security.h"
#include "user/files/file_constants.h"

constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_ADD_FILE = 0x0002;
constexpr DWORD FILE_ADD_SUBDIRECTORY = 0x0004;
constexpr DWORD FILE_READ_EA = 0x0008;
constexpr DWORD FILE_WRITE_EA = 0x0010;
constexpr DWORD FILE_EXECUTE = 0x0020;
constexpr DWORD FILE_TRAVERSE = 0x0020;
constexpr DWORD FILE_DELETE_CHILD = 0x0040;
constexpr DWORD FILE_ALL_ACCESS = 0x001F01FF;
constexpr DWORD FILE_GENERIC_READ_EXECUTE = 0x001200A9;     // read, execute, attributes, READ_CONTROL

constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
constexpr BYTE INHERIT_ONLY_ACE = 0x8;

namespace sim {

constexpr std::u16string_view kCreatorOwnerSid = u"S-1-3-0";

// `access` with the generic rights mapped to file rights; SYNCHRONIZE and MAXIMUM_ALLOWED ask nothing.
DWORD MapFileRights(DWORD access);
// The rights `security` grants `token`.
DWORD FileRightsGranted(const KeySecurity& security, const AccessToken& token);
// Whether `token` holds every right `access` asks (generic rights mapped); a null token is the machine
// itself and holds them all.
bool FileAccessAllowed(const KeySecurity& security, const AccessToken* token, DWORD access);
// The security a new file or folder takes in a folder of `parent` when its creator gives none.
KeySecurity InheritedFileSecurity(const KeySecurity& parent, bool directory, std::u16string_view creator);

}  // namespace sim
