#include "kernel/io_manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/wide_string.h"
#include "kernel/io_device.h"
#include "kernel/io_irp.h"
#include "kernel/io_power.h"
#include "kernel/ke_event.h"
#include "kernel/ke_wait.h"
#include "kernel/object_name.h"
#include "kernel/pool.h"
#include "kernel/ps_thread.h"
#include "sim/context.h"

namespace sim {

namespace {

constexpr CSHORT kIoTypeDriver = 4;
constexpr CSHORT kIoTypeDevice = 3;
constexpr CSHORT kIoTypeFile = 5;
constexpr CSHORT kIoTypeIrp = 6;
constexpr std::u16string_view kGlobalLinks = u"\\GLOBAL??\\";
constexpr std::u16string_view kBusService = u"HDAudBus";
constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ACCESS_MASK kFileReadData = 0x0001;
constexpr ACCESS_MASK kFileWriteData = 0x0002;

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
    case IRP_MN_QUERY_CAPABILITIES:
        status = STATUS_SUCCESS;
        break;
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

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && WideEqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::u16string LowerGuid(const GUID& guid)
{
    std::u16string text = FormatGuid(guid);
    for (char16_t& c : text) {
        c = DowncaseChar(c);
    }
    return text;
}

ULONG CurrentProcessId()
{
    Thread* self = CurrentThread();
    return self ? self->ProcessId() : 0;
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

struct IoManager::DriverRecord {
    DRIVER_OBJECT object {};
    DRIVER_EXTENSION extension {};
    std::u16string name;
    std::u16string service;
    std::u16string registryPath;
};

// What a device object's address stands for in the kernel's object directory (ObReferenceObject on a
// device) and in the namespace. The device's memory belongs to the I/O manager, not to this entry.
class IoManager::DeviceEntry final : public Object {
public:
    explicit DeviceEntry(PDEVICE_OBJECT device) : Object(ObjectType::Device), m_device(device) {}
    void* Body() override { return m_device; }

private:
    PDEVICE_OBJECT m_device;
};

struct IoManager::DeviceRecord {
    std::unique_ptr<unsigned char[]> storage;
    PDEVICE_OBJECT object = nullptr;
    std::u16string name;
    ULONG node = 0;                     // set on a physical device
    PDEVICE_OBJECT lower = nullptr;     // the device it is attached to
    DeviceEntry* entry = nullptr;
    bool deleted = false;
};

class IoManager::FileEntry final : public Object {
public:
    FileEntry(PDEVICE_OBJECT device, std::u16string name) : Object(ObjectType::File), m_name(std::move(name))
    {
        m_file.Type = kIoTypeFile;
        m_file.Size = sizeof(FILE_OBJECT);
        m_file.DeviceObject = device;
        m_file.FileName.Buffer = m_name.empty() ? nullptr : m_name.data();
        m_file.FileName.Length = USHORT(m_name.size() * sizeof(WCHAR));
        m_file.FileName.MaximumLength = m_file.FileName.Length;
    }
    void* Body() override { return &m_file; }
    PFILE_OBJECT File() { return &m_file; }

private:
    FILE_OBJECT m_file {};
    std::u16string m_name;
};

class IoManager::LinkEntry final : public Object {
public:
    explicit LinkEntry(std::u16string target) : Object(ObjectType::Other), m_target(std::move(target)) {}
    void* Body() override { return this; }
    const std::u16string& Target() const { return m_target; }

private:
    std::u16string m_target;
};

struct IoManager::IrpRecord {
    enum class State { Active, Completing, Finished };
    unsigned char* storage = nullptr;
    size_t bytes = 0;
    bool platformOwned = false;
    State state = State::Active;
    KEVENT done {};
    IoResult result;
    IoRequest request;
    std::function<void(PIRP, IoResult&)> finish;
    std::unique_ptr<BYTE[]> systemBuffer;
};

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
}

IoManager::~IoManager()
{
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
    std::lock_guard lock(m_mutex);
    auto it = m_nodes.find(id);
    if (it != m_nodes.end()) {
        change(it->second);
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

// ---- IRPs ----

PIRP IoManager::AllocateIrp(CCHAR stackSize, bool platformOwned)
{
    if (stackSize < 1) {
        m_context.Verifier().Fail(Rule::InvalidParameter, "IoAllocateIrp with a stack size of " +
                                                              std::to_string(int(stackSize)));
    }
    if (!platformOwned && m_context.Faults().ShouldFail("io.irp.allocate", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return nullptr;
    }
    auto record = std::make_unique<IrpRecord>();
    record->bytes = sizeof(IRP) + size_t(stackSize) * sizeof(IO_STACK_LOCATION);
    record->storage = static_cast<unsigned char*>(::operator new(record->bytes, std::align_val_t(16)));
    std::memset(record->storage, 0, record->bytes);
    record->platformOwned = platformOwned;
    auto* irp = new (record->storage) IRP {};
    irp->Type = kIoTypeIrp;
    irp->Size = USHORT(record->bytes);
    irp->StackCount = stackSize;
    irp->CurrentLocation = CCHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    std::lock_guard lock(m_mutex);
    m_irps[irp] = std::move(record);
    return irp;
}

void IoManager::FreeIrp(PIRP irp, const char* service)
{
    std::unique_lock lock(m_mutex);
    auto it = m_irps.find(irp);
    std::string fault;
    if (it == m_irps.end()) {
        fault = std::string(service) + " on something that is no IRP (or one already freed)";
    } else if (it->second->platformOwned) {
        fault = std::string(service) + " on an IRP the I/O manager sent; only its sender frees it";
    } else if (it->second->state == IrpRecord::State::Completing) {
        fault = std::string(service) + " on an IRP that is being completed";
    }
    if (!fault.empty()) {
        lock.unlock();
        m_context.Verifier().Fail(Rule::IrpMisuse, fault);
    }
    ::operator delete(it->second->storage, std::align_val_t(16));
    m_irps.erase(it);
}

void IoManager::RequireLiveIrp(PIRP irp, const char* service)
{
    std::unique_lock lock(m_mutex);
    auto it = m_irps.find(irp);
    if (it != m_irps.end() && it->second->state != IrpRecord::State::Finished) {
        return;
    }
    bool known = it != m_irps.end();
    lock.unlock();
    m_context.Verifier().Fail(Rule::IrpMisuse, std::string(service) +
                                                   (known ? " on an IRP after its completion"
                                                          : " on something that is no IRP (or one already freed)"));
}

void IoManager::CompleteRequest(PIRP irp)
{
    IrpRecord* record = nullptr;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_irps.find(irp);
        std::string fault;
        if (it == m_irps.end()) {
            fault = "IoCompleteRequest on something that is no IRP (or one already freed)";
        } else if (it->second->state == IrpRecord::State::Finished) {
            fault = "IoCompleteRequest on an IRP that was already completed";
        } else if (it->second->state == IrpRecord::State::Completing) {
            fault = "IoCompleteRequest on an IRP whose completion is still running";
        } else if (irp->CurrentLocation > irp->StackCount) {
            fault = "IoCompleteRequest on an IRP no driver was called with";
        } else if (irp->IoStatus.Status == STATUS_PENDING) {
            fault = "IoCompleteRequest with STATUS_PENDING as the final status";
        }
        if (!fault.empty()) {
            lock.unlock();
            m_context.Verifier().Fail(Rule::IrpMisuse, fault);
        }
        record = it->second.get();
        record->state = IrpRecord::State::Completing;
    }
    const NTSTATUS status = irp->IoStatus.Status;
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION done = irp->Tail.Overlay.CurrentStackLocation;
        irp->PendingReturned = (done->Control & SL_PENDING_RETURNED) != 0;
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        const bool top = irp->CurrentLocation > irp->StackCount;
        PIO_COMPLETION_ROUTINE routine = done->CompletionRoutine;
        PVOID context = done->Context;
        const UCHAR control = done->Control;
        done->CompletionRoutine = nullptr;
        done->Context = nullptr;
        done->Control = 0;
        const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                        (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PDEVICE_OBJECT device = top ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                std::lock_guard lock(m_mutex);
                record->state = IrpRecord::State::Active;
                return;
            }
        } else if (irp->PendingReturned && !top) {
            irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
        }
    }
    if (!record->platformOwned) {
        {
            std::lock_guard lock(m_mutex);
            record->state = IrpRecord::State::Finished;
        }
        m_context.Verifier().Fail(Rule::IrpMisuse, "a driver's own IRP completed past its top: the completion "
                                                   "routine must return STATUS_MORE_PROCESSING_REQUIRED");
    }
    FinishPlatformIrp(irp, *record);
}

void IoManager::FinishPlatformIrp(PIRP irp, IrpRecord& record)
{
    record.result = { irp->IoStatus.Status, irp->IoStatus.Information };
    if (record.finish) {
        record.finish(irp, record.result);
    }
    IoRequest request = record.request;
    request.status = record.result.status;
    request.information = record.result.information;
    std::memset(record.storage, kIrpPattern, record.bytes);
    {
        std::lock_guard lock(m_mutex);
        record.state = IrpRecord::State::Finished;
    }
    Log(std::move(request));
    KeSetEvent(&record.done, IO_NO_INCREMENT, FALSE);
}

IoResult IoManager::SendAndWait(PIRP irp, PDEVICE_OBJECT target, IoRequest request,
                                std::function<void(PIRP, IoResult&)> finish)
{
    IrpRecord* record = nullptr;
    {
        std::lock_guard lock(m_mutex);
        record = m_irps.at(irp).get();
    }
    KeInitializeEvent(&record->done, NotificationEvent, FALSE);
    request.processId = CurrentProcessId();
    request.requestorMode = irp->RequestorMode;
    record->request = std::move(request);
    record->finish = std::move(finish);
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    const NTSTATUS returned = IoCallDriver(target, irp);
    std::string fault;
    if (returned == STATUS_PENDING) {
        KeWaitForSingleObject(&record->done, Executive, KernelMode, FALSE, nullptr);
    } else {
        std::lock_guard lock(m_mutex);
        if (record->state != IrpRecord::State::Finished) {
            fault = "a dispatch routine returned " + std::to_string(returned) +
                    " without completing the IRP (only STATUS_PENDING leaves it open)";
        }
    }
    if (fault.empty() && ULONG(returned) == 0x01010101u * kIrpPattern) {
        fault = "a dispatch routine returned a status it read from the IRP after completing it";
    }
    if (fault.empty()) {
        for (size_t i = 0; i < record->bytes; ++i) {
            if (record->storage[i] != kIrpPattern) {
                fault = "a driver wrote to an IRP after completing it (byte " + std::to_string(i) + ")";
                break;
            }
        }
    }
    if (!fault.empty()) {
        m_context.Verifier().Fail(Rule::IrpMisuse, fault);
    }
    IoResult result = record->result;
    std::lock_guard lock(m_mutex);
    ::operator delete(record->storage, std::align_val_t(16));
    m_irps.erase(irp);
    return result;
}

// ---- requests the machine and user mode send ----

IoResult IoManager::SendPnp(ULONG node, UCHAR minor)
{
    std::optional<DeviceNode> n = Node(node);
    if (!n || !n->pdo) {
        return { STATUS_NO_SUCH_DEVICE, 0 };
    }
    PDEVICE_OBJECT top = IoGetAttachedDevice(n->pdo);
    PIRP irp = AllocateIrp(top->StackSize, true);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    IoRequest request { .major = IRP_MJ_PNP, .minor = minor, .device = DeviceName(n->pdo) };
    return SendAndWait(irp, top, std::move(request), nullptr);
}

IoResult IoManager::SendPower(ULONG node, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state)
{
    std::optional<DeviceNode> n = Node(node);
    if (!n || !n->pdo) {
        return { STATUS_NO_SUCH_DEVICE, 0 };
    }
    PDEVICE_OBJECT top = IoGetAttachedDevice(n->pdo);
    PIRP irp = AllocateIrp(top->StackSize, true);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minor;
    next->Parameters.Power.Type = type;
    next->Parameters.Power.State = state;
    next->Parameters.Power.ShutdownType = PowerActionNone;
    IoRequest request { .major = IRP_MJ_POWER, .minor = minor, .device = DeviceName(n->pdo) };
    IoResult result = SendAndWait(irp, top, std::move(request), nullptr);
    if (NT_SUCCESS(result.status) && minor == IRP_MN_SET_POWER && type == DevicePowerState) {
        UpdateNode(node, [&](DeviceNode& d) { d.powerState = state.DeviceState; });
    }
    return result;
}

NTSTATUS IoManager::Open(std::u16string_view path, ACCESS_MASK access, KPROCESSOR_MODE mode, PFILE_OBJECT* out)
{
    *out = nullptr;
    PDEVICE_OBJECT device = nullptr;
    std::u16string rest;
    NTSTATUS status = Resolve(path, &device, &rest);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG node = NodeOfDevice(device);
    if (node != 0) {
        std::optional<DeviceNode> n = Node(node);
        if (n && (n->state == DeviceNodeState::Removed || n->state == DeviceNodeState::Failed)) {
            return STATUS_NO_SUCH_DEVICE;
        }
    }
    auto* entry = new FileEntry(device, rest);
    m_context.Handles().Register(entry);
    PFILE_OBJECT file = entry->File();
    file->ReadAccess = (access & (kGenericRead | kFileReadData)) != 0;
    file->WriteAccess = (access & (kGenericWrite | kFileWriteData)) != 0;
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    PIRP irp = AllocateIrp(top->StackSize, true);
    irp->RequestorMode = mode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CREATE;
    next->FileObject = file;
    IoRequest request { .major = IRP_MJ_CREATE, .device = DeviceName(device), .fileName = rest };
    IoResult result = SendAndWait(irp, top, std::move(request), nullptr);
    if (!NT_SUCCESS(result.status)) {
        m_context.Handles().Release(entry);
        return result.status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_files[file] = entry;
    }
    *out = file;
    return result.status;
}

IoResult IoManager::DeviceControl(PFILE_OBJECT file, ULONG code, const void* input, ULONG inputLength, void* output,
                                  ULONG outputLength, KPROCESSOR_MODE mode)
{
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    PIRP irp = AllocateIrp(top->StackSize, true);
    IrpRecord* record = nullptr;
    {
        std::lock_guard lock(m_mutex);
        record = m_irps.at(irp).get();
    }
    irp->RequestorMode = mode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = file;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    const ULONG method = METHOD_FROM_CTL_CODE(code);
    PMDL outputMdl = nullptr;
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        irp->UserBuffer = output;
    } else {
        const ULONG systemLength = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : inputLength;
        if (systemLength != 0) {
            record->systemBuffer.reset(new BYTE[systemLength]);
            std::memset(record->systemBuffer.get(), kBufferPattern, systemLength);
            if (input && inputLength) {
                std::memcpy(record->systemBuffer.get(), input, inputLength);
            }
            irp->AssociatedIrp.SystemBuffer = record->systemBuffer.get();
        }
        if (method != METHOD_BUFFERED && output && outputLength) {
            outputMdl = new MDL {};
            outputMdl->StartVa = output;
            outputMdl->MappedSystemVa = output;
            outputMdl->ByteCount = outputLength;
            outputMdl->MdlFlags = MDL_MAPPED_TO_SYSTEM_VA;
            irp->MdlAddress = outputMdl;
        }
    }
    auto finish = [this, method, output, outputLength, code, record](PIRP, IoResult& result) {
        if (NT_ERROR(result.status)) {
            result.information = 0;
            return;
        }
        if (method != METHOD_BUFFERED) {
            return;
        }
        if (result.information > outputLength) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "device control 0x%08X completed with Information %llu above its output length %u", code,
                          static_cast<unsigned long long>(result.information), outputLength);
            m_context.Verifier().Report(Rule::IoInformationOverflow, text);
            result.information = outputLength;
        }
        if (result.information && output) {
            std::memcpy(output, record->systemBuffer.get(), result.information);
        }
    };
    IoRequest request { .major = IRP_MJ_DEVICE_CONTROL,
                        .ioControlCode = code,
                        .device = DeviceName(file->DeviceObject),
                        .fileName = std::u16string(View(file->FileName)),
                        .inputLength = inputLength,
                        .outputLength = outputLength };
    IoResult result = SendAndWait(irp, top, std::move(request), finish);
    delete outputMdl;
    return result;
}

