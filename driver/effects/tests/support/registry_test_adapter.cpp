#include "registry_test_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/ke_irql.h"
#include "kernel/ob_object.h"
#include "kernel/wdm.h"
#include "registry/zw_registry.h"

namespace {

UNICODE_STRING Counted(std::u16string_view text)
{
    return { USHORT(text.size() * 2), USHORT(text.size() * 2), const_cast<PWSTR>(text.data()) };
}

NTSTATUS OpenKey(std::u16string_view path, HANDLE root, HANDLE* handle)
{
    UNICODE_STRING name = Counted(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    return ZwOpenKey(handle, KEY_READ, &attributes);
}

// The value's type and data; the status of the query (a missing value gives the registry's error).
NTSTATUS QueryValue(HANDLE key, PCWSTR valueName, std::vector<BYTE>* data)
{
    UNICODE_STRING name = Counted(valueName);
    ULONG needed = 0;
    KEY_VALUE_PARTIAL_INFORMATION probe {};
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, &probe, sizeof(probe), &needed);
    if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
        return status;
    }
    std::vector<BYTE> record(needed < sizeof(probe) ? sizeof(probe) : needed);
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, record.data(), ULONG(record.size()), &needed);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(record.data());
    data->assign(info->Data, info->Data + info->DataLength);
    return STATUS_SUCCESS;
}

}  // namespace

void RegistryTestAdapter::CheckCaller()
{
    if (m_watch != nullptr && m_watch->HeldByCaller() != 0) {
        ADD_FAILURE() << "registry reached with a spin lock held";
    }
    PAGED_CODE();
}

NTSTATUS RegistryTestAdapter::ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG* length, void* buffer)
{
    CheckCaller();
    ++m_reads;
    if (subPath == nullptr || valueName == nullptr || length == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(kDriverKey, nullptr, &key);
    if (!NT_SUCCESS(status)) {
        *length = 0;
        return status;
    }
    // One component at a time, each opened under the last; a missing one is never created.
    std::u16string_view rest(subPath);
    while (!rest.empty()) {
        const size_t cut = rest.find(u'\\');
        const std::u16string_view component = rest.substr(0, cut);
        rest = cut == std::u16string_view::npos ? std::u16string_view {} : rest.substr(cut + 1);
        HANDLE child = nullptr;
        status = OpenKey(component, key, &child);
        ZwClose(key);
        if (!NT_SUCCESS(status)) {
            *length = 0;
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        key = child;
    }
    std::vector<BYTE> data;
    status = QueryValue(key, valueName, &data);
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG wanted = *length;
    *length = ULONG(data.size());
    if (buffer == nullptr) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (data.size() < wanted) {
        return STATUS_UNSUCCESSFUL;
    }
    if (data.size() > wanted) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, data.data(), data.size());
    return STATUS_SUCCESS;
}

NTSTATUS RegistryTestAdapter::ReadRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, void* buffer, ULONG length)
{
    CheckCaller();
    ++m_reads;
    if (keyPath == nullptr || valueName == nullptr || buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(keyPath, nullptr, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::vector<BYTE> data;
    status = QueryValue(key, valueName, &data);
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (data.size() > length) {
        std::memcpy(buffer, data.data(), length);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, data.data(), data.size());
    return STATUS_SUCCESS;
}

NTSTATUS RegistryTestAdapter::WriteRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, ULONG type, const void* data,
                                                     ULONG length)
{
    CheckCaller();
    ++m_writes;
    if (keyPath == nullptr || valueName == nullptr || (data == nullptr && length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING path = Counted(keyPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name = Counted(valueName);
    status = ZwSetValueKey(key, &name, 0, type, const_cast<void*>(data), length);
    ZwClose(key);
    return status;
}
