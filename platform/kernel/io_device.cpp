#include "kernel/io_device.h"

#include <cstring>

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "kernel/ke_irql.h"
#include "kernel/ob_object.h"
#include "kernel/object_name.h"
#include "registry/machine_registry.h"
#include "sim/context.h"

namespace {

sim::IoManager& Io(const char* service) { return sim::RequireContext(service).Service<sim::IoManager>(); }

constexpr std::u16string_view kMachineKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\";

std::vector<BYTE> StringBytes(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
    return bytes;
}

std::vector<BYTE> MultiStringBytes(const std::vector<std::u16string>& strings)
{
    std::u16string joined;
    for (const std::u16string& s : strings) {
        joined += s;
        joined += u'\0';
    }
    return StringBytes(joined);  // adds the list's own terminator
}

}  // namespace

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    sim::IoManager& io = Io("IoCreateDevice");
    std::optional<std::u16string> name;
    if (DeviceName && DeviceName->Buffer) {
        name = std::u16string(sim::View(*DeviceName));
    }
    NTSTATUS status = io.CreateDevice(DriverObject, DeviceExtensionSize, name, DeviceType, DeviceCharacteristics,
                                      DeviceObject);
    if (NT_SUCCESS(status) && Exclusive) {
        (*DeviceObject)->Flags |= DO_EXCLUSIVE;
    }
    return status;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    Io("IoDeleteDevice").DeleteDevice(DeviceObject);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
    sim::Context& ctx = sim::RequireContext("IoAttachDeviceToDeviceStack");
    sim::IoManager& io = ctx.Service<sim::IoManager>();
    if (!io.IsDevice(SourceDevice) || !io.IsDevice(TargetDevice)) {
        ctx.Verifier().Fail(sim::Rule::InvalidObject, "IoAttachDeviceToDeviceStack with something that is no device");
    }
    PDEVICE_OBJECT top = IoGetAttachedDevice(TargetDevice);
    ULONG node = io.NodeOfDevice(top);
    if (node != 0) {
        std::optional<sim::DeviceNode> n = io.Node(node);
        if (n && n->state == sim::DeviceNodeState::Removed) {
            return nullptr;
        }
    }
    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    SourceDevice->AlignmentRequirement = std::max(SourceDevice->AlignmentRequirement, top->AlignmentRequirement);
    io.SetLowerDevice(SourceDevice, top);
    return top;
}

void IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    sim::IoManager& io = Io("IoDetachDevice");
    if (PDEVICE_OBJECT above = TargetDevice->AttachedDevice) {
        io.SetLowerDevice(above, nullptr);
    }
    TargetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject)
{
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice) {
        top = top->AttachedDevice;
    }
    return top;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    PDEVICE_OBJECT top = IoGetAttachedDevice(DeviceObject);
    ObReferenceObject(top);
    return top;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) { return IoGetAttachedDevice(FileObject->DeviceObject); }

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    sim::Context& ctx = sim::RequireContext("IoGetDeviceProperty");
    sim::IoManager& io = ctx.Service<sim::IoManager>();
    if (!ResultLength) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter, "IoGetDeviceProperty without ResultLength");
    }
    *ResultLength = 0;
    const ULONG nodeId = io.NodeOfDevice(DeviceObject);
    std::optional<sim::DeviceNode> node = io.Node(nodeId);
    if (!node || node->pdo != DeviceObject) {
        return STATUS_INVALID_DEVICE_REQUEST;  // only a physical device object has properties
    }
    std::vector<BYTE> value;
    switch (DeviceProperty) {
    case DevicePropertyDeviceDescription: value = StringBytes(node->description); break;
    case DevicePropertyHardwareID: value = MultiStringBytes(node->hardwareIds); break;
    case DevicePropertyCompatibleIDs: value = MultiStringBytes(node->compatibleIds); break;
    case DevicePropertyClassName: value = StringBytes(node->className); break;
    case DevicePropertyClassGuid: value = StringBytes(sim::FormatGuid(node->classGuid)); break;
    case DevicePropertyDriverKeyName: value = StringBytes(node->driverKey); break;
    case DevicePropertyManufacturer: value = StringBytes(node->manufacturer); break;
    case DevicePropertyLocationInformation: value = StringBytes(node->location); break;
    case DevicePropertyPhysicalDeviceObjectName: value = StringBytes(io.DeviceName(DeviceObject)); break;
    case DevicePropertyEnumeratorName:
        value = StringBytes(std::u16string_view(node->instanceId).substr(0, node->instanceId.find(u'\\')));
        break;
    case DevicePropertyAddress:
        value.resize(sizeof(ULONG));
        std::memcpy(value.data(), &node->address, sizeof(ULONG));
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (value.empty() || (value.size() == sizeof(WCHAR) && DeviceProperty != DevicePropertyAddress &&
                          DeviceProperty != DevicePropertyHardwareID && DeviceProperty != DevicePropertyCompatibleIDs)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;  // the node has no such property
    }
    *ResultLength = ULONG(value.size());
    if (BufferLength < value.size() || !PropertyBuffer) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(PropertyBuffer, value.data(), value.size());
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DevInstRegKey)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
    sim::Context& ctx = sim::RequireContext("IoOpenDeviceRegistryKey");
    sim::IoManager& io = ctx.Service<sim::IoManager>();
    if (!DevInstRegKey) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter, "IoOpenDeviceRegistryKey without a handle to fill");
    }
    *DevInstRegKey = nullptr;
    std::optional<sim::DeviceNode> node = io.Node(io.NodeOfDevice(DeviceObject));
    if (!node || node->pdo != DeviceObject) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    std::u16string path(kMachineKey);
    if (DevInstKeyType == PLUGPLAY_REGKEY_DRIVER) {
        if (node->driverKey.empty()) {
            return STATUS_OBJECT_NAME_NOT_FOUND;  // no driver is installed on the node
        }
        path += u"Control\\Class\\" + node->driverKey;
    } else if (DevInstKeyType == PLUGPLAY_REGKEY_DEVICE) {
        path += u"Enum\\" + node->instanceId + u"\\Device Parameters";
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    sim::MachineRegistry& registry = ctx.Service<sim::MachineRegistry>();
    sim::RegistryKeyPtr key;
    NTSTATUS status = registry.Store().CreateKey(nullptr, path, { .access = DesiredAccess },
                                                 sim::RegistryCreateMode::CreateIntermediate, &key, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *DevInstRegKey = registry.InsertKernelHandle(std::move(key));
    return STATUS_SUCCESS;
}
