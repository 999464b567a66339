#include "user/audio/effects_component.h"

#include <cstring>

#include "base/wide_string.h"
#include "kernel/user_memory.h"
#include "kernel/wdm.h"
#include "sim/context.h"
#include "user/audio/audio_service.h"

namespace sim {

namespace {

constexpr size_t kIdMaxChars = kEffectsIdBlockBytes / sizeof(WCHAR);   // 75 with the terminator
constexpr size_t kOffsetAddress = 0;
constexpr size_t kOffsetVirtualizer = 8;
constexpr size_t kOffsetSpeaker = 16;
constexpr size_t kOffsetDigitalLive = 20;
constexpr size_t kOffsetReserved = 48;
constexpr size_t kOffsetVirtualizerOn = 56;
constexpr size_t kFieldOffsets[] = { kOffsetVirtualizer, kOffsetSpeaker, kOffsetDigitalLive, kOffsetReserved,
                                     kOffsetVirtualizerOn };

ULONG DwordAt(const BYTE* bytes, size_t offset)
{
    ULONG value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

void PutDword(BYTE* bytes, size_t offset, ULONG value) { std::memcpy(bytes + offset, &value, sizeof value); }

bool IsField(size_t offset)
{
    for (size_t field : kFieldOffsets) {
        if (offset >= field && offset < field + 4) {
            return true;
        }
    }
    return false;
}

// The ID in the first `chars` characters, up to its terminator; none when there is no terminator.
std::optional<std::u16string> TerminatedId(const BYTE* bytes, size_t chars)
{
    std::u16string id;
    for (size_t i = 0; i < chars && i < kIdMaxChars; ++i) {
        WCHAR c;
        std::memcpy(&c, bytes + i * sizeof(WCHAR), sizeof c);
        if (c == 0) {
            return id;
        }
        id.push_back(c);
    }
    return std::nullopt;
}

}  // namespace

std::optional<EffectsRecord> EffectsComponent::Record(std::u16string_view endpointId) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, record] : m_records) {
        if (WideEqualNoCase(id, endpointId)) {
            return record;
        }
    }
    return std::nullopt;
}

bool EffectsComponent::VirtualizerOn(std::u16string_view endpointId) const
{
    const std::optional<EffectsRecord> record = Record(endpointId);
    return record && DwordAt(record->data(), kOffsetVirtualizerOn) != 0;
}

std::vector<EffectsRequest> EffectsComponent::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::u16string EffectsComponent::ActiveRenderEndpoint(std::u16string_view id) const
{
    for (const AudioEndpoint& e : m_context.Service<AudioService>().Devices().endpoints) {
        if (e.path.flow == AudioFlow::Render && WideEqualNoCase(e.id, id)) {
            return e.id;
        }
    }
    return {};
}

EffectsRecord& EffectsComponent::RecordOf(const std::u16string& endpointId)
{
    auto [it, created] = m_records.try_emplace(endpointId);
    if (created) {
        // The component's own bytes differ per endpoint and are never zero; the virtualizer starts off.
        ULONG seed = 0;
        for (WCHAR c : endpointId) {
            seed = seed * 31 + c;
        }
        for (size_t i = 0; i < kEffectsRecordBytes; ++i) {
            it->second[i] = IsField(i) ? 0 : BYTE(0x80 | ((seed + i * 7) & 0x7F));
        }
    }
    return it->second;
}

NTSTATUS EffectsComponent::Log(ULONG code, ULONG processId, std::u16string endpointId, NTSTATUS status)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back({ .code = code, .processId = processId, .endpointId = std::move(endpointId), .status = status });
    return status;
}

NTSTATUS EffectsComponent::Get(ULONG processId, const BYTE* input, ULONG inputBytes, BYTE* output,
                               ULONG outputBytes, ULONG_PTR* information)
{
    *information = 0;
    const std::optional<std::u16string> named =
        input != nullptr ? TerminatedId(input, std::min<size_t>(inputBytes, kEffectsIdBlockBytes) / sizeof(WCHAR))
                         : std::nullopt;
    const std::u16string endpoint = named ? ActiveRenderEndpoint(*named) : std::u16string();
    if (endpoint.empty()) {
        return Log(kEffectsGetRecord, processId, {}, STATUS_INVALID_PARAMETER);
    }
    if (output == nullptr || outputBytes < kEffectsRecordBytes) {
        return Log(kEffectsGetRecord, processId, endpoint, STATUS_BUFFER_TOO_SMALL);
    }
    {
        std::lock_guard lock(m_mutex);
        std::memcpy(output, RecordOf(endpoint).data(), kEffectsRecordBytes);
    }
    *information = kEffectsRecordBytes;
    return Log(kEffectsGetRecord, processId, endpoint, STATUS_SUCCESS);
}

