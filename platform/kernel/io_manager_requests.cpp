// The requests the machine and user mode send through the I/O manager, and its request log.
#include "kernel/io_manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "kernel/io_device.h"
#include "kernel/io_irp.h"
#include "kernel/io_manager_records.h"
#include "kernel/io_power.h"
#include "kernel/ke_wait.h"
#include "kernel/object_name.h"
#include "kernel/pool.h"
#include "kernel/ps_thread.h"

namespace sim {

namespace {
// Turns calls from the machine and user mode into platform-owned IRPs, sends them to the top of a
// device stack and waits for the answer. The senders share one pattern: find the top device,
// allocate an IRP with that device's stack size, fill the next stack location and hand it to
// SendAndWait, which also frees it. Files come in two kinds: those from Open stay in m_files until
// Close, while those from OpenKernelHandle live as long as their references and send their cleanup
// and close when the last one goes. Finished requests end up in a log guarded by m_mutex.
constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ACCESS_MASK kFileReadData = 0x0001;
constexpr ACCESS_MASK kFileWriteData = 0x0002;
}  // namespace

// Sends a PnP request that carries no parameters beyond its minor code; a node without a physical
// device object is refused before an IRP is made.
IoResult IoManager::SendPnp(ULONG node, UCHAR minor)
{
    std::optional<DeviceNode> n = Node(node);
    if (!n || !n->pdo) {
        return { STATUS_NO_SUCH_DEVICE, 0 };
    }
    // Sending starts at the highest attached device, so filters see the request first, and its
    // StackSize provides a location for each driver below.
    PDEVICE_OBJECT top = IoGetAttachedDevice(n->pdo);
    PIRP irp = AllocateIrp(top->StackSize, true);
    // PnP requests start out as not supported, so that the sender can tell when no driver handled
    // one and it was completed with its status untouched.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    IoRequest request { .major = IRP_MJ_PNP, .minor = minor, .device = DeviceName(n->pdo) };
    return SendAndWait(irp, top, std::move(request), nullptr);
}

// Asks the stack to fill in the caller's structure. The drivers write to it directly, which works
// because the call does not return before the request has finished. A null structure gets the same
// answer as a missing device.
IoResult IoManager::QueryCapabilities(ULONG node, DEVICE_CAPABILITIES* capabilities)
{
    std::optional<DeviceNode> n = Node(node);
    if (!n || !n->pdo || capabilities == nullptr) {
        return { STATUS_NO_SUCH_DEVICE, 0 };
    }
    *capabilities = {};
    capabilities->Size = sizeof(DEVICE_CAPABILITIES);
    capabilities->Version = 1;
    // All bits set is the customary "unknown" for these two fields, and it remains if no driver
    // supplies a value.
    capabilities->Address = 0xFFFFFFFF;
    capabilities->UINumber = 0xFFFFFFFF;
    PDEVICE_OBJECT top = IoGetAttachedDevice(n->pdo);
    PIRP irp = AllocateIrp(top->StackSize, true);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = capabilities;
    IoRequest request { .major = IRP_MJ_PNP, .minor = IRP_MN_QUERY_CAPABILITIES, .device = DeviceName(n->pdo) };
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
    // The node's recorded power state follows only a successful set request for a device state.
    // Queries, system states and failed requests leave it as it was.
    if (NT_SUCCESS(result.status) && minor == IRP_MN_SET_POWER && type == DevicePowerState) {
        UpdateNode(node, [&](DeviceNode& d) { d.powerState = state.DeviceState; });
    }
    return result;
}

// Opens a path for the given mode and returns a file that the caller ends with Close. On failure
// *out stays null.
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
    // A device without a node has no PnP state to check and is opened directly.
    if (node != 0) {
        std::optional<DeviceNode> n = Node(node);
        if (n && (n->state == DeviceNodeState::Removed || n->state == DeviceNodeState::Failed)) {
            return STATUS_NO_SUCH_DEVICE;
        }
    }
    auto* entry = new FileEntry(device, rest);
    m_context.Handles().Register(entry);
    PFILE_OBJECT file = entry->File();
    // Either the generic right or the specific one grants access: kGenericRead and kFileReadData
    // both set ReadAccess.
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
        // A failed create leaves no open file, so the entry is dropped without sending cleanup or
        // close.
        m_context.Handles().Release(entry);
        return result.status;
    }
    {
        std::lock_guard lock(m_mutex);
        // The reference held since Register now belongs to m_files, and Close releases it.
        m_files[file] = entry;
    }
    *out = file;
    return result.status;
}

