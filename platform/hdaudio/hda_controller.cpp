#include "hdaudio/hda_controller.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "hdaudio/render_sink.h"
#include "hdaudio/stream_format.h"
#include "kernel/ke_dpc.h"
#include "kernel/ke_irql.h"
#include "kernel/ke_timer.h"
#include "sim/context.h"

namespace sim {
namespace {

constexpr USHORT kControllerVersion = 0x0100;   // GetDeviceInformation's DeviceVersion and DriverVersion

}  // namespace

HdaController::HdaController(Context& context) : m_context(context)
{
    KeInitializeDpc(&m_transferDpc, TransferDpc, this);
    KeInitializeDpc(&m_eventDpc, EventDpc, this);
    auto lock = m_context.Scheduler().Lock();
    m_context.Scheduler().AddClockObserverLocked(this, [this](Ticks now) { OnClock(now); });
}

HdaController::~HdaController()
{
    {
        auto lock = m_context.Scheduler().Lock();
        m_context.Scheduler().RemoveClockObserverLocked(this);
        for (const auto& presence : m_presence) {
            m_context.Scheduler().DisarmLocked(&presence->timer);
        }
    }
    for (auto& [handle, engine] : m_engines) {
        if (engine.mdl != nullptr && !engine.ownMdl && m_describer.release) {
            m_describer.release(engine.mdl);
        }
    }
}

Codec& HdaController::AttachCodec(CodecDescription description)
{
    std::lock_guard guard(m_lock);
    const UCHAR address = description.address;
    if (m_links.contains(address)) {
        throw std::invalid_argument("a codec already answers at address " + std::to_string(address));
    }
    Link& link = m_links[address];
    const UCHAR group = description.functionGroup.node;
    link.codec = std::make_unique<Codec>(std::move(description));
    link.client = std::make_unique<HdaBusClient>(*this, address, group);
    link.codec->SetClock([this] { return m_context.Scheduler().Now(); });
    link.codec->SetUnsolicitedSink([this](UCHAR codecAddress, ULONG response) { QueueUnsolicited(codecAddress, response); });
    return *link.codec;
}

Codec* HdaController::CodecAt(UCHAR address)
{
    std::lock_guard guard(m_lock);
    const auto it = m_links.find(address);
    return it == m_links.end() ? nullptr : it->second.codec.get();
}

std::vector<UCHAR> HdaController::CodecAddresses() const
{
    std::lock_guard guard(m_lock);
    std::vector<UCHAR> addresses;
    for (const auto& [address, link] : m_links) {
        addresses.push_back(address);
    }
    return addresses;
}

NTSTATUS HdaController::QueryBusInterface(UCHAR codecAddress, HDAUDIO_BUS_INTERFACE* interface, USHORT size, USHORT version)
{
    HdaBusClient* client = nullptr;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_links.find(codecAddress);
        if (it == m_links.end()) {
            return STATUS_NO_SUCH_DEVICE;
        }
        client = it->second.client.get();
    }
    if (interface == nullptr || size < sizeof(HDAUDIO_BUS_INTERFACE) || version != HDAUDIO_BUS_INTERFACE_VERSION) {
        return STATUS_NOT_SUPPORTED;
    }
    client->Fill(interface);
    client->Reference();
    return STATUS_SUCCESS;
}

LONG HdaController::InterfaceReferences(UCHAR codecAddress) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_links.find(codecAddress);
    return it == m_links.end() ? 0 : it->second.client->References();
}

void HdaController::SetRenderSinkFactory(RenderSinkFactory factory)
{
    std::lock_guard guard(m_lock);
    m_sinkFactory = std::move(factory);
}

void HdaController::SetCaptureSourceFactory(CaptureSourceFactory factory)
{
    std::lock_guard guard(m_lock);
    m_sourceFactory = std::move(factory);
}

void HdaController::SetRenderSink(std::shared_ptr<RenderSink> sink)
{
    SetRenderSinkFactory([sink](const DmaEngineInfo&) { return sink; });
}

void HdaController::SetFirstRenderSink(std::shared_ptr<RenderSink> first, std::shared_ptr<RenderSink> others)
{
    auto allocated = std::make_shared<std::atomic<int>>(0);
    SetRenderSinkFactory([first, others, allocated](const DmaEngineInfo&) -> std::shared_ptr<RenderSink> {
        if (allocated->fetch_add(1) == 0) {
            return first;
        }
        return others ? others : std::make_shared<MemoryRenderSink>();
    });
}

void HdaController::SetCaptureSource(std::shared_ptr<CaptureSource> source)
{
    SetCaptureSourceFactory([source](const DmaEngineInfo&) { return source; });
}

void HdaController::SetPinCaptureSources(std::shared_ptr<PinCaptureSources> pins)
{
    SetCaptureSourceFactory([this, pins](const DmaEngineInfo& info) -> std::shared_ptr<CaptureSource> {
        const Codec* codec = CodecAt(info.codecAddress);
        return codec != nullptr ? pins->ForEngine(*codec, info.streamTag) : nullptr;
    });
}

