#include "user/core/winreg.h"

#include <cstring>
#include <string>

#include "base/wide_string.h"
#include "registry/machine_registry.h"
#include "registry/user_value_protocol.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_security.h"

namespace {

std::optional<sim::RegistryRoot> PredefinedRoot(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT) return sim::RegistryRoot::ClassesRoot;
    if (key == HKEY_CURRENT_USER) return sim::RegistryRoot::CurrentUser;
    if (key == HKEY_LOCAL_MACHINE) return sim::RegistryRoot::LocalMachine;
    if (key == HKEY_USERS) return sim::RegistryRoot::Users;
    if (key == HKEY_CURRENT_CONFIG) return sim::RegistryRoot::CurrentConfig;
    return std::nullopt;
}

std::u16string FromAnsi(LPCSTR text)
{
    std::u16string wide;
    for (const char* p = text; p && *p; ++p) {
        wide += char16_t(UCHAR(*p));
    }
    return wide;
}

std::u16string_view Text(LPCWSTR text) { return text ? std::u16string_view(text, sim::WideLength(text)) : std::u16string_view(); }

// An open key of the calling process (a handle of its table, or a predefined root) for one call.
class KeyArgument {
public:
    KeyArgument(sim::Process& process, HKEY key) : m_process(process)
    {
        m_root = PredefinedRoot(key);
        if (m_root) {
            m_status = STATUS_SUCCESS;
            return;
        }
        m_object = process.Handles().Reference(reinterpret_cast<HANDLE>(key), sim::ObjectType::Key, &m_status);
    }
    ~KeyArgument()
    {
        if (m_object) {
            m_process.Machine().Handles().Release(m_object);
        }
    }
    KeyArgument(const KeyArgument&) = delete;
    KeyArgument& operator=(const KeyArgument&) = delete;

    LSTATUS Error() const { return LSTATUS(sim::RegistryError(m_status)); }
    bool Ok() const { return NT_SUCCESS(m_status); }
    const std::optional<sim::RegistryRoot>& Root() const { return m_root; }
    // The key opened for one call, as the call's Win32 result: the handle's own error when it names no key.
    LSTATUS OpenForCall(ACCESS_MASK access, sim::RegistryKeyPtr* out)
    {
        if (!Ok()) {
            return Error();
        }
        const NTSTATUS status = Open(access, out);
        return NT_SUCCESS(status) ? LSTATUS(ERROR_SUCCESS) : LSTATUS(sim::RegistryError(status));
    }
    // The key itself; for a predefined root it is opened for the call with `access`.
    NTSTATUS Open(ACCESS_MASK access, sim::RegistryKeyPtr* out)
    {
        if (m_object) {
            *out = static_cast<sim::KeyObject*>(m_object)->Key();
            return STATUS_SUCCESS;
        }
        return Store().OpenKey(*m_root, {}, Options(access), out);
    }
    sim::RegistryStore& Store() { return m_process.Machine().Service<sim::MachineRegistry>().Store(); }
    sim::RegistryOpenOptions Options(ACCESS_MASK access) const
    {
        return { .access = access, .caller32Bit = m_process.Is32Bit(), .token = &m_process.Token() };
    }
    sim::RegistryKey* Base() const { return m_object ? static_cast<sim::KeyObject*>(m_object)->Key().get() : nullptr; }

private:
    sim::Process& m_process;
    std::optional<sim::RegistryRoot> m_root;
    sim::Object* m_object = nullptr;
    NTSTATUS m_status = STATUS_INVALID_HANDLE;
};

HKEY InsertKey(sim::Process& process, sim::RegistryKeyPtr key)
{
    auto* object = new sim::KeyObject(std::move(key));
    sim::HandleTable& directory = process.Machine().Handles();
    directory.Register(object);
    HANDLE handle = process.Handles().Insert(object);
    directory.Release(object);
    return reinterpret_cast<HKEY>(handle);
}