void IoManager::Close(PFILE_OBJECT file)
{
    FileEntry* entry = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_files.find(file);
        if (it == m_files.end()) {
            return;
        }
        entry = it->second;
        m_files.erase(it);
    }
    for (UCHAR major : { IRP_MJ_CLEANUP, IRP_MJ_CLOSE }) {
        PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
        PIRP irp = AllocateIrp(top->StackSize, true);
        irp->Tail.Overlay.OriginalFileObject = file;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = major;
        next->FileObject = file;
        IoRequest request { .major = major,
                            .device = DeviceName(file->DeviceObject),
                            .fileName = std::u16string(View(file->FileName)) };
        SendAndWait(irp, top, std::move(request), nullptr);
    }
    m_context.Handles().Release(entry);
}

size_t IoManager::OpenFileCount() const
{
    std::lock_guard lock(m_mutex);
    return m_files.size();
}

// ---- names, links and interfaces ----

std::u16string IoManager::CanonicalLinkName(std::u16string_view name)
{
    for (std::u16string_view prefix : { u"\\DosDevices\\Global\\", u"\\DosDevices\\", u"\\??\\Global\\", u"\\??\\",
                                        u"\\GLOBAL??\\" }) {
        if (StartsWithNoCase(name, prefix)) {
            return std::u16string(kGlobalLinks) + std::u16string(name.substr(prefix.size()));
        }
    }
    return std::u16string(name);
}

