// Kind 0: building RearLineIn (slot 5) and the render endpoint (slot 1 over two converters, slot 2 over
// three) from the kind's tables. The counts given to AllocateDescriptors are counted from the same rows
// the builder then walks.
#include "adapter/audio_adapter.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "endpoint/audio_endpoint.h"
#include "kernel/ex_pool.h"
#include "models/codec_model_kind0.h"

namespace qhda {
namespace {

using namespace kind0;

constexpr ULONG kFallbackSoftStreams = 0x101;        // NumOfSoftStream when the settings cannot be read

// Takes the length from the array type, so a pointer does not compile and the count cannot drift
// from the table.
template <class T, size_t N>
constexpr ULONG Count(const T (&)[N])
{
    return ULONG(N);
}

// Both render variants share this topology; they differ in endpoint kind, code, index and
// converter list.
constexpr TopologyLayout kRenderTopology { .pins = kRenderTopologyPins, .nodes = kRenderNodeMap,
                                           .connections = kRenderTopologyConnections };

// The render streaming pin's widget list: a pool block that goes back on every path.
class ConverterList {
public:
    // The block has one fixed size for both variants, so kConverterListBytes must cover the longer
    // converter list. A failed allocation shows only through Allocated, which has to be checked
    // before Fill hands the pointer on.
    ConverterList() : m_widgets(static_cast<CodecWidget**>(ExAllocatePoolWithTag(NonPagedPool, kConverterListBytes,
                                                                                  kTagModelKind0))) {}
    ~ConverterList()
    {
        if (m_widgets != nullptr) {
            ExFreePoolWithTag(m_widgets, kTagModelKind0);
        }
    }
    // A copy would free the same block a second time.
    ConverterList(const ConverterList&) = delete;
    ConverterList& operator=(const ConverterList&) = delete;

    bool Allocated() const { return m_widgets != nullptr; }
    NTSTATUS Fill(CodecFunctionGroup* group, std::span<const ULONG> nodes)
    {
        // The count is set before the lookup, so Widgets has its full length even after a failed
        // Fill; use it only when Fill succeeded.
        m_count = ULONG(nodes.size());
        return RowWidgets(group, nodes.data(), m_count, m_widgets);
    }
    // A view into the block, valid only while this object lives.
    std::span<CodecWidget* const> Widgets() const { return { m_widgets, m_count }; }

private:
    CodecWidget** m_widgets;
    ULONG m_count = 0;
};

}  // namespace

// A layout is produced even when the settings cannot be read, from zero flags and the fallback
// stream count; the optional pointer is how a caller learns of the failure. The group's
// configuration default is read in either case.
Layout CodecModelKind0::CurrentLayout(NTSTATUS* settingsStatus) const
{
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    if (settingsStatus != nullptr) {
        *settingsStatus = status;
    }
    const bool read = NT_SUCCESS(status);
    return LayoutFor({
        .flags = read ? settings.Flags : 0,
        .flags2 = read ? settings.Flags2 : 0,
        .flags3 = read ? settings.Flags3 : 0,
        .configDefault = ReadGroupConfigDefault(),
        .numOfSoftStream = read ? settings.NumOfSoftStream : kFallbackSoftStreams,
    });
}

NTSTATUS CodecModelKind0::CreateCaptureEndpoint(AudioEndpoint** out, ULONG* index, PDEVICE_OBJECT device)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Taken once, so that the node map and the bits given to BuildEndpoint come from the same
    // settings.
    const Layout layout = CurrentLayout();
    *index = kCaptureEndpointIndex;
    AudioEndpoint* endpoint = AudioEndpoint::Create(kCaptureEndpointKind, device, m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const std::span<const ModelNodeEntry> captureMap = CaptureMapFor(layout);
    // The pointer is kept after this call returns, so the map must not live inside the local
    // layout.
    m_captureNodeMap = captureMap.data();
    m_captureNodeCount = ULONG(captureMap.size());

    const TopologyLayout topology { .pins = kCaptureTopologyPins, .nodes = captureMap,
                                    .connections = kCaptureTopologyConnections };
    NTSTATUS status = BuildEndpoint(endpoint, m_functionGroup, kCaptureWave, topology, BitsOf(layout));
    // Topology node 0 is the capture mux; the pointer is used only once the build has succeeded.
    EndpointNode* mux = endpoint->TopologyNode(0);
    if (NT_SUCCESS(status)) {
        status = mux->SetInputMap(Count(kCaptureMuxInputs), kCaptureMuxInputs);
    }
    if (NT_SUCCESS(status)) {
        status = mux->SelectInput(m_adapter, LONG(kMicInput));
    }
    // A failure at any step after creation deletes the endpoint and leaves *out unwritten,
    // although *index has been set by then.
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    // Recorded only now, so it matches the microphone input the mux was just given.
    m_selectedOutput = kMicInput;
    *out = endpoint;
    return status;
}

NTSTATUS CodecModelKind0::CreateRenderEndpoint(AudioEndpoint** out, ULONG* index)
{
    PAGED_CODE();
    // The adapter is checked here because it supplies the device object, which the capture side
    // receives as a parameter.
    if (out == nullptr || index == nullptr || m_adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const Layout layout = CurrentLayout();
    const RenderVariant& variant = SixChannel() ? kSixChannel : kFourChannel;
    m_renderEndpointCode = variant.endpointCode;
    *index = variant.index;
    AudioEndpoint* endpoint = AudioEndpoint::Create(variant.endpointKind, m_adapter->DeviceObject(), m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_renderNodeMap = kRenderNodeMap;
    m_renderNodeCount = kRenderTopologyNodeCount;

    NTSTATUS status = STATUS_SUCCESS;
    {
        // The endpoint copies the widget lists it is given.
        ConverterList converters;
        // Each step runs only if the one before succeeded, so control always reaches the end of
        // the block, where the list is freed, before the shared failure path below.
        if (!converters.Allocated()) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (NT_SUCCESS(status)) {
            status = converters.Fill(m_functionGroup, variant.converters);
        }
        if (NT_SUCCESS(status)) {
            status = BuildEndpoint(endpoint, m_functionGroup, RenderWaveFor(layout), kRenderTopology, BitsOf(layout),
                                   converters.Widgets());
        }
    }
    // Covers a failed allocation, lookup or build alike: the endpoint is deleted and *out stays
    // unwritten.
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    *out = endpoint;
    return status;
}

}  // namespace qhda
