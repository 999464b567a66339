#pragma once
// IRegistryKey over a kernel key handle of the machine's registry. The handle is closed when the last
// reference goes (at PASSIVE_LEVEL, as every registry call).
#include "portcls/unknown.h"

namespace sim {

class RegistryKeyObject : public IRegistryKey, public CUnknown {
public:
    RegistryKeyObject(PUNKNOWN outer, HANDLE key) : CUnknown(outer), m_key(key) {}
    ~RegistryKeyObject() override;

    DECLARE_STD_UNKNOWN()

    NTSTATUS QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                      PULONG ResultLength) override;
    NTSTATUS EnumerateKey(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                          PULONG ResultLength) override;
    NTSTATUS QueryValueKey(PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                           PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) override;
    NTSTATUS EnumerateValueKey(ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) override;
    NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) override;
    NTSTATUS QueryRegistryValues(PVOID QueryTable, PVOID Context) override;
    NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                       PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) override;
    NTSTATUS DeleteKey() override;

    // Opens or creates `path` (an NT path) with every missing component, and wraps the handle.
    static NTSTATUS Create(std::u16string_view path, ACCESS_MASK access, ULONG options, PUNKNOWN outer,
                           PREGISTRYKEY* key, PULONG disposition);

private:
    HANDLE m_key;
};

}  // namespace sim
