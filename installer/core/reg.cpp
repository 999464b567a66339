#include "reg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "access_list.h"
#include "debug_log.h"
#include "user/core/win_security.h"
#include "user/core/win_sync.h"

namespace dvprep {

namespace {

// A key handle that is closed on every path.
class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() { Close(); }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    LSTATUS Open(HKEY root, const char* path, REGSAM access)
    {
        Close();
        return RegOpenKeyExA(root, path, 0, access, &m_key);
    }
    LSTATUS Create(HKEY root, const char* path, DWORD* disposition = nullptr)
    {
        Close();
        return RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, disposition);
    }
    void Close()
    {
        if (m_key) {
            RegCloseKey(m_key);
            m_key = nullptr;
        }
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Only backslashes, or nothing: such a path names the root itself.
bool NamesTheRoot(const char* path)
{
    for (const char* p = path; p && *p; ++p) {
        if (*p != '\\') {
            return false;
        }
    }
    return true;
}

bool ContainsNoCase(const char* text, const char* part)
{
    KString upper(text);
    upper.MakeUpper();
    return std::strstr(upper.TextOrEmpty(), part) != nullptr;
}

}  // namespace

CReg::CReg(HKEY root) : m_root(root)
{
    std::snprintf(m_subkey, sizeof m_subkey, "%s", kNoSubkey);
}

void CReg::JoinedPath(const char* path, char (&joined)[512]) const
{
    path = path ? path : "";
    if (!EqualNoCase(m_subkey, kNoSubkey) && !EqualNoCase(m_subkey, path)) {
        std::snprintf(joined, sizeof joined, "%s\\%s", m_subkey, path);
    } else {
        std::snprintf(joined, sizeof joined, "%s", path);
    }
}

bool CReg::SetKey(const char* path, bool doNotCreate, HKEY root)
{
    m_root = root;
    std::snprintf(m_subkey, sizeof m_subkey, "%s", path ? path : "");
    return doNotCreate ? false : CreateKeyPath(path);
}

bool CReg::OpenKey(HKEY root, const char* path)
{
    m_root = root;
    std::snprintf(m_subkey, sizeof m_subkey, "%s", path ? path : "");
    return IsKeyExist(path);
}

DWORD CReg::ReadValue(const char* path, const char* valueName, DWORD* type, BYTE* data, DWORD* size)
{
    char joined[512];
    JoinedPath(path, joined);
    KeyHandle key;
    if (key.Open(m_root, joined, KEY_READ) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD room = size ? *size : 0;
    if (RegQueryValueExA(key.Get(), valueName, nullptr, type, data, &room) != ERROR_SUCCESS) {
        return 0;
    }
    if (size) {
        *size = room;
    }
    return room;
}

bool CReg::WriteStringValue(const char* path, const char* valueName, const char* text, DWORD byteCount)
{
    char joined[512];
    JoinedPath(path, joined);
    KeyHandle key;
    return key.Open(m_root, joined, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           RegSetValueExA(key.Get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), byteCount) ==
               ERROR_SUCCESS;
}

bool CReg::WriteBinaryValue(const char* path, const char* valueName, const BYTE* data, DWORD byteCount)
{
    char joined[512];
    JoinedPath(path, joined);
    KeyHandle key;
    return key.Open(m_root, joined, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           RegSetValueExA(key.Get(), valueName, 0, REG_BINARY, data, byteCount) == ERROR_SUCCESS;
}

bool CReg::WriteValue(const char* path, const char* valueName, const BYTE* data, DWORD type, DWORD byteCount)
{
    char joined[512];
    JoinedPath(path, joined);
    KeyHandle key;
    if (key.Open(m_root, joined, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS status = RegSetValueExA(key.Get(), valueName, 0, type, data, byteCount);
    if (status != ERROR_SUCCESS) {
        DvLogEntry("CReg::WriteValue\n");
        DvLog("szKey = %s, pszValueName = %s\n", joined, valueName ? valueName : "");
        DvLog("Failed RegSetValueEx : dwStatus() = %d\n", int(status));
        DvLogExit("CReg::WriteValue\n");
        return false;
    }
    return true;
}

bool CReg::DeleteValue(const char* path, const char* valueName)
{
    char joined[512];
    JoinedPath(path, joined);
    KeyHandle key;
    return key.Open(m_root, joined, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           RegDeleteValueA(key.Get(), valueName) == ERROR_SUCCESS;
}

bool CReg::IsKeyExist(const char* path)
{
    KeyHandle key;
    return key.Open(m_root, path, KEY_READ) == ERROR_SUCCESS;
}

bool CReg::IsKeyEmpty(const char* path)
{
    KeyHandle key;
    if (key.Open(m_root, path, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return subkeys == 0 && values == 0;
}

bool CReg::CreateKeyPath(const char* path)
{
    if (path == nullptr) {
        return false;
    }
    bool created = false;
    const auto ensure = [&](const char* prefix) {
        KeyHandle key;
        if (key.Open(m_root, prefix, KEY_READ) == ERROR_SUCCESS) {
            return;
        }
        DWORD disposition = 0;
        if (key.Create(m_root, prefix, &disposition) == ERROR_SUCCESS) {
            created = true;
        }
    };
    const size_t length = std::strlen(path);
    std::vector<char> prefix(path, path + length + 1);
    for (size_t i = 0; i < length; ++i) {
        if (path[i] == '\\' && i > 0) {
            prefix[i] = '\0';
            ensure(prefix.data());
            prefix[i] = '\\';
        }
    }
    ensure(path);
    return created;
}

bool CReg::SetKeySecurity(const char* path)
{
    KeyHandle key;
    if (key.Open(m_root, path, WRITE_DAC) != ERROR_SUCCESS) {
        return false;
    }
    CAccessList access(SECURITY_INTERACTIVE_RID, KEY_READ, KEY_ALL_ACCESS);
    return access.Descriptor() &&
           RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, access.Descriptor()) == ERROR_SUCCESS;
}

bool CReg::DeleteKey(const char* path, bool deleteParents, bool resetSecurity, bool deleteParents2)
{
    if (NamesTheRoot(path)) {
        return false;                               // never the root's whole subtree
    }
    if (!IsKeyExist(path)) {
        return false;
    }
    if (resetSecurity) {
        SetKeySecurity(path);
    }
    {
        KeyHandle key;
        if (key.Open(m_root, path, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
            return false;
        }
        bool lastDeleted = true;
        DWORD index = 0;
        for (;;) {
            char name[500];
            DWORD nameSize = sizeof name;
            if (RegEnumKeyExA(key.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            const std::string child = std::string(path) + "\\" + name;
            lastDeleted = DeleteKey(child.c_str(), false, resetSecurity, false);
            if (!lastDeleted) {
                ++index;
            }
        }
        if (!lastDeleted) {
            return false;
        }
    }
    if (RegDeleteKeyA(m_root, path) != ERROR_SUCCESS) {
        return false;
    }
    if (deleteParents && deleteParents2 && !ContainsNoCase(path, "\\CLASS\\")) {
        DeleteEmptyParentKeys(path, 0);
    }
    return true;
}

void CReg::DeleteEmptyParentKeys(const char* path, size_t startOffset)
{
    if (path == nullptr) {
        return;
    }
    const std::string text(path);
    if (startOffset >= text.size()) {
        return;
    }
    std::vector<size_t> cuts;
    for (size_t i = text.find('\\', startOffset); i != std::string::npos; i = text.find('\\', i + 1)) {
        if (i > 0) {
            cuts.push_back(i);
        }
    }
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        const std::string ancestor = text.substr(0, *it);
        if (IsKeyEmpty(ancestor.c_str())) {
            RegDeleteKeyA(m_root, ancestor.c_str());
        }
    }
}

bool CReg::MoveTree(const char* source, const char* target, bool* copiedAll)
{
    KeyHandle from;
    KeyHandle to;
    DWORD maxName = 0;
    DWORD maxData = 0;
    if (from.Open(m_root, source, KEY_READ) != ERROR_SUCCESS || to.Create(m_root, target) != ERROR_SUCCESS ||
        RegQueryInfoKeyA(from.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        *copiedAll = false;
        return false;
    }
    // Every value, whatever its size: the buffers come from the key's own longest name and data.
    std::vector<char> name(maxName + 1);
    std::vector<BYTE> data(maxData + 1);
    bool hadValue = false;
    bool copied = true;
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = DWORD(name.size());
        DWORD dataSize = DWORD(data.size());
        DWORD type = 0;
        const LSTATUS status =
            RegEnumValueA(from.Get(), index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        hadValue = true;
        if (status != ERROR_SUCCESS ||
            RegSetValueExA(to.Get(), name.data(), 0, type, data.data(), dataSize) != ERROR_SUCCESS) {
            copied = false;
        }
    }
    from.Close();
    to.Close();
    // Listed first: moving a subkey deletes it, which would shift an index walk past its neighbour.
    KStringList subkeys;
    EnumKeys(source, subkeys);
    for (KPosition p = subkeys.GetHeadPosition(); p != kNoPosition;) {
        const char* subkey = subkeys.GetNext(p);
        const std::string childSource = std::string(source) + "\\" + subkey;
        const std::string childTarget = std::string(target) + "\\" + subkey;
        bool childCopied = true;
        MoveTree(childSource.c_str(), childTarget.c_str(), &childCopied);
        copied = copied && childCopied;
    }
    if (hadValue && copied && DeleteKey(source, false, false, false)) {
        for (int probe = 0; probe < 100 && IsKeyExist(source); ++probe) {
            Sleep(100);
        }
    }
    *copiedAll = copied;
    return hadValue;
}

bool CReg::MoveKey(const char* source, const char* target)
{
    if (source == nullptr || target == nullptr || NamesTheRoot(source)) {
        return false;
    }
    bool copiedAll = true;
    return MoveTree(source, target, &copiedAll);
}

uint64_t CReg::EnumKeys(const char* path, KStringList& list)
{
    KeyHandle key;
    if (key.Open(m_root, path, KEY_READ) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[261];
            DWORD nameSize = sizeof name;
            if (RegEnumKeyExA(key.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            list.AddTail(name);
        }
    }
    return list.GetCount();
}

uint64_t CReg::EnumValueData(const char* path, KStringList& list)
{
    KeyHandle key;
    if (key.Open(m_root, path, KEY_READ) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[260];
            BYTE data[261] = {};
            DWORD nameSize = sizeof name;
            DWORD dataSize = sizeof data - 1;
            if (RegEnumValueA(key.Get(), index, name, &nameSize, nullptr, nullptr, data, &dataSize) != ERROR_SUCCESS) {
                break;
            }
            list.AddTail(reinterpret_cast<const char*>(data));
        }
    }
    return list.GetCount();
}

uint64_t CReg::EnumValues(const char* path, KList<RegValueInfo>& list)
{
    KeyHandle key;
    if (key.Open(m_root, path, KEY_READ) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[260];
            BYTE data[261] = {};
            DWORD nameSize = sizeof name;
            DWORD dataSize = sizeof data - 1;
            DWORD type = 0;
            if (RegEnumValueA(key.Get(), index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
                break;
            }
            auto* info = new RegValueInfo;
            info->name.Assign(name);
            info->nameLength = nameSize;
            info->type = type;
            info->data.Assign(reinterpret_cast<const char*>(data));
            info->dataSize = dataSize;
            if (list.AddTail(info) == kNoPosition) {
                delete info;
            }
        }
    }
    return list.GetCount();
}

void CReg::MultiSzToStringList(const BYTE* buffer, DWORD byteCount, KStringList& list)
{
    if (buffer == nullptr) {
        return;
    }
    DWORD start = 0;
    for (DWORD i = 0; i < byteCount; ++i) {
        if (buffer[i] != '\0') {
            continue;
        }
        if (i > start) {
            const std::string text(reinterpret_cast<const char*>(buffer) + start, i - start);
            list.AddTail(text.c_str());
        }
        start = i + 1;
    }
}

}  // namespace dvprep
