#include "kernel/io_manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "kernel/io_device.h"
#include "kernel/io_driver_extension.h"
#include "kernel/io_irp.h"
#include "kernel/io_manager_records.h"
#include "kernel/io_power.h"
#include "kernel/ke_wait.h"
#include "kernel/object_name.h"
#include "kernel/pool.h"
#include "kernel/ps_thread.h"

namespace sim {

namespace {

constexpr std::u16string_view kBusService = u"HDAudBus";

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The platform's bus driver: answers Plug and Play and power requests for the physical devices it made.
NTSTATUS BusDispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        IoManager& io = RequireContext("bus driver").Service<IoManager>();
        std::optional<DeviceNode> node = io.Node(io.NodeOfDevice(device));
        if (PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities; caps != nullptr && node) {
            for (int state = 0; state < PowerSystemMaximum; ++state) {
                caps->DeviceState[state] = node->busPowerStates[state];
            }
            caps->DeviceD1 = 1;
            caps->DeviceD2 = 1;
            caps->Address = node->address;
            caps->SystemWake = PowerSystemUnspecified;
            caps->DeviceWake = PowerDeviceUnspecified;
        }
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_INTERFACE: {
        IoManager& io = RequireContext("bus driver").Service<IoManager>();
        std::optional<DeviceNode> node = io.Node(io.NodeOfDevice(device));
        if (node && node->queryInterface) {
            status = node->queryInterface(stack);
        }
        break;
    }
    default:
        break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Opens and closes that a function driver forwards to the bus's physical device succeed.
NTSTATUS BusDispatchCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS BusDispatchPower(PDEVICE_OBJECT, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

void SetString(UNICODE_STRING* out, std::u16string& storage)
{
    out->Buffer = storage.data();
    out->Length = USHORT(storage.size() * sizeof(WCHAR));
    out->MaximumLength = USHORT(out->Length + sizeof(WCHAR));
}

}  // namespace
const char* DeviceNodeStateName(DeviceNodeState state)
{
    switch (state) {
    case DeviceNodeState::Enumerated: return "enumerated";
    case DeviceNodeState::DriverLoaded: return "driver loaded";
    case DeviceNodeState::Started: return "started";
    case DeviceNodeState::Stopped: return "stopped";
    case DeviceNodeState::Removed: return "removed";
    case DeviceNodeState::Failed: return "failed";
    }
    return "?";
}

IoManager::IoManager(Context& context) : m_context(context)
{
    context.Service<Pool>();  // outlives the I/O manager: drivers free pool while their devices go
    DeviceNode root;
    root.instanceId = u"HTREE\\ROOT\\0";
    root.description = u"Root";
    root.state = DeviceNodeState::Started;
    AddNode(root, 0);
    m_busDriver = CreateDriver(kBusService);
    m_busDriver->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
    m_busDriver->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
    m_busDriver->MajorFunction[IRP_MJ_CREATE] = BusDispatchCreateClose;
    m_busDriver->MajorFunction[IRP_MJ_CLEANUP] = BusDispatchCreateClose;
    m_busDriver->MajorFunction[IRP_MJ_CLOSE] = BusDispatchCreateClose;
}

IoManager::~IoManager()
{
    m_alive->store(false);
    for (const std::u16string& name : m_links) {
        m_context.Namespace().Remove(name);
    }
    for (auto& [device, record] : m_devices) {
        if (!record->deleted && !record->name.empty()) {
            m_context.Namespace().Remove(record->name);
        }
        if (record->entry) {
            m_context.Handles().Release(record->entry);
        }
    }
    for (auto& [file, entry] : m_files) {
        m_context.Handles().Release(entry);
    }
    for (auto& [irp, record] : m_irps) {
        ::operator delete(record->storage, std::align_val_t(16));
    }
}

// ---- drivers ----

PDRIVER_OBJECT IoManager::CreateDriver(std::u16string_view serviceName)
{
    auto record = std::make_unique<DriverRecord>();
    record->service = std::u16string(serviceName);
    record->name = u"\\Driver\\" + record->service;
    record->registryPath = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + record->service;
    DRIVER_OBJECT& driver = record->object;
    driver.Type = kIoTypeDriver;
    driver.Size = sizeof(DRIVER_OBJECT);
    driver.DriverExtension = &record->extension;
    record->extension.DriverObject = &driver;
    SetString(&record->extension.ServiceKeyName, record->service);
    SetString(&driver.DriverName, record->name);
    for (PDRIVER_DISPATCH& dispatch : driver.MajorFunction) {
        dispatch = InvalidDeviceRequest;
    }
    std::lock_guard lock(m_mutex);
    m_drivers.push_back(std::move(record));
    return &driver;
}

NTSTATUS IoManager::LoadDriver(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* out)
{
    *out = nullptr;
    PDRIVER_OBJECT driver = CreateDriver(serviceName);
    std::u16string path;
    {
        std::lock_guard lock(m_mutex);
        path = m_drivers.back()->registryPath;
    }
    driver->DriverInit = entry;
    UNICODE_STRING registryPath;
    SetString(&registryPath, path);   // valid during the entry only, as on Windows
    NTSTATUS status = entry(driver, &registryPath);
    if (!NT_SUCCESS(status)) {
        ReleaseDriverObjectExtensions(m_context, driver);
        std::lock_guard lock(m_mutex);
        std::erase_if(m_drivers, [driver](const auto& r) { return &r->object == driver; });
        return status;
    }
    *out = driver;
    return status;
}

std::vector<PDEVICE_OBJECT> IoManager::DevicesOf(PDRIVER_OBJECT driver) const
{
    std::vector<PDEVICE_OBJECT> devices;
    std::lock_guard lock(m_mutex);
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice) {
        devices.push_back(d);
    }
    return devices;
}

void IoManager::UnloadDriver(PDRIVER_OBJECT driver)
{
    if (driver->DriverUnload) {
        driver->DriverUnload(driver);
    }
    std::vector<PDEVICE_OBJECT> left = DevicesOf(driver);
    if (!left.empty()) {
        m_context.Verifier().Record(Rule::InvalidObject,
                                    Narrow(std::u16string(View(driver->DriverName))) + " unloaded with " + std::to_string(left.size()) +
                                        " device object(s) it never deleted");
    }
    ReleaseDriverObjectExtensions(m_context, driver);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_drivers, [driver](const auto& r) { return &r->object == driver; });
}

