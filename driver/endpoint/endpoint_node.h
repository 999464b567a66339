#pragma once
// One node row of an endpoint's wave or topology filter. The row starts with the port-class node
// descriptor; the rest is the driver's: the codec widgets behind the node and, for topology nodes, one
// value and one percentage per channel, the mux input map and the routing flags. Wave node rows use only
// the descriptor, the endpoint and the widget list.
//
// The node operations run at PASSIVE_LEVEL (topology property handlers, the adapter's event handlers)
// and take no lock of their own: a channel value is stored and loaded whole, as the event handlers and
// the jack thread read what the handlers of another node write. Sides returned by FindChannelWidget are 0 (left) and 1 (right); what is
// sent to the codec carries side + 1.
#include <cstddef>

#include "base/ntstatus.h"
#include "base/types.h"
#include "portcls/pc_descriptors.h"

namespace qhda {

class AudioAdapter;
class CodecWidget;
struct AudioEndpoint;

constexpr ULONG kNoPartnerRow = 255;

struct EndpointNode {
    PCNODE_DESCRIPTOR Descriptor;
    AudioEndpoint* endpoint;
    CodecWidget** widgets;              // the function group owns the widgets
    LONG widgetCount;
    ULONG channelCount;
    ULONG valueCount;
    LONG* values;                       // per channel: a level in 1/65536 dB, a mute, a mux input, a switch
    LONG* percents;                     // per channel: 0-100
    ULONG muxInputCount;
    LONG* muxInputMap;                  // mux input i (1..n) at [i - 1]: amplifier or connection index, -1 none
    ULONG inputAmp;                     // 1: the node acts on its widgets' input amplifiers
    ULONG fixedInputIndex;              // the input index used for stereo widgets of an input-amplifier node
    ULONG selected;                     // on the branch the endpoint's mux routes
    LONG masterValue;                   // the value last given for the whole node

    EndpointNode();

    // Building.
    NTSTATUS AllocateWidgetList(ULONG count, CodecWidget* const* list);
    NTSTATUS AllocateChannelValues(ULONG count);
    // Copies the mux input map once, then the model's initial selection follows through SelectInput.
    NTSTATUS SetInputMap(ULONG count, const LONG* map);
    void ComputeChannelCount(AudioAdapter* adapter, ULONG row);
    void Free();

    // Channel values.
    ULONG GetChannelCount() const { return valueCount; }
    NTSTATUS SetChannelValue(ULONG channel, LONG value);
    NTSTATUS GetChannelValue(ULONG channel, LONG* value) const;
    NTSTATUS SetChannelPercent(ULONG channel, LONG percent);
    NTSTATUS GetSelectedInput(PULONG input) const;
    // `value` scaled by the channel's percentage towards the amplifier's minimum.
    NTSTATUS ScaleChannelValue(ULONG caps, ULONG channel, LONG value, LONG* scaled) const;
    NTSTATUS VolumeToStep(ULONG caps, LONG value, LONG* reached, PULONG step) const;

    // Widgets of a channel.
    CodecWidget* FindChannelWidget(ULONG channel, PULONG side, PULONG ampIndex) const;
    CodecWidget* FindInputWidget(AudioAdapter* adapter, ULONG channel, PULONG side, PULONG connection) const;
    ULONG FindPartnerVolumeRow(AudioAdapter* adapter, ULONG row) const;
    ULONG FindPartnerMuteRow(AudioAdapter* adapter, ULONG row) const;

    // Mux operations (input numbers start at 1).
    NTSTATUS SelectInput(AudioAdapter* adapter, LONG input);
    NTSTATUS ApplyInputVolume(AudioAdapter* adapter, LONG input, ULONG context);
    NTSTATUS MuteSelectedInput(AudioAdapter* adapter, ULONG mute);

    // Amplifier and external-amplifier writes.
    NTSTATUS ApplyVolume(AudioAdapter* adapter, ULONG channel, LONG value, ULONG mute);
    NTSTATUS ApplyEapd(AudioAdapter* adapter, ULONG on);

    ULONG AmpDirection() const { return inputAmp != 0 ? 1 : 2; }
};
static_assert(offsetof(EndpointNode, Descriptor) == 0);

}  // namespace qhda
