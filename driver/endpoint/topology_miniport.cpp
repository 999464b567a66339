/*
 * Creates the topology miniport, answers its interface and descriptor queries, and brings an
 * endpoint's nodes to their starting state. The order matters: CreateTopologyMiniport supplies the
 * endpoint and filter, Init supplies the adapter and model kind, and BuildTopology fails unless
 * both endpoint and adapter are set. BuildTopology loads the volume percentages, then walks each
 * node channel, reads its saved value and passes it, or null for a default, to the Apply method
 * for the node type. The value that method returns is stored in the node, while the registry
 * helpers here keep it across starts.
 */
#include "endpoint/topology_miniport.h"

#include "adapter/adapter_unknown.h"
#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "models/codec_model.h"
#include "codec/codec_widget.h"
#include "adapter/pool_tags.h"
#include "kernel/ke_wait.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_guids.h"
#include "endpoint/endpoint_settings.h"
#include "endpoint/topology_names.h"

namespace qhda {
namespace {

constexpr LONGLONG kChannelWait = -200'000;     // 20 ms, relative, 100 ns units

// FlexVolumes index of each volume role; roles without a row take 100 percent.
struct RolePercent {
    ULONG role;
    ULONG flex;
};
constexpr RolePercent kRenderPercents[] = {
    { .role = 0, .flex = 0 }, { .role = 9, .flex = 0 }, { .role = 2, .flex = 2 }, { .role = 4, .flex = 1 },
    { .role = 6, .flex = 3 },
};
// The index is the role plus 3: role 1 reads FlexVolumes entry 4 and role 5 reads entry 8.
constexpr RolePercent kCapturePercents[] = {
    { .role = 1, .flex = 4 }, { .role = 2, .flex = 5 }, { .role = 3, .flex = 6 }, { .role = 4, .flex = 7 },
    { .role = 5, .flex = 8 },
};

// Returns null for a role without a row, which the caller turns into 100 percent.
template <size_t N>
const RolePercent* FindRole(const RolePercent (&rows)[N], ULONG role)
{
    for (const RolePercent& row : rows) {
        if (row.role == role) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

TopologyMiniport::TopologyMiniport(PUNKNOWN outer) : CUnknown(outer) {}

// The endpoint pointer is kept, not copied, so the endpoint must outlive the miniport. A null
// descriptor leaves the filter zeroed.
NTSTATUS CreateTopologyMiniport(PUNKNOWN* miniport, const PCFILTER_DESCRIPTOR* descriptor, AudioEndpoint* endpoint)
{
    if (miniport == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = new (NonPagedPool, kTagTopologyMiniport) TopologyMiniport(nullptr);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->m_endpoint = endpoint;
    if (descriptor != nullptr) {
        object->m_filter = *descriptor;
    }
    // CUnknown starts with a count of 0, so this call creates the one reference the caller
    // receives and must release.
    object->AddRef();
    *miniport = static_cast<IMiniportTopologyPrivate*>(object);
    return STATUS_SUCCESS;
}

// One pointer serves all four identifiers, because the private interface extends
// IMiniportTopology, which in turn extends IMiniport and IUnknown. An unknown identifier clears
// the caller's pointer.
NTSTATUS TopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportTopology ||
        iid == IID_IMiniportTopologyPrivate) {
        *object = static_cast<IMiniportTopologyPrivate*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Hands out the address of the member, not a copy, so it is valid only while the miniport lives.
NTSTATUS TopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description)
{
    if (description == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *description = &m_filter;
    return STATUS_SUCCESS;
}

NTSTATUS TopologyMiniport::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTTOPOLOGY)
{
    PAGED_CODE();
    AudioAdapter* adapter = AdapterFromUnknown(unknownAdapter);
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    m_adapter = adapter;
    // Without a function group the kind is 0, which falls outside the range of 3 to 5 that
    // HasInputMonitor accepts.
    m_modelKind = adapter->FunctionGroup() != nullptr ? adapter->FunctionGroup()->ModelKind() : 0;
    return STATUS_SUCCESS;
}

// Saving is best effort: a missing adapter, a name that cannot be made or a failed write is
// dropped without notice to the caller.
void TopologyMiniport::SaveNodeValue(ULONG row, ULONG channel, LONG value)
{
    PAGED_CODE();
    NodeValueName name {};
    if (m_adapter == nullptr || !NodeValueName::Make(m_endpoint->kind, row, channel, &name)) {
        return;
    }
    (void)m_adapter->WriteRegistryValue(name.key, name.value, REG_DWORD, sizeof(value), &value);
}

// Returns false, with the caller's value unchanged, when there is nothing usable. A stored value
// whose length is not that of a LONG counts as not saved, so the node gets its default.
bool TopologyMiniport::ReadNodeValue(ULONG row, ULONG channel, LONG* value)
{
    PAGED_CODE();
    NodeValueName name {};
    if (!NodeValueName::Make(m_endpoint->kind, row, channel, &name)) {
        return false;
    }
    LONG read = 0;
    ULONG length = sizeof(read);
    if (!NT_SUCCESS(m_adapter->ReadRegistryValue(name.key, name.value, &length, &read)) || length != sizeof(read)) {
        return false;
    }
    *value = read;
    return true;
}

// Gives each volume channel its percentage, chosen by the row's role. For example, capture role 2
// takes FlexVolumes entry 5. Unreadable settings, a missing model or an unlisted role give 100.
NTSTATUS TopologyMiniport::LoadVolumePercentages()
{
    PAGED_CODE();
    SettingsSnapshot settings {};
    const bool read = ReadEndpointSettings(m_adapter, &settings);
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    const bool render = m_endpoint->IsRenderKind() != FALSE;
    NTSTATUS result = STATUS_SUCCESS;
    for (ULONG row = 0; row < m_endpoint->topologyNodeCount; ++row) {
        EndpointNode& node = m_endpoint->topologyNodes[row];
        if (node.Descriptor.Type == nullptr || *node.Descriptor.Type != KSNODETYPE_VOLUME) {
            continue;
        }
        const ULONG role = model != nullptr ? model->MapPin(render ? kMapRenderRole : kMapCaptureRole, row) : kNoRole;
        const RolePercent* entry = model == nullptr ? nullptr
                                   : render         ? FindRole(kRenderPercents, role)
                                                    : FindRole(kCapturePercents, role);
        const LONG percent = entry != nullptr && read ? LONG(settings.FlexVolumes[entry->flex]) : 100;
        for (ULONG channel = 0; channel < node.GetChannelCount(); ++channel) {
            ULONG side = 0;
            ULONG index = 0;
            if (node.FindChannelWidget(channel, &side, &index) == nullptr) {
                // A channel without a widget is remembered in the result, but the others are still
                // set. BuildTopology ignores this result.
                result = STATUS_UNSUCCESSFUL;
                continue;
            }
            (void)node.SetChannelPercent(channel, percent);
        }
    }
    return result;
}

// Applies the nodes in row order. An ordinary failure skips that channel's node value and the walk
// goes on, so success here does not mean that each channel was applied.
NTSTATUS TopologyMiniport::BuildTopology()
{
    PAGED_CODE();
    if (m_endpoint == nullptr || m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)LoadVolumePercentages();
    for (ULONG row = 0; row < m_endpoint->topologyNodeCount; ++row) {
        EndpointNode& node = m_endpoint->topologyNodes[row];
        const GUID* type = node.Descriptor.Type;
        for (ULONG channel = 0; channel < node.GetChannelCount(); ++channel) {
            LARGE_INTEGER wait {};
            // The wait comes before the type checks, so channels that are then skipped cost 20 ms
            // as well.
            wait.QuadPart = kChannelWait;
            (void)KeDelayExecutionThread(KernelMode, FALSE, &wait);
            if (type == nullptr) {
                continue;
            }
            NTSTATUS status = STATUS_NOT_SUPPORTED;
            LONG saved = 0;
            LONG value = 0;
            const bool volume = *type == KSNODETYPE_VOLUME;
            const bool mute = *type == KSNODETYPE_MUTE;
            const bool single = *type == KSNODETYPE_MUX || *type == KSNODETYPE_AGC;
            const bool loudness = *type == KSNODETYPE_LOUDNESS;
            if (!volume && !mute && !(single && channel == 0) && !loudness) {
                continue;       // SUM nodes and the second channel of the one-channel nodes
            }
            // A null pointer, not the value 0, stands for "nothing saved", because 0 is a valid
            // level and switch state.
            const bool hasSaved = ReadNodeValue(row, channel, &saved);
            const LONG* savedValue = hasSaved ? &saved : nullptr;
            if (volume) {
                status = ApplyVolume(row, node, channel, savedValue, &value);
            } else if (mute) {
                status = ApplyMute(row, node, channel, savedValue, &value);
            } else if (*type == KSNODETYPE_MUX) {
                status = ApplyMux(node, savedValue, &value);
            } else if (*type == KSNODETYPE_AGC) {
                status = ApplyAgc(row, savedValue, &value);
            } else {
                status = ApplyLoudness(row, node, channel, savedValue, &value);
                if (status == STATUS_NOT_IMPLEMENTED) {
                    // Leaving here also skips the remaining rows and the capture mux pass below.
                    return status;      // a loudness switch without a function group ends the build
                }
            }
            if (NT_SUCCESS(status)) {
                (void)node.SetChannelValue(channel, value);
            }
        }
    }
    // A capture mux's branches may share one amplifier (a converter's input amplifier behind its
    // selector); each row above wrote it in turn. The selected input's volume goes last, so that it is
    // what the amplifier holds after the start.
    if (!m_endpoint->IsRenderKind()) {
        for (ULONG row = 0; row < m_endpoint->topologyNodeCount; ++row) {
            EndpointNode& node = m_endpoint->topologyNodes[row];
            ULONG input = 0;
            if (node.Descriptor.Type != nullptr && *node.Descriptor.Type == KSNODETYPE_MUX &&
                NT_SUCCESS(node.GetSelectedInput(&input))) {
                (void)node.ApplyInputVolume(m_adapter, LONG(input), 0);
            }
        }
    }
    return STATUS_SUCCESS;
}

// Returns the fallback when there is no function group, the lookup fails or it yields no widget.
// Callers pass a widget they have already found, so they can use the result without a null test.
CodecWidget* TopologyMiniport::WidgetOfNode(ULONG node, CodecWidget* fallback) const
{
    CodecWidget* widget = nullptr;
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    if (group != nullptr && NT_SUCCESS(group->GetWidget(node, &widget)) && widget != nullptr) {
        return widget;
    }
    return fallback;
}

}  // namespace qhda
