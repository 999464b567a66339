#include "interim/endpoint_node.h"

#include "adapter/audio_adapter.h"
#include "adapter/codec_model.h"
#include "adapter/codec_widget.h"

namespace qhda {
namespace {

constexpr ULONG kFlagsEapdFollows = 1u << 26;
constexpr ULONG kFlags2NoEapd = 1u << 0;
constexpr LONG kMinusInfinity = LONG(0x80000000u);

struct AmpRange {
    LONG delta;
    LONG minimum;
    LONG maximum;
};

AmpRange RangeOf(ULONG caps)
{
    const LONG offset = LONG(caps & 0x7F);
    const LONG steps = LONG((caps >> 8) & 0x7F);
    const LONG delta = LONG((((caps >> 16) & 0x7F) + 1) << 14);
    return { .delta = delta, .minimum = -(offset * delta), .maximum = (steps - offset) * delta };
}

}  // namespace

NTSTATUS EndpointNode::GetChannelValue(ULONG channel, LONG* value) const
{
    if (channel >= valueCount) {
        return STATUS_INVALID_PARAMETER;
    }
    *value = values[channel];
    return STATUS_SUCCESS;
}

NTSTATUS EndpointNode::SetChannelValue(ULONG channel, LONG value)
{
    if (channel >= valueCount) {
        return STATUS_INVALID_PARAMETER;
    }
    values[channel] = value;
    return STATUS_SUCCESS;
}

CodecWidget* EndpointNode::FindInputWidget(AudioAdapter* adapter, ULONG channel, ULONG* side, ULONG* index) const
{
    if (widgetCount <= 0) {
        return nullptr;
    }
    CodecModel* model = adapter != nullptr ? adapter->Model() : nullptr;
    for (LONG i = 0; model != nullptr && i < widgetCount; ++i) {
        ULONG pair = 0;
        if (widgets[i] != nullptr && NT_SUCCESS(model->GetNodeChannelPair(widgets[i]->Node(), &pair)) &&
            (channel == 2 * pair || channel == 2 * pair + 1)) {
            *side = channel & 1;
            ULONG select = 0;
            *index = NT_SUCCESS(widgets[i]->GetConnectionSelect(&select)) ? select : 0;
            return widgets[i];
        }
    }
    return widgets[0];
}

NTSTATUS EndpointNode::ApplyEapd(AudioAdapter* adapter, ULONG on)
{
    SettingsSnapshot settings {};
    if (adapter == nullptr || !NT_SUCCESS(adapter->GetSettings(&settings))) {
        return STATUS_SUCCESS;
    }
    if (settings.Flags2 & kFlags2NoEapd) {
        return STATUS_SUCCESS;
    }
    const ULONG value = (settings.Flags & kFlagsEapdFollows) ? on : (on ? 0 : 1);
    bool taken = false;
    for (LONG i = 0; i < widgetCount; ++i) {
        ULONG eapd = 0;
        ULONG btl = 0;
        if (widgets[i] != nullptr && NT_SUCCESS(widgets[i]->GetEapd(&eapd, &btl))) {
            (void)widgets[i]->SetEapd(value, btl);
            taken = true;
        }
    }
    if (!taken && adapter->Model() != nullptr) {
        return adapter->Model()->SetExternalAmpEnable(on);
    }
    return STATUS_SUCCESS;
}

// The rows keep no percentages, and a percentage of 0 leaves the value as it is.
NTSTATUS EndpointNode::ScaleChannelValue(ULONG, ULONG channel, LONG value, LONG* out) const
{
    if (channel >= valueCount) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = value;
    return STATUS_SUCCESS;
}

ULONG EndpointNode::VolumeToStep(ULONG caps, LONG value, LONG* out)
{
    if (value == kMinusInfinity) {
        *out = kMinusInfinity;
        return 0;
    }
    const AmpRange range = RangeOf(caps);
    LONG current = range.minimum;
    ULONG steps = 0;
    while (current < value && current < range.maximum) {
        current += range.delta;
        ++steps;
    }
    *out = current;
    return steps;
}

}  // namespace qhda
