// Every registry access of the driver: values under a sub-path of the device's driver key (through
// port-class) and under an absolute path (through the Zw calls). Reading never leaves a new key behind.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "adapter/pool_tags.h"
#include "adapter/registry_access.h"
#include "portcls/portcls.h"
#include "registry/zw_registry.h"

namespace qhda {
namespace {

constexpr ULONG kPathInfoSize = 256;
constexpr ULONG kPathInfoSlack = 6;

size_t WideLength(PCWSTR text)
{
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Opens every component of `subPath` below the driver key, creating what is missing. With `forRead`, a
// key the walk created is deleted again and the walk ends with STATUS_OBJECT_NAME_NOT_FOUND. On success
// *key holds the last component's key (one reference for the caller).
NTSTATUS WalkSubPath(PDEVICE_OBJECT device, PCWSTR subPath, bool forRead, PREGISTRYKEY* key)
{
    *key = nullptr;
    PREGISTRYKEY current = nullptr;
    NTSTATUS status = PcNewRegistryKey(&current, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, device, nullptr,
                                       nullptr, 0, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const size_t length = WideLength(subPath);
    auto* copy = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, (length + 1) * sizeof(WCHAR), kTagAdapter));
    if (copy == nullptr) {
        current->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(copy, subPath, (length + 1) * sizeof(WCHAR));
    status = STATUS_SUCCESS;
    size_t start = 0;
    for (size_t i = 0; i <= length && NT_SUCCESS(status); ++i) {
        if (i < length && copy[i] != u'\\') {
            continue;
        }
        UNICODE_STRING component;
        component.Buffer = copy + start;
        component.Length = USHORT((i - start) * sizeof(WCHAR));
        component.MaximumLength = component.Length;
        start = i + 1;
        PREGISTRYKEY sub = nullptr;
        ULONG disposition = 0;
        NTSTATUS opened = current->NewSubKey(&sub, nullptr, KEY_ALL_ACCESS, &component, REG_OPTION_NON_VOLATILE,
                                             &disposition);
        current->Release();
        current = nullptr;
        if (!NT_SUCCESS(opened) || sub == nullptr) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        current = sub;
        if (forRead && disposition == REG_CREATED_NEW_KEY) {
            current->DeleteKey();
            current->Release();
            current = nullptr;
            status = STATUS_OBJECT_NAME_NOT_FOUND;
        }
    }
    ExFreePoolWithTag(copy, kTagAdapter);
    if (!NT_SUCCESS(status)) {
        if (current != nullptr) {
            current->Release();
        }
        return status;
    }
    *key = current;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS AudioAdapter::ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, PULONG length, PVOID buffer)
{
    PAGED_CODE();
    if (subPath == nullptr || valueName == nullptr || length == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PREGISTRYKEY key = nullptr;
    NTSTATUS status = WalkSubPath(m_deviceObject, subPath, true, &key);
    if (!NT_SUCCESS(status)) {
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
            *length = 0;
        }
        return status;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG needed = 0;
    status = key->QueryValueKey(&name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
        key->Release();
        return status;
    }
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, needed, kTagAdapter));
    if (info == nullptr) {
        key->Release();
        *length = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = key->QueryValueKey(&name, KeyValuePartialInformation, info, needed, &needed);
    key->Release();
    if (!NT_SUCCESS(status)) {
        *length = 0;
    } else if (buffer == nullptr) {
        *length = info->DataLength;
        status = STATUS_BUFFER_OVERFLOW;
    } else if (*length != info->DataLength) {
        status = *length < info->DataLength ? STATUS_BUFFER_TOO_SMALL : STATUS_UNSUCCESSFUL;
        *length = info->DataLength;
    } else {
        std::memcpy(buffer, info->Data, info->DataLength);
        status = STATUS_SUCCESS;
    }
    ExFreePoolWithTag(info, kTagAdapter);
    return status;
}

NTSTATUS AudioAdapter::WriteRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG type, ULONG length,
                                          const void* data)
{
    PAGED_CODE();
    if (subPath == nullptr || valueName == nullptr || length == 0 || data == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PREGISTRYKEY key = nullptr;
    NTSTATUS status = WalkSubPath(m_deviceObject, subPath, false, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    status = key->SetValueKey(&name, type, const_cast<void*>(data), length);
    key->Release();
    return status;
}

NTSTATUS ReadRegistryPathValue(AudioAdapter*, PUNICODE_STRING path, PUNICODE_STRING name, PVOID buffer, ULONG length)
{
    PAGED_CODE();
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG size = kPathInfoSize;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, kTagAdapter));
    if (info == nullptr) {
        ZwClose(key);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG needed = 0;
    status = ZwQueryValueKey(key, name, KeyValuePartialInformation, info, size, &needed);
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        ExFreePoolWithTag(info, kTagAdapter);
        size = needed + kPathInfoSlack;
        info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, kTagAdapter));
        status = info == nullptr ? STATUS_INSUFFICIENT_RESOURCES
                                 : ZwQueryValueKey(key, name, KeyValuePartialInformation, info, size, &needed);
    }
    if (NT_SUCCESS(status)) {
        if (info->DataLength > length) {
            std::memcpy(buffer, info->Data, length);
            status = STATUS_BUFFER_OVERFLOW;
        } else {
            std::memcpy(buffer, info->Data, info->DataLength);
        }
    }
    if (info != nullptr) {
        ExFreePoolWithTag(info, kTagAdapter);
    }
    ZwClose(key);
    return status;
}

NTSTATUS WriteRegistryPathValue(AudioAdapter*, PUNICODE_STRING path, PUNICODE_STRING name, ULONG type,
                                const void* data, ULONG length)
{
    PAGED_CODE();
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ZwSetValueKey(key, name, 0, type, const_cast<void*>(data), length);
    ZwClose(key);
    return status;
}

}  // namespace qhda
