// The external device as a device of the machine: its driver, device object, interfaces and the
// requests that reach it.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "kernel/wdm.h"
#include "portcls/external_ks_device.h"
#include "portcls/ks_client.h"
#include "portcls/ks_guids.h"
#include "sim/context.h"

namespace sim {

namespace {

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW ? information : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace

NTSTATUS ExternalKsDevice::Plug()
{
    PAGED_CODE();
    if (m_fdo != nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    IoManager& io = RequireContext("ExternalKsDevice::Plug").Service<IoManager>();
    DeviceNode node;
    node.instanceId = m_config.instanceId;
    node.className = u"MEDIA";
    node.state = DeviceNodeState::Started;
    m_node = io.AddNode(node, 1);
    m_pdo = io.CreatePhysicalDevice(m_node);
    m_driver = io.CreateDriver(u"ExternalKs" + FromUtf8(std::to_string(m_node)));
    for (UCHAR major : { IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL }) {
        m_driver->MajorFunction[major] = &ExternalKsDevice::Dispatch;
    }
    NTSTATUS status = IoCreateDevice(m_driver, sizeof(ExternalKsDevice*), nullptr, FILE_DEVICE_KS, 0, FALSE, &m_fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *static_cast<ExternalKsDevice**>(m_fdo->DeviceExtension) = this;
    IoAttachDeviceToDeviceStack(m_fdo, m_pdo);
    m_fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, m_config.reference.c_str());
    for (const GUID& category : Categories()) {
        UNICODE_STRING link {};
        status = IoRegisterDeviceInterface(m_pdo, &category, &reference, &link);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_links.emplace_back(link.Buffer, link.Length / sizeof(WCHAR));
        RtlFreeUnicodeString(&link);
    }
    return m_config.enabled ? SetInterfacesEnabled(true) : STATUS_SUCCESS;
}

NTSTATUS ExternalKsDevice::SetInterfacesEnabled(bool enabled)
{
    PAGED_CODE();
    for (const std::u16string& name : m_links) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, name.c_str());
        NTSTATUS status = IoSetDeviceInterfaceState(&link, enabled ? TRUE : FALSE);
        if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_EXISTS) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void ExternalKsDevice::Unplug()
{
    if (m_fdo == nullptr) {
        return;
    }
    IoManager& io = RequireContext("ExternalKsDevice::Unplug").Service<IoManager>();
    (void)SetInterfacesEnabled(false);
    IoDetachDevice(m_pdo);
    IoDeleteDevice(m_fdo);
    io.DeletePhysicalDevice(m_node);
    io.UnloadDriver(m_driver);
    m_fdo = nullptr;
    m_pdo = nullptr;
    m_driver = nullptr;
    m_links.clear();
}

std::vector<std::u16string> ExternalKsDevice::Links() const { return m_links; }

size_t ExternalKsDevice::OpenFilters() const
{
    std::lock_guard lock(m_lock);
    return m_filters.size();
}

size_t ExternalKsDevice::OpenPins() const
{
    std::lock_guard lock(m_lock);
    return m_pins.size();
}

ULONG ExternalKsDevice::PropertyCount(const GUID& set, ULONG id) const
{
    std::lock_guard lock(m_lock);
    for (const auto& [key, count] : m_propertyCounts) {
        if (key.first == set && key.second == id) {
            return count;
        }
    }
    return 0;
}

ExternalKsPin* ExternalKsDevice::PinOf(ULONG pinId) const
{
    std::lock_guard lock(m_lock);
    for (const auto& [file, pin] : m_pins) {
        if (pin->PinId() == pinId) {
            return pin.get();
        }
    }
    return nullptr;
}

ExternalKsPin* ExternalKsDevice::PinOfFile(PFILE_OBJECT file) const
{
    std::lock_guard lock(m_lock);
    for (const auto& [f, pin] : m_pins) {
        if (f == file) {
            return pin.get();
        }
    }
    return nullptr;
}

NTSTATUS ExternalKsDevice::Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    auto* self = *static_cast<ExternalKsDevice**>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = stack->FileObject;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        return Finish(irp, self->Create(irp, file), 0);
    case IRP_MJ_CLEANUP:
        return Finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE: {
        std::unique_ptr<ExternalKsPin> closing;
        {
            std::lock_guard lock(self->m_lock);
            std::erase(self->m_filters, file);
            auto it = std::find_if(self->m_pins.begin(), self->m_pins.end(), [file](const auto& p) { return p.first == file; });
            if (it != self->m_pins.end()) {
                closing = std::move(it->second);
                self->m_pins.erase(it);
            }
        }
        closing.reset();   // cancels what the pin still holds
        return Finish(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MJ_DEVICE_CONTROL:
        switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KS_PROPERTY:
            return self->Property(irp, file);
        case IOCTL_KS_WRITE_STREAM:
            return self->Stream(irp, file, true);
        case IOCTL_KS_READ_STREAM:
            return self->Stream(irp, file, false);
        default:
            return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS ExternalKsDevice::Create(PIRP, PFILE_OBJECT file)
{
    std::vector<BYTE> request;
    if (!ReadPinCreateName(file->FileName, &request)) {
        if (file->RelatedFileObject != nullptr) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        if (!NT_SUCCESS(m_refuseOpen)) {
            return m_refuseOpen;
        }
        std::lock_guard lock(m_lock);
        m_filters.push_back(file);
        ++m_filterOpens;
        return STATUS_SUCCESS;
    }
    {
        std::lock_guard lock(m_lock);
        if (std::find(m_filters.begin(), m_filters.end(), file->RelatedFileObject) == m_filters.end()) {
            return STATUS_INVALID_PARAMETER;   // a pin is created relative to an open filter
        }
    }
    if (request.size() < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSPIN_CONNECT connect;
    std::memcpy(&connect, request.data(), sizeof connect);
    if (connect.Interface.Set != KSINTERFACESETID_Standard || connect.Medium.Set != KSMEDIUMSETID_Standard) {
        return STATUS_NO_MATCH;
    }
    KSDATAFORMAT format;
    std::memcpy(&format, request.data() + sizeof connect, sizeof format);
    const size_t formatSize = std::min<size_t>(format.FormatSize, request.size() - sizeof connect);
    std::unique_ptr<ExternalKsPin> pin;
    NTSTATUS status = CreatePin(connect.PinId, { request.data() + sizeof connect, formatSize }, &pin);
    if (NT_SUCCESS(status)) {
        std::lock_guard lock(m_lock);
        m_pins.emplace_back(file, std::move(pin));
    }
    return status;
}

NTSTATUS ExternalKsDevice::Property(PIRP irp, PFILE_OBJECT file)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const auto* in = static_cast<const BYTE*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    auto* out = static_cast<BYTE*>(irp->UserBuffer);
    if (in == nullptr || inLength < sizeof(KSPROPERTY)) {
        return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
    KSPROPERTY property;
    std::memcpy(&property, in, sizeof property);
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_propertyCounts.begin(), m_propertyCounts.end(), [&](const auto& e) {
            return e.first.first == property.Set && e.first.second == property.Id;
        });
        if (it == m_propertyCounts.end()) {
            m_propertyCounts.push_back({ { property.Set, property.Id }, 1 });
        } else {
            ++it->second;
        }
    }
    auto answer = [&](const void* value, ULONG size) {
        if (outLength < size || out == nullptr) {
            return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
        }
        std::memcpy(out, value, size);
        return Finish(irp, STATUS_SUCCESS, size);
    };
    const bool get = (property.Flags & KSPROPERTY_TYPE_GET) != 0;
    ExternalKsPin* pin = PinOfFile(file);
    if (property.Set == KSPROPSETID_Pin && pin == nullptr && get) {
        if (property.Id == KSPROPERTY_PIN_CTYPES) {
            const ULONG count = ULONG(m_config.pins.size());
            return answer(&count, sizeof count);
        }
        if (inLength < sizeof(KSP_PIN)) {
            return Finish(irp, STATUS_INVALID_PARAMETER, 0);
        }
        KSP_PIN pinProperty;
        std::memcpy(&pinProperty, in, sizeof pinProperty);
        if (pinProperty.PinId >= m_config.pins.size()) {
            return Finish(irp, STATUS_INVALID_PARAMETER, 0);
        }
        const ExternalPinConfig& config = m_config.pins[pinProperty.PinId];
        if (property.Id == KSPROPERTY_PIN_COMMUNICATION) {
            return answer(&config.communication, sizeof(ULONG));
        }
        if (property.Id == KSPROPERTY_PIN_DATAFLOW) {
            return answer(&config.dataFlow, sizeof(ULONG));
        }
    } else if (property.Set == KSPROPSETID_Topology && property.Id == KSPROPERTY_TOPOLOGY_NODES && get) {
        std::vector<GUID> nodes;
        NTSTATUS status = TopologyNodes(&nodes);
        if (!NT_SUCCESS(status)) {
            return Finish(irp, status, 0);
        }
        const ULONG size = ULONG(sizeof(KSMULTIPLE_ITEM) + nodes.size() * sizeof(GUID));
        if (outLength == 0) {
            return Finish(irp, STATUS_BUFFER_OVERFLOW, size);
        }
        std::vector<BYTE> list(size);
        const KSMULTIPLE_ITEM header { size, ULONG(nodes.size()) };
        std::memcpy(list.data(), &header, sizeof header);
        if (!nodes.empty()) {
            std::memcpy(list.data() + sizeof header, nodes.data(), nodes.size() * sizeof(GUID));
        }
        return answer(list.data(), size);
    } else if (property.Set == KSPROPSETID_Connection && property.Id == KSPROPERTY_CONNECTION_STATE && pin != nullptr) {
        if (property.Flags & KSPROPERTY_TYPE_SET) {
            KSSTATE state;
            if (out == nullptr || outLength < sizeof state) {
                return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
            }
            std::memcpy(&state, out, sizeof state);
            return Finish(irp, pin->SetState(state), 0);
        }
        const KSSTATE state = pin->State();
        return answer(&state, sizeof state);
    } else if (property.Set == KSPROPSETID_Audio && property.Id == KSPROPERTY_AUDIO_POSITION && pin != nullptr && get) {
        KSAUDIO_POSITION position = pin->Position();
        if (m_jitter != 0) {
            m_jitterSeed = m_jitterSeed * 1103515245u + 12345u;
            const ULONG align = std::max<ULONG>(pin->Format().nBlockAlign, 1);
            const LONG offset = LONG((m_jitterSeed >> 8) % (2 * m_jitter + 1)) - LONG(m_jitter);
            const LONGLONG moved = std::max<LONGLONG>(0, LONGLONG(position.PlayOffset) + offset);
            position.PlayOffset = ULONGLONG(moved) / align * align;
        }
        return answer(&position, sizeof position);
    }
    return Finish(irp, STATUS_NOT_FOUND, 0);
}

NTSTATUS ExternalKsDevice::Stream(PIRP irp, PFILE_OBJECT file, bool write)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ExternalKsPin* pin = PinOfFile(file);
    auto* header = static_cast<KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer);
    if (pin == nullptr || pin->Renders() != write) {
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    if (header == nullptr || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSSTREAM_HEADER) ||
        header->Size != sizeof(KSSTREAM_HEADER) || irp->MdlAddress == nullptr) {
        return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
    auto* data = static_cast<BYTE*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    // Kernel streaming probes the header when the request arrives; what comes back is DataUsed.
    const ULONG length = write ? header->DataUsed : header->FrameExtent;
    if (data == nullptr || length == 0 || length > MmGetMdlByteCount(irp->MdlAddress)) {
        return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
    IoMarkIrpPending(irp);
    ++m_inFlight;
    NTSTATUS status = pin->Submit({ { data, length }, [this, irp, header, write](NTSTATUS result, ULONG bytes) {
                                       if (!write) {
                                           header->DataUsed = NT_SUCCESS(result) ? bytes : 0;
                                       }
                                       irp->IoStatus.Status = result;
                                       irp->IoStatus.Information = NT_SUCCESS(result) ? sizeof(KSSTREAM_HEADER) : 0;
                                       --m_inFlight;
                                       IoCompleteRequest(irp, IO_NO_INCREMENT);
                                   } });
    if (!NT_SUCCESS(status)) {
        --m_inFlight;
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    return STATUS_PENDING;
}

}  // namespace sim
