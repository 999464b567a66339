#pragma once
// The machine's I/O manager: driver and device objects, the Plug and Play tree of device nodes, device
// interfaces, file objects, the IRPs it tracks, and the log of the requests it sent. The Io* calls are thin
// shims over it; user mode's CreateFileW/DeviceIoControl/CloseHandle and the machine's Plug and Play and
// power requests enter through its Open/DeviceControl/Close and SendPnp/SendPower.
//
// Locking: m_mutex guards the tables only; no driver routine is ever called with it held.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/io_device_node.h"
#include "kernel/io_request_log.h"
#include "kernel/io_types.h"
#include "sim/object.h"

namespace sim {

class Context;

struct DeviceInterface {
    GUID classGuid {};
    std::u16string reference;           // as registered; compared without case
    ULONG node = 0;                     // DeviceNode::id of its physical device
    std::u16string linkName;            // "\??\<instance>#{class}[\reference]"
    bool enabled = false;
};

// The result of one request the I/O manager sent and waited for.
struct IoResult {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
};

class IoManager {
public:
    static constexpr unsigned char kIrpPattern = 0xD1;      // a finished IRP's bytes
    static constexpr unsigned char kBufferPattern = 0xA5;   // a system buffer's bytes past the input

    explicit IoManager(Context& context);
    ~IoManager();
    IoManager(const IoManager&) = delete;
    IoManager& operator=(const IoManager&) = delete;

    // Drivers. Every major function starts as "invalid device request".
    PDRIVER_OBJECT CreateDriver(std::u16string_view serviceName);
    // Creates the driver object of `serviceName` and calls its entry with the service key's NT path. The
    // driver object is gone again when the entry fails.
    NTSTATUS LoadDriver(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* driver);
    // Calls DriverUnload (when set) and forgets the driver; devices it left behind are reported.
    void UnloadDriver(PDRIVER_OBJECT driver);
    std::vector<PDEVICE_OBJECT> DevicesOf(PDRIVER_OBJECT driver) const;

    // The Plug and Play tree. Node 1 is the root; ids are the DEVINST values user mode sees.
    ULONG AddNode(DeviceNode node, ULONG parent);
    std::optional<DeviceNode> Node(ULONG id) const;
    std::vector<DeviceNode> Nodes() const;          // in creation order, the root first
    void UpdateNode(ULONG id, const std::function<void(DeviceNode&)>& change);
    ULONG NodeOfDevice(PDEVICE_OBJECT device) const;  // the node of the stack the device is in; 0 if none
    // The bus's physical device object for the node, owned by the platform's bus driver.
    PDEVICE_OBJECT CreatePhysicalDevice(ULONG node);
    void DeletePhysicalDevice(ULONG node);

    // Requests the machine sends down a node's stack (to its top), waiting for completion.
    IoResult SendPnp(ULONG node, UCHAR minor);
    IoResult SendPower(ULONG node, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);
    // IRP_MN_QUERY_CAPABILITIES down the node's stack; the record comes back as the drivers left it.
    IoResult QueryCapabilities(ULONG node, DEVICE_CAPABILITIES* capabilities);

    // User-mode device access. `path` is an NT path ("\GLOBAL??\NAME\rest", "\Device\X"). The file object
    // returned carries one reference, dropped by Close after cleanup and close.
    NTSTATUS Open(std::u16string_view path, ACCESS_MASK access, KPROCESSOR_MODE mode, PFILE_OBJECT* file);
    IoResult DeviceControl(PFILE_OBJECT file, ULONG code, const void* input, ULONG inputLength, void* output,
                           ULONG outputLength, KPROCESSOR_MODE mode);
    void Close(PFILE_OBJECT file);
    size_t OpenFileCount() const;
    // Kernel opens (ZwCreateFile, KsCreatePin): `path` is resolved as Open does or, with `related`, the
    // create goes to the related file's device with `path` as the file name and RelatedFileObject set
    // (the new file keeps a reference on it). The result is a kernel handle; cleanup and close reach the
    // driver when the file's last reference goes (the handle or an object reference, whichever is last).
    NTSTATUS OpenKernelHandle(std::u16string_view path, PFILE_OBJECT related, ACCESS_MASK access, HANDLE* handle);
    size_t KernelFileCount() const { return m_kernelFiles.load(); }

    std::vector<DeviceInterface> Interfaces() const;
    std::vector<IoRequest> Requests() const;
    void ClearRequests();

