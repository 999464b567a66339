#pragma once
// Stand-in for a topology node row of an endpoint: its type, widgets and per-channel values, with the
// node operations the codec models call (value access, the widget behind a channel, the external
// amplifier, and the volume-to-step arithmetic). Tests fill the rows.
#include "base/guid.h"
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class AudioAdapter;
class CodecWidget;
struct AudioEndpoint;

struct EndpointNode {
    static constexpr ULONG kMaxWidgets = 8;
    static constexpr ULONG kMaxChannels = 16;

    const GUID* type;
    AudioEndpoint* endpoint;
    CodecWidget* widgets[kMaxWidgets];
    LONG widgetCount;
    ULONG valueCount;
    LONG values[kMaxChannels];          // 1/65536 dB for a volume, 0/1 for a mute
    ULONG inputAmp;                     // 1: the node acts on its widgets' input amplifiers

    ULONG GetChannelCount() const { return valueCount; }
    NTSTATUS GetChannelValue(ULONG channel, LONG* value) const;
    NTSTATUS SetChannelValue(ULONG channel, LONG value);
    // The widget whose stereo pair carries the channel, with side and connection select; the first
    // widget (outputs untouched) when none matches; null without widgets.
    CodecWidget* FindInputWidget(AudioAdapter* adapter, ULONG channel, ULONG* side, ULONG* index) const;
    // Sets the EAPD of every widget that has one to on (or its opposite when Flags bit 26 is clear);
    // the model's external amplifier when none took it.
    NTSTATUS ApplyEapd(AudioAdapter* adapter, ULONG on);
    NTSTATUS ScaleChannelValue(ULONG caps, ULONG channel, LONG value, LONG* out) const;
    // The amplifier gain field for a level; out: the level reached.
    static ULONG VolumeToStep(ULONG caps, LONG value, LONG* out);
};

}  // namespace qhda
