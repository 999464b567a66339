#include "portcls/external_ks_device.h"

#include <algorithm>
#include <cstring>

#include "kernel/wdm.h"
#include "portcls/data_range_intersection.h"
#include "portcls/ks_guids.h"

namespace sim {

ExternalKsDevice::ExternalKsDevice(ExternalKsDeviceConfig config) : m_config(std::move(config))
{
}

ExternalKsDevice::~ExternalKsDevice() { Unplug(); }

std::vector<GUID> ExternalKsDevice::Categories() const
{
    std::vector<GUID> categories { KSCATEGORY_AUDIO };
    if (m_config.render) {
        categories.push_back(KSCATEGORY_RENDER);
    }
    if (m_config.capture) {
        categories.push_back(KSCATEGORY_CAPTURE);
    }
    return categories;
}

NTSTATUS ExternalKsDevice::TopologyNodes(std::vector<GUID>* nodes) const
{
    if (nodes == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(m_failTopology)) {
        return m_failTopology;
    }
    *nodes = m_config.topologyNodes;
    return STATUS_SUCCESS;
}

NTSTATUS ExternalKsDevice::CreatePin(ULONG pinId, std::span<const BYTE> format, std::unique_ptr<ExternalKsPin>* pin)
{
    CreateRecord record { pinId, std::vector<BYTE>(format.begin(), format.end()), STATUS_SUCCESS };
    const WAVEFORMATEX* wave = format.size() >= sizeof(KSDATAFORMAT)
                                   ? WaveFormatOf(*reinterpret_cast<const KSDATAFORMAT*>(format.data()), ULONG(format.size()))
                                   : nullptr;
    if (pin == nullptr || pinId >= m_config.pins.size() ||
        m_config.pins[pinId].communication == KSPIN_COMMUNICATION_NONE ||
        m_config.pins[pinId].communication == KSPIN_COMMUNICATION_BRIDGE) {
        record.status = STATUS_INVALID_PARAMETER;
    } else if (wave == nullptr || wave->nBlockAlign == 0 || wave->nAvgBytesPerSec == 0) {
        record.status = STATUS_NO_MATCH;
    } else if (!NT_SUCCESS(m_refuseCreate)) {
        record.status = m_refuseCreate;
    }
    {
        std::lock_guard lock(m_lock);
        m_creates.push_back(record);
    }
    if (NT_SUCCESS(record.status)) {
        *pin = std::make_unique<ExternalKsPin>(*this, pinId, *wave, m_config.pins[pinId].dataFlow == KSPIN_DATAFLOW_IN);
        if (!(*pin)->Renders() && m_signal) {
            (*pin)->SetCaptureSignal(m_signal);
        }
    }
    return record.status;
}

std::vector<ExternalKsDevice::CreateRecord> ExternalKsDevice::Creates() const
{
    std::lock_guard lock(m_lock);
    return m_creates;
}

ExternalKsPin::ExternalKsPin(ExternalKsDevice& device, ULONG pinId, const WAVEFORMATEX& format, bool render)
    : m_device(device), m_pinId(pinId), m_format(format), m_render(render)
{
    KeInitializeTimerEx(&m_timer, NotificationTimer);
    KeInitializeDpc(&m_dpc, &ExternalKsPin::TimerDpc, this);
}

ExternalKsPin::~ExternalKsPin()
{
    KeCancelTimer(&m_timer);
    KeFlushQueuedDpcs();
    CancelAll();
}

ULONGLONG ExternalKsPin::ClockBytesLocked() const
{
    if (m_state != KSSTATE_RUN) {
        return m_bytesAtRun;
    }
    const ULONGLONG elapsed = KeQueryInterruptTime() - ULONGLONG(m_runStart);
    const long double rate = (long double)m_format.nAvgBytesPerSec * (1e6L + m_driftPpm) / 1e6L;
    const ULONGLONG bytes = ULONGLONG((long double)elapsed * rate / 1e7L);
    return m_bytesAtRun + bytes / m_format.nBlockAlign * m_format.nBlockAlign;
}

NTSTATUS ExternalKsPin::SetState(KSSTATE state)
{
    PAGED_CODE();
    if (!NT_SUCCESS(m_device.m_failState)) {
        return m_device.m_failState;
    }
    if (state > KSSTATE_RUN) {
        return STATUS_INVALID_PARAMETER;
    }
    bool startTimer = false;
    bool stopTimer = false;
    {
        std::lock_guard lock(m_lock);
        if (state == m_state) {
            return STATUS_SUCCESS;
        }
        if (m_state == KSSTATE_RUN) {
            m_bytesAtRun = ClockBytesLocked();
            stopTimer = true;
        }
        if (state == KSSTATE_RUN) {
            m_runStart = LONGLONG(KeQueryInterruptTime());
            startTimer = m_mode == ExternalPinMode::Paced;
        }
        m_state = state;
        if (state == KSSTATE_STOP) {
            m_bytesAtRun = 0;
            m_bytesDone = 0;
        }
    }
    if (stopTimer) {
        KeCancelTimer(&m_timer);
        KeFlushQueuedDpcs();
    }
    if (state == KSSTATE_STOP) {
        CancelAll();
    }
    if (state == KSSTATE_RUN) {
        if (m_mode == ExternalPinMode::CompleteInstantly) {
            CompleteDue(true);
        }
        if (startTimer) {
            LARGE_INTEGER due;
            due.QuadPart = -20'000;   // 2 ms
            KeSetTimerEx(&m_timer, due, 2, &m_dpc);
        }
    }
    return STATUS_SUCCESS;
}

KSSTATE ExternalKsPin::State() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

NTSTATUS ExternalKsPin::Submit(ExternalStreamRequest request)
{
    if (request.buffer.empty() || !request.complete) {
        return STATUS_INVALID_PARAMETER;
    }
    bool instant = false;
    {
        std::lock_guard lock(m_lock);
        m_pending.push_back(std::move(request));
        instant = m_state == KSSTATE_RUN && m_mode == ExternalPinMode::CompleteInstantly;
    }
    if (instant) {
        CompleteDue(true);
        return STATUS_SUCCESS;
    }
    return STATUS_PENDING;
}

void ExternalKsPin::SetMode(ExternalPinMode mode)
{
    bool run = false;
    {
        std::lock_guard lock(m_lock);
        m_mode = mode;
        run = m_state == KSSTATE_RUN;
    }
    KeCancelTimer(&m_timer);
    if (run && mode == ExternalPinMode::Paced) {
        LARGE_INTEGER due;
        due.QuadPart = -20'000;
        KeSetTimerEx(&m_timer, due, 2, &m_dpc);
    } else if (run && mode == ExternalPinMode::CompleteInstantly) {
        CompleteDue(true);
    }
}

void ExternalKsPin::TimerDpc(KDPC*, PVOID context, PVOID, PVOID)
{
    static_cast<ExternalKsPin*>(context)->CompleteDue(false);
}

void ExternalKsPin::CompleteDue(bool everything)
{
    std::vector<ExternalStreamRequest> done;
    {
        std::lock_guard lock(m_lock);
        if (m_state != KSSTATE_RUN || m_mode == ExternalPinMode::Stall) {
            return;
        }
        const ULONGLONG clock = ClockBytesLocked();
        while (!m_pending.empty() && (everything || m_bytesDone + m_pending.front().buffer.size() <= clock)) {
            ExternalStreamRequest& request = m_pending.front();
            if (m_render) {
                m_received.insert(m_received.end(), request.buffer.begin(), request.buffer.end());
            } else if (m_signal) {
                m_signal(request.buffer, m_bytesDone);
            } else {
                std::memset(request.buffer.data(), 0, request.buffer.size());
            }
            m_bytesDone += request.buffer.size();
            ++m_completedRequests;
            done.push_back(std::move(request));
            m_pending.pop_front();
        }
    }
    for (ExternalStreamRequest& request : done) {
        request.complete(STATUS_SUCCESS, ULONG(request.buffer.size()));
    }
}

void ExternalKsPin::CancelAll()
{
    std::deque<ExternalStreamRequest> cancelled;
    {
        std::lock_guard lock(m_lock);
        cancelled.swap(m_pending);
    }
    for (ExternalStreamRequest& request : cancelled) {
        request.complete(STATUS_CANCELLED, 0);
    }
}

KSAUDIO_POSITION ExternalKsPin::Position() const
{
    std::lock_guard lock(m_lock);
    ULONGLONG submitted = m_bytesDone;
    for (const ExternalStreamRequest& request : m_pending) {
        submitted += request.buffer.size();
    }
    const ULONGLONG clock = ClockBytesLocked();
    return { clock / m_granularity * m_granularity, submitted };
}

std::vector<BYTE> ExternalKsPin::Received() const
{
    std::lock_guard lock(m_lock);
    return m_received;
}

size_t ExternalKsPin::Pending() const
{
    std::lock_guard lock(m_lock);
    return m_pending.size();
}

}  // namespace sim
