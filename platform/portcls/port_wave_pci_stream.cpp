#include "portcls/port_wave_pci_stream.h"

#include <algorithm>

#include "kernel/ke_irql.h"
#include "portcls/ks_guids.h"
#include "portcls/port_wave_pci.h"
#include "sim/context.h"

namespace sim {

PortWavePciStream::PortWavePciStream(PortWavePci& port, ULONG pin, bool capture, std::vector<BYTE> format)
    : CUnknown(nullptr), m_port(port), m_pin(pin), m_capture(capture), m_format(std::move(format))
{
    m_port.AddRef();
}

PortWavePciStream::~PortWavePciStream()
{
    m_port.Release();
}

NTSTATUS PortWavePciStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IPortWavePciStream)) {
        *object = static_cast<IPortWavePciStream*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    if (object != nullptr && IsEqualGUID(iid, IID_IServiceSink)) {
        *object = static_cast<IServiceSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS PortWavePciStream::Connect(PMINIPORTWAVEPCI miniport)
{
    PAGED_CODE();
    PMINIPORTWAVEPCISTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    NTSTATUS status = miniport->NewStream(&stream, nullptr, NonPagedPool, this, m_pin, m_capture ? TRUE : FALSE,
                                          reinterpret_cast<PKSDATAFORMAT>(m_format.data()), &dma, &group);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (stream == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_stream = stream;
    m_dma = dma;
    m_serviceGroup = group;
    if (m_serviceGroup != nullptr) {
        m_serviceGroup->AddMember(static_cast<IServiceSink*>(this));
    }
    m_stream->GetAllocatorFraming(&m_framing);
    return STATUS_SUCCESS;
}

NTSTATUS PortWavePciStream::GetMapping(PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress,
                                       PULONG ByteCount, PULONG Flags)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "IPortWavePciStream::GetMapping");
    if (PhysicalAddress == nullptr || VirtualAddress == nullptr || ByteCount == nullptr || Flags == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::unique_lock lock(m_lock);
    if (m_outstanding.count(Tag) != 0) {
        lock.unlock();
        RequireContext("GetMapping").Verifier().Fail(Rule::InvalidParameter,
                                                      "GetMapping with a tag whose mapping was not released");
    }
    ClientBuffer* buffer = nullptr;
    if (m_state != KSSTATE_STOP && !m_closed) {
        for (auto& queued : m_queue) {
            if (!queued->terminated && queued->mapped < queued->data.size()) {
                buffer = queued.get();
                break;
            }
        }
    }
    if (buffer == nullptr) {
        m_starved = true;
        ++m_stats.getMappingFailures;
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG left = ULONG(buffer->data.size()) - buffer->mapped;
    ULONG size = left;
    if (!m_sizes.empty()) {
        size = std::min(left, m_sizes[m_nextSize]);
        m_nextSize = (m_nextSize + 1) % m_sizes.size();
    }
    BYTE* address = buffer->data.data() + buffer->mapped;
    buffer->mapped += size;
    m_outstanding.emplace(Tag, Mapping { buffer, size, m_mappingOrder++ });
    ++m_stats.mappingsServed;
    m_stats.bytesServed += size;
    PhysicalAddress->QuadPart = LONGLONG(reinterpret_cast<ULONG_PTR>(address));
    *VirtualAddress = address;
    *ByteCount = size;
    *Flags = buffer->mapped == buffer->data.size() ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS PortWavePciStream::ReleaseMapping(PVOID Tag)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "IPortWavePciStream::ReleaseMapping");
    std::unique_lock lock(m_lock);
    auto it = m_outstanding.find(Tag);
    if (it == m_outstanding.end()) {
        lock.unlock();
        RequireContext("ReleaseMapping").Verifier().Fail(Rule::InvalidParameter,
                                                          "ReleaseMapping of a tag that is not outstanding");
    }
    it->second.buffer->released += it->second.size;
    ++m_stats.mappingsReleased;
    m_stats.bytesReleased += it->second.size;
    m_outstanding.erase(it);
    CompleteFinishedLocked();
    return STATUS_SUCCESS;
}

NTSTATUS PortWavePciStream::TerminatePacket()
{
    std::lock_guard lock(m_lock);
    for (auto& queued : m_queue) {
        if (!queued->terminated && queued->mapped < queued->data.size()) {
            if (queued->mapped != 0) {
                queued->terminated = true;
                queued->data.resize(queued->mapped);
                CompleteFinishedLocked();
            }
            break;
        }
    }
    return STATUS_SUCCESS;
}

void PortWavePciStream::RequestService()
{
    {
        std::lock_guard lock(m_lock);
        ++m_stats.serviceCalls;
    }
    if (m_stream != nullptr) {
        m_stream->Service();
    }
}

void PortWavePciStream::CompleteFinishedLocked()
{
    while (!m_queue.empty()) {
        ClientBuffer& front = *m_queue.front();
        const bool allMapped = front.terminated || front.mapped == front.data.size();
        if (!allMapped || front.released != front.mapped) {
            break;
        }
        if (m_capture) {
            m_completed.push_back(std::move(front.data));
        }
        ++m_stats.buffersCompleted;
        m_queue.pop_front();
    }
}

void PortWavePciStream::CancelQueuedLocked()
{
    // Only buffers none of whose mappings are outstanding can go; the caller revoked the rest.
    std::deque<std::unique_ptr<ClientBuffer>> kept;
    for (auto& queued : m_queue) {
        const bool held = std::any_of(m_outstanding.begin(), m_outstanding.end(),
                                      [&](const auto& entry) { return entry.second.buffer == queued.get(); });
        if (held) {
            kept.push_back(std::move(queued));
        } else {
            ++m_stats.buffersCancelled;
        }
    }
    m_queue.swap(kept);
    m_nextSize = 0;
}

NTSTATUS PortWavePciStream::SetState(KSSTATE state)
{
    PAGED_CODE();
    if (m_stream == nullptr || state > KSSTATE_RUN) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    KSSTATE current;
    {
        std::lock_guard lock(m_lock);
        current = m_state;
    }
    if (state == current) {
        return STATUS_SUCCESS;
    }
    if ((state > current ? state - current : current - state) != 1) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = m_stream->SetState(state);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    {
        std::lock_guard lock(m_lock);
        m_state = state;
        m_statesSeen.push_back(state);
    }
    if (state == KSSTATE_STOP) {
        if (OutstandingMappings() != 0) {
            RevokeOutstanding();
        }
        std::lock_guard lock(m_lock);
        CancelQueuedLocked();
    }
    return STATUS_SUCCESS;
}

KSSTATE PortWavePciStream::State() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

NTSTATUS PortWavePciStream::QueueBuffer(std::span<const BYTE> data)
{
    if (m_closed) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (data.empty()) {
        return STATUS_INVALID_PARAMETER;
    }
    bool notify = false;
    {
        std::lock_guard lock(m_lock);
        auto buffer = std::make_unique<ClientBuffer>();
        buffer->data.assign(data.begin(), data.end());
        m_queue.push_back(std::move(buffer));
        if (m_starved && m_state != KSSTATE_STOP) {
            m_starved = false;
            notify = true;
            ++m_stats.mappingAvailableCalls;
        }
    }
    if (notify) {
        m_stream->MappingAvailable();
    }
    return STATUS_SUCCESS;
}

NTSTATUS PortWavePciStream::QueueCaptureBuffer(ULONG size)
{
    std::vector<BYTE> empty(size, 0);
    return QueueBuffer(empty);
}

std::vector<std::vector<BYTE>> PortWavePciStream::TakeCompleted()
{
    std::lock_guard lock(m_lock);
    std::vector<std::vector<BYTE>> out;
    out.swap(m_completed);
    return out;
}

void PortWavePciStream::SetMappingSizes(std::vector<ULONG> sizes)
{
    std::lock_guard lock(m_lock);
    sizes.erase(std::remove(sizes.begin(), sizes.end(), 0u), sizes.end());
    m_sizes = std::move(sizes);
    m_nextSize = 0;
}

NTSTATUS PortWavePciStream::GetPosition(ULONGLONG* position)
{
    if (m_stream == nullptr || position == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return m_stream->GetPosition(position);
}

NTSTATUS PortWavePciStream::SetFormat(std::span<const BYTE> format)
{
    PAGED_CODE();
    if (m_stream == nullptr || format.size() < sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_PARAMETER;
    }
    std::vector<BYTE> copy(format.begin(), format.end());
    NTSTATUS status = m_stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(copy.data()));
    if (NT_SUCCESS(status)) {
        m_format = std::move(copy);
    }
    return status;
}

ULONG PortWavePciStream::RevokeOutstanding()
{
    PVOID first = nullptr;
    PVOID last = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (m_outstanding.empty()) {
            return 0;
        }
        ULONGLONG lowest = ~0ull;
        ULONGLONG highest = 0;
        for (const auto& [tag, mapping] : m_outstanding) {
            if (mapping.order <= lowest) {
                lowest = mapping.order;
                first = tag;
            }
            if (mapping.order >= highest) {
                highest = mapping.order;
                last = tag;
            }
        }
    }
    ULONG revoked = 0;
    m_stream->RevokeMappings(first, last, &revoked);
    std::lock_guard lock(m_lock);
    // Whatever the miniport released meanwhile is gone already; the rest it no longer holds.
    for (auto& [tag, mapping] : m_outstanding) {
        mapping.buffer->released += mapping.size;
        mapping.buffer->terminated = true;
        ++m_stats.mappingsRevoked;
    }
    m_outstanding.clear();
    CompleteFinishedLocked();
    return revoked;
}

void PortWavePciStream::Close()
{
    PAGED_CODE();
    if (m_closed) {
        return;
    }
    for (KSSTATE state = State(); state != KSSTATE_STOP && m_stream != nullptr; state = State()) {
        if (!NT_SUCCESS(SetState(KSSTATE(state - 1)))) {
            break;
        }
    }
    m_closed = true;
    if (m_serviceGroup != nullptr) {
        m_serviceGroup->RemoveMember(static_cast<IServiceSink*>(this));
        m_serviceGroup->Release();
        m_serviceGroup = nullptr;
    }
    if (m_stream != nullptr) {
        PMINIPORTWAVEPCISTREAM stream = m_stream;
        m_stream = nullptr;
        stream->Release();
    }
    if (m_dma != nullptr) {
        m_dma->Release();
        m_dma = nullptr;
    }
    {
        std::lock_guard lock(m_lock);
        m_outstanding.clear();
        m_stats.buffersCancelled += m_queue.size();
        m_queue.clear();
    }
    m_port.PinClosed(*this);
}

PinMappingStats PortWavePciStream::Stats() const
{
    std::lock_guard lock(m_lock);
    return m_stats;
}

size_t PortWavePciStream::OutstandingMappings() const
{
    std::lock_guard lock(m_lock);
    return m_outstanding.size();
}

size_t PortWavePciStream::QueuedBuffers() const
{
    std::lock_guard lock(m_lock);
    return m_queue.size();
}

std::vector<KSSTATE> PortWavePciStream::StatesSeen() const
{
    std::lock_guard lock(m_lock);
    return m_statesSeen;
}

}  // namespace sim