LSTATUS OpenOrCreate(const char* service, HKEY hKey, std::u16string_view subKey, REGSAM sam, bool create,
                     DWORD options, PHKEY result, LPDWORD disposition)
{
    sim::Process& process = sim::RequireProcess(service);
    if (!result || !sim::ValidViewFlags(sam)) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    KeyArgument base(process, hKey);
    if (!base.Ok()) {
        return base.Error();
    }
    sim::RegistryOpenOptions openOptions = base.Options(sam);
    openOptions.createOptions = options;
    sim::RegistryKeyPtr key;
    NTSTATUS status;
    if (base.Root()) {
        status = create ? base.Store().CreateKey(*base.Root(), subKey, openOptions,
                                                 sim::RegistryCreateMode::CreateIntermediate, &key, disposition)
                        : base.Store().OpenKey(*base.Root(), subKey, openOptions, &key);
    } else {
        status = create ? base.Store().CreateKey(base.Base(), subKey, openOptions,
                                                 sim::RegistryCreateMode::CreateIntermediate, &key, disposition)
                        : base.Store().OpenKey(base.Base(), subKey, openOptions, &key);
    }
    if (!NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    *result = InsertKey(process, std::move(key));
    return LSTATUS(ERROR_SUCCESS);
}

LSTATUS QueryValue(const char* service, HKEY hKey, std::u16string_view name, LPDWORD type, LPBYTE data,
                   LPDWORD cbData, bool ansi)
{
    sim::Process& process = sim::RequireProcess(service);
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) {
        return error;
    }
    sim::RegistryValue value;
    NTSTATUS status = key->QueryValue(name, &value);
    if (!NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    if (type) {
        *type = value.type;
    }
    std::vector<BYTE> bytes = ansi ? sim::ValueDataForAnsiCaller(value.type, value.data) : value.data;
    return LSTATUS(sim::CopyValueDataForUser(bytes, data, cbData));
}

LSTATUS SetValue(const char* service, HKEY hKey, std::u16string_view name, DWORD type, const BYTE* data, DWORD cbData,
                 bool ansi)
{
    sim::Process& process = sim::RequireProcess(service);
    if (!data && cbData) {
        return LSTATUS(ERROR_NOACCESS);
    }
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_SET_VALUE, &key); error != ERROR_SUCCESS) {
        return error;
    }
    std::span<const BYTE> raw(data, cbData);
    std::vector<BYTE> converted = ansi ? sim::ValueDataFromAnsiCaller(type, raw) : std::vector<BYTE>(raw.begin(), raw.end());
    return LSTATUS(sim::RegistryError(key->SetValue(name, type, converted)));
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return OpenOrCreate("RegOpenKeyExW", hKey, Text(lpSubKey), samDesired, false, 0, phkResult, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return OpenOrCreate("RegOpenKeyExA", hKey, FromAnsi(lpSubKey), samDesired, false, 0, phkResult, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return OpenOrCreate("RegCreateKeyExW", hKey, Text(lpSubKey), samDesired, true, dwOptions, phkResult,
                        lpdwDisposition);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return OpenOrCreate("RegCreateKeyExA", hKey, FromAnsi(lpSubKey), samDesired, true, dwOptions, phkResult,
                        lpdwDisposition);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return QueryValue("RegQueryValueExW", hKey, Text(lpValueName), lpType, lpData, lpcbData, false);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return QueryValue("RegQueryValueExA", hKey, FromAnsi(lpValueName), lpType, lpData, lpcbData, true);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return SetValue("RegSetValueExW", hKey, Text(lpValueName), dwType, lpData, cbData, false);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return SetValue("RegSetValueExA", hKey, FromAnsi(lpValueName), dwType, lpData, cbData, true);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    sim::Process& process = sim::RequireProcess("RegDeleteValueW");
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_SET_VALUE, &key); error != ERROR_SUCCESS) {
        return error;
    }
    return LSTATUS(sim::RegistryError(key->DeleteValue(Text(lpValueName))));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    return RegDeleteKeyExW(hKey, lpSubKey, 0, 0);
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD)
{
    if (!lpSubKey || (samDesired & ~REGSAM(KEY_WOW64_32KEY | KEY_WOW64_64KEY)) != 0) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    HKEY target = nullptr;
    LSTATUS error = OpenOrCreate("RegDeleteKeyW", hKey, Text(lpSubKey), DELETE | samDesired, false, 0, &target, nullptr);
    if (error != LSTATUS(ERROR_SUCCESS)) {
        return error;
    }
    sim::Process& process = sim::RequireProcess("RegDeleteKeyW");
    KeyArgument key(process, target);
    sim::RegistryKeyPtr open;
    key.Open(DELETE, &open);
    NTSTATUS status = open->Delete();
    RegCloseKey(target);
    return LSTATUS(sim::RegistryError(status));
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, void*)
{
    sim::Process& process = sim::RequireProcess("RegEnumKeyExW");
    if (!lpcchName) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_ENUMERATE_SUB_KEYS, &key); error != ERROR_SUCCESS) {
        return error;
    }
    sim::RegistryKeyInfo info;
    NTSTATUS status = key->EnumerateSubkey(dwIndex, &info);
    if (!NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = 0;  // key classes are not kept
        *lpcchClass = 0;
    }
    return LSTATUS(sim::CopyNameForUser(info.name, lpName, lpcchName));
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    sim::Process& process = sim::RequireProcess("RegEnumValueW");
    if (!lpcchValueName) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) {
        return error;
    }
    sim::RegistryValue value;
    NTSTATUS status = key->EnumerateValue(dwIndex, &value);
    if (!NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    DWORD nameRoom = *lpcchValueName;
    DWORD error = sim::CopyNameForUser(value.name, lpValueName, &nameRoom);
    if (error != ERROR_SUCCESS) {
        return LSTATUS(error);
    }
    if (lpcbData) {
        error = sim::CopyValueDataForUser(value.data, lpData, lpcbData);
        if (error != ERROR_SUCCESS) {
            return LSTATUS(error);
        }
    } else if (lpData) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    *lpcchValueName = nameRoom;
    if (lpType) {
        *lpType = value.type;
    }
    return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (PredefinedRoot(hKey)) {
        return LSTATUS(ERROR_SUCCESS);
    }
    sim::Process& process = sim::RequireProcess("RegCloseKey");
    NTSTATUS status;
    sim::Object* key = process.Handles().Reference(reinterpret_cast<HANDLE>(hKey), sim::ObjectType::Key, &status);
    if (!key) {
        return LSTATUS(ERROR_INVALID_HANDLE);  // a handle of another kind stays open
    }
    process.Machine().Handles().Release(key);
    std::optional<sim::ProcessHandles::Entry> entry = process.Handles().Remove(reinterpret_cast<HANDLE>(hKey));
    if (entry) {
        process.Machine().Handles().Release(entry->object);
    }
    return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    const std::u16string name = FromAnsi(lpValueName);
    return RegDeleteValueW(hKey, name.c_str());
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (!lpSubKey) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    const std::u16string name = FromAnsi(lpSubKey);
    return RegDeleteKeyW(hKey, name.c_str());
}

