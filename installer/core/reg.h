#pragma once
// The co-installer's access to registry keys outside the device's own: one root and one default subkey.
// Value operations work under the default subkey joined with a path; key operations on a path directly
// under the root. Every operation answers true/false (or a size or count); Windows' codes go only to the
// log. No view flags are used: a 64-bit process sees the registry as it is.
#include <cstdint>

#include "k_list.h"
#include "k_string.h"
#include "k_string_list.h"
#include "user/core/winreg.h"

namespace dvprep {

// One value of CReg::EnumValues.
struct RegValueInfo {
    KString name;
    DWORD nameLength = 0;
    DWORD type = 0;
    KString data;               // the data as text, up to its first NUL
    DWORD dataSize = 0;
};

// A list of CReg::EnumValues that frees its records.
struct RegValueList : KList<RegValueInfo> {
    RegValueList() = default;
    ~RegValueList() { FreeAll(); }
};

class CReg {
public:
    // Stands for "no default subkey".
    static constexpr const char* kNoSubkey = "QTRA_XYZ_NORVEX";

    explicit CReg(HKEY root = HKEY_LOCAL_MACHINE);

    // The root and default subkey become the given ones; unless `doNotCreate`, the path is created and
    // CreateKeyPath's answer returned (false with `doNotCreate`).
    bool SetKey(const char* path, bool doNotCreate, HKEY root);
    // The root and default subkey become the given ones; true when the key opens for reading.
    bool OpenKey(HKEY root, const char* path);

    // The data size in bytes (with no buffer: the size of the data); 0 when the key or value cannot be read.
    DWORD ReadValue(const char* path, const char* valueName, DWORD* type, BYTE* data, DWORD* size);
    bool WriteStringValue(const char* path, const char* valueName, const char* text, DWORD byteCount);
    bool WriteBinaryValue(const char* path, const char* valueName, const BYTE* data, DWORD byteCount);
    bool WriteValue(const char* path, const char* valueName, const BYTE* data, DWORD type, DWORD byteCount);
    bool DeleteValue(const char* path, const char* valueName);

    bool IsKeyExist(const char* path);
    bool IsKeyEmpty(const char* path);              // false when the key cannot be opened
    bool CreateKeyPath(const char* path);           // true when a key along the path was created
    // Interactive may read, Administrators may do everything.
    bool SetKeySecurity(const char* path);
    // The key and its whole subtree; with both parents flags, also the ancestors it leaves empty (never
    // above a path holding "\CLASS\"). An empty path, or backslashes only, is refused.
    bool DeleteKey(const char* path, bool deleteParents, bool resetSecurity, bool deleteParents2);
    void DeleteEmptyParentKeys(const char* path, size_t startOffset);
    // Copies the tree to the target; each key of the source that had a value is deleted once everything
    // under it arrived. True when the source had a value.
    bool MoveKey(const char* source, const char* target);

    uint64_t EnumKeys(const char* path, KStringList& list);
    uint64_t EnumValueData(const char* path, KStringList& list);
    uint64_t EnumValues(const char* path, KList<RegValueInfo>& list);

    // The texts of a multi-string buffer of `byteCount` bytes; empty texts are skipped and a last text
    // without its NUL before the count is left out. Nothing is written to the buffer.
    static void MultiSzToStringList(const BYTE* buffer, DWORD byteCount, KStringList& list);

    HKEY Root() const { return m_root; }
    const char* DefaultSubkey() const { return m_subkey; }

private:
    // The path the value operations use, in a 512-byte buffer.
    void JoinedPath(const char* path, char (&joined)[512]) const;
    bool MoveTree(const char* source, const char* target, bool* copiedAll);

    HKEY m_root;
    char m_subkey[261];
};

}  // namespace dvprep