    // What the Io* shims call.
    NTSTATUS CreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, std::optional<std::u16string> name,
                          DEVICE_TYPE type, ULONG characteristics, PDEVICE_OBJECT* device);
    void DeleteDevice(PDEVICE_OBJECT device);
    void SetLowerDevice(PDEVICE_OBJECT device, PDEVICE_OBJECT lower);
    bool IsDevice(PDEVICE_OBJECT device) const;
    std::u16string DeviceName(PDEVICE_OBJECT device) const;
    PIRP AllocateIrp(CCHAR stackSize, bool platformOwned);
    void FreeIrp(PIRP irp, const char* service);
    // Fails the caller with Rule::IrpMisuse unless the IRP is live (allocated and not finished).
    void RequireLiveIrp(PIRP irp, const char* service);
    void CompleteRequest(PIRP irp, CCHAR priorityBoost);
    NTSTATUS RegisterInterface(PDEVICE_OBJECT pdo, const GUID& guid, std::u16string_view reference,
                               std::u16string* linkName);
    NTSTATUS SetInterfaceState(std::u16string_view linkName, bool enable);
    // Told of every interface enabled or disabled, after the change and without the manager's lock (user
    // mode's device notifications subscribe here). `key` names the observer for its removal.
    using InterfaceObserver = std::function<void(const DeviceInterface& changed)>;
    void AddInterfaceObserver(const void* key, InterfaceObserver observer);
    void RemoveInterfaceObserver(const void* key);
    NTSTATUS CreateSymbolicLink(std::u16string_view link, std::u16string_view target);
    NTSTATUS DeleteSymbolicLink(std::u16string_view link);
    PKSPIN_LOCK CancelLock() { return &m_cancelLock; }

    // "\DosDevices\X", "\DosDevices\Global\X", "\??\X" -> "\GLOBAL??\X"; other names unchanged.
    static std::u16string CanonicalLinkName(std::u16string_view name);

private:
    struct DriverRecord;
    struct DeviceRecord;
    struct IrpRecord;
    class FileEntry;
    class LinkEntry;
    class DeviceEntry;

    // Sends `irp` (a platform IRP, next location filled) to the top of `target`'s stack and waits for it.
    IoResult SendAndWait(PIRP irp, PDEVICE_OBJECT target, IoRequest request,
                         std::function<void(PIRP, IoResult&)> finish);
    void FinishPlatformIrp(PIRP irp, IrpRecord& record);
    // Resolves an NT path through symbolic links to a device and the rest of the path.
    NTSTATUS Resolve(std::u16string_view path, PDEVICE_OBJECT* device, std::u16string* rest) const;
    DeviceRecord* FindDeviceLocked(PDEVICE_OBJECT device) const;
    void UpdateInterfaceLinkLocked(ULONG node, const GUID& guid);
    std::u16string InterfacePrefixLocked(ULONG node, const GUID& guid) const;
    void Log(IoRequest request);
    void SendCleanupAndClose(PFILE_OBJECT file);

    Context& m_context;
    mutable std::mutex m_mutex;
    KSPIN_LOCK m_cancelLock = 0;
    PDRIVER_OBJECT m_busDriver = nullptr;
    std::vector<std::unique_ptr<DriverRecord>> m_drivers;
    std::map<PDEVICE_OBJECT, std::unique_ptr<DeviceRecord>> m_devices;
    std::unordered_map<PIRP, std::unique_ptr<IrpRecord>> m_irps;
    std::map<ULONG, DeviceNode> m_nodes;
    std::vector<ULONG> m_nodeOrder;
    std::vector<DeviceInterface> m_interfaces;
    std::map<PFILE_OBJECT, FileEntry*> m_files;
    std::vector<std::u16string> m_links;                // names this manager put in the namespace
    std::vector<std::pair<const void*, InterfaceObserver>> m_interfaceObservers;
    // Interfaces enabled while their device was starting: announced once the start has completed, as the
    // system announces them, so that a program that hears of one can open it.
    std::vector<DeviceInterface> m_pendingArrivals;
    ULONG m_nextNode = 1;
    ULONG m_nextDeviceNumber = 1;
    uint64_t m_nextRequest = 1;
    std::atomic<size_t> m_kernelFiles { 0 };
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::vector<IoRequest> m_log;
};

}  // namespace sim
