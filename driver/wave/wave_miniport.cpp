#include "wave/wave_miniport.h"

#include "codec/codec_widget.h"

#include <cstring>

#include "adapter/adapter_unknown.h"
#include "adapter/audio_adapter.h"
#include "codec/codec_widget.h"
#include "interim/adapter_engine.h"
#include "kernel/ke_event.h"
#include "kernel/ke_irql.h"
#include "kernel/ke_wait.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_node.h"
#include "endpoint/endpoint_pin.h"
#include "engine/stream_engine.h"
#include "wave/wave_format_checks.h"
#include "wave/wave_stream.h"
#include "wave/wave_stream_pin3.h"

namespace qhda {

namespace {

constexpr ULONG kDefaultNumOfSoftStream = 0x101;
constexpr ULONG kMaxRenderStreams = 24;
constexpr ULONG kRuleMinimumRate = 44'100;      // rates below never pass the first rate test

struct ChannelCountRow {
    ULONG channels;
    ULONG mask;
};
constexpr ChannelCountRow kChannelCounts[] = {
    { .channels = 8, .mask = 0xFF }, { .channels = 6, .mask = 0x3F }, { .channels = 4, .mask = 0x33 },
    { .channels = 2, .mask = 0x3 },
};

bool IsOutKind(ULONG kind) { return kind <= 3 || kind == 8; }

}  // namespace

NTSTATUS CreateWaveMiniport(PUNKNOWN* miniport, const PCFILTER_DESCRIPTOR* descriptor, AudioEndpoint* endpoint)
{
    if (miniport == nullptr || descriptor == nullptr || endpoint == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = new (NonPagedPool, kTagWaveMiniport) WaveMiniport(nullptr, descriptor, endpoint);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->NonDelegatingAddRef();
    *miniport = static_cast<IMiniportWavePci*>(object);
    return STATUS_SUCCESS;
}

WaveMiniport::WaveMiniport(PUNKNOWN outer, const PCFILTER_DESCRIPTOR* descriptor, AudioEndpoint* endpoint)
    : CUnknown(outer), m_endpoint(endpoint)
{
    if (descriptor != nullptr) {
        m_descriptor = *descriptor;
    }
}

WaveMiniport::~WaveMiniport()
{
    if (m_serviceGroup != nullptr) {
        m_serviceGroup->Release();
    }
    if (m_dmaChannel != nullptr) {
        m_dmaChannel->Release();
    }
    if (m_port != nullptr) {
        m_port->Release();
    }
}

NTSTATUS WaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWavePci) ||
        IsEqualGUID(iid, IID_IMiniportWavePciPrivate)) {
        *object = static_cast<IMiniportWavePciPrivate*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS WaveMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description)
{
    if (Description == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *Description = &m_descriptor;
    return STATUS_SUCCESS;
}

NTSTATUS WaveMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTWAVEPCI Port, PSERVICEGROUP* ServiceGroup)
{
    PAGED_CODE();
    if (UnknownAdapter == nullptr || Port == nullptr || ServiceGroup == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    m_mixedRights = {};
    m_mixedContentId = 0;
    m_adapter = AdapterFromUnknown(UnknownAdapter);
    if (m_adapter == nullptr) {
        m_adapter = m_endpoint->owner;
    }
    if (m_adapter != nullptr && m_engine == nullptr) {
        m_engine = AdapterEngine(m_adapter);
    }
    m_port = Port;
    m_port->AddRef();
    if (!NT_SUCCESS(m_port->NewMasterDmaChannel(&m_dmaChannel, nullptr, NonPagedPool, nullptr, TRUE, TRUE, FALSE, FALSE,
                                                Width32Bits, MaximumDmaSpeed, kMasterDmaMaximumLength, 0))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (m_endpoint->kind <= 3) {
        m_speakerGeometry = m_requestedSpeakerGeometry = kSpeakerGeometryWide;
    } else if (m_endpoint->kind == 4) {
        m_speakerGeometry = m_requestedSpeakerGeometry = kSpeakerGeometryHeadphone;
    }
    if (m_endpoint->wavePins == nullptr || m_endpoint->wavePinCount == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const EndpointPin& pin0 = m_endpoint->wavePins[0];
    for (const ChannelCountRow& row : kChannelCounts) {
        if (NT_SUCCESS(pin0.CheckChannels(row.channels))) {
            m_maxChannels = row.channels;
            m_channelMask = m_requestedChannelMask = row.mask;
            break;
        }
    }
    if (m_maxChannels == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(PcNewServiceGroup(&m_serviceGroup, nullptr))) {
        return STATUS_UNSUCCESSFUL;
    }
    m_serviceGroup->AddRef();
    *ServiceGroup = m_serviceGroup;
    m_spareA = m_spareB = ULONG(-1);
    KeInitializeEvent(&m_idleEvents[0], NotificationEvent, TRUE);
    KeInitializeEvent(&m_idleEvents[1], NotificationEvent, TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS WaveMiniport::NewStream(PMINIPORTWAVEPCISTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE,
                                 PPORTWAVEPCISTREAM PortStream, ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat,
                                 PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup)
{
    PAGED_CODE();
    if (Stream == nullptr || PortStream == nullptr || DmaChannel == nullptr || ServiceGroup == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    StreamSlotType type;
    if (Pin == 0) {
        type = Capture ? StreamSlotType::Capture : StreamSlotType::Render;
    } else if (Pin == 2) {
        type = StreamSlotType::Exclusive;
    } else if (Pin == 3 && !Capture) {
        type = StreamSlotType::Tap;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_engine == nullptr && m_adapter != nullptr) {
        m_engine = AdapterEngine(m_adapter);   // the adapter creates its engine after its subdevices
    }
    if (m_engine == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    ULONG id = 0;
    NTSTATUS status = m_engine->AllocateSlot(type, &id);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const WAVEFORMATEX* wave = FindWaveFormat(DataFormat);
    if (wave == nullptr) {
        m_engine->FreeSlot(id);
        return STATUS_UNSUCCESSFUL;
    }
    status = ValidateFormat(Pin, wave);
    if (!NT_SUCCESS(status)) {
        m_engine->FreeSlot(id);
        return status;
    }
    WaveStream* created = nullptr;
    status = Pin == 3 ? CreateWaveStreamPin3(OuterUnknown, &created, m_endpoint)
                      : CreateWaveStream(OuterUnknown, &created, m_endpoint);
    if (!NT_SUCCESS(status)) {
        m_engine->FreeSlot(id);
        return status;
    }
    IMiniportWavePciStreamPrivate* stream = nullptr;
    status = created->NonDelegatingQueryInterface(IID_IMiniportWavePciStreamPrivate, reinterpret_cast<PVOID*>(&stream));
    created->NonDelegatingRelease();
    if (!NT_SUCCESS(status)) {
        m_engine->FreeSlot(id);
        return status;
    }
    // From here the stream holds the slot: releasing it gives the slot back, once.
    created->Bind(m_engine, RenderStreamCount() > 1 ? TRUE : FALSE);
    created->SetSlotType(type);
    created->SetSlotId(id);
    PSERVICEGROUP group = nullptr;
    status = stream->Init(Pin, m_adapter, PortStream, Capture, DataFormat, &group, this, m_port);
    if (!NT_SUCCESS(status)) {
        stream->Release();
        return status;
    }
    status = m_engine->AttachStream(stream, id);
    if (!NT_SUCCESS(status)) {
        group->Release();
        stream->Release();
        return status;
    }
    m_streams[id] = stream;
    *Stream = stream;
    if (m_dmaChannel != nullptr) {
        m_dmaChannel->AddRef();
    }
    *DmaChannel = m_dmaChannel;
    m_speakerGeometry = m_requestedSpeakerGeometry;
    m_channelMask = m_requestedChannelMask;
    *ServiceGroup = group;
    return STATUS_SUCCESS;
}

NTSTATUS WaveMiniport::ReleaseStreamSlot(ULONG slotId)
{
    if (slotId >= kStreamSlotCount) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = m_engine != nullptr ? m_engine->FreeSlot(slotId) : STATUS_INVALID_DEVICE_STATE;
    m_streams[slotId] = nullptr;
    return status;
}

void WaveMiniport::NotifyPort(PSERVICEGROUP serviceGroup)
{
    if (m_port != nullptr) {
        m_port->Notify(serviceGroup);
    }
}

const WAVEFORMATEX* WaveMiniport::FindWaveFormat(const KSDATAFORMAT* dataFormat)
{
    return qhda::FindWaveFormat(dataFormat);
}

EndpointPin* WaveMiniport::GetPinRecord(ULONG pin)
{
    if ((pin != 0 && pin != 2 && pin != 3) || m_endpoint->wavePins == nullptr || pin >= m_endpoint->wavePinCount) {
        return nullptr;
    }
    return &m_endpoint->wavePins[pin];
}

ULONG WaveMiniport::RenderStreamCount() const
{
    ULONG setting = kDefaultNumOfSoftStream;
    SettingsSnapshot settings {};
    if (m_adapter != nullptr && NT_SUCCESS(m_adapter->GetSettings(&settings))) {
        setting = settings.NumOfSoftStream;
    }
    const ULONG count = setting & 0xFF;
    return count > kMaxRenderStreams ? kMaxRenderStreams : count;
}

bool WaveMiniport::BridgeActive() const
{
    return m_bridgeActive != nullptr && m_bridgeActive(m_engine);
}

bool WaveMiniport::TakesOnlyCaptureRate() const
{
    return !IsOutKind(m_endpoint->kind) || BridgeActive();
}

NTSTATUS WaveMiniport::ValidateFormat(ULONG pin, const WAVEFORMATEX* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Client formats come from any program that opens a pin: their fields must agree before any rule
    // divides by them.
    NTSTATUS status = CheckWaveFormatShape(*format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const WORD tag = format->wFormatTag;
    if (pin == 0 || pin == 3) {
        if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_EXTENSIBLE) {
            return STATUS_NOT_SUPPORTED;
        }
    } else if (pin == 2) {
        if (tag != WAVE_FORMAT_DOLBY_AC3_SPDIF && tag != WAVE_FORMAT_WMASPDIF) {
            return STATUS_NOT_SUPPORTED;
        }
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    const EndpointPin* record = GetPinRecord(pin);
    if (record == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    const bool outKind = IsOutKind(m_endpoint->kind);
    const bool mixing = RenderStreamCount() > 1;
    const ULONG rate = format->nSamplesPerSec;
    const ULONG channels = format->nChannels;

    // A pin plays a rate it supports from 44100 up; capture endpoints, and render while the external
    // bridge is on, take 48000 only.
    status = record->CheckSampleRate(rate, channels);
    if (NT_SUCCESS(status) && rate < kRuleMinimumRate) {
        status = STATUS_NOT_SUPPORTED;
    }
    if (NT_SUCCESS(status) && TakesOnlyCaptureRate() && rate != kOnlyCaptureRate) {
        status = STATUS_NOT_SUPPORTED;
    }
    if (!NT_SUCCESS(status) && outKind && mixing) {
        ULONG highest = 0;
        if (NT_SUCCESS(record->PickSampleRate(0, kMaxFormatRate, channels, &highest)) && rate <= highest) {
            status = STATUS_SUCCESS;
        }
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (tag == WAVE_FORMAT_WMASPDIF && rate != 44'100 && rate != 48'000 && rate != 96'000) {
        return STATUS_NOT_SUPPORTED;
    }
    // The encoded stream goes to the pin's converter as it is: that converter must run at its rate.
    if (tag == WAVE_FORMAT_WMASPDIF && record->widgets != nullptr && record->widgetCount != 0 &&
        record->widgets[0] != nullptr && !NT_SUCCESS(record->widgets[0]->SupportsSampleRate(rate))) {
        return STATUS_NOT_SUPPORTED;
    }
    status = record->CheckChannels(channels);
    if (!NT_SUCCESS(status) && outKind && mixing && channels <= record->GetMaxChannels()) {
        status = STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG bits = ValidBits(*format);
    status = record->CheckBitDepth(bits);
    if (!NT_SUCCESS(status) && outKind && mixing) {
        ULONG best = 0;
        if (NT_SUCCESS(record->PickBitDepth(8, 32, &best)) && bits <= best) {
            status = STATUS_SUCCESS;
        }
    }
    return status;
}

IMiniportWavePciStreamPrivate* WaveMiniport::StreamOfKind(ULONG kind) const
{
    if (kind == 0 || kind == 3) {
        return m_streams[0];
    }
    if (kind == 2) {
        return m_streams[kFirstExclusiveEntry];
    }
    return nullptr;
}

NTSTATUS WaveMiniport::GetStreamFormat(ULONG kind, WAVEFORMATEXTENSIBLE* format)
{
    IMiniportWavePciStreamPrivate* stream = StreamOfKind(kind);
    if (stream == nullptr || format == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return stream->GetWaveFormat(format);
}

ULONG WaveMiniport::IsAgcOff()
{
    return LoadRelaxed(m_endpoint->speakerOffSwitch) == 0 ? 1 : 0;
}

const DRMRIGHTS* WaveMiniport::GetStreamDrmRights(ULONG kind)
{
    IMiniportWavePciStreamPrivate* stream = StreamOfKind(kind);
    return stream != nullptr ? reinterpret_cast<const DRMRIGHTS*>(stream->GetModeRecord()) : nullptr;
}

NTSTATUS WaveMiniport::ApplyOutputRouting()
{
    return m_engine != nullptr ? m_engine->ApplyOutputRouting() : STATUS_SUCCESS;
}

void WaveMiniport::WaitStreamsIdle()
{
    PAGED_CODE();
    KeWaitForSingleObject(&m_idleEvents[0], Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&m_idleEvents[1], Executive, KernelMode, FALSE, nullptr);
}

bool WaveMiniport::RenderStreamOpen() const
{
    for (ULONG id = 0; id < kRenderEntries; ++id) {
        if (m_streams[id] != nullptr) {
            return true;
        }
    }
    return false;
}

NTSTATUS WaveMiniport::UpdateMixedContent()
{
    if (m_port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PDRMPORT2 drm = nullptr;
    if (!NT_SUCCESS(m_port->QueryInterface(IID_IDrmPort2, reinterpret_cast<PVOID*>(&drm))) || drm == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG ids[kRenderEntries];
    ULONG count = 0;
    for (ULONG id = 0; id < kRenderEntries; ++id) {
        if (m_streams[id] != nullptr) {
            ids[count++] = m_streams[id]->GetContentId();
        }
    }
    ULONG mixed = 0;
    DRMRIGHTS rights {};
    if (count != 0) {
        NTSTATUS status = drm->CreateContentMixed(ids, count, &mixed);
        if (!NT_SUCCESS(status)) {
            drm->Release();
            return status;
        }
        status = drm->GetContentRights(mixed, &rights);
        if (!NT_SUCCESS(status)) {
            drm->DestroyContent(mixed);
            drm->Release();
            return status;
        }
    }
    if (m_mixedContentId != 0) {
        drm->DestroyContent(m_mixedContentId);
    }
    m_mixedContentId = mixed;
    m_mixedRights = rights;
    if (m_adapter != nullptr) {
        const ULONG overrides[2] = { rights.DigitalOutputDisable != 0 ? 1u : 0u, rights.CopyProtect != 0 ? 1u : 0u };
        m_adapter->SetStreamOverrides(overrides);
    }
    if (m_engine != nullptr) {
        const StreamRights engineRights { .CopyProtect = ULONG(rights.CopyProtect), .Reserved = 0,
                                          .DigitalOutputDisable = ULONG(rights.DigitalOutputDisable) };
        m_engine->SetStreamModeFlags(&engineRights);
    }
    // Protected content is not to be recorded back: the input the endpoint's selector routes is muted.
    if (m_endpoint->topologyNodes != nullptr && m_endpoint->topologyNodeCount != 0 && m_adapter != nullptr) {
        m_endpoint->topologyNodes[0].MuteSelectedInput(m_adapter, rights.CopyProtect != 0 ? 1 : 0);
    }
    drm->Release();
    return STATUS_SUCCESS;
}

}  // namespace qhda