void HdaController::FailRegisterEventCallback(ULONG count, NTSTATUS status, ULONG after)
{
    std::lock_guard guard(m_lock);
    m_failRegistrations = count;
    m_registrationsBeforeFailure = after;
    m_failRegistrationStatus = status;
}

std::vector<UCHAR> HdaController::RegisteredTags(UCHAR codecAddress) const
{
    std::lock_guard guard(m_lock);
    std::vector<UCHAR> tags;
    const auto it = m_links.find(codecAddress);
    for (size_t tag = 0; it != m_links.end() && tag < it->second.registrations.size(); ++tag) {
        if (it->second.registrations[tag]) {
            tags.push_back(UCHAR(tag));
        }
    }
    return tags;
}

// ---- transfers -------------------------------------------------------------------------------

NTSTATUS HdaController::TransferCodecVerbs(HdaBusClient& client, ULONG count, PHDAUDIO_CODEC_TRANSFER transfers,
                                           PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID context)
{
    const KIRQL irql = KeGetCurrentIrql();
    if (callback == nullptr) {
        // A synchronous transfer waits for the link.
        RequireIrqlAtMost(PASSIVE_LEVEL, "TransferCodecVerbs without a callback");
    } else {
        RequireIrqlAtMost(DISPATCH_LEVEL, "TransferCodecVerbs");
    }
    if (count == 0 || transfers == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    Codec* codec = CodecAt(client.CodecAddress());
    const std::span<HDAUDIO_CODEC_TRANSFER> batch(transfers, count);
    const TransferOrigin origin { .irql = irql, .async = callback != nullptr, .time = m_context.Scheduler().Now() };
    ULONG number = 0;
    const NTSTATUS status = codec->Admit(batch, origin, &number);
    if (!NT_SUCCESS(status)) {
        return status;   // failed at once: the callback is never called
    }
    if (callback == nullptr) {
        codec->Execute(batch, origin, number);
        return STATUS_SUCCESS;
    }
    {
        std::lock_guard guard(m_lock);
        m_transfers.push_back({ .codecAddress = client.CodecAddress(), .transfers = batch, .callback = callback,
                                .context = context, .irql = irql, .batch = number });
    }
    KeInsertQueueDpc(&m_transferDpc, nullptr, nullptr);
    return STATUS_SUCCESS;
}

void HdaController::TransferDpc(KDPC*, PVOID context, PVOID, PVOID)
{
    HdaController& self = *static_cast<HdaController*>(context);
    for (;;) {
        PendingTransfer pending;
        Codec* codec = nullptr;
        {
            std::lock_guard guard(self.m_lock);
            if (self.m_transfers.empty()) {
                return;
            }
            pending = self.m_transfers.front();
            self.m_transfers.erase(self.m_transfers.begin());
            codec = self.m_links.at(pending.codecAddress).codec.get();
        }
        codec->Execute(pending.transfers, { .irql = pending.irql, .async = true, .time = self.m_context.Scheduler().Now() },
                       pending.batch);
        // Once per transfer call, with its first record (the one the caller handed in).
        pending.callback(pending.transfers.data(), pending.context);
    }
}

// ---- unsolicited responses -------------------------------------------------------------------

NTSTATUS HdaController::RegisterEventCallback(HdaBusClient& client, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine,
                                              PVOID context, PUCHAR tag)
{
    if (routine == nullptr || tag == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    if (m_failRegistrations > 0 && m_registrationsBeforeFailure > 0) {
        --m_registrationsBeforeFailure;
    } else if (m_failRegistrations > 0) {
        --m_failRegistrations;
        return m_failRegistrationStatus;
    }
    Link& link = m_links.at(client.CodecAddress());
    // Tags fit the response's 6-bit Tag field; 0 is left unused, so a tag of 0 means "none".
    for (size_t candidate = 1; candidate < link.registrations.size(); ++candidate) {
        if (!link.registrations[candidate]) {
            link.registrations[candidate] = Registration { routine, context };
            *tag = UCHAR(candidate);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS HdaController::UnregisterEventCallback(HdaBusClient& client, UCHAR tag)
{
    std::lock_guard guard(m_lock);
    Link& link = m_links.at(client.CodecAddress());
    if (tag == 0 || tag >= link.registrations.size() || !link.registrations[tag]) {
        return STATUS_INVALID_PARAMETER;
    }
    link.registrations[tag].reset();
    return STATUS_SUCCESS;
}

void HdaController::QueueUnsolicited(UCHAR codecAddress, ULONG response)
{
    {
        std::lock_guard guard(m_lock);
        m_unsolicited.push_back({ codecAddress, response });
    }
    KeInsertQueueDpc(&m_eventDpc, nullptr, nullptr);
}

void HdaController::EventDpc(KDPC*, PVOID context, PVOID, PVOID)
{
    HdaController& self = *static_cast<HdaController*>(context);
    for (;;) {
        PendingUnsolicited pending;
        std::optional<Registration> registration;
        {
            std::lock_guard guard(self.m_lock);
            if (self.m_unsolicited.empty()) {
                return;
            }
            pending = self.m_unsolicited.front();
            self.m_unsolicited.erase(self.m_unsolicited.begin());
            const UCHAR tag = UCHAR(pending.response >> hda::kUnsolTagShift);
            registration = self.m_links.at(pending.codecAddress).registrations[tag];
        }
        if (!registration) {
            continue;   // nobody registered the tag: the controller drops the response
        }
        HDAUDIO_CODEC_RESPONSE response {};
        response.Response = pending.response;
        response.SDataIn = pending.codecAddress & 0xF;
        response.IsUnsolicitedResponse = 1;
        response.IsValid = 1;
        registration->routine(response, registration->context);
    }
}

void HdaController::SchedulePresence(UCHAR codecAddress, UCHAR node, bool present, Ticks at)
{
    Schedule(codecAddress, node, present, false, at);
}

void HdaController::ScheduleGpioInput(UCHAR codecAddress, UCHAR line, bool level, Ticks at)
{
    Schedule(codecAddress, line, level, true, at);
}

void HdaController::Schedule(UCHAR codecAddress, UCHAR node, bool present, bool gpio, Ticks at)
{
    auto scheduled = std::make_unique<ScheduledPresence>();
    scheduled->controller = this;
    scheduled->codecAddress = codecAddress;
    scheduled->node = node;
    scheduled->present = present;
    scheduled->gpio = gpio;
    KeInitializeTimer(&scheduled->timer);
    KeInitializeDpc(&scheduled->dpc, PresenceDpc, scheduled.get());
    ScheduledPresence* raw = scheduled.get();
    {
        std::lock_guard guard(m_lock);
        m_presence.push_back(std::move(scheduled));
    }
    LARGE_INTEGER due;
    due.QuadPart = -std::max<Ticks>(at - m_context.Scheduler().Now(), 0);   // relative; a time passed fires now
    KeSetTimer(&raw->timer, due, &raw->dpc);
}

void HdaController::PresenceDpc(KDPC*, PVOID context, PVOID, PVOID)
{
    const ScheduledPresence& scheduled = *static_cast<ScheduledPresence*>(context);
    if (Codec* codec = scheduled.controller->CodecAt(scheduled.codecAddress)) {
        if (scheduled.gpio) {
            codec->SetGpioInput(scheduled.node, scheduled.present);
        } else {
            codec->SetPresence(scheduled.node, scheduled.present);
        }
    }
}

NTSTATUS HdaController::GetDeviceInformation(HdaBusClient&, PHDAUDIO_DEVICE_INFORMATION information)
{
    if (information == nullptr || information->Size < sizeof(HDAUDIO_DEVICE_INFORMATION)) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    information->Size = sizeof(HDAUDIO_DEVICE_INFORMATION);
    information->DeviceVersion = kControllerVersion;
    information->DriverVersion = kControllerVersion;
    information->CodecsDetected = USHORT(m_links.size());
    information->IsStripingSupported = FALSE;
    return STATUS_SUCCESS;
}

std::vector<DmaEngineInfo> HdaController::Engines() const
{
    std::lock_guard guard(m_lock);
    std::vector<DmaEngineInfo> engines;
    for (const auto& [handle, engine] : m_engines) {
        engines.push_back(InfoLocked(handle, engine));
    }
    return engines;
}

std::span<BYTE> HdaController::EngineBuffer(HANDLE handle)
{
    std::lock_guard guard(m_lock);
    const auto it = m_engines.find(handle);
    return it == m_engines.end() ? std::span<BYTE> {} : it->second.dma->Buffer();
}

void HdaController::SetBufferDescriber(BufferDescriber describer)
{
    std::lock_guard guard(m_lock);
    m_describer = std::move(describer);
}

ULONG HdaController::WallClock() const
{
    return WallClockAt(m_context.Scheduler().Now());
}

// ---- time ------------------------------------------------------------------------------------

void HdaController::UpdateLocked(Ticks now)
{
    m_wallClock = WallClockAt(now);
    for (auto& [handle, engine] : m_engines) {
        engine.dma->Advance(now);
    }
}

void HdaController::Update()
{
    const Ticks now = m_context.Scheduler().Now();
    std::lock_guard guard(m_lock);
    UpdateLocked(now);
}

void HdaController::RefreshActiveLocked()
{
    m_active = m_wallClockInUse || std::any_of(m_engines.begin(), m_engines.end(), [](const auto& entry) {
        return entry.second.dma->State() == RunState;
    });
}

void HdaController::OnClock(Ticks now)
{
    if (!m_active.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard guard(m_lock);
    UpdateLocked(now);
}

}  // namespace sim
