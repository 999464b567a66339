#include "endpoint/endpoint_node.h"

#include <cstring>

#include "adapter/audio_adapter.h"
#include "models/codec_model.h"
#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_settings.h"

namespace qhda {
namespace {

ULONG WidgetChannels(const CodecWidget* widget) { return (widget->Capabilities() & 1) != 0 ? 2 : 1; }

template <class T>
T* CopyList(const T* list, ULONG count)
{
    auto* copy = static_cast<T*>(AllocateEndpointMemory(sizeof(T) * count));
    if (copy != nullptr) {
        std::memcpy(copy, list, sizeof(T) * count);
    }
    return copy;
}

}  // namespace

EndpointNode::EndpointNode()
    : Descriptor {}, endpoint(nullptr), widgets(nullptr), widgetCount(0), channelCount(0), valueCount(0),
      values(nullptr), percents(nullptr), muxInputCount(0), muxInputMap(nullptr), inputAmp(0), fixedInputIndex(0),
      selected(1), masterValue(0)
{
}

NTSTATUS EndpointNode::AllocateWidgetList(ULONG count, CodecWidget* const* list)
{
    if (widgets != nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (count == 0 || list == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (list[i] == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    widgets = CopyList(list, count);
    if (widgets == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    widgetCount = LONG(count);
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::AllocateChannelValues(ULONG count)
{
    if (values != nullptr || percents != nullptr) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (count == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    values = static_cast<LONG*>(AllocateEndpointMemory(sizeof(LONG) * count));
    if (values == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    percents = static_cast<LONG*>(AllocateEndpointMemory(sizeof(LONG) * count));
    if (percents == nullptr) {
        FreeEndpointMemory(values);
        values = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    valueCount = count;
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::SetInputMap(ULONG count, const LONG* map)
{
    if (muxInputMap != nullptr) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (count == 0 || map == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    muxInputMap = CopyList(map, count);
    if (muxInputMap == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    muxInputCount = count;
    return STATUS_SUCCESS;
}

void EndpointNode::ComputeChannelCount(AudioAdapter* adapter, ULONG row)
{
    if (widgets == nullptr || widgetCount <= 0) {
        channelCount = valueCount;
        return;
    }
    const ULONG count = ULONG(widgetCount);
    CodecModel* model = adapter != nullptr ? adapter->Model() : nullptr;
    if (model != nullptr && endpoint != nullptr && endpoint->IsRenderKind()) {
        const ULONG role = model->MapPin(0, row);
        if (role == 0 || role == 1) {
            SettingsSnapshot settings {};
            const bool fromModel =
                ReadEndpointSettings(adapter, &settings) && (settings.Flags & kFlagsOutputChannelsFromModel) != 0;
            const ULONG modelChannels = model->GetOutputChannelCount();
            if (fromModel) {
                channelCount = modelChannels;
                return;
            }
            // Only the widgets that carry the model's output channels count, one stereo pair each.
            ULONG used = count;
            if (modelChannels == 6 || modelChannels == 4 || modelChannels == 2) {
                used = modelChannels / 2 < count ? modelChannels / 2 : count;
            }
            channelCount = 0;
            for (ULONG i = 0; i < used; ++i) {
                channelCount += WidgetChannels(widgets[i]);
            }
            return;
        }
    }
    if (endpoint != nullptr && endpoint->kind == 5) {
        channelCount = WidgetChannels(widgets[0]);
        return;
    }
    channelCount = 0;
    for (ULONG i = 0; i < count; ++i) {
        channelCount += WidgetChannels(widgets[i]);
    }
}

void EndpointNode::Free()
{
    FreeEndpointMemory(widgets);
    FreeEndpointMemory(values);
    FreeEndpointMemory(percents);
    FreeEndpointMemory(muxInputMap);
    widgets = nullptr;
    widgetCount = 0;
    values = nullptr;
    percents = nullptr;
    valueCount = 0;
    channelCount = 0;
    muxInputMap = nullptr;
    muxInputCount = 0;
}

NTSTATUS EndpointNode::SetChannelValue(ULONG channel, LONG value)
{
    if (channel >= valueCount) {
        return STATUS_INVALID_PARAMETER;
    }
    StoreRelaxed(values[channel], value);
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::GetChannelValue(ULONG channel, LONG* value) const
{
    if (channel >= valueCount || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *value = LoadRelaxed(values[channel]);
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::SetChannelPercent(ULONG channel, LONG percent)
{
    if (channel >= valueCount) {
        return STATUS_INVALID_PARAMETER;
    }
    percents[channel] = percent;
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::GetSelectedInput(PULONG input) const
{
    if (muxInputMap == nullptr || valueCount == 0) {
        *input = 1;
        return STATUS_INVALID_PARAMETER;
    }
    *input = ULONG(LoadRelaxed(values[0]));
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::ScaleChannelValue(ULONG caps, ULONG channel, LONG value, LONG* scaled) const
{
    if (channel >= valueCount) {
        return STATUS_INVALID_PARAMETER;
    }
    const LONG percent = percents[channel];
    if (value == kMinusInfinity || percent == 100 || percent == 0) {
        *scaled = value;
        return STATUS_SUCCESS;
    }
    KSPROPERTY_STEPPING_LONG range {};
    AmpCapsToRange(caps, &range);
    const LONGLONG minimum = range.Bounds.SignedMinimum;
    // The span can exceed 32 bits (a large level above a negative minimum).
    const LONGLONG span = LONGLONG(value) - minimum;
    const LONGLONG result = span <= 10000 ? minimum + percent * span / 100 : minimum + (span / 100) * percent;
    *scaled = LONG(result);
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::VolumeToStep(ULONG caps, LONG value, LONG* reached, PULONG step) const
{
    *step = AmpCapsToStep(caps, value, reached);
    return STATUS_SUCCESS;
}

CodecWidget* EndpointNode::FindChannelWidget(ULONG channel, PULONG side, PULONG ampIndex) const
{
    ULONG first = 0;
    for (LONG i = 0; i < widgetCount; ++i) {
        CodecWidget* widget = widgets[i];
        const ULONG channels = WidgetChannels(widget);
        if (inputAmp == 0) {
            if (channel < first + channels) {
                *side = channel - first;
                *ampIndex = 0;
                return widget;
            }
            first += channels;
            continue;
        }
        ULONG connections = 0;
        if (!NT_SUCCESS(widget->GetConnectionCount(&connections)) || connections == 0) {
            continue;
        }
        const ULONG covered = channels * connections;
        if (channel < first + covered) {
            if (channels == 2) {
                *side = channel & 1;
                *ampIndex = fixedInputIndex;
            } else {
                *side = 0;
                *ampIndex = 0;
            }
            return widget;
        }
        first += covered;
    }
    return nullptr;
}

}  // namespace qhda