NTSTATUS IoManager::Resolve(std::u16string_view path, PDEVICE_OBJECT* device, std::u16string* rest) const
{
    std::u16string current = CanonicalLinkName(path);
    for (int depth = 0; depth < 32; ++depth) {
        bool followed = false;
        size_t end = current.size();
        while (!followed) {
            Object* object = m_context.Namespace().Find(std::u16string_view(current).substr(0, end));
            if (auto* link = dynamic_cast<LinkEntry*>(object)) {
                current = CanonicalLinkName(link->Target() + current.substr(end));
                followed = true;
            } else if (object && object->Type() == ObjectType::Device) {
                *device = static_cast<PDEVICE_OBJECT>(object->Body());
                *rest = current.substr(end);
                std::lock_guard lock(m_mutex);
                return FindDeviceLocked(*device) ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
            } else if (object) {
                return STATUS_OBJECT_TYPE_MISMATCH;
            } else {
                size_t slash = end > 0 ? current.rfind(u'\\', end - 1) : std::u16string::npos;
                if (slash == std::u16string::npos || slash == 0) {
                    return STATUS_OBJECT_NAME_NOT_FOUND;
                }
                end = slash;
            }
        }
    }
    return STATUS_OBJECT_NAME_INVALID;  // a loop of links
}