namespace {

// Narrows a name by the A calls' protocol: *cch holds the terminator too, else ERROR_MORE_DATA.
LSTATUS CopyAnsiName(std::u16string_view name, LPSTR out, LPDWORD cch)
{
    if (*cch <= name.size() || !out) {
        return LSTATUS(ERROR_MORE_DATA);
    }
    for (size_t i = 0; i < name.size(); ++i) {
        out[i] = name[i] <= 0xFF ? char(name[i]) : '?';
    }
    out[name.size()] = '\0';
    *cch = DWORD(name.size());
    return LSTATUS(ERROR_SUCCESS);
}

}  // namespace

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, void*)
{
    sim::Process& process = sim::RequireProcess("RegEnumKeyExA");
    if (!lpcchName) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_ENUMERATE_SUB_KEYS, &key); error != ERROR_SUCCESS) {
        return error;
    }
    sim::RegistryKeyInfo info;
    NTSTATUS status = key->EnumerateSubkey(dwIndex, &info);
    if (!NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    return CopyAnsiName(info.name, lpName, lpcchName);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    sim::Process& process = sim::RequireProcess("RegEnumValueA");
    if (!lpcchValueName) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) {
        return error;
    }
    sim::RegistryValue value;
    NTSTATUS status = key->EnumerateValue(dwIndex, &value);
    if (!NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    DWORD nameRoom = *lpcchValueName;
    if (LSTATUS error = CopyAnsiName(value.name, lpValueName, &nameRoom); error != ERROR_SUCCESS) {
        return error;
    }
    if (lpcbData) {
        const std::vector<BYTE> bytes = sim::ValueDataForAnsiCaller(value.type, value.data);
        if (DWORD error = sim::CopyValueDataForUser(bytes, lpData, lpcbData); error != ERROR_SUCCESS) {
            return LSTATUS(error);
        }
    } else if (lpData) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    *lpcchValueName = nameRoom;
    if (lpType) {
        *lpType = value.type;
    }
    return LSTATUS(ERROR_SUCCESS);
}

