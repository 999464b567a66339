#include "adapter/amplifier_switch.h"

#include "adapter/pool_tags.h"
#include "kernel/wdm.h"
#include "registry/zw_registry.h"
#include "adapter/sleep_milliseconds.h"

namespace qhda {
namespace {

constexpr ULONG kWaitForPort = 1u << 24;
constexpr UCHAR kPortBusy = 0x02;
constexpr ULONG kMaxBusySleeps = 20;

HANDLE OpenSubKey(HANDLE parent, PCWSTR path)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition))) {
        return nullptr;
    }
    return key;
}

// The value's first four bytes; false when the key or value cannot be read or holds fewer than four.
bool ReadLeadingWord(HANDLE key, PCWSTR valueName, ULONG* out)
{
    if (key == nullptr) {
        return false;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) {
        return false;
    }
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, needed, kTagAmpSwitch));
    if (info == nullptr) {
        return false;
    }
    bool read = false;
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, needed, &needed)) &&
        info->DataLength >= sizeof(ULONG)) {
        *out = ULONG(info->Data[0]) | ULONG(info->Data[1]) << 8 | ULONG(info->Data[2]) << 16 |
               ULONG(info->Data[3]) << 24;
        read = true;
    }
    ExFreePoolWithTag(info, kTagAmpSwitch);
    return read;
}

}  // namespace

NTSTATUS RunAmplifierSwitch(ULONG flags2, const AmpControlValues& values, ULONG mode)
{
    PAGED_CODE();
    if ((flags2 & kFlags2ExternalAmplifier) == 0 || !values.BothPresent) {
        return STATUS_SUCCESS;
    }
    auto* port = reinterpret_cast<PUCHAR>(ULONG_PTR(values.PortOptions & 0xFF));
    if (values.Options & kWaitForPort) {
        ULONG sleeps = 0;
        while (READ_PORT_UCHAR(port) & kPortBusy) {
            if (sleeps == kMaxBusySleeps) {
                return STATUS_UNSUCCESSFUL;
            }
            SleepMilliseconds(1);
            ++sleeps;
        }
    }
    if (mode > 1) {
        return STATUS_SUCCESS;
    }
    WRITE_PORT_UCHAR(port, UCHAR(values.Options >> (mode * 8)));
    const ULONG pauses = (values.Options >> 16) & 0xFF;
    for (ULONG i = 0; i < pauses; ++i) {
        SleepMilliseconds(1);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SwitchExternalAmplifier(PDEVICE_OBJECT physicalDevice, ULONG mode)
{
    PAGED_CODE();
    HANDLE driverKey = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(physicalDevice, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &driverKey))) {
        driverKey = nullptr;
    }
    HANDLE oem = driverKey ? OpenSubKey(driverKey, u"Settings\\OEM") : nullptr;
    HANDLE amp = driverKey ? OpenSubKey(driverKey, u"Settings\\AmpControl") : nullptr;
    ULONG flags2 = 0;
    AmpControlValues values {};
    ReadLeadingWord(oem, u"Flags2", &flags2);
    const bool options = ReadLeadingWord(amp, u"AmpControlOptions", &values.Options);
    const bool portOptions = ReadLeadingWord(amp, u"AmpControlPortOptions", &values.PortOptions);
    values.BothPresent = options && portOptions;
    for (HANDLE key : { amp, oem, driverKey }) {
        if (key != nullptr) {
            ZwClose(key);
        }
    }
    return RunAmplifierSwitch(flags2, values, mode);
}

}  // namespace qhda