NTSTATUS IoManager::CreateSymbolicLink(std::u16string_view link, std::u16string_view target)
{
    std::u16string name = CanonicalLinkName(link);
    auto* entry = new LinkEntry(std::u16string(target));
    m_context.Handles().Register(entry);
    bool inserted = m_context.Namespace().Insert(name, entry);
    m_context.Handles().Release(entry);
    if (!inserted) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    std::lock_guard lock(m_mutex);
    m_links.push_back(name);
    return STATUS_SUCCESS;
}

NTSTATUS IoManager::DeleteSymbolicLink(std::u16string_view link)
{
    std::u16string name = CanonicalLinkName(link);
    if (!dynamic_cast<LinkEntry*>(m_context.Namespace().Find(name))) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    m_context.Namespace().Remove(name);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_links, [&](const std::u16string& n) { return WideEqualNoCase(n, name); });
    return STATUS_SUCCESS;
}

std::u16string IoManager::InterfacePrefixLocked(ULONG node, const GUID& guid) const
{
    std::u16string instance = m_nodes.at(node).instanceId;
    std::replace(instance.begin(), instance.end(), u'\\', u'#');
    return instance + u"#" + LowerGuid(guid);
}

NTSTATUS IoManager::RegisterInterface(PDEVICE_OBJECT pdo, const GUID& guid, std::u16string_view reference,
                                      std::u16string* linkName)
{
    std::string subject = FormatGuidUtf8(guid);
    if (!reference.empty()) {
        subject += "\\" + ToUtf8(reference);
    }
    if (auto status = m_context.Faults().ShouldFail("io.interface.register", subject, STATUS_INSUFFICIENT_RESOURCES)) {
        return *status;
    }
    std::lock_guard lock(m_mutex);
    DeviceRecord* record = FindDeviceLocked(pdo);
    if (!record || record->node == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;  // only a physical device object has a device node
    }
    for (const DeviceInterface& i : m_interfaces) {
        if (i.node == record->node && i.classGuid == guid && WideEqualNoCase(i.reference, reference)) {
            *linkName = i.linkName;
            return STATUS_SUCCESS;
        }
    }
    DeviceInterface i { .classGuid = guid, .reference = std::u16string(reference), .node = record->node };
    i.linkName = u"\\??\\" + InterfacePrefixLocked(record->node, guid);
    if (!reference.empty()) {
        i.linkName += u"\\" + i.reference;
    }
    *linkName = i.linkName;
    m_interfaces.push_back(std::move(i));
    return STATUS_SUCCESS;
}

