#include "adapter/driver_entry.h"
#include "effects/dsp/cpu_features.h"

#include <cstring>
#include <utility>

#include "adapter/amplifier_switch.h"
#include "adapter/adapter_power.h"
#include "adapter/audio_adapter.h"
#include "adapter/do_nothing.h"
#include "adapter/driver_state.h"
#include "adapter/pool_tags.h"
#include "private_interfaces.h"

namespace qhda {
namespace {

constexpr DWORD kMinimumPortClsVersion = 11;

// The address that names the driver's extension on its driver object.
constexpr int kDriverStateClient = 0;

constexpr const GUID* kInterfaceClasses[kRegisteredInterfaces] = {
    &IntAzAudPrivateInterfaceGuid, &QtraPelorinInterfaceGuid, &QtraOrvenzaInterfaceGuid,
};
constexpr PCWSTR kReferences[kRegisteredInterfaces] = {
    kIntAzAudPrivateReference, kQtraPelorinReference, kQtraOrvenzaReference,
};
constexpr PCWSTR kFileNames[ULONG(PrivateName::Count)] = {
    u"\\IntAzAudPrivateInterface", u"\\QtraPelorinInterface", u"\\QtraOrvenzaInterface", u"\\MicMuteInterface",
};

NTSTATUS CheckPortClsVersion()
{
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID version = nullptr;
    DWORD number = 0;
    status = port->QueryInterface(IID_IPortClsVersion, &version);
    if (NT_SUCCESS(status)) {
        number = static_cast<PPORTCLSVERSION>(version)->GetVersion();
        static_cast<PPORTCLSVERSION>(version)->Release();
    }
    port->Release();
    return NT_SUCCESS(status) && number >= kMinimumPortClsVersion ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void EnableInterfaces(DriverState& state)
{
    for (UNICODE_STRING& link : state.links) {
        if (link.Buffer != nullptr) {
            (void)IoSetDeviceInterfaceState(&link, TRUE);
        }
    }
}

}  // namespace

DriverState* GetDriverState(PDRIVER_OBJECT driver)
{
    return driver != nullptr
               ? static_cast<DriverState*>(IoGetDriverObjectExtension(driver, const_cast<int*>(&kDriverStateClient)))
               : nullptr;
}

void SetModelFactoryOverride(PDRIVER_OBJECT driver, const ModelFactoryRow* rows, ULONG count, const InterimPlan* plan)
{
    if (DriverState* state = GetDriverState(driver)) {
        state->modelRows = rows;
        state->modelRowCount = count;
        state->plan = plan;
    }
}

void SetEffectCreatorOverride(PDRIVER_OBJECT driver, const EffectCreatorTable* creators)
{
    if (DriverState* state = GetDriverState(driver)) {
        state->effectCreators = creators;
    }
}

void SetBridgeFactoryOverride(PDRIVER_OBJECT driver, NTSTATUS (*create)(ExternalAudioBridge** bridge))
{
    if (DriverState* state = GetDriverState(driver)) {
        state->createBridge = create;
    }
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    PAGED_CODE();
    if (driver == nullptr || registryPath == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = PcInitializeAdapterDriver(driver, registryPath, AddDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The effects run in DPCs, where the wide vector registers are not saved for the driver: the DSP
    // kernels keep to their SSE forms here.
    SetDspVectorSet(DspVectorSet::Sse);
    PVOID block = nullptr;
    status = IoAllocateDriverObjectExtension(driver, const_cast<int*>(&kDriverStateClient), sizeof(DriverState), &block);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* state = static_cast<DriverState*>(block);
    state->portClsUnload = driver->DriverUnload;
    state->createBridge = nullptr;
    state->bridgeCaptureRestart = 0;
    for (MicArrayTable* table : { &state->micArraySetList, &state->micArrayReadList, &state->micArrayResults }) {
        KeInitializeSpinLock(&table->lock);
        std::memset(table->bytes, 0, sizeof table->bytes);
    }
    driver->DriverUnload = UnloadDriver;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    for (ULONG i = 0; i < kRegisteredInterfaces; ++i) {
        RtlInitUnicodeString(&state->references[i], kReferences[i]);
    }
    for (ULONG i = 0; i < ULONG(PrivateName::Count); ++i) {
        RtlInitUnicodeString(&state->fileNames[i], kFileNames[i]);
    }
    RtlInitUnicodeString(&state->globalLink, kGlobalLinkName);
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    return STATUS_SUCCESS;
}

NTSTATUS GetPhysicalDeviceName(PDEVICE_OBJECT physicalDevice, PUNICODE_STRING name)
{
    PAGED_CODE();
    ULONG needed = 0;
    NTSTATUS status = IoGetDeviceProperty(physicalDevice, DevicePropertyPhysicalDeviceObjectName, 0, nullptr, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL) {
        return status;
    }
    auto* buffer = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, needed, kTagDeviceName));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = IoGetDeviceProperty(physicalDevice, DevicePropertyPhysicalDeviceObjectName, needed, buffer, &needed);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(buffer, kTagDeviceName);
        return status;
    }
    name->Buffer = buffer;
    name->MaximumLength = USHORT(needed);
    name->Length = USHORT(needed >= sizeof(WCHAR) ? needed - sizeof(WCHAR) : 0);
    return STATUS_SUCCESS;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice)
{
    PAGED_CODE();
    if (driver == nullptr || physicalDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)SwitchExternalAmplifier(physicalDevice, 0);
    NTSTATUS status = PcAddAdapterDevice(driver, physicalDevice, StartDevice, kMaxSubdevices, kDeviceExtensionSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DriverState* state = GetDriverState(driver);
    for (ULONG i = 0; i < kRegisteredInterfaces; ++i) {
        if (state->links[i].Buffer != nullptr) {
            RtlFreeUnicodeString(&state->links[i]);
        }
        status = IoRegisterDeviceInterface(physicalDevice, kInterfaceClasses[i], &state->references[i],
                                           &state->links[i]);
        if (NT_SUCCESS(status)) {
            status = IoSetDeviceInterfaceState(&state->links[i], TRUE);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    UNICODE_STRING deviceName {};
    if (NT_SUCCESS(GetPhysicalDeviceName(physicalDevice, &deviceName))) {
        (void)IoCreateSymbolicLink(&state->globalLink, &deviceName);
        ExFreePoolWithTag(deviceName.Buffer, kTagDeviceName);
    }
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST)
{
    PAGED_CODE();
    DeviceExtension* extension = ExtensionOf(device);
    if (extension->adapter != nullptr) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = CheckPortClsVersion();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    extension->adapter = AudioAdapter::Create();
    if (extension->adapter == nullptr) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        status = extension->adapter->Init(device, irp);
        if (!NT_SUCCESS(status)) {
            extension->adapter->Teardown();
            AudioAdapter::Free(std::exchange(extension->adapter, nullptr));
        }
    }
    if (NT_SUCCESS(status)) {
        AdapterPower* power = nullptr;
        status = AdapterPower::Create(&power, extension->adapter);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        extension->power = power;
        if (extension->power != nullptr) {
            status = PcRegisterAdapterPowerManagement(extension->power, device);
            if (!NT_SUCCESS(status)) {
                std::exchange(extension->power, nullptr)->Release();
                return status;
            }
        }
    }
    if (DriverState* state = GetDriverState(device->DriverObject)) {
        EnableInterfaces(*state);
    }
    return status;
}

void UnloadDriver(PDRIVER_OBJECT driver)
{
    PAGED_CODE();
    if (driver == nullptr) {
        return;
    }
    DriverState* state = GetDriverState(driver);
    for (UNICODE_STRING& link : state->links) {
        if (link.Buffer != nullptr) {
            (void)IoSetDeviceInterfaceState(&link, FALSE);
            RtlFreeUnicodeString(&link);
        }
    }
    if (state->portClsUnload != nullptr) {
        state->portClsUnload(driver);
    }
    DoNothing(driver);
}

}  // namespace qhda