// Passes the buffers in the way the control code's method bits demand, then brings buffered output
// back once the request completes.
IoResult IoManager::DeviceControl(PFILE_OBJECT file, ULONG code, const void* input, ULONG inputLength, void* output,
                                  ULONG outputLength, KPROCESSOR_MODE mode)
{
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    PIRP irp = AllocateIrp(top->StackSize, true);
    IrpRecord* record = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The record owns the system buffer, which therefore lives until SendAndWait erases the
        // record, after the finish callback has used it.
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
        // With METHOD_NEITHER the driver gets the caller's pointers as they are, and no data is
        // copied here.
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        irp->UserBuffer = output;
    } else {
        // Buffered requests use one buffer for both directions, so it has to fit the larger: 8
        // bytes in and 32 out give 32. The direct methods put just the input here and describe the
        // output by an MDL.
        const ULONG systemLength = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : inputLength;
        if (systemLength != 0) {
            record->systemBuffer.reset(new BYTE[systemLength]);
            // The pattern makes bytes the driver did not write stand out. In the example, the 24
            // bytes behind the input hold it until the driver fills them.
            std::memset(record->systemBuffer.get(), kBufferPattern, systemLength);
            if (input && inputLength) {
                std::memcpy(record->systemBuffer.get(), input, inputLength);
            }
            irp->AssociatedIrp.SystemBuffer = record->systemBuffer.get();
        }
        if (method != METHOD_BUFFERED && output && outputLength) {
            outputMdl = new MDL {};
            outputMdl->StartVa = output;
            // Both addresses are the caller's buffer, so the driver writes straight into it and
            // nothing needs copying back.
            outputMdl->MappedSystemVa = output;
            outputMdl->ByteCount = outputLength;
            outputMdl->MdlFlags = MDL_MAPPED_TO_SYSTEM_VA;
            irp->MdlAddress = outputMdl;
        }
    }
    // Runs from FinishPlatformIrp, before the sender is released; its changes to the result also
    // show in the log.
    auto finish = [this, method, output, outputLength, code, record](PIRP, IoResult& result) {
        // NT_ERROR covers error codes but not warnings, so STATUS_BUFFER_OVERFLOW still delivers
        // its partial data.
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
            // Clipping keeps the copy below inside both buffers: 40 bytes reported for a 32-byte
            // output become 32. The system buffer has at least outputLength bytes.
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
    // The MDL can go now because the IRP that pointed to it has finished.
    delete outputMdl;
    return result;
}

// Ends a file from Open. A file not in m_files, such as one already closed, is ignored.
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
        // Removing the file before sending means that a second Close finds nothing and sends no
        // further requests.
        m_files.erase(it);
    }
    SendCleanupAndClose(file);
    // The file object lies inside the entry, so the release must follow the requests that point to
    // it.
    m_context.Handles().Release(entry);
}

// Sends cleanup and then close, waiting for the first before starting the second. The results are
// dropped, since closing a file cannot be refused.
void IoManager::SendCleanupAndClose(PFILE_OBJECT file)
{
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
}

// Opens a file for kernel code and returns a handle instead of a tracked file. With a related
// file, the path is not resolved: the device is taken from that file and the path becomes the new
// file's name.
NTSTATUS IoManager::OpenKernelHandle(std::u16string_view path, PFILE_OBJECT related, ACCESS_MASK access,
                                     HANDLE* handle)
{
    *handle = nullptr;
    PDEVICE_OBJECT device = nullptr;
    std::u16string rest;
    Object* relatedEntry = nullptr;
    if (related != nullptr) {
        relatedEntry = m_context.Handles().FromBody(related);
        if (relatedEntry == nullptr || relatedEntry->Type() != ObjectType::File) {
            return STATUS_INVALID_HANDLE;
        }
        device = related->DeviceObject;
        rest = std::u16string(path);
    } else {
        NTSTATUS status = Resolve(path, &device, &rest);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    auto* entry = new FileEntry(device, rest);
    m_context.Handles().Register(entry);
    PFILE_OBJECT file = entry->File();
    file->ReadAccess = (access & (kGenericRead | kFileReadData)) != 0;
    file->WriteAccess = (access & (kGenericWrite | kFileWriteData)) != 0;
    file->RelatedFileObject = related;
    if (relatedEntry != nullptr) {
        // The new file points to the related one, so it holds a reference on it; a failed create
        // or the last-reference callback gives it back.
        m_context.Handles().AddRef(relatedEntry);
    }
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    PIRP irp = AllocateIrp(top->StackSize, true);
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CREATE;
    next->FileObject = file;
    IoRequest request { .major = IRP_MJ_CREATE, .device = DeviceName(device), .fileName = rest };
    IoResult result = SendAndWait(irp, top, std::move(request), nullptr);
    if (!NT_SUCCESS(result.status)) {
        m_context.Handles().Release(entry);
        if (relatedEntry != nullptr) {
            m_context.Handles().Release(relatedEntry);
        }
        return result.status;
    }
    ++m_kernelFiles;
    // The callback may run after the manager is gone. It shares ownership of this flag and tests
    // it before touching the manager.
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    Context* context = &m_context;
    // The callback is set only after a successful create, so the release on the failure path above
    // sends no cleanup or close.
    entry->SetOnLastReference([this, alive, context, relatedEntry](PFILE_OBJECT closing) {
        if (!alive->load()) {
            return;   // the machine is going away
        }
        // This runs from the entry's destructor body, while the file object inside it can still be
        // used.
        SendCleanupAndClose(closing);
        --m_kernelFiles;
        if (relatedEntry != nullptr) {
            context->Handles().Release(relatedEntry);
        }
    });
    *handle = m_context.Handles().Insert(entry);
    m_context.Handles().Release(entry);   // the handle holds the file now
    return result.status;
}

// Counts the files from Open that are not yet closed; kernel handles are counted apart in
// m_kernelFiles.
size_t IoManager::OpenFileCount() const
{
    std::lock_guard lock(m_mutex);
    return m_files.size();
}

// ---- the request log ----

void IoManager::Log(IoRequest request)
{
    request.time = m_context.Scheduler().Now();
    std::lock_guard lock(m_mutex);
    // The number is taken under the same lock as the append, so sequence numbers rise in log
    // order.
    request.sequence = m_nextRequest++;
    m_log.push_back(std::move(request));
}

std::vector<IoRequest> IoManager::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

// Empties the log but lets the numbering run on, so later requests do not reuse earlier sequence
// numbers.
void IoManager::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

}  // namespace sim
