#include "registry/zw_registry.h"

#include <string>

#include "kernel/ke_irql.h"
#include "registry/key_information.h"
#include "registry/machine_registry.h"
#include "sim/context.h"

namespace {

// The machine of the calling thread, after the IRQL rule every registry call shares.
sim::Context& EnterRegistry(const char* service)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, service);
    return sim::RequireContext(service);
}

// A key handle resolved to its open key, holding a reference on the handle's object for the call.
class KeyReference {
public:
    KeyReference(sim::Context& context, HANDLE handle) : m_handles(context.Handles())
    {
        m_object = m_handles.Reference(handle, sim::ObjectType::Key, &m_status);
    }
    ~KeyReference()
    {
        if (m_object != nullptr) {
            m_handles.Release(m_object);
        }
    }
    KeyReference(const KeyReference&) = delete;
    KeyReference& operator=(const KeyReference&) = delete;

    NTSTATUS Status() const { return m_status; }
    sim::RegistryKey& Key() const { return *static_cast<sim::KeyObject*>(m_object)->Key(); }

private:
    sim::HandleTable& m_handles;
    sim::Object* m_object = nullptr;
    NTSTATUS m_status = STATUS_INVALID_HANDLE;
};

std::u16string_view NameOf(PCUNICODE_STRING name) { return name != nullptr ? sim::View(*name) : std::u16string_view(); }

void RequirePointer(sim::Context& context, const void* pointer, const char* what, const char* service)
{
    if (pointer == nullptr) {
        context.Verifier().Fail(sim::Rule::InvalidParameter, std::string(service) + " called with a null " + what);
    }
}

enum class OpenKind { Open, Create };

NTSTATUS OpenOrCreate(const char* service, OpenKind kind, PHANDLE keyHandle, ACCESS_MASK access,
                      POBJECT_ATTRIBUTES attributes, ULONG createOptions, PULONG disposition)
{
    sim::Context& context = EnterRegistry(service);
    RequirePointer(context, keyHandle, "KeyHandle", service);
    RequirePointer(context, attributes, "ObjectAttributes", service);
    *keyHandle = nullptr;
    sim::RegistryStore& store = context.Service<sim::MachineRegistry>().Store();
    const sim::RegistryOpenOptions options { .access = access, .caller32Bit = false, .createOptions = createOptions };
    const std::u16string_view name = NameOf(attributes->ObjectName);

    sim::RegistryKeyPtr key;
    NTSTATUS status;
    if (attributes->RootDirectory != nullptr) {
        KeyReference root(context, attributes->RootDirectory);
        if (!NT_SUCCESS(root.Status())) {
            return root.Status();
        }
        status = kind == OpenKind::Open
                     ? store.OpenKey(&root.Key(), name, options, &key)
                     : store.CreateKey(&root.Key(), name, options, sim::RegistryCreateMode::ParentMustExist, &key,
                                       disposition);
    } else {
        status = kind == OpenKind::Open
                     ? store.OpenKey(nullptr, name, options, &key)
                     : store.CreateKey(nullptr, name, options, sim::RegistryCreateMode::ParentMustExist, &key,
                                       disposition);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *keyHandle = context.Service<sim::MachineRegistry>().InsertKernelHandle(std::move(key));
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    return OpenOrCreate("ZwOpenKey", OpenKind::Open, KeyHandle, DesiredAccess, ObjectAttributes,
                        REG_OPTION_NON_VOLATILE, nullptr);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
                     PUNICODE_STRING, ULONG CreateOptions, PULONG Disposition)
{
    return OpenOrCreate("ZwCreateKey", OpenKind::Create, KeyHandle, DesiredAccess, ObjectAttributes, CreateOptions,
                        Disposition);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength)
{
    sim::Context& context = EnterRegistry("ZwQueryValueKey");
    RequirePointer(context, ResultLength, "ResultLength", "ZwQueryValueKey");
    KeyReference key(context, KeyHandle);
    if (!NT_SUCCESS(key.Status())) {
        return key.Status();
    }
    sim::RegistryValue value;
    const NTSTATUS status = key.Key().QueryValue(NameOf(ValueName), &value);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return sim::MarshalValueInformation(KeyValueInformationClass, value, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize)
{
    sim::Context& context = EnterRegistry("ZwSetValueKey");
    if (DataSize != 0) {
        RequirePointer(context, Data, "Data with a non-zero DataSize", "ZwSetValueKey");
    }
    KeyReference key(context, KeyHandle);
    if (!NT_SUCCESS(key.Status())) {
        return key.Status();
    }
    const auto* bytes = static_cast<const BYTE*>(Data);
    return key.Key().SetValue(NameOf(ValueName), Type, std::span<const BYTE>(bytes, DataSize));
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle)
{
    sim::Context& context = EnterRegistry("ZwDeleteKey");
    KeyReference key(context, KeyHandle);
    return NT_SUCCESS(key.Status()) ? key.Key().Delete() : key.Status();
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    sim::Context& context = EnterRegistry("ZwDeleteValueKey");
    KeyReference key(context, KeyHandle);
    return NT_SUCCESS(key.Status()) ? key.Key().DeleteValue(NameOf(ValueName)) : key.Status();
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength)
{
    sim::Context& context = EnterRegistry("ZwEnumerateKey");
    RequirePointer(context, ResultLength, "ResultLength", "ZwEnumerateKey");
    KeyReference key(context, KeyHandle);
    if (!NT_SUCCESS(key.Status())) {
        return key.Status();
    }
    sim::RegistryKeyInfo info;
    const NTSTATUS status = key.Key().EnumerateSubkey(Index, &info);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return sim::MarshalKeyInformation(KeyInformationClass, info, KeyInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    sim::Context& context = EnterRegistry("ZwEnumerateValueKey");
    RequirePointer(context, ResultLength, "ResultLength", "ZwEnumerateValueKey");
    KeyReference key(context, KeyHandle);
    if (!NT_SUCCESS(key.Status())) {
        return key.Status();
    }
    sim::RegistryValue value;
    const NTSTATUS status = key.Key().EnumerateValue(Index, &value);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return sim::MarshalValueInformation(KeyValueInformationClass, value, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                    PULONG ResultLength)
{
    sim::Context& context = EnterRegistry("ZwQueryKey");
    RequirePointer(context, ResultLength, "ResultLength", "ZwQueryKey");
    KeyReference key(context, KeyHandle);
    if (!NT_SUCCESS(key.Status())) {
        return key.Status();
    }
    sim::RegistryKeyInfo info;
    const NTSTATUS status =
        KeyInformationClass == KeyNameInformation ? key.Key().QueryName(&info) : key.Key().QueryInfo(&info);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return sim::MarshalKeyInformation(KeyInformationClass, info, KeyInformation, Length, ResultLength);
}

NTSTATUS ZwFlushKey(HANDLE KeyHandle)
{
    sim::Context& context = EnterRegistry("ZwFlushKey");
    KeyReference key(context, KeyHandle);
    return NT_SUCCESS(key.Status()) ? key.Key().Flush() : key.Status();
}