NTSTATUS EffectsComponent::Set(ULONG processId, bool caller32Bit, const BYTE* input, ULONG inputBytes)
{
    if (input == nullptr || inputBytes < kEffectsRecordBytes) {
        return Log(kEffectsSetRecord, processId, {}, STATUS_INVALID_PARAMETER);
    }
    if (!caller32Bit) {
        return Log(kEffectsSetRecord, processId, {}, STATUS_NOT_SUPPORTED);   // its address would not fit
    }
    // The ID lies in the caller's memory: only a checked copy reads it, and only what a live block holds.
    const ULONG address = DwordAt(input, kOffsetAddress);
    BYTE id[kEffectsIdBlockBytes] {};
    SIZE_T copied = 0;
    if (address == 0 || address % sizeof(WCHAR) != 0 ||
        !NT_SUCCESS(m_context.Service<UserMemory>().Copy(processId, address, id, sizeof id, &copied))) {
        return Log(kEffectsSetRecord, processId, {}, STATUS_INVALID_PARAMETER);
    }
    const std::optional<std::u16string> named = TerminatedId(id, copied / sizeof(WCHAR));
    const std::u16string endpoint = named ? ActiveRenderEndpoint(*named) : std::u16string();
    if (endpoint.empty()) {
        return Log(kEffectsSetRecord, processId, {}, STATUS_INVALID_PARAMETER);
    }
    {
        std::lock_guard lock(m_mutex);
        EffectsRecord& record = RecordOf(endpoint);
        const ULONG on = DwordAt(input, kOffsetVirtualizerOn) != 0 ? 1 : 0;
        PutDword(record.data(), kOffsetVirtualizer, on);
        PutDword(record.data(), kOffsetVirtualizerOn, on);
        PutDword(record.data(), kOffsetSpeaker, DwordAt(input, kOffsetSpeaker));
        PutDword(record.data(), kOffsetDigitalLive, DwordAt(input, kOffsetDigitalLive));
    }
    return Log(kEffectsSetRecord, processId, endpoint, STATUS_SUCCESS);
}

// The component's driver: its own state is in the device extension; the records are the machine's.
namespace {

struct EffectsExtension {
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceName;
    BOOLEAN registered;
};

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchSimple(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inBytes = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outBytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    EffectsComponent& component = RequireContext("effects component").Service<EffectsComponent>();
    const ULONG process = IoGetRequestorProcessId(irp);
    if (code == kEffectsGetRecord) {
        // The answer overwrites the buffered input: take the ID first.
        std::vector<BYTE> id(buffer, buffer + (buffer ? inBytes : 0));
        ULONG_PTR information = 0;
        const NTSTATUS status = component.Get(process, id.data(), inBytes, buffer, outBytes, &information);
        return Complete(irp, status, information);
    }
    if (code == kEffectsSetRecord) {
        return Complete(irp, component.Set(process, IoIs32bitProcess(irp) != FALSE, buffer, inBytes), 0);
    }
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS OnLowerDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<EffectsExtension*>(device->DeviceExtension);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_START_DEVICE) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, OnLowerDone, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(extension->lower, irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
        NTSTATUS status = irp->IoStatus.Status;
        if (NT_SUCCESS(status) && extension->registered) {
            status = IoSetDeviceInterfaceState(&extension->interfaceName, TRUE);
        }
        return Complete(irp, status, 0);
    }
    if (minor == IRP_MN_REMOVE_DEVICE) {
        if (extension->registered) {
            IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
            RtlFreeUnicodeString(&extension->interfaceName);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        PDEVICE_OBJECT lower = extension->lower;
        const NTSTATUS status = IoCallDriver(lower, irp);
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        return status;
    }
    if (minor == IRP_MN_QUERY_REMOVE_DEVICE || minor == IRP_MN_CANCEL_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL) {
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<EffectsExtension*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(EffectsExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* extension = static_cast<EffectsExtension*>(device->DeviceExtension);
    extension->registered =
        NT_SUCCESS(IoRegisterDeviceInterface(pdo, &kEffectsComponentInterface, nullptr, &extension->interfaceName));
    extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS EffectsComponentDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchSimple;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchSimple;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchSimple;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

}  // namespace sim
