// Kind 1: building RearLineIn (slot 5) and RearLineOut (slot 0) from the kind's tables. The counts given
// to AllocateDescriptors are counted from the same rows the builder then walks.
#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "models/codec_model_kind1.h"
#include "codec/codec_widget.h"
#include "adapter/settings_snapshot.h"
#include "private_records.h"
#include "endpoint/audio_endpoint.h"

namespace qhda {
namespace {

using namespace kind1;

constexpr ULONG kFallbackSoftStreams = 0x101;        // NumOfSoftStream when the settings cannot be read

// The array is taken by reference, so its length is deduced at compile time, and passing a plain
// pointer does not compile. A row added to a table therefore changes the count without a second
// edit.
template <class T, size_t N>
constexpr ULONG Count(const T (&)[N])
{
    return ULONG(N);
}

}  // namespace

// Reads the settings afresh on each call. If that read fails, both flag words count as zero and
// the soft stream count becomes the fallback; a null function group gives a zero configuration
// default. Layout selection therefore goes ahead even when neither source is available.
Layout CodecModelKind1::CurrentLayout(ULONG enable3D) const
{
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    return LayoutFor({
        .flags = NT_SUCCESS(status) ? settings.Flags : 0,
        .flags2 = NT_SUCCESS(status) ? settings.Flags2 : 0,
        .configDefault = m_functionGroup != nullptr ? m_functionGroup->ReadGroupConfigDefault() : 0,
        .numOfSoftStream = NT_SUCCESS(status) ? settings.NumOfSoftStream : kFallbackSoftStreams,
        .enable3D = enable3D,
    });
}

// Sizes the endpoint, fills its wave and topology halves, then selects the microphone on the input
// mux. The index is written before anything can fail, but the endpoint pointer is handed out only
// on success, so callers must go by the status.
NTSTATUS CodecModelKind1::CreateCaptureEndpoint(AudioEndpoint** out, ULONG* index, PDEVICE_OBJECT device)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const Layout layout = CurrentLayout(0);
    *index = kCaptureEndpointIndex;
    AudioEndpoint* endpoint = AudioEndpoint::Create(kCaptureEndpointKind, device, m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_captureNodeMap = kCaptureNodeMap;
    m_captureNodeCount = kCaptureTopologyNodeCount;

    // The same layout value goes to the counting helpers and to the builders below; a different
    // one would let the number of rows built drift from the space reserved.
    NTSTATUS status = endpoint->AllocateDescriptors(
        WavePinCount(kCaptureWave, layout), WaveNodeCount(kCaptureWave, layout), WaveConnectionCount(kCaptureWave, layout),
        Count(kCaptureTopologyPins), kCaptureTopologyNodeCount, CountConnections(kCaptureTopologyConnections, layout));
    if (NT_SUCCESS(status)) {
        status = BuildWave(endpoint, kCaptureWave, layout);
    }
    if (NT_SUCCESS(status)) {
        status = BuildTopology(endpoint, kCaptureTopologyPins, kCaptureNodeMap, kCaptureTopologyConnections, layout);
    }
    // Fetched before the status is tested, but dereferenced only in the steps that run after a
    // successful build.
    EndpointNode* mux = endpoint->TopologyNode(0);
    if (NT_SUCCESS(status)) {
        status = mux->SetInputMap(Count(kCaptureMuxInputs), kCaptureMuxInputs);
    }
    if (NT_SUCCESS(status)) {
        status = mux->SelectInput(m_adapter, LONG(kSourceMic));
    }
    // Shared exit for a failure in any step above: the half-built endpoint is deleted here, and
    // the caller receives nothing to release.
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    m_selectedOutput = kSourceMic;
    *out = endpoint;
    return status;
}

NTSTATUS CodecModelKind1::CreateRenderEndpoint(AudioEndpoint** out, ULONG* index)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || m_adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PrivateSettingsRecord privateSettings {};
    // A failed read of the private settings counts as 3D switched off.
    const ULONG enable3D = NT_SUCCESS(m_adapter->GetPrivateSettings(&privateSettings)) ? privateSettings.Enable3D : 0;
    const Layout layout = CurrentLayout(enable3D);
    m_renderEndpointCode = kRenderEndpointCode;
    *index = kRenderEndpointIndex;
    AudioEndpoint* endpoint = AudioEndpoint::Create(kRenderEndpointKind, m_adapter->DeviceObject(), m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // GetRouteState later looks up roles in this map and uses the count as its row limit, so the
    // two must be set together.
    m_renderNodeMap = kRenderNodeMap;
    m_renderNodeCount = kRenderTopologyNodeCount;

    // The layout decides which wave table is used. The reference is kept so that counting and
    // building walk the same table.
    const WaveLayout& wave = RenderWaveFor(layout);
    NTSTATUS status = endpoint->AllocateDescriptors(
        WavePinCount(wave, layout), WaveNodeCount(wave, layout), WaveConnectionCount(wave, layout),
        Count(kRenderTopologyPins), kRenderTopologyNodeCount, CountConnections(kRenderTopologyConnections, layout));
    if (NT_SUCCESS(status)) {
        status = BuildWave(endpoint, wave, layout);
    }
    if (NT_SUCCESS(status)) {
        status = BuildTopology(endpoint, kRenderTopologyPins, kRenderNodeMap, kRenderTopologyConnections, layout);
    }
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    *out = endpoint;
    return status;
}

}  // namespace qhda