// ---- Plug and Play tree ----

ULONG IoManager::AddNode(DeviceNode node, ULONG parent)
{
    std::lock_guard lock(m_mutex);
    node.id = m_nextNode++;
    node.parent = parent;
    ULONG id = node.id;
    m_nodes[id] = std::move(node);
    m_nodeOrder.push_back(id);
    return id;
}

std::optional<DeviceNode> IoManager::Node(ULONG id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_nodes.find(id);
    if (it == m_nodes.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<DeviceNode> IoManager::Nodes() const
{
    std::lock_guard lock(m_mutex);
    std::vector<DeviceNode> nodes;
    for (ULONG id : m_nodeOrder) {
        nodes.push_back(m_nodes.at(id));
    }
    return nodes;
}

void IoManager::UpdateNode(ULONG id, const std::function<void(DeviceNode&)>& change)
{
    std::vector<DeviceInterface> arrived;
    std::vector<InterfaceObserver> observers;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_nodes.find(id);
        if (it == m_nodes.end()) {
            return;
        }
        change(it->second);
        if (it->second.state != DeviceNodeState::Started) {
            return;
        }
        for (auto p = m_pendingArrivals.begin(); p != m_pendingArrivals.end();) {
            if (p->node == id) {
                arrived.push_back(std::move(*p));
                p = m_pendingArrivals.erase(p);
            } else {
                ++p;
            }
        }
        for (const auto& [key, observer] : m_interfaceObservers) {
            observers.push_back(observer);
        }
    }
    for (const DeviceInterface& i : arrived) {
        for (const InterfaceObserver& observer : observers) {
            observer(i);
        }
    }
}

ULONG IoManager::NodeOfDevice(PDEVICE_OBJECT device) const
{
    std::lock_guard lock(m_mutex);
    for (DeviceRecord* record = FindDeviceLocked(device); record; record = FindDeviceLocked(record->lower)) {
        if (record->node != 0) {
            return record->node;
        }
    }
    return 0;
}

PDEVICE_OBJECT IoManager::CreatePhysicalDevice(ULONG node)
{
    PDEVICE_OBJECT pdo = nullptr;
    NTSTATUS status = CreateDevice(m_busDriver, sizeof(ULONG), std::nullopt, FILE_DEVICE_BUS_EXTENDER,
                                   FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, &pdo);
    if (!NT_SUCCESS(status)) {
        return nullptr;
    }
    *static_cast<ULONG*>(pdo->DeviceExtension) = node;
    pdo->Flags = (pdo->Flags | DO_BUS_ENUMERATED_DEVICE) & ~DO_DEVICE_INITIALIZING;
    std::lock_guard lock(m_mutex);
    m_devices.at(pdo)->node = node;
    m_nodes.at(node).pdo = pdo;
    return pdo;
}

void IoManager::DeletePhysicalDevice(ULONG node)
{
    PDEVICE_OBJECT pdo = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_nodes.find(node);
        if (it == m_nodes.end() || !it->second.pdo) {
            return;
        }
        pdo = std::exchange(it->second.pdo, nullptr);
        for (DeviceInterface& i : m_interfaces) {
            if (i.node == node && i.enabled) {
                i.enabled = false;
                UpdateInterfaceLinkLocked(node, i.classGuid);
            }
        }
    }
    if (pdo->AttachedDevice) {
        pdo->AttachedDevice = nullptr;  // the function driver left its device attached; it was reported
    }
    DeleteDevice(pdo);
}

