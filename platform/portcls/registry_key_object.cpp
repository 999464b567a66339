#include "portcls/registry_key_object.h"

#include <string>
#include <vector>

#include "kernel/ke_irql.h"
#include "kernel/ob_object.h"
#include "portcls/ks_guids.h"
#include "registry/zw_registry.h"

namespace sim {

constexpr ULONG kTagRegistryKey = PoolTag("PcRk");

RegistryKeyObject::~RegistryKeyObject()
{
    if (m_key != nullptr) {
        ZwClose(m_key);
    }
}

NTSTATUS RegistryKeyObject::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IRegistryKey)) {
        *object = static_cast<IRegistryKey*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS RegistryKeyObject::QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                                     PULONG ResultLength)
{
    return ZwQueryKey(m_key, KeyInformationClass, KeyInformation, Length, ResultLength);
}

NTSTATUS RegistryKeyObject::EnumerateKey(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                                         ULONG Length, PULONG ResultLength)
{
    return ZwEnumerateKey(m_key, Index, KeyInformationClass, KeyInformation, Length, ResultLength);
}

NTSTATUS RegistryKeyObject::QueryValueKey(PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                          PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    return ZwQueryValueKey(m_key, ValueName, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS RegistryKeyObject::EnumerateValueKey(ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                              PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    return ZwEnumerateValueKey(m_key, Index, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS RegistryKeyObject::SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize)
{
    return ZwSetValueKey(m_key, ValueName, 0, Type, Data, DataSize);
}

NTSTATUS RegistryKeyObject::QueryRegistryValues(PVOID, PVOID)
{
    return STATUS_NOT_IMPLEMENTED;   // no caller uses query tables
}

NTSTATUS RegistryKeyObject::NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                                      PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition)
{
    PAGED_CODE();
    if (RegistrySubKey == nullptr || SubKeyName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *RegistrySubKey = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, SubKeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, m_key, nullptr);
    HANDLE sub = nullptr;
    NTSTATUS status = ZwCreateKey(&sub, DesiredAccess, &attributes, 0, nullptr, CreateOptions, Disposition);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* key = new (NonPagedPool, kTagRegistryKey) RegistryKeyObject(OuterUnknown, sub);
    if (key == nullptr) {
        ZwClose(sub);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    key->AddRef();
    *RegistrySubKey = key;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryKeyObject::DeleteKey()
{
    PAGED_CODE();
    return ZwDeleteKey(m_key);
}

NTSTATUS RegistryKeyObject::Create(std::u16string_view path, ACCESS_MASK access, ULONG options, PUNKNOWN outer,
                                   PREGISTRYKEY* key, PULONG disposition)
{
    PAGED_CODE();
    if (key == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *key = nullptr;
    std::vector<std::u16string> components;
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find(u'\\', start + 1);
        end = end == std::u16string_view::npos ? path.size() : end;
        components.emplace_back(path.substr(start + 1, end - start - 1));
        start = end;
    }
    if (path.empty() || path[0] != u'\\' || components.size() < 2) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    // The root ("\REGISTRY\MACHINE") exists; every component below it is created when missing.
    std::u16string root = u"\\" + components[0] + u"\\" + components[1];
    HANDLE current = nullptr;
    ULONG lastDisposition = REG_OPENED_EXISTING_KEY;
    for (size_t i = 1; i < components.size(); ++i) {
        std::u16string& text = i == 1 ? root : components[i];
        UNICODE_STRING name { USHORT(text.size() * 2), USHORT(text.size() * 2), text.data() };
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, current, nullptr);
        HANDLE next = nullptr;
        NTSTATUS status = i == 1 ? ZwOpenKey(&next, access, &attributes)
                                 : ZwCreateKey(&next, access, &attributes, 0, nullptr, options, &lastDisposition);
        if (current != nullptr) {
            ZwClose(current);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        current = next;
    }
    auto* object = new (NonPagedPool, kTagRegistryKey) RegistryKeyObject(outer, current);
    if (object == nullptr) {
        ZwClose(current);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->AddRef();
    *key = object;
    if (disposition != nullptr) {
        *disposition = lastDisposition;
    }
    return STATUS_SUCCESS;
}

}  // namespace sim