NTSTATUS IoManager::SetInterfaceState(std::u16string_view linkName, bool enable)
{
    std::lock_guard lock(m_mutex);
    for (DeviceInterface& i : m_interfaces) {
        if (!WideEqualNoCase(i.linkName, linkName)) {
            continue;
        }
        if (i.enabled == enable) {
            return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
        }
        i.enabled = enable;
        UpdateInterfaceLinkLocked(i.node, i.classGuid);
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

void IoManager::UpdateInterfaceLinkLocked(ULONG node, const GUID& guid)
{
    const bool wanted = std::any_of(m_interfaces.begin(), m_interfaces.end(), [&](const DeviceInterface& i) {
        return i.node == node && i.classGuid == guid && i.enabled;
    });
    const std::u16string name = std::u16string(kGlobalLinks) + InterfacePrefixLocked(node, guid);
    const bool present = m_context.Namespace().Find(name) != nullptr;
    if (wanted && !present) {
        PDEVICE_OBJECT pdo = m_nodes.at(node).pdo;
        auto* entry = new LinkEntry(pdo ? m_devices.at(pdo)->name : std::u16string());
        m_context.Handles().Register(entry);
        m_context.Namespace().Insert(name, entry);
        m_context.Handles().Release(entry);
        m_links.push_back(name);
    } else if (!wanted && present) {
        m_context.Namespace().Remove(name);
        std::erase_if(m_links, [&](const std::u16string& n) { return WideEqualNoCase(n, name); });
    }
}

std::vector<DeviceInterface> IoManager::Interfaces() const
{
    std::lock_guard lock(m_mutex);
    return m_interfaces;
}

// ---- the request log ----

void IoManager::Log(IoRequest request)
{
    request.time = m_context.Scheduler().Now();
    std::lock_guard lock(m_mutex);
    request.sequence = m_nextRequest++;
    m_log.push_back(std::move(request));
}

std::vector<IoRequest> IoManager::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void IoManager::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

}  // namespace sim