// ---- devices ----

NTSTATUS IoManager::CreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, std::optional<std::u16string> name,
                                 DEVICE_TYPE type, ULONG characteristics, PDEVICE_OBJECT* out)
{
    *out = nullptr;
    if (auto status = m_context.Faults().ShouldFail("io.device.create", Narrow(std::u16string(View(driver->DriverName))),
                                                    STATUS_INSUFFICIENT_RESOURCES)) {
        return *status;
    }
    std::lock_guard lock(m_mutex);
    if (!name && (characteristics & FILE_AUTOGENERATED_DEVICE_NAME)) {
        char number[16];
        std::snprintf(number, sizeof number, "%08X", m_nextDeviceNumber++);
        name = u"\\Device\\" + FromUtf8(number);
    }
    auto record = std::make_unique<DeviceRecord>();
    constexpr size_t kHead = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
    record->storage.reset(new (std::align_val_t(16)) unsigned char[kHead + extensionSize]());
    auto* device = new (record->storage.get()) DEVICE_OBJECT {};
    device->Type = kIoTypeDevice;
    device->Size = USHORT(kHead + extensionSize);
    device->DriverObject = driver;
    device->DeviceExtension = extensionSize ? record->storage.get() + kHead : nullptr;
    device->DeviceType = type;
    device->Characteristics = characteristics & ~FILE_AUTOGENERATED_DEVICE_NAME;
    device->StackSize = 1;
    device->Flags = DO_DEVICE_INITIALIZING | (name ? DO_DEVICE_HAS_NAME : 0);
    record->object = device;
    record->entry = new DeviceEntry(device);
    m_context.Handles().Register(record->entry);
    if (name) {
        if (!m_context.Namespace().Insert(*name, record->entry)) {
            m_context.Handles().Release(record->entry);
            return STATUS_OBJECT_NAME_COLLISION;
        }
        record->name = *name;
    }
    device->NextDevice = driver->DeviceObject;
    driver->DeviceObject = device;
    m_devices[device] = std::move(record);
    *out = device;
    return STATUS_SUCCESS;
}

void IoManager::DeleteDevice(PDEVICE_OBJECT device)
{
    std::unique_lock lock(m_mutex);
    DeviceRecord* record = FindDeviceLocked(device);
    if (!record) {
        lock.unlock();
        m_context.Verifier().Fail(Rule::InvalidObject, "IoDeleteDevice on something that is no live device object");
    }
    if (record->lower) {
        std::u16string lower = m_devices.at(record->lower)->name;
        lock.unlock();
        m_context.Verifier().Fail(Rule::InvalidObject, "IoDeleteDevice on a device still attached to " +
                                                           Narrow(lower) + " (IoDetachDevice first)");
    }
    PDRIVER_OBJECT driver = device->DriverObject;
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
        if (*link == device) {
            *link = device->NextDevice;
            break;
        }
    }
    record->deleted = true;
    if (!record->name.empty()) {
        m_context.Namespace().Remove(record->name);
    }
}

void IoManager::SetLowerDevice(PDEVICE_OBJECT device, PDEVICE_OBJECT lower)
{
    std::lock_guard lock(m_mutex);
    if (DeviceRecord* record = FindDeviceLocked(device)) {
        record->lower = lower;
    }
}

bool IoManager::IsDevice(PDEVICE_OBJECT device) const
{
    std::lock_guard lock(m_mutex);
    return FindDeviceLocked(device) != nullptr;
}

std::u16string IoManager::DeviceName(PDEVICE_OBJECT device) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(device);
    return it == m_devices.end() ? std::u16string() : it->second->name;
}

IoManager::DeviceRecord* IoManager::FindDeviceLocked(PDEVICE_OBJECT device) const
{
    auto it = m_devices.find(device);
    return it == m_devices.end() || it->second->deleted ? nullptr : it->second.get();
}

}  // namespace sim