namespace {

LSTATUS QueryInfo(const char* service, HKEY hKey, LPDWORD lpcchClass, LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                  LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                  LPDWORD lpcbSecurityDescriptor, void* lpftLastWriteTime)
{
    sim::Process& process = sim::RequireProcess(service);
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) {
        return error;
    }
    sim::RegistryKeyInfo info;
    NTSTATUS status = key->QueryInfo(&info);
    if (!NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    const auto set = [](LPDWORD out, DWORD value) {
        if (out) {
            *out = value;
        }
    };
    set(lpcchClass, 0);
    set(lpcSubKeys, info.subkeys);
    set(lpcbMaxSubKeyLen, info.maxSubkeyNameBytes / sizeof(WCHAR));
    set(lpcbMaxClassLen, 0);
    set(lpcValues, info.values);
    set(lpcbMaxValueNameLen, info.maxValueNameBytes / sizeof(WCHAR));
    // The A caller's string data is half the stored size; the stored size is an upper bound for it.
    set(lpcbMaxValueLen, info.maxValueDataBytes);
    if (lpcbSecurityDescriptor) {
        sim::KeySecurity security;
        key->QuerySecurity(&security);
        *lpcbSecurityDescriptor = DWORD(sim::SelfRelativeDescriptor(security, OWNER_SECURITY_INFORMATION |
                                                                              DACL_SECURITY_INFORMATION).size());
    }
    if (lpftLastWriteTime) {
        const ULONGLONG time = ULONGLONG(info.lastWriteTime);
        std::memcpy(lpftLastWriteTime, &time, sizeof time);
    }
    return LSTATUS(ERROR_SUCCESS);
}

}  // namespace

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         void* lpftLastWriteTime)
{
    if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = 0;
    }
    return QueryInfo("RegQueryInfoKeyW", hKey, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                     lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         void* lpftLastWriteTime)
{
    if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = 0;
    }
    return QueryInfo("RegQueryInfoKeyA", hKey, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                     lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

LSTATUS RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation, void* pSecurityDescriptor)
{
    sim::Process& process = sim::RequireProcess("RegSetKeySecurity");
    if (!pSecurityDescriptor || !(SecurityInformation & (OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION))) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    sim::KeySecurity security;
    bool hasOwner = false;
    if (DWORD error = sim::KeySecurityFromDescriptor(pSecurityDescriptor, SecurityInformation, &security, &hasOwner);
        error != ERROR_SUCCESS) {
        return LSTATUS(error);
    }
    KeyArgument base(process, hKey);
    if (base.Root()) {
        return LSTATUS(ERROR_ACCESS_DENIED);         // the predefined roots keep their security
    }
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(0, &key); error != ERROR_SUCCESS) {
        return error;
    }
    const bool dacl = (SecurityInformation & DACL_SECURITY_INFORMATION) != 0;
    return LSTATUS(sim::RegistryError(key->SetSecurity(security, hasOwner, dacl)));
}

LSTATUS RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation, void* pSecurityDescriptor,
                          LPDWORD lpcbSecurityDescriptor)
{
    sim::Process& process = sim::RequireProcess("RegGetKeySecurity");
    if (!lpcbSecurityDescriptor) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    KeyArgument base(process, hKey);
    sim::RegistryKeyPtr key;
    if (LSTATUS error = base.OpenForCall(READ_CONTROL, &key); error != ERROR_SUCCESS) {
        return error;
    }
    sim::KeySecurity security;
    if (NTSTATUS status = key->QuerySecurity(&security); !NT_SUCCESS(status)) {
        return LSTATUS(sim::RegistryError(status));
    }
    const std::vector<BYTE> descriptor = sim::SelfRelativeDescriptor(security, SecurityInformation);
    const DWORD room = *lpcbSecurityDescriptor;
    *lpcbSecurityDescriptor = DWORD(descriptor.size());
    if (!pSecurityDescriptor || room < descriptor.size()) {
        return LSTATUS(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(pSecurityDescriptor, descriptor.data(), descriptor.size());
    return LSTATUS(ERROR_SUCCESS);
}
